// A stand-in for the native window's module, loaded by the loader's tests: it
// drives the host as the GTK window does (bridge messages, a refused page,
// the window shown twice) and hands back what it saw as the failure's text,
// one JSON object. Built once with the current interface version and once
// with another (FAKE_WINDOW_ABI).
#include <atomic>
#include <nlohmann/json.hpp>

#include "vellumkit/shell/bridge_script.h"
#include "vellumkit/shell/window_module.h"

namespace {

using vellumkit::json;
using namespace vellumkit::shell;

#ifndef FAKE_WINDOW_ABI
#define FAKE_WINDOW_ABI kWindowModuleAbi
#endif

class InlineExecutor : public Executor {
 public:
  void background(std::function<void()> work) override { work(); }
  void to_ui(std::function<void()> work) override { work(); }
};

// Answers every save dialog with a file of `folder`, every folder dialog with `folder`.
class AnsweringDialogs : public Dialogs {
 public:
  std::string folder_;
  json asked = json::array();
  void save(const SaveDialog& dialog, Done done) override {
    asked.push_back(dialog.suggested);
    done({folder_ + "/choisi"});
  }
  void folder(Done done) override { done({folder_}); }
};

std::atomic<bool> g_shown{false};

bool present() {
  return g_shown.load();
}

std::optional<WindowFailure> run(WindowHost& host, const WindowLaunch& launch) {
  static InlineExecutor executor;
  static AnsweringDialogs dialogs;
  dialogs.folder_ = launch.profile.string();
  host.attach(dialogs, executor);
  json seen;
  seen["url"] = launch.params.url;
  seen["title"] = launch.params.title;
  seen["script_posts_to_handler"] = launch.page_script.find(kBridgeHandler) != std::string::npos;
  seen["profile"] = launch.profile.string();
  seen["icon"] = launch.icon.filename().string();
  json replies = json::array();
  for (const char* message :
       {R"({"op":"pick_folder","args":[]})", R"({"op":"notify","args":["x"]})",
        R"({"op":"export","args":["xlsx"]})", "pas du JSON"}) {
    host.message(message, [&replies](std::string text) {
      replies.push_back(json::parse(text, nullptr, false));
    });
  }
  seen["replies"] = replies;
  seen["dialogs"] = dialogs.asked;
  seen["refusal"] = json::parse(host.refusal("origine non autorisée"), nullptr, false);
  g_shown = true;
  host.shown();
  host.shown();
  return WindowFailure{seen.dump(), false};
}

bool close_window() {
  return g_shown.exchange(false);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule* vk_window_module() {
  static const WindowModule table{FAKE_WINDOW_ABI, &run, &present, &close_window};
  return &table;
}
