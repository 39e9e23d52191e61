/*
 * Tests the small pieces between a request and the event stream. On the way in, they check which
 * Host, Origin and fetch-site headers are accepted, how a request body is parsed and which crawl
 * rates are valid. On the way out, a page record is stripped of its server-only fields, turned
 * into event text and placed in a bounded queue for each client. The tests call these functions
 * directly on a server that is never started, and read the messages back from a queue opened on
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vellumkit/dashboard/event_stream.h"
#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/dashboard/origin.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {
namespace {

TEST(OriginCheck, AcceptsLocalPagesAndRefusesOthers) {
  struct Case {
    const char* host;
    const char* origin;
    const char* fetch_site;
    bool ok;
  };
  // Empty strings stand for absent headers, and each header given must pass by itself: a foreign
  // Host is refused without any Origin. The near misses are names that merely begin with a local
  // one, such as localhost.exemple.fr, and an address whose real host follows the "@". Case and
  // surrounding spaces do not matter, as " None " shows.
  const Case cases[] = {
      {"", "", "", true},
      {"localhost:8765", "", "", true},
      {"127.0.0.1:8765", "http://127.0.0.1:8765", "same-origin", true},
      {"[::1]:8765", "http://[::1]:8765", "", true},
      {"LOCALHOST", " http://LocalHost:9999 ", "", true},  // port and scheme not compared
      {"exemple.fr", "", "", false},
      {"exemple.fr:8765", "", "", false},
      {"localhost:8765", "http://exemple.fr", "", false},
      {"localhost:8765", "null", "", false},
      {"localhost:8765", "http://localhost.exemple.fr", "", false},
      {"localhost:8765", "http://localhost@exemple.fr", "", false},
      {"localhost:8765", "", "cross-site", false},
      {"localhost:8765", "", " None ", true},
      {"localhost:8765", "", "same-site", true},
      {"127.0.0.1.nip.io:8765", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_origin_ok(c.host, c.origin, c.fetch_site), c.ok)
        << "host=" << c.host << " origin=" << c.origin << " site=" << c.fetch_site;
  }
}

TEST(BodyJson, EmptyIsAnObjectAndOtherShapesAreRefused) {
  EXPECT_EQ(_body_json(""), json::object());
  EXPECT_EQ(_body_json(R"({"a": 1})")["a"], 1);
  // Two different messages: valid JSON of the wrong shape, and text that cannot be parsed. Only a
  // truly empty body stands for {}; three spaces are malformed, and so is a string holding the
  // byte 0xff, which is not valid UTF-8.
  const std::pair<const char*, const char*> refused[] = {
      {"[1]", "corps JSON : objet attendu"},
      {"\"x\"", "corps JSON : objet attendu"},
      {"{", "corps JSON malformé"},
      {"   ", "corps JSON malformé"},
      {"{\"a\": \"\xff\"}", "corps JSON malformé"},
  };
  for (const auto& [body, message] : refused) {
    try {
      _body_json(body);
      // Reached only if nothing was thrown, which is itself the failure; an exception of another
      // type would escape and fail the test as well.
      ADD_FAILURE() << body;
    } catch (const BodyError& e) {
      EXPECT_STREQ(e.what(), message) << body;
    }
  }
}

TEST(CadenceValide, RangeIsInclusiveAndNonNumbersAreRefused) {
  EXPECT_DOUBLE_EQ(_cadence_valide(0.1), 0.1);
  EXPECT_DOUBLE_EQ(_cadence_valide(100), 100.0);
  // A number sent as text is accepted, with the spaces around it ignored.
  EXPECT_DOUBLE_EQ(_cadence_valide(" 2.5 "), 2.5);
  // "NaN" and "inf" are read as numbers and then refused by the range. NaN compares false with
  // both limits, so a check written as "below 0.1 or above 100" would let it through.
  for (const json& raw : {json(0.09), json(100.5), json("NaN"), json("inf"), json(0), json(-3)}) {
    try {
      _cadence_valide(raw);
      ADD_FAILURE() << raw;
    } catch (const ValidationError& e) {
      EXPECT_STREQ(e.what(), "rate hors plage (0.1 à 100)") << raw;
    }
  }
  // These cannot be read as numbers at all and get the other message, of which only the fixed part
  // is compared.
  for (const json& raw : {json("abc"), json(nullptr), json::array(), json("")}) {
    try {
      _cadence_valide(raw);
      ADD_FAILURE() << raw;
    } catch (const ValidationError& e) {
      EXPECT_NE(std::string(e.what()).find("rate invalide"), std::string::npos) << raw;
    }
  }
}

TEST(LightPage, DropsServerOnlyFieldsAndLinkContextsWithoutTouchingTheInput) {
  const json rec = {
      {"url", "https://exemple.fr/"},
      {"text", "long text"},
      {"content_text", "x"},
      {"security_headers", {{"hsts", true}}},
      {"title", "Accueil"},
      {"internal_links",
       {{{"url", "https://exemple.fr/a"}, {"ctxs", {"nav"}}}, {{"url", "https://exemple.fr/b"}}}},
      {"external_links", {{{"url", "https://autre.fr/"}, {"ctxs", json::array()}}}},
  };
  // A copy taken first, to show that the record passed in, which may still be needed in full, is
  // not modified.
  const json before = rec;
  const json light = AppServer::_light(rec);
  EXPECT_EQ(rec, before);
  EXPECT_FALSE(light.contains("text"));
  EXPECT_FALSE(light.contains("content_text"));
  EXPECT_FALSE(light.contains("security_headers"));
  EXPECT_EQ(light["title"], "Accueil");
  // The contexts disappear whether they hold values or are an empty list, and a link that never
  // had them comes out unchanged.
  EXPECT_EQ(light["internal_links"][0], (json{{"url", "https://exemple.fr/a"}}));
  EXPECT_EQ(light["internal_links"][1], (json{{"url", "https://exemple.fr/b"}}));
  EXPECT_EQ(light["external_links"][0], (json{{"url", "https://autre.fr/"}}));
  // The url is still first: this json type keeps insertion order, and stripping fields must not
  // disturb it.
  EXPECT_EQ(light.begin().key(), "url");
}

// The page event is written straight from the record: the same text as the
// light copy broadcast with its crawl id, whatever the record holds.
TEST(LightPage, PageEventTextIsTheLightCopysText) {
  // A normal link with quotes to escape, one without contexts, an entry that is not an object, and
  // one holding nothing but contexts, so that nothing is left of it once they are removed.
  const json links = {{{"url", "https://exemple.fr/a"}, {"ctxs", {{"nav"}}}, {"anchor", "A \"q\""}},
                      {{"url", "https://exemple.fr/b"}},
                      "not a link",
                      {{"ctxs", json::array()}}};
  // The records cover the places where text written directly could drift from the copy: non-ASCII
  // characters, link fields that are not lists, an empty object, a record that already has a
  // crawl_id, and an array, to which no id can be added.
  const std::vector<json> records = {
      {{"url", "https://exemple.fr/"},
       {"text", "long"},
       {"title", "Accueil é \u2028 <b>"},
       {"status", 200},
       {"internal_links", links},
       {"external_links", links},
       {"images", json::array()},
       {"content_text", "x"}},
      {{"url", "u"}, {"internal_links", "not a list"}, {"external_links", nullptr}},
      {{"text", "only server fields"}, {"toc", json::array()}},
      json::object(),
      {{"url", "u"}, {"crawl_id", "c9"}},
      json::array({1, 2}),
  };
  AppServer server(0);
  auto queue = server.events().open();
  for (const json& rec : records) {
    EXPECT_EQ(AppServer::_light_text(rec), support::dump_json(AppServer::_light(rec))) << rec;
    // Both forms go to the same queue, the copy first, so the two pops below compare one with the
    // other.
    server._broadcast("page", AppServer::_light(rec), "c3");
    server._broadcast_page(rec, "c3");
    const auto copied = queue->pop_wait(std::chrono::milliseconds(0));
    // Without this, two empty pops would compare equal and the test would pass with nothing sent.
    ASSERT_TRUE(copied.has_value()) << rec;
    EXPECT_EQ(queue->pop_wait(std::chrono::milliseconds(0)), copied) << rec;
  }
  server.events().remove(queue);
}

TEST(EventStream, FullQueueDropsNewMessagesAndEncodingIsOneLine) {
  ClientQueue queue(3);
  // With room for three, "0", "1" and "2" are kept while "3" and "4" are dropped. The sender is
  // never blocked, and the oldest message is still the first out.
  for (int i = 0; i < 5; ++i) queue.try_push(std::to_string(i));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.pop_wait(std::chrono::milliseconds(0)), "0");
  // The line break inside the message has to stay escaped: in an event stream a raw one would end
  // the data line, and a blank line ends the event.
  EXPECT_EQ(encode_event("phase", {{"message", "Étape\nsuivante"}}),
            "event: phase\ndata: {\"message\":\"Étape\\nsuivante\"}\n\n");
}

TEST(EventStream, BroadcastAddsTheCrawlIdToRecordsOnly) {
  AppServer server(0);
  auto queue = server.events().open();
  // The three calls cover the cases: an object gets the id as its last member, an array is sent as
  // it is despite the id, and a call without an id adds nothing. They are popped in the order
  // sent.
  server._broadcast("page", {{"url", "u"}}, "c3");
  server._broadcast("sitemap", json::array({"a"}), "c3");
  server._broadcast("loadprogress", {{"done", 1}});
  EXPECT_EQ(queue->pop_wait(std::chrono::milliseconds(0)),
            "event: page\ndata: {\"url\":\"u\",\"crawl_id\":\"c3\"}\n\n");
  EXPECT_EQ(queue->pop_wait(std::chrono::milliseconds(0)), "event: sitemap\ndata: [\"a\"]\n\n");
  EXPECT_EQ(queue->pop_wait(std::chrono::milliseconds(0)),
            "event: loadprogress\ndata: {\"done\":1}\n\n");
  server.events().remove(queue);
}

}  // namespace
}  // namespace vellumkit::dashboard
