// Promotional content, the update offer and the installer download against
// local stand-ins for the maker's site and the account service.
#include "vellumkit/update/promo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "update/update_fixtures.h"
#include "vellumkit/dashboard/updates.h"
#include "vellumkit/update/version.h"

namespace {

namespace fs = std::filesystem;
using vellumkit::json;
using namespace vellumkit::update;

// Merging goes into the sections: a remote object overrides only the fields it names, so "banner"
// gets a new text and keeps its default "cta" and "url". A remote value that is not an object
// replaces the whole section, and an unknown key is added.
TEST(PromoMerge, RemoteFieldsOverTheDefaults) {
  const json merged = _merge(DEFAULT_PROMO(), {{"banner", {{"text", "Soldes"}}},
                                               {"footer", "texte seul"},
                                               {"extra", {{"a", 1}}},
                                               {"id", "p7"}});
  EXPECT_EQ(merged["banner"]["text"], "Soldes");
  EXPECT_EQ(merged["banner"]["cta"], DEFAULT_PROMO()["banner"]["cta"]);
  EXPECT_EQ(merged["banner"]["url"], DEFAULT_PROMO()["banner"]["url"]);
  EXPECT_EQ(merged["banner"]["dismissible"], true);
  EXPECT_EQ(merged["footer"], "texte seul");
  EXPECT_EQ(merged["extra"]["a"], 1);
  EXPECT_EQ(merged["id"], "p7");
  EXPECT_EQ(merged["card"], DEFAULT_PROMO()["card"]);
  const auto& tips = DEFAULT_PROMO()["loader"]["tips"];
  EXPECT_EQ(tips.size(), 5u);
  EXPECT_EQ(tips[0], "Astuce : limitez la profondeur dans ⚙ sur les très gros sites.");
}

// The maker's site ("https://site.test") and the account service
// ("https://compte.test") served by one local server.
class PromoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/quandrelix/promo.json",
                         [this](const httplib::Request&, httplib::Response& res) {
                           // Counted before the gate, so a request being held already shows in the
                           // count.
                           ++promo_hits_;
                           std::unique_lock lock(mutex_);
                           // The wait gives up the mutex while the gate is closed; otherwise
                           // `open_gate` could never take it. With the gate open, its default, the
                           // wait returns at once.
                           gate_cv_.wait(lock, [this] { return gate_open_; });
                           res.status = promo_status_;
                           res.set_content(promo_body_, "application/json");
                         });
    server_.server().Get("/api/update",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           ++offer_hits_;
                           std::lock_guard lock(mutex_);
                           // Kept so a test can check which installed version the client sent.
                           current_seen_ = req.get_param_value("current");
                           res.status = offer_status_;
                           res.set_content(offer_body_, "application/json");
                         });
    // Any name under "/dl/" returns the same bytes, so tests can vary the address and its
    // extension alone.
    server_.server().Get(R"(/dl/(.*))", [this](const httplib::Request&, httplib::Response& res) {
      ++download_hits_;
      std::lock_guard lock(mutex_);
      res.status = installer_status_;
      res.set_content(installer_, "application/octet-stream");
    });
    server_.start();
  }

  PromoConfig config() {
    PromoConfig cfg;
    cfg.promo_base = [] { return std::string("https://site.test"); };
    cfg.account_base = [] { return std::string("https://compte.test"); };
    cfg.installer_base = "https://compte.test";
    cfg.cle = maker_.pk;
    const std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
    cfg.route = [local](const std::string& url) {
      for (const std::string host : {"https://site.test", "https://compte.test"}) {
        if (url.starts_with(host)) return local + url.substr(host.size());
      }
      return url;
    };
    // Tests move this clock by hand, so cached content expires without any waiting.
    cfg.clock = [this] { return clock_.load(); };
    cfg.temp_dir = tmp_.path();
    // Records the installer instead of running it; `start_ok_` chooses the result reported.
    cfg.lancer = [this](const fs::path& p) {
      started_.push_back(p);
      return start_ok_;
    };
    return cfg;
  }

  void open_gate() {
    {
      // The flag changes under the mutex the handler waits with, so the wake-up cannot fall
      // between its check and its wait.
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    gate_cv_.notify_all();
  }

  vktest::TempDir tmp_;
  vktest::MakerKey maker_;
  vktest::FixtureServer server_;
  std::mutex mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  int promo_status_ = 200, offer_status_ = 200, installer_status_ = 200;
  std::string promo_body_, offer_body_, installer_ = "INSTALLER", current_seen_;
  // Atomic because handlers increase them on server threads while the test thread reads them.
  std::atomic<int> promo_hits_{0}, offer_hits_{0}, download_hits_{0};
  std::atomic<double> clock_{1000.0};
  std::vector<fs::path> started_;
  bool start_ok_ = true;
};

TEST_F(PromoTest, DefaultsAtOnceThenOneRefreshAtATime) {
  // Closed before the first call, so the refresh cannot finish while the three calls below run.
  gate_open_ = false;
  promo_body_ = R"({"banner":{"text":"Offre du jour"}})";
  Promos promos(config());
  // None of the calls waits for the network: each returns the defaults, and together they start a
  // single refresh.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(promos.get_promo(), DEFAULT_PROMO());
  open_gate();
  // The refresh runs in the background; without this wait the checks below would race with it.
  promos.wait_refresh();
  EXPECT_EQ(promo_hits_, 1);
  EXPECT_EQ(promos.get_promo()["banner"]["text"], "Offre du jour");
  EXPECT_EQ(promo_hits_, 1) << "fresh content is served from the cache";

  clock_ = 1000.0 + CACHE_TTL_S + 1;  // six hours later: cached content, refreshed behind
  promo_body_ = R"({"banner":{"text":"Nouvelle offre"}})";
  // Expired content is still returned, and this call only starts the refresh. The new text shows
  // from the next call after the wait.
  EXPECT_EQ(promos.get_promo()["banner"]["text"], "Offre du jour");
  promos.wait_refresh();
  EXPECT_EQ(promos.get_promo()["banner"]["text"], "Nouvelle offre");
  EXPECT_EQ(promo_hits_, 2);
}

TEST_F(PromoTest, WhileNothingWasCachedEveryCallTriesAgain) {
  // A failed refresh stores nothing, so the cache stays empty and the next call asks again: two
  // calls, two requests.
  promo_status_ = 500;
  Promos promos(config());
  EXPECT_EQ(promos.get_promo(), DEFAULT_PROMO());
  promos.wait_refresh();
  EXPECT_EQ(promos.get_promo(), DEFAULT_PROMO());
  promos.wait_refresh();
  EXPECT_EQ(promo_hits_, 2);
  // A JSON answer that is not an object caches the defaults.
  promo_status_ = 200;
  // Valid JSON of the wrong kind counts as an answer: the third request caches the defaults, and
  // the `get_promo` after the wait sends no fourth.
  promo_body_ = "[1,2]";
  promos.get_promo();
  promos.wait_refresh();
  promos.get_promo();
  EXPECT_EQ(promo_hits_, 3);
}

TEST_F(PromoTest, TheUpdateOfferIsAskedAtMostOncePerSixHours) {
  offer_status_ = 503;
  Promos promos(config());
  // Unlike `get_promo`, this call waits for the answer, so its request can be checked straight
  // away.
  const json empty = promos.get_update_info();
  // A failure still gives an object with its usual fields, and "latest" is null.
  EXPECT_EQ(empty, (json{{"current", version_installee()},
                         {"latest", nullptr},
                         {"newer", false},
                         {"url", ""},
                         {"notes", ""},
                         {"mandatory", false}}));
  EXPECT_EQ(current_seen_, version_installee());
  promos.get_update_info();
  EXPECT_EQ(offer_hits_, 1) << "a failure is cached too";

  // The age now equals the limit exactly, which is enough to ask again.
  clock_ = 1000.0 + CACHE_TTL_S;
  offer_status_ = 200;
  offer_body_ = R"({"version":" 99.1 ","url":"https://compte.test/dl/setup.msi","notes":"N",
                    "mandatory":true,"sha256_sig":"t.s"})";
  const json offer = promos.get_update_info();
  // The spaces around " 99.1 " are removed.
  EXPECT_EQ(offer["latest"], "99.1");
  EXPECT_EQ(offer["newer"], true);
  EXPECT_EQ(offer["url"], "https://compte.test/dl/setup.msi");
  EXPECT_EQ(offer["mandatory"], true);
  EXPECT_EQ(offer["sha256_sig"], "t.s");
  EXPECT_EQ(offer_hits_, 2);

  // Two full periods after the last answer, so the cached offer has expired.
  clock_ = 1000.0 + 3 * CACHE_TTL_S;
  offer_body_ = R"({"version":""})";
  // An empty version from the service stays an empty string, unlike the null after a failure, and
  // is not newer.
  EXPECT_EQ(promos.get_update_info()["latest"], "");
  EXPECT_EQ(promos.get_update_info()["newer"], false);
}

TEST_F(PromoTest, OnlyAVerifiedInstallerFromTheAccountHostIsStarted) {
  const fs::path sample = tmp_ / "sample";
  // The same bytes as the server sends, so the digest signed below matches the download.
  vktest::write_text(sample, installer_);
  const std::string good = maker_.sign({{"sha256", sha256_fichier(sample)}, {"version", "99.1"}});
  Promos promos(config());

  // These addresses are refused with an empty result before any request. The last one begins with
  // the account host's name but belongs to another host.
  for (const std::string url :
       {"", "http://compte.test/dl/setup.msi", "https://ailleurs.test/dl/a.msi",
        "https://compte.test.ailleurs.test/dl/a.msi"}) {
    EXPECT_FALSE(promos.download_update(url, good, "99.1")) << url;
  }
  EXPECT_EQ(download_hits_, 0);

  // A tampered installer is deleted and never started.
  const std::string other = maker_.sign({{"sha256", std::string(64, '0')}, {"version", "99.1"}});
  EXPECT_FALSE(promos.download_update("https://compte.test/dl/setup.msi", other, "99.1"));
  // The digest matches, but the token was signed for 99.1 and 99.2 is expected.
  EXPECT_FALSE(promos.download_update("https://compte.test/dl/setup.msi", good, "99.2"));
  EXPECT_FALSE(promos.download_update("https://compte.test/dl/setup.msi", "", ""));
  EXPECT_FALSE(fs::exists(tmp_ / "SEO-Quandrelix-Update-Setup.msi"));
  EXPECT_TRUE(started_.empty());

  // The extension is read without the query and put in lower case, so "setup.MSI?x=1" gives
  // ".msi". The rest of the file name is fixed and does not come from the address.
  const auto path = promos.download_update("https://compte.test/dl/setup.MSI?x=1", good, "99.1");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp_ / "SEO-Quandrelix-Update-Setup.msi");
  EXPECT_EQ(started_, std::vector<fs::path>{*path});
  EXPECT_EQ(vktest::read_text(*path), "INSTALLER");
  // Without a usable extension: none on this system; the version may be left out.
  EXPECT_EQ(promos.download_update("https://compte.test/dl/setup.tar-gz", good, ""),
            tmp_ / "SEO-Quandrelix-Update-Setup");

  start_ok_ = false;  // nothing could be started: no claim that it was
  EXPECT_FALSE(promos.download_update("https://compte.test/dl/setup.msi", good, "99.1"));

  installer_status_ = 404;  // a network failure reaches the caller
  // Refusals return an empty result; a failed download throws instead, so a caller can tell the
  // two apart.
  EXPECT_THROW(promos.download_update("https://compte.test/dl/setup.msi", good, "99.1"),
               std::runtime_error);
}

TEST_F(PromoTest, OfferRouteAddsTheFileUpdateStateAndApplyFallsBack) {
  vktest::TempDir base;
  MajConfig maj_cfg;
  maj_cfg.base = "https://maj.test/quandrelix";
  maj_cfg.installation = base.path();
  maj_cfg.app_base = base.path();
  maj_cfg.possible = [] { return true; };
  const std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
  // Every address leads to a path with no handler, so the manifest request gets a 404.
  maj_cfg.route = [local](const std::string&) { return local + "/absent"; };
  // The empty signature is what makes the fallback installer fail in `apply`.
  offer_body_ = R"({"version":"99.1","url":"https://compte.test/dl/setup.msi","notes":"N",
                    "sha256_sig":""})";
  vellumkit::dashboard::Updates updates;
  updates.set(std::make_shared<Promos>(config()), std::make_shared<Maj>(maj_cfg));
  // The offer from `Promos` comes back with the state from `Maj` added under "fichiers".
  const json offer = updates.offer();
  EXPECT_EQ(offer["latest"], "99.1");
  EXPECT_EQ(offer["fichiers"]["possible"], true);
  EXPECT_EQ(offer["fichiers"]["plus_recente"], false);  // no manifest was read
  // No file update to apply: the installer, unsigned here, is refused.
  EXPECT_EQ(updates.apply(), (json{{"ok", false}, {"page", ""}}));
  EXPECT_TRUE(started_.empty());
}

}  // namespace
