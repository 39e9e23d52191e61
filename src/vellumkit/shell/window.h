// The native window: a GTK window holding a WebKit view of the dashboard, with
// the native bridge attached for the dashboard's own origin only. Everything
// here runs on the process's main thread, the only thread that touches GTK.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vellumkit::dashboard {
class AppServer;
}

namespace vellumkit::shell {

struct WindowParams {
  std::string title = "SEO Quandrelix";
  std::string url;
  int width = 1400;
  int height = 900;
  int min_width = 900;
  int min_height = 600;
};

// Why the window could not be shown.
struct WindowFailure {
  std::string error;
  // A library or helper program of the window could not be loaded or started.
  bool component_missing = false;
};

// True when this build has the native window (GTK 3 and WebKit2GTK 4.1).
bool webview_disponible();

// Loads the window's component (its module and the libraries it needs): empty
// when the window can be tried, else why the component cannot be loaded at all.
std::optional<std::string> webview_component_error();

// Shows the window on `params.url` and runs its event loop until the user
// closes it (nothing returned), or returns why it could not be shown.
// `on_shown` runs once, when the window first appears.
std::optional<WindowFailure> run_native_window(dashboard::AppServer& server,
                                               const WindowParams& params,
                                               const std::function<void()>& on_shown);

// Brings the window of this process forward, from any thread; false when this
// process shows no window.
bool present_native_window();

// Closes the window of this process as its close button does, from any
// thread; false when this process shows no window.
bool close_native_window();

}  // namespace vellumkit::shell
