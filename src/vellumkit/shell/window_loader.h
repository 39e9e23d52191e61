// Finding and opening the native window's module (see window_module.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vellumkit/shell/window_module.h"

namespace vellumkit::dashboard {
class AppServer;
}

namespace vellumkit::shell {

// The module opened, or why it could not be (French, with the loader's reason).
struct ModuleLoad {
  const WindowModule* module = nullptr;
  std::string error;
};

// Where the window's module is: $VK_WINDOW_MODULE when set (test runs), else
// the package's private library folder of the executable's prefix
// (<prefix>/lib/seo-quandrelix/modules), else the executable's own folder (build tree).
std::filesystem::path window_module_path();

// Opens the module at `path` and checks its entry point and interface version.
// A module that opened stays loaded for the life of the process.
ModuleLoad load_window_module(const std::filesystem::path& path);

// Runs the window of `module` on the dashboard of `server`, lending it the
// bridge to the server's exports; what run_native_window does once the module
// is loaded.
std::optional<WindowFailure> run_window_module(const WindowModule& module,
                                               dashboard::AppServer& server,
                                               const WindowParams& params,
                                               const std::function<void()>& on_shown);

}  // namespace vellumkit::shell
