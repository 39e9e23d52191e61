/*
 * Tests how BrandingStore layers its settings: defaults at the bottom, then a remote record, then
 * the local file on top. The fixture passes the file path, the endpoint and the clock as
 * callbacks, so a test changes a member and the store's next call sees it. Reading may start a
 * refresh on another thread and does not wait for it; a test that needs the outcome calls
 * wait_refreshes() and reads again.
 */
#include "vellumkit/report/branding.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace vellumkit::report {
namespace {

using namespace std::chrono_literals;

// A store over a sandbox file, a local fake endpoint and a clock the test moves.
class BrandingTest : public ::testing::Test {
 protected:
  vktest::TempDir dir;
  vktest::FixtureServer remote;
  // Raised on a server thread and read by the test, hence atomic.
  std::atomic<int> hits{0};
  // pirate is no branding field; the store must drop it from the record.
  std::string remote_body = R"({"company": "X", "accent": "#123456", "pirate": 1})";
  std::string endpoint;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Declared last, so the fixture lets go of it before the members its callbacks read.
  std::shared_ptr<BrandingStore> store;

  void SetUp() override {
    remote.server().Get("/quandrelix/branding.json", [this](const auto& req, auto& res) {
      ++hits;
      EXPECT_EQ(req.get_header_value("User-Agent"), "SEOQuandrelix");
      EXPECT_EQ(req.get_header_value("Accept"), "application/json");
      res.set_content(remote_body, "application/json");
    });
    remote.start();
    endpoint = remote.url("/quandrelix/branding.json");
    store = std::make_shared<BrandingStore>([this] { return dir / "branding.json"; },
                                            [this] { return endpoint; }, [this] { return now; });
  }
  // The refresh threads read this fixture's members.
  void TearDown() override { store->wait_idle(); }
  // Waits until at least n refreshes have ended, failed ones included. The count runs from the
  // store's creation, so the second wait of a test passes 2.
  void wait_refreshes(int n) {
    ASSERT_TRUE(vktest::wait_for([&] { return store->refreshes_done() >= n; }));
  }
};

TEST_F(BrandingTest, DefaultsWithoutFileOrNetwork) {
  endpoint = "http://127.0.0.1:9/absent";  // nothing listens there
  EXPECT_EQ(store->get(), branding_defaults());
  wait_refreshes(1);
  EXPECT_EQ(store->get(), branding_defaults());
  EXPECT_EQ(store->get()["enabled"], true);
}

TEST_F(BrandingTest, RemoteRecordUnderLocalFileAndRefreshedEverySixHours) {
  store->get_raw();  // starts the first refresh
  wait_refreshes(1);
  json raw = store->get_raw();
  EXPECT_EQ(raw["company"], "X");
  EXPECT_EQ(raw["accent"], "#123456");
  EXPECT_FALSE(raw.contains("pirate"));
  store->save({{"company", "Y"}});
  EXPECT_EQ(store->get_raw()["company"], "Y");  // local settings win
  EXPECT_EQ(store->get_raw()["accent"], "#123456");
  EXPECT_EQ(hits.load(), 1);  // fresh: no new request
  // One second past the lifetime makes the record stale, so the next read asks the endpoint again.
  // No refresh is running here, so remote_body can be changed too.
  now += BRANDING_TTL + 1s;
  remote_body = "not json";
  store->get_raw();
  wait_refreshes(2);
  EXPECT_EQ(hits.load(), 2);
  EXPECT_EQ(store->get_raw()["accent"], "#123456");  // a failed refresh keeps the record
}

TEST_F(BrandingTest, SaveValidatesColoursAndKeepsEarlierFields) {
  endpoint.clear();  // no remote
  // Only # with three or six hex digits is stored, its case kept. Anything else gives #6d5ef5, not
  // the colour saved by the row before: rgb(1,2,3) comes after #A1B2C3 and does not leave it in
  // place.
  const struct {
    json value;
    std::string stored;
  } cases[] = {{"blue", "#6d5ef5"},       {"#abc", "#abc"}, {"#A1B2C3", "#A1B2C3"},
               {"rgb(1,2,3)", "#6d5ef5"}, {12, "#6d5ef5"},  {"#abcd", "#6d5ef5"}};
  for (const auto& [value, stored] : cases) {
    EXPECT_EQ(store->save({{"accent", value}})["accent"], stored) << value;
  }
  store->save({{"logo", "data:image/png;base64,AAAA"}, {"pirate", true}});
  // This save names only company, so the logo of the save before must survive it.
  store->save({{"company", "Acme"}});
  const json raw = store->get_raw();
  EXPECT_EQ(raw["logo"], "data:image/png;base64,AAAA");
  EXPECT_EQ(raw["company"], "Acme");
  EXPECT_FALSE(raw.contains("pirate"));
  // A value that is not an object is refused outright, whereas a bad colour is replaced.
  EXPECT_THROW(store->save(json::array()), std::invalid_argument);
}

TEST_F(BrandingTest, SwitchedOffGivesDefaultsButKeepsTheStoredSettings) {
  endpoint.clear();
  store->save({{"color1", "#ff0000"}, {"company", "Acme"}, {"enabled", false}});
  // While enabled is false, get() hides the stored colour and company, and get_raw() still shows
  // them.
  json expected = branding_defaults();
  expected["enabled"] = false;
  EXPECT_EQ(store->get(), expected);
  EXPECT_EQ(store->get_raw()["color1"], "#ff0000");
  EXPECT_EQ(store->get_raw()["company"], "Acme");
}

TEST_F(BrandingTest, CorruptFileIsIgnoredAndReplacedByTheNextSave) {
  endpoint.clear();
  vktest::write_text(dir / "branding.json", "{corrompu");
  EXPECT_EQ(store->get(), branding_defaults());
  store->save({{"company", "Acme"}});
  EXPECT_EQ(store->get()["company"], "Acme");
}

}  // namespace
}  // namespace vellumkit::report
