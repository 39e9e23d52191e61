// The application's side of the native window: the module is loaded when the
// window is about to be shown, and lent a host that reaches the dashboard's
// server, its bridge and the system's browser.
#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/bridge.h"
#include "vellumkit/shell/bridge_script.h"
#include "vellumkit/shell/browser.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/shell/window.h"
#include "vellumkit/shell/window_loader.h"
#include "vellumkit/support/json.h"

namespace vellumkit::shell {

namespace {

// Lends the window module access to the application. It borrows the server, which must outlive it,
// and owns the bridge, which exists only once attach() has supplied the dialogs and the executor.
class AppWindowHost final : public WindowHost {
 public:
  AppWindowHost(dashboard::AppServer& server, std::function<void()> on_shown)
      : server_(server), on_shown_(std::move(on_shown)) {}

  void attach(Dialogs& dialogs, Executor& executor) override {
    dashboard::AppServer* server = &server_;
    // The export callback keeps a plain pointer to the server and asks for the bytes at the time
    // of each call, so nothing is exported in advance.
    bridge_ = std::make_unique<NativeBridge>(
        [server](const std::string& fmt) { return server->exports().export_bytes(fmt); }, dialogs,
        executor);
  }

  void message(const std::string& text, Reply reply) override {
    // A message arriving before attach() still gets its one answer, a refusal.
    if (!bridge_) return reply(refusal("pont natif indisponible"));
    // With exceptions turned off, malformed text yields a discarded JSON value instead of a throw,
    // and the bridge receives that value.
    const json message = json::parse(text, nullptr, false);
    bridge_->call(message,
                  [reply = std::move(reply)](json answer) { reply(support::dump_json(answer)); });
  }

  std::string refusal(const std::string& reason) override {
    return support::dump_json(bridge_error(reason));
  }

  void open_externally(const std::string& url) override { open_in_system_browser(url); }

  void shown() override {
    // The callback is emptied before it runs, so a second call, even one made from inside the
    // callback, does nothing.
    if (on_shown_) std::exchange(on_shown_, nullptr)();
  }

 private:
  dashboard::AppServer& server_;
  std::function<void()> on_shown_;
  std::unique_ptr<NativeBridge> bridge_;
};

// The window, its host and work it queued live until the process ends (the
// exit sequence never returns).
std::unique_ptr<AppWindowHost> g_host;
// Atomic because present and close requests may come from any thread while the main thread sets
// it. Null until a window is launched.
std::atomic<const WindowModule*> g_module{nullptr};

}  // namespace

std::optional<WindowFailure> run_window_module(const WindowModule& module,
                                               dashboard::AppServer& server,
                                               const WindowParams& params,
                                               const std::function<void()>& on_shown) {
  // Kept in a global rather than on the stack because the module holds on to the host after this
  // function returns.
  g_host = std::make_unique<AppWindowHost>(server, on_shown);
  WindowLaunch launch;
  launch.params = params;
  launch.page_script = bridge_page_script();
  launch.profile = app_base() / "webview";
  launch.icon = icon_path();
  // Published before run(), which blocks until the window closes; set afterwards, it would leave
  // present_native_window() and close_native_window() answering false for the whole time the
  // window is up.
  g_module = &module;
  return module.run(*g_host, launch);
}

#ifdef VK_HAVE_WEBKIT

bool webview_disponible() {
  return true;
}

std::optional<std::string> webview_component_error() {
  // This really opens the module, and a successful load stays mapped, so the later load in
  // run_native_window() gets the same library again.
  const ModuleLoad load = load_window_module(window_module_path());
  if (load.module) return std::nullopt;
  return load.error;
}

std::optional<WindowFailure> run_native_window(dashboard::AppServer& server,
                                               const WindowParams& params,
                                               const std::function<void()>& on_shown) {
  const ModuleLoad load = load_window_module(window_module_path());
  // The true flag marks a component that could not be loaded, as opposed to a failure reported by
  // the module's own run().
  if (!load.module) return WindowFailure{load.error, true};
  return run_window_module(*load.module, server, params, on_shown);
}

#else  // built without GTK and WebKit

bool webview_disponible() {
  return false;
}

std::optional<std::string> webview_component_error() {
  return "fenêtre native absente de cette version";
}

std::optional<WindowFailure> run_native_window(dashboard::AppServer&, const WindowParams&,
                                               const std::function<void()>&) {
  return WindowFailure{"fenêtre native absente de cette version", true};
}

#endif

bool present_native_window() {
  const WindowModule* module = g_module.load();
  // False without calling the module if no launch was attempted; otherwise the module itself knows
  // whether a window is shown.
  return module && module->present();
}

bool close_native_window() {
  const WindowModule* module = g_module.load();
  return module && module->close();
}

}  // namespace vellumkit::shell
