/*
 * Checks how the shell derives an export folder name from a project name, where it places the data
 * and export folders, and where it finds its page and icon files in a build tree. The last test
 * covers an atomic file write whose target cannot be replaced.
 */
#include "vellumkit/shell/paths.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "vellumkit/support/fs.h"

namespace vellumkit {
namespace {

TEST(Paths, ExportFolderNameRule) {
  // A run of separators such as space, tab, slash, space becomes one dash, and a name with nothing
  // left falls back to "site". The cap of 60 counts characters, not bytes: 59 z and three é keep
  // one é, which makes 61 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"exemple.fr/blog page", "exemple.fr-blog-page"},
      {"...", "site"},
      {"", "site"},
      {"  __x__  ", "x"},
      {"a:b*c?d\"e<f>g|h\\i", "a-b-c-d-e-f-g-h-i"},
      {"a \t/ b", "a-b"},
      {std::string(100, 'z'), std::string(60, 'z')},
      {std::string(59, 'z') + "ééé", std::string(59, 'z') + "é"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(shell::export_folder_name(name), expected) << name;
  }
}

TEST(Paths, FoldersLiveUnderTheAppBaseAndAreCreated) {
  vktest::AppBaseSandbox box;
  EXPECT_EQ(shell::app_base(), box.path());
  EXPECT_EQ(shell::data_dir(), box.path() / "data");
  // Nothing here creates the folder by hand: asking for its path is enough.
  EXPECT_TRUE(std::filesystem::is_directory(box.path() / "data"));
  EXPECT_EQ(shell::project_exports_dir("exemple.fr/blog page"),
            box.path() / "exports" / "exemple.fr-blog-page");
  EXPECT_TRUE(std::filesystem::is_directory(box.path() / "exports" / "exemple.fr-blog-page"));
}

TEST(Paths, BuildTreeResourcesAreFound) {
  // Run from the build tree, the dashboard is the one built beside the tests.
  EXPECT_FALSE(shell::is_installed_build());
  EXPECT_TRUE(std::filesystem::is_regular_file(shell::static_dir() / "index.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(shell::static_dir() / "logo.svg"));
  EXPECT_EQ(shell::icon_path().filename(), "icon.ico");
  EXPECT_TRUE(std::filesystem::is_regular_file(shell::icon_path()));
}

TEST(AtomicWrite, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  vktest::TempDir dir;
  // A non-empty folder in place of the target cannot be replaced by a file.
  vktest::write_text(dir / "target" / "keep.txt", "kept");
  EXPECT_THROW(support::write_file_atomic(dir / "target", "new"), std::runtime_error);
  EXPECT_EQ(vktest::read_text(dir / "target" / "keep.txt"), "kept");
  // Only the target may remain, so a leftover temporary in this folder would make the count 2.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vellumkit
