// The rendering diagnostic of --render-selftest, with the real browser.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.h"
#include "vellumkit/crawler/render/browser_locator.h"
#include "vellumkit/shell/render_selftest.h"

namespace vellumkit::shell {
namespace {

namespace render = crawler::render;

TEST(RenderSelftest, TheBrowserRunsTheTestPageScript) {
  const auto browser = render::locate_browser();
  ASSERT_TRUE(browser) << "no Chromium on this machine (scripts/bootstrap.sh installs it)";
  const std::string report = render_selftest_report(browser);
  // A search from position 0 with rfind can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(report.rfind("OK len=", 0), 0u) << report;
  EXPECT_NE(report.find(" marker=True\n"), std::string::npos) << report;
  // The first newline must also be the last character, so a second line would fail here.
  EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line";
}

TEST(RenderSelftest, WithoutTheBrowserTheFileSaysFailWithTheErrorAndItsSteps) {
  vktest::AppBaseSandbox base;
  // Nothing creates this path in the sandbox, so the lookup fails even where a browser is
  // installed.
  const std::string missing = (base.path() / "absent" / "chromium").string();
  ::setenv(render::BROWSER_ENV, missing.c_str(), 1);
  // The report goes to a file under the app base, so the sandbox and the variable must both be in
  // place before this call.
  _render_selftest();
  ::unsetenv(render::BROWSER_ENV);
  const std::string report = vktest::read_text(base.path() / "_render_selftest.txt");
  const std::string first = report.substr(0, report.find('\n'));
  EXPECT_EQ(first.rfind("FAIL BrowserNotFoundError: ", 0), 0u) << report;
  EXPECT_NE(report.find("Trace"), std::string::npos) << report;
}

TEST(RenderSelftest, ABrowserThatDiesAtStartIsReportedWithItsLastWords) {
  vktest::TempDir dir;
  const auto quitter = dir / "chromium";
  // The script does start, so this is a launch failure and not a missing browser: it writes one
  // line to stderr and exits before answering anything.
  vktest::write_script(quitter, "#!/bin/sh\necho 'bibliothèque absente' >&2\nexit 127\n");
  const std::string report = render_selftest_report(quitter);
  EXPECT_EQ(report.rfind("FAIL LaunchError: ", 0), 0u) << report;
  EXPECT_NE(report.find("bibliothèque absente"), std::string::npos) << report;
  EXPECT_NE(report.find("  Browser.getVersion\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace vellumkit::shell
