#include "vellumkit/crawler/render/browser_locator.h"

#include <unistd.h>

#include <cstdlib>

#include "vellumkit/shell/paths.h"
#include "vellumkit/support/process.h"

namespace vellumkit::crawler::render {

namespace fs = std::filesystem;

namespace {

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> locate_browser(const BrowserLookup& lookup) {
  if (lookup.env && !lookup.env->empty()) {
    const fs::path chosen(*lookup.env);
    if (chosen.has_parent_path()) return executable(chosen) ? std::optional(chosen) : std::nullopt;
    if (auto found = support::find_on_path(*lookup.env)) return fs::path(*found);
    return std::nullopt;
  }
  if (lookup.bundled && executable(*lookup.bundled)) return lookup.bundled;
  if (auto found = support::find_on_path("chromium")) return fs::path(*found);
  return std::nullopt;
}

std::optional<fs::path> locate_browser() {
  BrowserLookup lookup;
  if (const char* env = std::getenv(BROWSER_ENV)) lookup.env = env;
  if (const fs::path bundled = shell::bundled_browser(); !bundled.empty()) {
    lookup.bundled = bundled;
  }
  return locate_browser(lookup);
}

}  // namespace vellumkit::crawler::render
