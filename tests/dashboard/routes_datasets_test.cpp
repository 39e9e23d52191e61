/*
 * Covers the routes that list, send, load and delete stored runs. Runs are written through the
 * storage layer, or as raw files and SQL updates for the unusual cases, and read back through the
 * server. Most tests call dispatch and collect the reply, streamed or not, into one string; the
 * last goes through a real HTTP connection. The recurring demand is that stored page text reaches
 * the client byte for byte and that unreadable data never passes for a complete run.
 */
#include "vellumkit/dashboard/routes_datasets.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {
namespace {

namespace fs = std::filesystem;
using vktest::body_of;
using vktest::make_request;
using vktest::Params;

// The text is set after the blank fields are merged, because merging later would overwrite it.
json page(const std::string& url, const std::string& text = "") {
  json rec = {{"url", url}, {"final_url", url}, {"status", 200}};
  rec.update(crawler::_blank_fields());
  rec["text"] = text;
  return rec;
}

class DatasetRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};
  // Directory where the server looks for projects. It is derived from the sandbox, so it must be
  // declared after it.
  fs::path data = sandbox.path() / "data";

  Reply dispatch(const std::string& method, const std::string& path, const Params& query = {}) {
    return server.dispatch(make_request(method, path, query));
  }

  // Stores a finished set of pages under one fixed project and returns the id that the requests
  // need. The sitemap is a JSON array with one address.
  std::string make_run(const std::vector<json>& pages) {
    auto run = storage::create_run("exemple.fr", std::chrono::system_clock::now());
    for (const json& p : pages) run.db->insert_page(p);
    run.db->set_kv("sitemap", json{"https://exemple.fr/"});
    return run.run_id;
  }
};

TEST_F(DatasetRoutesTest, ProjectsListsEveryRun) {
  // With nothing stored the list is empty but present.
  EXPECT_EQ(json::parse(body_of(dispatch("GET", "/api/projects"))),
            (json{{"projects", json::array()}}));
  const std::string id = make_run({page("https://exemple.fr/")});
  const Reply r = dispatch("GET", "/api/projects");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  const json projects = json::parse(r.body)["projects"];
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["project"], "exemple.fr");
  EXPECT_EQ(projects[0]["runs"][0]["run_id"], id);
  EXPECT_EQ(projects[0]["runs"][0]["total_pages"], 1);
}

TEST_F(DatasetRoutesTest, RunRepliesWithTheWholeRun) {
  const std::vector<json> pages = {page("https://exemple.fr/", "Bienvenue à l'été"),
                                   page("https://exemple.fr/b")};
  const std::string id = make_run(pages);
  const Reply r = dispatch("GET", "/api/run", {{"project", "exemple.fr"}, {"id", id}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  const std::string body = body_of(r);
  EXPECT_NE(body.find("Bienvenue à l'été"), std::string::npos) << "UTF-8 as is";
  const json run = json::parse(body);
  EXPECT_EQ(run["meta"]["run_id"], id);
  EXPECT_EQ(run["pages"], json(pages));
  EXPECT_EQ(run["sitemap"], json{"https://exemple.fr/"});
  std::vector<std::string> keys;
  // Iteration follows the order of the reply, so this fixes the order of the members and not just
  // their names.
  for (const auto& [k, v] : run.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "pages", "sitemap"}));

  // A legacy run is answered from its file.
  vktest::write_text(data / "old.fr" / "r1.json",
                     R"({"meta": {"domain": "old.fr"}, "pages": [{"url": "u"}], "sitemap": []})");
  const json legacy =
      json::parse(body_of(dispatch("GET", "/api/run", {{"project", "old.fr"}, {"id", "r1"}})));
  EXPECT_EQ(legacy["pages"][0]["url"], "u");
}

TEST_F(DatasetRoutesTest, StoredPagesAreSentAsTheirStoredText) {
  const std::string id = make_run({page("https://exemple.fr/a"), page("https://exemple.fr/b")});
  // Text another writer could have stored: spacing and escapes that a decode
  // and re-encode would change.
  const std::string stored = R"({ "url" : "https://exemple.fr/a", "note":"\u00e9t\u00e9" })";
  {
    // The inner scope ends the use of the database before the server is asked for the run.
    auto db = storage::open_run("exemple.fr", id);
    db->with_native([&](sqlite3* native) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(native, "UPDATE pages SET data = ? WHERE url = ?", -1, &q, nullptr);
      // SQLite copies the bound text, so the statement does not depend on the string's lifetime.
      sqlite3_bind_text(q, 1, stored.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 2, "https://exemple.fr/a", -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
      sqlite3_finalize(q);
    });
  }
  const std::string run =
      body_of(dispatch("GET", "/api/run", {{"project", "exemple.fr"}, {"id", id}}));
  // The edited page was inserted first, so its text must stand right after the opening bracket and
  // be followed by a comma.
  EXPECT_NE(run.find("\"pages\":[" + stored + ","), std::string::npos) << run.substr(0, 300);

  // /api/page names no run: it answers from the loaded one, so the load has to come first.
  ASSERT_EQ(dispatch("GET", "/api/load", {{"project", "exemple.fr"}, {"id", id}}).status, 200);
  const Reply one = dispatch("GET", "/api/page", {{"url", "https://exemple.fr/a"}});
  // The stored text as it is, with the page's n-grams added as the last member.
  EXPECT_EQ(body_of(one), stored.substr(0, stored.size() - 1) +
                              R"(,"ngrams":{"words":[],"bigrams":[],"trigrams":[]}})");
  EXPECT_EQ(one.content_type, "application/json; charset=utf-8");
}

// The reply is the stored texts put together byte for byte, for an empty run
// as for rows that fill several blocks or are too long to be copied.
TEST_F(DatasetRoutesTest, RunReplyIsTheStoredTextsPutTogether) {
  // The shifts give texts of 6, 3 and 5 MiB with a tiny page between them, so large and small rows
  // alternate; the first run has no pages at all.
  const std::vector<std::vector<json>> runs = {
      {},
      {page("https://exemple.fr/a", std::string(6 << 20, 'a')), page("https://exemple.fr/b"),
       page("https://exemple.fr/c", std::string(3 << 20, 'c')),
       page("https://exemple.fr/d", std::string(5 << 20, 'd'))},
  };
  for (const auto& pages : runs) {
    const std::string id = make_run(pages);
    auto db = storage::open_run("exemple.fr", id);
    std::string expected = "{\"meta\":" + support::dump_json(db->get_kv("meta")) + ",\"pages\":[";
    bool first = true;
    // The flag is cleared in the loop's step, after the first row is copied, so commas fall only
    // between rows. Each view is copied before the next one is requested.
    for (auto stream = db->iter_pages(); auto text = stream.next_view(); first = false) {
      if (!first) expected += ',';
      expected += *text;
    }
    expected += "],\"sitemap\":[\"https://exemple.fr/\"]}";
    db->close();
    const std::string body =
        body_of(dispatch("GET", "/api/run", {{"project", "exemple.fr"}, {"id", id}}));
    EXPECT_EQ(body.size(), expected.size()) << pages.size();
    // Compared as a boolean so that a failure does not print megabytes of text.
    EXPECT_TRUE(body == expected) << pages.size();
    EXPECT_EQ(json::parse(body)["pages"], json(pages));
  }
}

// A row that does not hold a record cuts the reply short instead of letting a
// malformed or different run through.
TEST_F(DatasetRoutesTest, UnreadableRowCutsTheRunReply) {
  const std::string id = make_run(
      {page("https://exemple.fr/a"), page("https://exemple.fr/b"), page("https://exemple.fr/c")});
  // The same row is damaged twice, first without a value and then with text that is not JSON.
  for (const char* data : {"NULL", "'pas du json'"}) {
    storage::open_run("exemple.fr", id)->with_native([&](sqlite3* native) {
      const std::string sql =
          std::string("UPDATE pages SET data = ") + data + " WHERE url = 'https://exemple.fr/b'";
      ASSERT_EQ(sqlite3_exec(native, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    });
    const Reply r = dispatch("GET", "/api/run", {{"project", "exemple.fr"}, {"id", id}});
    // The status is still 200, so the client can only notice the damage from a body that does not
    // parse. The third page must not appear, which shows that sending stops at the bad row instead
    // of skipping it.
    ASSERT_EQ(r.status, 200);
    const std::string body = body_of(r);
    EXPECT_FALSE(json::accept(body)) << body;
    EXPECT_EQ(body.find("https://exemple.fr/c"), std::string::npos) << data;
  }
}

TEST_F(DatasetRoutesTest, LoadReplyIsStreamedWithItsExactLength) {
  const std::string id = make_run({page("https://exemple.fr/"), page("https://exemple.fr/b")});
  for (int round = 0; round < 2; ++round) {  // computed, then copied from the cache
    const Reply r = dispatch("GET", "/api/load", {{"project", "exemple.fr"}, {"id", id}});
    ASSERT_EQ(r.status, 200);
    // The length is optional, so its presence is asserted before it is read.
    ASSERT_TRUE(r.stream_length);
    const std::string body = body_of(r);
    EXPECT_EQ(body.size(), *r.stream_length) << round;
    const json reply = json::parse(body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"meta", "sitemap", "pages", "tables"}));
    EXPECT_EQ(reply["pages"].size(), 2u);
  }
}

TEST_F(DatasetRoutesTest, RunNotFoundAnswers404WithoutBody) {
  const std::string id = make_run({});
  // One file has a database's name but no database content, the other is JSON cut off at the
  // start; both must look like a run that is not there.
  vktest::write_text(data / "bad.fr" / "x.db", std::string(4096, 'x'));
  vktest::write_text(data / "bad.fr" / "y.json", "{ pas du json");
  const std::vector<Params> cases = {
      {},
      {{"project", "exemple.fr"}},
      {{"project", "exemple.fr"}, {"id", ""}},
      {{"project", "exemple.fr"}, {"id", "19990101_000000"}},
      {{"project", "bad.fr"}, {"id", "x"}},
      {{"project", "bad.fr"}, {"id", "y"}},
  };
  for (const auto& query : cases) {
    const Reply r = dispatch("GET", "/api/run", query);
    EXPECT_EQ(r.status, 404) << make_request("GET", "/api/run", query).target;
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.stream);
  }
  // The same project with its real id answers 200 although the run has no pages: being empty is
  // not being absent.
  EXPECT_EQ(dispatch("GET", "/api/run", {{"project", "exemple.fr"}, {"id", id}}).status, 200);
}

TEST_F(DatasetRoutesTest, DeleteRunReportsWhatItCouldRemove) {
  const std::string id = make_run({page("https://exemple.fr/")});
  const Params query = {{"project", "exemple.fr"}, {"id", id}};
  EXPECT_EQ(json::parse(dispatch("POST", "/api/delete-run", query).body), (json{{"ok", true}}));
  // Deleting the only run removes the project's directory too.
  EXPECT_FALSE(fs::exists(data / "exemple.fr"));

  const json again = json::parse(dispatch("POST", "/api/delete-run", query).body);
  // A second deletion finds nothing to remove and reports it with the same message as a locked
  // run.
  EXPECT_EQ(again, (json{{"ok", false}, {"error", kRunLockedMessage}}));

  const json missing = json::parse(dispatch("POST", "/api/delete-run", {{"id", id}}).body);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "project/id manquant");
}

TEST_F(DatasetRoutesTest, LargeRunStreamsOverHttp) {
  // Pages big enough for the reply to leave in several blocks.
  std::vector<json> pages;
  for (int i = 0; i < 5; ++i) {
    // Five pages of 400,000 letters make about 2 MB. Each page has its own letter, a to e, so
    // swapped or repeated blocks would show in the comparison.
    pages.push_back(page("https://exemple.fr/" + std::to_string(i), std::string(400000, 'a' + i)));
  }
  const std::string id = make_run(pages);
  server.serve_background();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(120, 0);  // sanitizer builds are slow to encode 2 MB
  auto res = client.Get("/api/run?project=exemple.fr&id=" + id);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // Sent as it is, ended by the connection's close: no chunk framing per block.
  EXPECT_FALSE(res->has_header("Transfer-Encoding"));
  // With no chunk framing, the closing of the connection marks the end of the body, so this header
  // has to be there.
  EXPECT_EQ(res->get_header_value("Connection"), "close");
  const json run = json::parse(res->body);
  EXPECT_EQ(run["pages"], json(pages));

  // The previous reply closed its connection, so the client opens a new one for this request,
  // which also shows that the server goes on serving.
  auto del = client.Post("/api/delete-run?project=exemple.fr&id=" + id, "", "application/json");
  ASSERT_TRUE(del);
  EXPECT_EQ(json::parse(del->body)["ok"], true);
  auto list = client.Get("/api/projects");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(list->body)["projects"], json::array());
  server.shutdown();
}

}  // namespace
}  // namespace vellumkit::dashboard
