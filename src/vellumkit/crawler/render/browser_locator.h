// Where the browser is: the environment's choice when it makes one, else the
// browser shipped inside the application's installation, else the system's
// `chromium`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellumkit::crawler::render {

// Environment variable naming the browser executable to use.
inline constexpr const char* BROWSER_ENV = "VK_CHROMIUM";

struct BrowserLookup {
  std::optional<std::string> env;                // value of BROWSER_ENV, when set
  std::optional<std::filesystem::path> bundled;  // the installation's own browser
};

// The executable to start. A set variable is the only candidate, even when
// nothing is there (the launch then fails as "not found"). Without one: the
// bundled browser when it is there, else `chromium` on the search path.
// Nothing when no browser can be found.
std::optional<std::filesystem::path> locate_browser(const BrowserLookup& lookup);

// The same, with this process's environment and installation.
std::optional<std::filesystem::path> locate_browser();

}  // namespace vellumkit::crawler::render
