/*
 * Tests reading robots.txt rules and fetching the text documents, plain or gzipped, that a sitemap
 * search needs. The parser tests work on strings: _parse_robots_blocks builds a map from agent to
 * Disallow values, and _is_blocked answers from that map. The fetching tests run a scripted local
 * server and go through a real net::Session, so redirects, charsets and content encodings are
 * exercised too. Failures are expected as an empty list or nullopt, not as exceptions.
 */
#include "vellumkit/audit/robots.h"

#include <gtest/gtest.h>

#include <random>

#include "support/gzip.h"
#include "support/scripted_server.h"
#include "vellumkit/support/net/session.h"

namespace audit = vellumkit::audit;
namespace net = vellumkit::support::net;
using vktest::Reply;

TEST(RobotsGroups, GroupsUserAgentsAsTheExclusionProtocolDoes) {
  struct Case {
    const char* text;
    std::vector<std::pair<const char*, bool>> blocked;  // robot -> blocked
  };
  const Case cases[] = {
      {"User-agent: *\nDisallow: /private/\n\nUser-agent: GPTBot\nDisallow: /\n",
       {{"GPTBot", true}, {"gptbot", true}, {"*", false}, {"Googlebot", false}}},
      // Two user-agent lines in a row share the rules that follow.
      {"User-agent: CCBot\nUser-agent: Google-Extended\nDisallow: /\n",
       {{"CCBot", true}, {"Google-Extended", true}, {"Bingbot", false}}},
      // An Allow line is a rule of the group even though it is not recorded.
      {"User-agent: GPTBot\nAllow: /public/\nDisallow: /\n", {{"GPTBot", true}}},
      // A rule ends the group: the next user agent starts a new one.
      {"User-agent: a\nDisallow: /\nUser-agent: b\nDisallow: /x\n", {{"a", true}, {"b", false}}},
      {"User-agent: a\nAllow: /\nUser-agent: b\nDisallow: /\n", {{"a", false}, {"b", true}}},
      // Robots without a group of their own fall back to "*".
      {"User-agent: *\r\nDisallow: / # everything\r\n", {{"AnyBot", true}}},
      // Sitemap and other fields neither end nor join a group.
      {"User-agent: a\nSitemap: http://x/s.xml\nCrawl-delay: 5\nUser-agent: b\nDisallow: /\n",
       {{"a", true}, {"b", true}}},
      // Partial rules do not block; field names are read without regard to case.
      {"USER-AGENT: x\nDISALLOW: /*\nDisallow: /private\n", {{"x", false}}},
      {"Disallow: /\nUser-agent: late\n#Disallow: /\nnonsense line\n", {{"late", false}}},
      {"", {{"GPTBot", false}}},
  };
  for (const auto& c : cases) {
    const auto groups = audit::_parse_robots_blocks(c.text);
    for (const auto& [bot, want] : c.blocked) {
      EXPECT_EQ(audit::_is_blocked(groups, bot), want) << bot << " in:\n" << c.text;
    }
  }
}

// Agent names are keyed in lower case, so the groups for "A" and "a" merge into one list and two
// keys remain. The empty Disallow is kept as "", and blanks around a value are trimmed.
TEST(RobotsGroups, KeepsDisallowValuesInFileOrderPerAgent) {
  const auto groups = audit::_parse_robots_blocks(
      "User-agent: A\nDisallow: /one\nDisallow:\n\nUser-agent: b\nUser-agent: a\n"
      "Disallow:  /two  \n");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at("a"), (std::vector<std::string>{"/one", "", "/two"}));
  EXPECT_EQ(groups.at("b"), (std::vector<std::string>{"/two"}));
}

TEST(RobotsGroups, SurvivesMegabytesOfGarbage) {
  // The fixed seed makes the same 10 MiB of noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string junk(10 << 20, '\0');
  for (char& c : junk) c = static_cast<char>(rng());
  // The leading newline closes whatever line the noise ends in; without it the User-agent line
  // could be swallowed.
  const auto groups = audit::_parse_robots_blocks(junk + "\nUser-agent: z\nDisallow: /\n");
  EXPECT_TRUE(audit::_is_blocked(groups, "z"));
}

TEST(SitemapsFromRobots, TakesDeclaredSitemapsInFileOrder) {
  vktest::ScriptedServer site;
  // The field name is compared whole, so "Sitemaps" is passed over, while case, leading blanks and
  // a space before the colon are tolerated. A relative value comes back as written, not resolved
  // against the origin.
  site.on("/robots.txt", Reply::text("User-agent: *\nSitemap: https://a.test/one.xml\n"
                                     "  SITEMAP : /relative.xml # comment\n"
                                     "Sitemaps: https://a.test/no.xml\n"
                                     "sitemap:https://a.test/two.xml\n",
                                     "text/plain"));
  site.start();
  vktest::ScriptedServer empty;
  empty.start();
  net::Session session;
  EXPECT_EQ(audit::_sitemaps_from_robots(session, site.origin(), 5),
            (std::vector<std::string>{"https://a.test/one.xml", "/relative.xml",
                                      "https://a.test/two.xml"}));
  EXPECT_TRUE(audit::_sitemaps_from_robots(session, empty.origin(), 5).empty());
}

TEST(GetText, ReadsDocumentsAndGivesNothingForFailuresAndNon200) {
  const std::string xml = "<urlset><url><loc>http://x/\xC3\xA9</loc></url></urlset>";
  vktest::ScriptedServer site;
  site.on("/plain.xml", Reply::text(xml, "application/xml"));
  // The byte E9 is é in ISO-8859-1; the declared charset must turn it into the UTF-8 pair C3 A9.
  site.on("/latin.txt", Reply::text("caf\xE9", "text/plain; charset=iso-8859-1"));
  site.on("/moved.xml", Reply::redirect(301, "/plain.xml"));
  site.on("/file.xml.gz", Reply::text(vktest::gzip(xml), "application/x-gzip"));
  site.on("/noname", Reply::text(vktest::gzip(xml), "application/octet-stream"));
  // The name ends in .gz, but the client has already removed the compression, so a second gunzip
  // of this plain XML must not be forced or its failure taken as final.
  site.on("/encoded.xml.gz",
          Reply::text(vktest::gzip(xml), "application/xml").header("Content-Encoding", "gzip"));
  // The two gzip magic bytes are right and the rest is not, so this gets past recognition and
  // fails in decompression.
  site.on("/bad.gz", Reply::text("\x1F\x8B not really gzip", "application/x-gzip"));
  // A stream cut after 30 bytes gives nothing at all, not the part that could be decoded.
  site.on("/truncated.xml.gz", Reply::text(vktest::gzip(xml).substr(0, 30), "application/x-gzip"));
  site.on("/latin.gz", Reply::text(vktest::gzip("caf\xE9"), "application/x-gzip"));
  site.on("/empty.xml", Reply::text("", "application/xml"));
  site.on("/gone.xml", Reply::text(xml, "application/xml", 410));
  site.on("/created.xml", Reply::text(xml, "application/xml", 201));
  site.start();
  net::Session session;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/plain.xml", xml},
      {"/latin.txt", "caf\xC3\xA9"},
      {"/moved.xml", xml},
      {"/file.xml.gz", xml},
      {"/noname", xml},          // recognised by its magic bytes
      {"/encoded.xml.gz", xml},  // decompressed on the way, read as text
      {"/bad.gz", std::nullopt},
      {"/truncated.xml.gz", std::nullopt},
      {"/latin.gz", "caf\xEF\xBF\xBD"},  // gzip documents are read as UTF-8
      {"/empty.xml", std::nullopt},
      {"/gone.xml", std::nullopt},
      {"/created.xml", std::nullopt},
      {"/missing.xml", std::nullopt},
  };
  for (const auto& [path, want] : cases) {
    const auto got = audit::_get_text(session, site.url(path), 5);
    EXPECT_EQ(got.has_value(), want.has_value()) << path;
    // Contents are compared only when both sides hold a text; a mismatch in presence is already
    // reported above.
    if (got && want) {
      EXPECT_EQ(*got, *want) << path;
    }
  }
  // Nothing is expected to listen on port 1, so this covers a refused connection rather than an
  // HTTP error.
  EXPECT_EQ(audit::_get_text(session, "http://127.0.0.1:1/x.xml", 5), std::nullopt);
}

TEST(Gunzip, StopsOneBytePastTheLimitAndRejectsDamage) {
  // The limit is inclusive: 1,048,576 bytes pass and 1,048,577 do not. The 300 MiB case has to be
  // given up early instead of being expanded first and measured afterwards.
  const std::size_t limit = 1 << 20;
  EXPECT_EQ(audit::gunzip_capped(vktest::gzip_repeat('a', limit), limit)->size(), limit);
  EXPECT_EQ(audit::gunzip_capped(vktest::gzip_repeat('a', limit + 1), limit), std::nullopt);
  EXPECT_EQ(audit::gunzip_capped(vktest::gzip_repeat('a', 300u << 20), limit), std::nullopt);
  // Members one after another, with zero padding after the last one.
  EXPECT_EQ(
      audit::gunzip_capped(vktest::gzip("ab") + vktest::gzip("cd") + std::string(8, '\0'), limit),
      "abcd");
  EXPECT_EQ(audit::gunzip_capped(vktest::gzip("ab") + "junk", limit), std::nullopt);
  const std::string whole = vktest::gzip("hello world");
  // A gzip member ends with a checksum and a length of four bytes each. Cutting four bytes leaves
  // all the data but no length, and that already counts as damage.
  EXPECT_EQ(audit::gunzip_capped(whole.substr(0, whole.size() - 4), limit), std::nullopt);
  EXPECT_EQ(audit::gunzip_capped("", limit), std::nullopt);
}
