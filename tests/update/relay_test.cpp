// The relay in a temporary installation folder: replacement, the swap of an
// executable and its rollback, the journal, and the start-up clean-up.
#include "vellumkit/update/relay.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumkit::update;

class RelayTest : public ::testing::Test {
 protected:
  // The package holds a new executable and a library the installation lacks; the installation
  // holds "keep.txt", which the package lacks. Replacement, addition and leaving alone are thus
  // all covered.
  void SetUp() override {
    fs::create_directories(source_ / "lib");
    fs::create_directories(target_);
    vktest::write_text(source_ / "app.exe", "NEW-EXE");
    vktest::write_text(source_ / "lib/a.dll", "NEW-DLL");
    vktest::write_text(target_ / "app.exe", "OLD-EXE");
    vktest::write_text(target_ / "keep.txt", "KEEP");
    options_.tentatives = 3;
    // No pause between tries, so the failing case does not slow the tests.
    options_.pause = std::chrono::milliseconds(0);
    options_.app_base = dir_.path();
    // Notes the program and its working folder instead of starting it.
    options_.relancer = [this](const std::vector<std::string>& argv, const fs::path& cwd) {
      restarted_.push_back(argv.at(0) + " @ " + cwd.string());
      return true;
    };
  }

  vktest::TempDir dir_;
  // The folder's name, "99.0", is the version the journal reports.
  fs::path source_ = dir_ / "maj/99.0";
  fs::path target_ = dir_ / "installation";
  RelayOptions options_;
  std::vector<std::string> restarted_;
};

TEST_F(RelayTest, ReplacesEveryFileAndSwapsTheExecutable) {
  std::ostringstream journal;
  // The result counts the files put in place, app.exe and lib/a.dll; the missing "lib" folder is
  // created on the way.
  EXPECT_EQ(_remplacer(source_, target_, journal, options_), 2);
  EXPECT_EQ(vktest::read_text(target_ / "app.exe"), "NEW-EXE");
  EXPECT_EQ(vktest::read_text(target_ / "lib/a.dll"), "NEW-DLL");
  EXPECT_EQ(vktest::read_text(target_ / "keep.txt"), "KEEP");
  // The new executable arrives as ".neuf" and is renamed into place after the old one has become
  // ".ancien". The old copy stays until the start-up clean-up.
  EXPECT_EQ(vktest::read_text(target_ / "app.exe.ancien"), "OLD-EXE");
  EXPECT_FALSE(fs::exists(target_ / "app.exe.neuf"));
  EXPECT_EQ(journal.str(), "");
}

TEST_F(RelayTest, AFailedSwapKeepsTheOldExecutable) {
  int attempts = 0;
  const auto real_rename = options_.ops.rename;
  options_.ops.rename = [&](const fs::path& from, const fs::path& to) {
    // Only the move of the new file fails. Other renames stay real, so the old executable can be
    // set aside and brought back.
    if (from.string().ends_with(".neuf")) {
      ++attempts;
      throw fs::filesystem_error("fichier verrouillé", from, to,
                                 std::make_error_code(std::errc::permission_denied));
    }
    real_rename(from, to);
  };
  std::ostringstream journal;
  EXPECT_EQ(_remplacer(source_, target_, journal, options_), 1);  // the library only
  // One try for each of the `tentatives` set in `SetUp`.
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(vktest::read_text(target_ / "app.exe"), "OLD-EXE");
  EXPECT_NE(journal.str().find("ECHEC app.exe : "), std::string::npos) << journal.str();
  // A file that fails is noted in the journal and does not stop the others.
  EXPECT_EQ(vktest::read_text(target_ / "lib/a.dll"), "NEW-DLL");
}

TEST_F(RelayTest, RunsWithItsArgumentsAndKeepsAJournal) {
  // Without a source, or with one that does not exist, the relay returns 2 before touching the
  // installation or opening a journal.
  EXPECT_EQ(relais_principal({"--appliquer-maj", "--cible", target_.string()}, options_), 2);
  EXPECT_EQ(relais_principal({"--appliquer-maj", "--source", (dir_ / "absent").string(), "--cible",
                              target_.string()},
                             options_),
            2);
  EXPECT_EQ(vktest::read_text(target_ / "app.exe"), "OLD-EXE");
  EXPECT_FALSE(fs::exists(target_ / "maj.log"));

  // A process id that has ended does not hold the relay up.
  EXPECT_EQ(relais_principal({"--appliquer-maj", "--source", source_.string(), "--cible",
                              target_.string(), "--pid", "999999999"},
                             options_),
            0);
  EXPECT_EQ(vktest::read_text(target_ / "app.exe"), "NEW-EXE");
  const std::string log = vktest::read_text(target_ / "maj.log");
  EXPECT_NE(log.find(" maj 99.0 → " + target_.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2 fichier(s) remplacé(s)\n"), std::string::npos) << log;
  ASSERT_EQ(restarted_.size(), 1u);
  EXPECT_TRUE(restarted_[0].ends_with(" @ " + target_.string()));

  EXPECT_EQ(
      relais_principal(
          {"--source", source_.string(), "--cible", target_.string(), "--sans-relance"}, options_),
      0);
  // With "--sans-relance" the files are replaced but nothing is restarted, so the count stays at
  // one.
  EXPECT_EQ(restarted_.size(), 1u);
}

TEST_F(RelayTest, CleanUpRemovesLeftoversAndTheWaitingArea) {
  vktest::write_text(target_ / "app.exe.ancien", "OLD");
  // A leftover in a subfolder checks that the search goes below the top level.
  fs::create_directories(target_ / "sub");
  vktest::write_text(target_ / "sub/b.exe.neuf", "NEW");
  // The second folder is removed whole, here with the unpacked "99.0" in it.
  nettoyer_residus(target_, dir_ / "maj");
  EXPECT_FALSE(fs::exists(target_ / "app.exe.ancien"));
  EXPECT_FALSE(fs::exists(target_ / "sub/b.exe.neuf"));
  EXPECT_TRUE(fs::exists(target_ / "app.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "maj"));
  nettoyer_residus(dir_ / "absent", dir_ / "absent-too");  // nothing to do, no failure
}

}  // namespace
