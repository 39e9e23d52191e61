// The file update against a local update host: manifest, download rules,
// signature and digest checks, zip unpacking, start of the relay.
#include "vellumkit/update/maj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "update/update_fixtures.h"
#include "vellumkit/update/archive.h"
#include "vellumkit/update/token.h"
#include "vellumkit/update/version.h"

namespace {

namespace fs = std::filesystem;
using vellumkit::json;
using namespace vellumkit::update;

// Versions are compared number by number, not as text: in "1.2.10" against "1.2.9" the third
// number decides, 10 over 9, where a text comparison would stop at "1" before "9" and say the
// opposite.
TEST(Version, ComparesTheFirstFourNumbers) {
  EXPECT_TRUE(plus_recente("1.2.10", "1.2.9"));
  EXPECT_FALSE(plus_recente("1.2.9", "1.2.10"));
  EXPECT_FALSE(plus_recente("1.2", "1.2.0.0"));
  EXPECT_TRUE(plus_recente("v2", "1.99.99.99"));
  EXPECT_FALSE(plus_recente("1.2.3.4.9", "1.2.3.4"));  // a fifth number is not read
  EXPECT_EQ(_vtuple("sans chiffres"), (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(_vtuple("99999999999999999999999.1")[0], UINT64_MAX);  // saturates, no overflow
}

// A token is the encoded claims, a dot and the signature. The result converts to false on refusal
// and otherwise holds the claims. `now` is passed in, so the expiry checks do not depend on the
// real clock.
TEST(Token, ValidOnlyWithTheMakersSignatureAndBeforeItsExpiry) {
  const vktest::MakerKey maker, other;
  const std::int64_t now = 1'800'000'000;
  const std::string good = maker.sign({{"sha256", "ab"}, {"version", "2.0"}});
  ASSERT_TRUE(verifier_jeton(good, maker.pk, now));
  EXPECT_EQ((*verifier_jeton(good, maker.pk, now))["version"], "2.0");
  EXPECT_FALSE(verifier_jeton(good, other.pk, now));
  // The expiry second itself is still accepted: `exp` equal to `now` passes and `now - 1` does
  // not.
  EXPECT_TRUE(verifier_jeton(maker.sign({{"exp", now}}), maker.pk, now));
  EXPECT_FALSE(verifier_jeton(maker.sign({{"exp", now - 1}}), maker.pk, now));
  // An `exp` that is not a number refuses the token; it is not treated as absent.
  EXPECT_FALSE(verifier_jeton(maker.sign({{"exp", "demain"}}), maker.pk, now));
  // A correct signature is not enough: the signed content must be a JSON object.
  EXPECT_FALSE(verifier_jeton(maker.sign(json::array({1})), maker.pk, now));
  // The claims changed after signing.
  const std::string forged =
      base64url_encode(R"({"sha256":"cd","version":"2.0"})") + good.substr(good.find('.'));
  // `forged` keeps the dot and signature of `good` behind other claims, so the signature no longer
  // matches the bytes in front of it.
  EXPECT_FALSE(verifier_jeton(forged, maker.pk, now));
  for (const char* junk : {"", ".", "abc", "a.b", "!!.!!"}) {
    EXPECT_FALSE(verifier_jeton(junk, maker.pk, now)) << junk;
  }
  // A build without the maker's key verifies nothing.
  EXPECT_FALSE(verifier_jeton(good, PublicKey{}, now));
}

TEST(Archive, EntriesMustStayInsideTheFolder) {
  // An entry is judged by where its path ends up. "dir/../c" goes down one level and back, so it
  // stays inside; "a/./../.." goes 1, 1, 0, -1 and leaves. Backslashes and drive letters are
  // refused on this system too, although they are ordinary file name characters here.
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},     {"dir/b.dll", true},     {"dir/../c", true}, {"./d", true},
      {"../evil", false},  {"a/../../evil", false}, {"/etc/x", false},  {"\\\\srv\\x", false},
      {"..\\evil", false}, {"C:/Windows/x", false}, {"c:evil", false},  {"a/./../..", false},
  };
  for (const auto& [entry, inside] : cases) EXPECT_EQ(entree_dans_dossier(entry), inside) << entry;
}

// An update host "https://maj.test/quandrelix" whose requests reach a local server.
class MajTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The part of the path after "/quandrelix/" is the key into `files_`, so a test publishes a
    // file by adding an entry; a missing key gives a 404.
    server_.server().Get(R"(/quandrelix/(.*))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           // Handlers run on the server's own threads, while the test thread fills
                           // `files_` and reads `hits_`.
                           std::lock_guard lock(mutex_);
                           // Recorded before the lookup, so a request that ends in a 404 counts as
                           // well.
                           hits_.push_back(req.path);
                           auto it = files_.find(req.matches[1].str());
                           if (it == files_.end()) {
                             res.status = 404;
                             return;
                           }
                           res.set_content(it->second, "application/octet-stream");
                         });
    server_.start();
    fs::create_directories(install_);
  }

  MajConfig config(bool possible = true) {
    MajConfig cfg;
    cfg.base = "https://maj.test/quandrelix";
    cfg.cle = maker_.pk;
    cfg.installation = install_;
    cfg.app_base = base_.path();
    cfg.possible = [possible] { return possible; };
    const std::string local = "http://127.0.0.1:" + std::to_string(server_.port());
    cfg.route = [local](const std::string& url) {
      return url.starts_with("https://maj.test/") ? local + url.substr(16) : url;
    };
    // Records the command line and reports success without starting a process.
    cfg.lancer = [this](const std::vector<std::string>& argv) {
      launched_ = argv;
      return true;
    };
    return cfg;
  }

  // Publishes a package and its manifest; `claims` overrides the signed claims.
  void publish(const std::vector<std::pair<std::string, std::string>>& entries,
               const std::string& version, json claims = nullptr,
               std::string paquet = "paquet.zip") {
    const fs::path zip = base_ / "built.zip";
    vktest::write_zip(zip, entries);
    const std::string bytes = vktest::read_text(zip);
    // By default the claims match the package just built. A refusal case passes its own claims to
    // break that match.
    if (claims.is_null()) claims = {{"sha256", sha256_fichier(zip)}, {"version", version}};
    std::lock_guard lock(mutex_);
    // The package is stored under this name whatever `paquet` says, so a case can point the
    // manifest elsewhere.
    files_["paquet.zip"] = bytes;
    // The top-level "sha256" is deliberately not a digest: packages published this way are
    // accepted, so only the digest inside the signed claims counts.
    files_[MANIFESTE] =
        json{{"version", version},     {"paquet", paquet},           {"sha256", "informatif"},
             {"taille", bytes.size()}, {"sig", maker_.sign(claims)}, {"notes", "Corrections"}}
            .dump();
  }

  bool package_requested() {
    std::lock_guard lock(mutex_);
    for (const auto& h : hits_) {
      if (h.ends_with(".zip")) return true;
    }
    return false;
  }

  fs::path attente() const { return base_.path() / "maj"; }

  // Must stay ahead of `install_`, whose initializer uses it; members are initialized in
  // declaration order.
  vktest::TempDir base_;
  fs::path install_ = base_ / "installation";
  vktest::MakerKey maker_;
  vktest::FixtureServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> hits_;
  std::vector<std::string> launched_;
};

TEST_F(MajTest, StateReadsTheManifest) {
  publish({{"a.txt", "A"}}, "99.1");
  // The manifest is read even where a file update is not possible, so the available version is
  // still reported.
  const json e = Maj(config(false)).etat();
  EXPECT_EQ(e["possible"], false);
  EXPECT_EQ(e["version_installee"], version_installee());
  EXPECT_EQ(e["version_dispo"], "99.1");
  EXPECT_EQ(e["plus_recente"], true);
  EXPECT_GT(e["taille"].get<int>(), 0);
  EXPECT_EQ(e["notes"], "Corrections");
  files_.clear();
  // Without a manifest the state keeps its fields: a null version, not newer, size 0.
  const json none = Maj(config()).etat();
  EXPECT_TRUE(none["version_dispo"].is_null());
  EXPECT_EQ(none["plus_recente"], false);
  EXPECT_EQ(none["taille"], 0);
}

TEST_F(MajTest, AValidPackageIsUnpackedAndItsZipDeleted) {
  publish({{"lib/new.dll", "DLL"}, {"notes.txt", "N"}}, "99.0");
  const json r = Maj(config()).preparer();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["version"], "99.0");
  const fs::path staging = r["staging"].get<std::string>();
  // The version names the folder the package is unpacked into, which is why a version containing a
  // path has to be refused.
  EXPECT_EQ(staging, attente() / "99.0");
  EXPECT_EQ(vktest::read_text(staging / "lib/new.dll"), "DLL");
  EXPECT_FALSE(fs::exists(attente() / "paquet-99.0.zip"));
}

// All cases share one waiting area, so a case that left something behind would also disturb those
// after it. The message shows which check stopped the update.
TEST_F(MajTest, RefusalsLeaveNothingUnpacked) {
  const std::string installed = version_installee();
  struct Case {
    const char* name;
    std::function<void()> publish;
    bool possible;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not possible here",
       [&] {
         publish({{"a", "A"}}, "99.0");
       },
       false, "Mise à jour par fichiers indisponible sur cette installation."},
      {"same version",
       [&] {
         publish({{"a", "A"}}, installed);
       },
       true, "Aucune version plus récente."},
      {"no manifest", [&] { files_.clear(); }, true, "Aucune version plus récente."},
      {"foreign host",
       [&] {
         // An absolute address in `paquet` is taken as it is, and its host must be the update
         // host.
         publish({{"a", "A"}}, "99.0", nullptr, "https://ailleurs.test/p.zip");
       },
       true, "Téléchargement impossible."},
      {"plain http",
       [&] {
         publish({{"a", "A"}}, "99.0", nullptr, "http://maj.test/quandrelix/paquet.zip");
       },
       true, "Téléchargement impossible."},
      {"user info trick",
       [&] {
         // What stands before the "@" is user info; the host here is ailleurs.test.
         publish({{"a", "A"}}, "99.0", nullptr, "https://maj.test@ailleurs.test/paquet.zip");
       },
       true, "Téléchargement impossible."},
      {"version as a path",
       [&] {
         // The leading numbers make this version newer than the installed one, so it passes the
         // comparison and is stopped by the next rule, before the package is requested.
         publish({{"a", "A"}}, "99.0/../../x");
       },
       true, "Téléchargement impossible."},
      {"wrong digest",
       [&] {
         // A well-formed digest, properly signed, but of other bytes.
         publish({{"a", "A"}}, "99.0", {{"sha256", std::string(64, 'a')}, {"version", "99.0"}});
       },
       true, "Paquet refusé : signature ou empreinte invalide."},
      {"wrong version",
       [&] {
         publish({{"a", "A"}}, "99.0");
         const fs::path zip = base_ / "built.zip";
         // The digest is right and only the signed version differs, so a package signed as 98.0
         // cannot be offered as 99.0.
         files_[MANIFESTE] =
             json{{"version", "99.0"},
                  {"paquet", "/paquet.zip"},
                  {"sig", maker_.sign({{"sha256", sha256_fichier(zip)}, {"version", "98.0"}})}}
                 .dump();
       },
       true, "Paquet refusé : signature ou empreinte invalide."},
      {"expired token",
       [&] {
         publish({{"a", "A"}}, "99.0");
         const fs::path zip = base_ / "built.zip";
         // Digest and version are both right; `exp` 1000, in Unix seconds, is long past.
         files_[MANIFESTE] = json{{"version", "99.0"},
                                  {"paquet", "paquet.zip"},
                                  {"sig", maker_.sign({{"sha256", sha256_fichier(zip)},
                                                       {"version", "99.0"},
                                                       {"exp", 1000}})}}
                                 .dump();
       },
       true, "Paquet refusé : signature ou empreinte invalide."},
      {"zip slip",
       [&] {
         // The acceptable entry comes first, yet no "99.0" folder may remain once the second one
         // is refused.
         publish({{"ok.txt", "A"}, {"../evil.txt", "E"}}, "99.0");
       },
       true, "Archive illisible : entrée d'archive hors zone : ../evil.txt"},
      {"not a zip",
       [&] {
         publish({{"a", "A"}}, "99.0");
         // `sha256_fichier` hashes a file, so the text is also written to disk. Its digest is then
         // signed correctly, which lets the package pass the signature checks and fail in the
         // unpacking.
         vktest::write_text(base_ / "bad.bin", "pas une archive");
         files_["paquet.zip"] = "pas une archive";
         files_[MANIFESTE] =
             json{{"version", "99.0"},
                  {"paquet", "paquet.zip"},
                  {"sig", maker_.sign({{"sha256", sha256_fichier(base_ / "bad.bin")},
                                       {"version", "99.0"}})}}
                 .dump();
       },
       true, "Archive illisible : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    // Requests from earlier cases would otherwise be counted by `package_requested` in this one.
    hits_.clear();
    const json r = Maj(config(c.possible)).preparer();
    EXPECT_EQ(r["ok"], false);
    // Only the start is compared, because an archive error goes on with details the "not a zip"
    // case leaves open.
    EXPECT_TRUE(r.value("erreur", "").starts_with(c.message)) << r.dump();
    EXPECT_FALSE(fs::exists(attente() / "99.0"));
    // "../evil.txt" would land in "maj" when resolved from "maj/99.0", and in the base folder when
    // resolved from "maj"; both places are checked.
    EXPECT_FALSE(fs::exists(base_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(attente() / "evil.txt"));
    if (fs::exists(attente())) {
      EXPECT_TRUE(fs::is_empty(attente())) << "the downloaded zip must be deleted";
    }
    // Address and version rules apply before the download, so the server must not have seen a
    // request for a zip.
    if (c.message == "Téléchargement impossible.") {
      EXPECT_FALSE(package_requested());
    }
  }
}

TEST_F(MajTest, ApplyingStartsTheRelayFromTheWaitingArea) {
  // The package must contain a file named like the running program, here the test binary, whose
  // name Linux gives through this link.
  const std::string exe = fs::read_symlink("/proc/self/exe").filename().string();
  publish({{"lib/x.dll", "X"}}, "99.0");
  const json missing = Maj(config()).appliquer();
  EXPECT_EQ(missing.value("erreur", ""), "Le paquet ne contient pas l'exécutable.");
  EXPECT_TRUE(launched_.empty());

  publish({{exe, "BIN"}}, "99.0");
  const json r = Maj(config()).appliquer();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["version"], "99.0");
  // The program, the "--appliquer-maj" flag and three option-value pairs make 2 + 3 × 2 = 8, with
  // the values at 3, 5 and 7.
  ASSERT_EQ(launched_.size(), 8u);
  // The relay is the new executable run from the waiting area, so the installed one can be
  // replaced.
  EXPECT_EQ(launched_[0], (attente() / "99.0" / exe).string());
  EXPECT_EQ(launched_[1], "--appliquer-maj");
  EXPECT_EQ(launched_[3], (attente() / "99.0").string());
  EXPECT_EQ(launched_[5], install_.string());
  // The relay receives this process's id so that it can tell when the application has ended.
  EXPECT_EQ(launched_[7], std::to_string(::getpid()));

  MajConfig cfg = config();
  cfg.lancer = [](const std::vector<std::string>&) { return false; };
  EXPECT_TRUE(
      Maj(cfg).appliquer().value("erreur", "").starts_with("Lancement du relais impossible : "));
}

TEST(UrlRule, OnlyHttpsOnTheUpdateHost) {
  const std::string base = "https://maj.test/quandrelix";
  EXPECT_TRUE(url_autorisee("https://maj.test/quandrelix/p.zip", base));
  // The host is compared without regard to case, and the path may lie outside the base's folder.
  EXPECT_TRUE(url_autorisee("https://MAJ.test/autre/p.zip", base));
  EXPECT_FALSE(url_autorisee("http://maj.test/quandrelix/p.zip", base));
  // The host must match whole; sharing its beginning is not enough.
  EXPECT_FALSE(url_autorisee("https://maj.test.evil/p.zip", base));
  EXPECT_FALSE(url_autorisee("https://maj.test@evil.test/p.zip", base));
  EXPECT_FALSE(url_autorisee("ftp://maj.test/p.zip", base));
  // An http base allows nothing, even for an https address on the same host.
  EXPECT_FALSE(url_autorisee("https://maj.test/p.zip", "http://maj.test"));
}

}  // namespace
