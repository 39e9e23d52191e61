// Which browser rendering starts, and which identity it shows.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "vellumkit/crawler/render/browser_locator.h"
#include "vellumkit/crawler/render/renderer.h"
#include "vellumkit/support/net/http.h"
#include "vellumkit/support/process.h"

namespace vellumkit::crawler::render {
namespace {

namespace fs = std::filesystem;

TEST(BrowserLookup, TheEnvironmentThenTheInstallationThenTheSystem) {
  vktest::TempDir dir;
  const fs::path bundled = dir / "chromium";
  vktest::write_script(bundled, "#!/bin/sh\n");
  const fs::path not_executable = dir / "plain";
  vktest::write_text(not_executable, "");
  const auto system = support::find_on_path("chromium");
  const std::optional<fs::path> system_path =
      system ? std::optional<fs::path>(*system) : std::nullopt;
  const std::optional<fs::path> none;
  const struct {
    const char* name;
    BrowserLookup lookup;
    std::optional<fs::path> expected;
  } cases[] = {
      {"variable names an executable", {bundled.string(), dir / "absent"}, bundled},
      {"variable names a missing file: nothing else is tried",
       {(dir / "absent").string(), bundled},
       none},
      {"variable names a file that cannot run", {not_executable.string(), bundled}, none},
      {"empty variable counts as unset", {"", bundled}, bundled},
      {"the installation's own browser", {std::nullopt, bundled}, bundled},
      {"no installed browser: the system's", {std::nullopt, dir / "absent"}, system_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locate_browser(c.lookup), c.expected);
  }
}

TEST(BrowserLookup, TheBrowserShowsTheCrawlIdentityUnlessItIsTheRobots) {
  const std::string chrome(support::net::CHROME_UA);
  const struct {
    const char* crawl;
    std::string shown;
  } cases[] = {
      {"", chrome},
      {"   ", chrome},
      {"SEOQuandrelix/1.0", chrome},
      {" SEOQuandrelix/1.0 ", chrome},
      {"SEOQuandrelix/1.0 (+contact)", "SEOQuandrelix/1.0 (+contact)"},
      {"MonAgent/2", "MonAgent/2"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_user_agent(c.crawl), c.shown) << c.crawl;
}

}  // namespace
}  // namespace vellumkit::crawler::render
