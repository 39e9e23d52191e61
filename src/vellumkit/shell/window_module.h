// What the application and the native window's module share. The window's
// code (GTK 3 and WebKit2GTK 4.1) lives in a module loaded only when the window
// is about to be shown, so that the other modes never map those libraries.
// The module holds none of the application's code: it reaches the dashboard's
// server, its settings and its bridge only through the WindowHost it is lent,
// and the application reaches the window only through the WindowModule table.
// Everything here is header-only; both sides are built by the same compiler.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vellumkit/shell/bridge.h"
#include "vellumkit/shell/window.h"

namespace vellumkit::shell {

// Raised whenever a type or a function of this header changes.
inline constexpr int kWindowModuleAbi = 1;
// The module's only exported symbol: `const WindowModule* vk_window_module()`.
inline constexpr const char* kWindowModuleEntry = "vk_window_module";
// File name of the module, in the package's private library folder.
inline constexpr const char* kWindowModuleFile = "seo-quandrelix-window.so";

// The application's side, lent to the window for the life of the process.
// Called on the window's thread only.
class WindowHost {
 public:
  // The answer to one message, as JSON text; called once, on the window's thread.
  using Reply = std::function<void(std::string)>;

  virtual ~WindowHost() = default;
  // The window's dialogs and thread hop, for the bridge; called once, before
  // any message. Both live as long as the process.
  virtual void attach(Dialogs& dialogs, Executor& executor) = 0;
  // One message of the dashboard's page, as JSON text.
  virtual void message(const std::string& text, Reply reply) = 0;
  // The answer refusing a message sent by any page other than the dashboard.
  virtual std::string refusal(const std::string& reason) = 0;
  // Hands an address the user clicked to the system's browser.
  virtual void open_externally(const std::string& url) = 0;
  // The window appeared for the first time.
  virtual void shown() = 0;
};

// What the window shows and where it keeps its data.
struct WindowLaunch {
  WindowParams params;
  std::string page_script;        // injected at document start into the dashboard
  std::filesystem::path profile;  // web storage, kept across restarts
  std::filesystem::path icon;     // may be missing
};

// The window's side.
struct WindowModule {
  int abi = 0;
  // Shows the window and runs its loop until it is closed (nothing returned),
  // or returns why it could not be shown. Main thread only.
  std::optional<WindowFailure> (*run)(WindowHost& host, const WindowLaunch& launch) = nullptr;
  // From any thread: false when no window is shown.
  bool (*present)() = nullptr;
  bool (*close)() = nullptr;
};

using WindowModuleEntry = const WindowModule* (*)();

}  // namespace vellumkit::shell
