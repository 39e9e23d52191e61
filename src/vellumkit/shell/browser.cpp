/*
 * Opens a URL by looking commands up on the PATH and starting one as a detached process.
 */
#include "vellumkit/shell/browser.h"

#include "vellumkit/support/process.h"

namespace vellumkit::shell {

const std::vector<std::string>& app_mode_browsers() {
  static const std::vector<std::string> list = {
      "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
      "brave-browser", "microsoft-edge",       "vivaldi"};
  return list;
}

std::optional<std::string> _fenetre_via_navigateur(const std::string& url) {
  for (const auto& command : app_mode_browsers()) {
    auto path = support::find_on_path(command);
    if (!path) continue;
    // A browser that is found but fails to start does not end the search; the next one is tried.
    if (support::spawn_detached({*path, "--app=" + url, "--new-window"})) return command;
  }
  // The result is dropped, so the caller gets nothing back whether or not xdg-open could be
  // started.
  open_in_system_browser(url);
  return std::nullopt;
}

bool open_in_system_browser(const std::string& url) {
  auto opener = support::find_on_path("xdg-open");
  return opener && support::spawn_detached({*opener, url});
}

}  // namespace vellumkit::shell
