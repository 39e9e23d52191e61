// The native bridge: the four operations the dashboard's scripts may call
// inside the native window (export, pick_folder, save_copy, notify). This part
// knows no toolkit: the window hands it the page's messages, its dialogs and
// a way to run work off the window's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::shell {

// What a save dialog proposes: the extension the chosen name must end with,
// the file-type filters (label, glob pattern) in order and the suggested name.
struct SaveDialog {
  std::string ext;
  std::vector<std::pair<std::string, std::string>> filters;
  std::string suggested;
};

// The save dialog of an export: "xlsx", "jsonl", "sitemap", anything else CSV.
SaveDialog export_dialog(const std::string& fmt, std::chrono::system_clock::time_point now =
                                                     std::chrono::system_clock::now());
// The save dialog proposing a copy of an existing file.
SaveDialog save_copy_dialog(const std::filesystem::path& source);
// `chosen`, with "." + ext appended unless it already ends so (any case).
std::string avec_extension(const std::string& chosen, const std::string& ext);

// The native dialogs. A dialog answers through `done` on the window's thread,
// with the chosen paths (empty when cancelled or when the dialog failed).
class Dialogs {
 public:
  using Done = std::function<void(std::vector<std::string>)>;
  virtual ~Dialogs() = default;
  virtual void save(const SaveDialog& dialog, Done done) = 0;
  virtual void folder(Done done) = 0;
};

// Moves work off the window's thread and back.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `work` on a thread of its own.
  virtual void background(std::function<void()> work) = 0;
  // Runs `work` on the window's thread.
  virtual void to_ui(std::function<void()> work) = 0;
};

class NativeBridge {
 public:
  // The active dataset's export as bytes (the server's export_bytes).
  using ExportBytes = std::function<std::string(const std::string& fmt)>;
  // Answer to one call: {"ok": true, "value": …} or {"ok": false, "error": "…"}.
  using Reply = std::function<void(json)>;

  NativeBridge(ExportBytes export_bytes, Dialogs& dialogs, Executor& executor);

  // One call of the page, {"op": name, "args": [...]}, called on the window's
  // thread; `reply` is called once, on the window's thread.
  void call(const json& message, Reply reply);

  void export_(const std::string& fmt, Reply reply);
  void pick_folder(Reply reply);
  void save_copy(const std::string& source, Reply reply);
  // Flashing the taskbar exists on Windows only.
  static bool notify(const std::string& title);

 private:
  ExportBytes export_bytes_;
  Dialogs& dialogs_;
  Executor& executor_;
};

// Reply records of the page's calls.
json bridge_value(json value);
json bridge_error(const std::string& message);

}  // namespace vellumkit::shell
