// The account service's requests and routes against a fake service on
// 127.0.0.1, and the secrecy of the credential.
#include "vellumkit/dashboard/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/routes_account.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/appconfig.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumkit::dashboard;
using vellumkit::json;

// Both values are distinctive strings, so the secrecy test can look for a leak with a plain
// substring search over every collected text.
constexpr const char* KEY = "cle-secrete-7Qx93";
constexpr const char* DEVICE = "appareil-42";

struct Seen {
  std::string path;
  json body;
  std::string raw;
  std::string user_agent;
};

// The account service as the application expects it.
class FakeService {
 public:
  // A single catch-all handler answers every POST under /api/ and records the request before
  // choosing a reply, so requests to paths with no scripted reply show up in seen() too.
  FakeService() {
    server_.server().Post(R"(/api/(.*))",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            // The handler runs on the HTTP server's threads while the test thread
                            // calls reply() and seen(), so all three take this lock.
                            std::lock_guard lock(mutex_);
                            // With false as its third argument, parse returns a discarded value
                            // for bad JSON instead of throwing inside the handler.
                            seen_.push_back({req.path, json::parse(req.body, nullptr, false),
                                             req.body, req.get_header_value("User-Agent")});
                            auto it = replies_.find(req.path);
                            // A path nobody scripted gets a 404 with no body. Tests that script
                            // only /api/runs rely on this for the announcement that precedes it.
                            if (it == replies_.end()) {
                              res.status = 404;
                              return;
                            }
                            res.status = it->second.first;
                            res.set_content(it->second.second, "application/json");
                          });
    server_.start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void reply(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    // A later reply for the same path replaces the earlier one, which lets a loop run many cases
    // against one service.
    replies_[path] = {status, body};
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  vktest::FixtureServer server_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::vector<Seen> seen_;
};

class AccountTest : public ::testing::Test {
 protected:
  // The store's path comes from base_, so base_ has to be declared before account_: members are
  // built in declaration order, whatever the initializer list says.
  AccountTest() : account_(std::make_unique<FileCredentialStore>(base_.path() / "account.json")) {
    // The base is a callback, so a test can point the same account somewhere else later.
    account_.set_base([this] { return service_.base(); });
  }
  void configure() { account_.update({{"key", KEY}, {"device_id", DEVICE}}); }

  vktest::AppBaseSandbox base_;
  FakeService service_;
  Account account_;
};

TEST_F(AccountTest, WithoutCredentialNothingIsSent) {
  EXPECT_TRUE(account_.fetch_crawl_requests().empty());
  // A push without a credential reports its failure in the returned object rather than throwing.
  // The empty seen() at the end shows that it failed before any request left.
  const json r = account_.push_run({{"domain", "a.fr"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r.value("error", "").empty());
  account_.update({{"key", KEY}});  // half a credential is none
  EXPECT_FALSE(account_.configured());
  EXPECT_TRUE(account_.fetch_crawl_requests().empty());
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(AccountTest, CrawlRequestsComeInTheServicesOrderOnceEach) {
  configure();
  // Traced through: " b.fr " is trimmed and kept, a.fr is kept, the second b.fr is a duplicate,
  // and the empty domain, the object without a domain and the bare string are skipped. That leaves
  // b.fr, a.fr, in order of first appearance.
  service_.reply("/api/crawl-requests", 200,
                 R"({"requests":[{"domain":" b.fr "},{"domain":"a.fr"},{"domain":"b.fr"},
                    {"domain":""},{"x":1},"junk"]})");
  EXPECT_EQ(account_.fetch_crawl_requests(), (std::vector<std::string>{"b.fr", "a.fr"}));
  const auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (json{{"key", KEY}, {"device_id", DEVICE}}));
  EXPECT_EQ(seen[0].user_agent, "SEOQuandrelix");

  // Each of these must give an empty list, not an exception: a refusal whose body would otherwise
  // be usable, text that is not JSON, arrays nested 600 deep, and a string where the list should
  // be.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {403, R"({"requests":[{"domain":"a.fr"}]})"},
           {200, "pas du JSON"},
           {200, std::string(600, '[') + std::string(600, ']')},
           {200, R"({"requests":"a.fr"})"}}) {
    service_.reply("/api/crawl-requests", status, body);
    EXPECT_TRUE(account_.fetch_crawl_requests().empty()) << status << " " << body.substr(0, 20);
  }
}

TEST_F(AccountTest, PushAnnouncesThenPushesAndReadsTheAnswer) {
  configure();
  service_.reply("/api/runs/incoming", 200, "{}");
  service_.reply("/api/runs", 201, R"({"id":"run-9"})");
  // The domain holds accented letters on purpose, for the escaping check at the end of the test.
  const json r = account_.push_run({{"domain", "été.fr"}, {"pages", 3}});
  EXPECT_EQ(r, (json{{"ok", true}, {"id", "run-9"}}));
  const auto seen = service_.seen();
  // Two requests in a fixed order: the announcement carries the domain at its top level, then the
  // push carries the whole run under "bundle" next to the credential. The 201 counts as success
  // just as a 200 does.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/runs/incoming");
  EXPECT_EQ(seen[0].body["domain"], "été.fr");
  EXPECT_EQ(seen[1].path, "/api/runs");
  EXPECT_EQ(seen[1].body["bundle"]["pages"], 3);
  EXPECT_EQ(seen[1].body["key"], KEY);
  // This has to search the raw text: the parsed body compares equal to "été.fr" whether or not the
  // sender escaped it.
  EXPECT_NE(seen[1].raw.find("\\u00e9t\\u00e9.fr"), std::string::npos) << "non-ASCII escaped";
}

TEST_F(AccountTest, PushFailuresGiveTheirMessagesAndCodes) {
  configure();
  struct Case {
    int status;
    std::string body;
    json expected;
  };
  // The message depends on what came back. A 503 gives a fixed text, a JSON body its own "message"
  // or else "Envoi refusé.", and a 400 that is not JSON the status's standard phrase. An
  // unreadable 200 counts as unreachable and carries no code, so whole objects are compared.
  const std::vector<Case> cases = {
      {503,
       "",
       {{"ok", false},
        {"code", 503},
        {"error",
         "Le Back Office est en panne (erreur 503) — le crawl reste ici, relance la remontée plus "
         "tard."}}},
      {400, "{}", {{"ok", false}, {"error", "Envoi refusé."}, {"code", 400}}},
      {400, "pas du JSON", {{"ok", false}, {"error", "Bad Request"}, {"code", 400}}},
      {403,
       R"({"message":"Clé inconnue"})",
       {{"ok", false}, {"error", "Clé inconnue"}, {"code", 403}}},
      {200,
       "pas du JSON",
       {{"ok", false}, {"error", "Back Office injoignable : réponse illisible"}}},
  };
  for (const auto& c : cases) {
    // The announcement to /api/runs/incoming is not scripted and gets a 404, yet each result below
    // comes from /api/runs: a failed announcement does not stop the push.
    service_.reply("/api/runs", c.status, c.body);
    EXPECT_EQ(account_.push_run({{"domain", "a.fr"}}), c.expected) << c.status << " " << c.body;
  }
  // Nothing is expected to listen on port 1, so the connection itself fails. Only the start of the
  // message is compared, since the rest depends on the transport error.
  account_.set_base([] { return std::string("http://127.0.0.1:1"); });
  EXPECT_TRUE(account_.push_run({}).value("error", "").starts_with("Back Office injoignable : "));
}

TEST_F(AccountTest, TheCredentialFileIsTheOwnersOnly) {
  configure();
  struct stat st {};
  ASSERT_EQ(::stat((base_.path() / "account.json").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The view tells whether each half is set and never gives the values; comparing the whole object
  // would catch an extra member.
  EXPECT_EQ(account_.view(),
            (json{{"configured", true}, {"key_set", true}, {"device_id_set", true}}));
  account_.update({{"key", ""}});
  EXPECT_EQ(account_.view()["key_set"], false);
  EXPECT_THROW(account_.update({{"key", 12}}), std::invalid_argument);
}

// Every reply, error text and line written while the credential is used.
TEST_F(AccountTest, TheKeyAppearsInNoReplyErrorOrLogLine) {
  // This server is never started: requests go straight to dispatch(), and only the fake service
  // uses the network.
  AppServer server(vktest::free_port_range(1));
  server.account().set_store(std::make_unique<FileCredentialStore>(base_.path() / "server.json"));
  server.account().set_base([this] { return service_.base(); });
  std::vector<std::string> texts;
  // Capturing starts before the credential is first used and ends when the texts are fetched near
  // the end, so lines logged by any call in between are searched as well.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
    texts.push_back(vktest::body_of(server.dispatch(vktest::make_request(method, path, {}, body))));
  };
  call("POST", "/api/account", json{{"key", KEY}, {"device_id", DEVICE}}.dump());
  call("GET", "/api/account", "");
  call("POST", "/api/account", R"({"key": 5})");
  // A service that echoes what it received, in every way it can fail.
  service_.reply("/api/runs", 403,
                 std::string(R"({"message":"clé refusée : )") + KEY + " / " + DEVICE + "\"}");
  call("POST", "/api/push-run", "{}");
  call("POST", "/api/push-run", "pas du JSON");
  texts.push_back(server.account().push_run({{"domain", "a.fr"}}).dump());
  // Here the whole body is the key and is not JSON, which covers errors that quote an unreadable
  // answer.
  service_.reply("/api/runs", 500, KEY);
  texts.push_back(server.account().push_run({}).dump());
  texts.push_back(_push_run_headless(server, "absent.fr", "20260101_000000").dump());
  // The key is now part of the address, so a connection error that quotes its URL would give it
  // away.
  server.account().set_base([] { return std::string("http://127.0.0.1:1/") + KEY; });
  texts.push_back(server.account().push_run({}).dump());
  texts.push_back(testing::internal::GetCapturedStdout());
  texts.push_back(testing::internal::GetCapturedStderr());
  ASSERT_GE(texts.size(), 10u);
  // texts[1] is the reply to GET /api/account. It proves that the credential was really stored;
  // without that, finding no key anywhere would mean nothing.
  EXPECT_NE(texts[1].find("\"key_set\":true"), std::string::npos) << texts[1];
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(KEY), std::string::npos) << t;
    EXPECT_EQ(t.find(DEVICE), std::string::npos) << t;
  }
}

}  // namespace
