// Helpers for the rendering tests: the real browser, a watch on the browsers a
// crawl starts, the process-table check, and a gate that holds an answer of the
// fixture server open until the test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vellumkit/crawler/render/browser_locator.h"
#include "vellumkit/crawler/render/browser_process.h"
#include "vellumkit/crawler/render/renderer.h"

namespace vktest {

namespace render = vellumkit::crawler::render;

// The browser the tests drive (the machine's Chromium, or VK_CHROMIUM).
inline std::filesystem::path test_browser() {
  const auto found = render::locate_browser();
  if (!found) ADD_FAILURE() << "no Chromium on this machine (scripts/bootstrap.sh installs it)";
  return found.value_or("/usr/bin/chromium");
}

struct Launched {
  pid_t pid;
  std::filesystem::path profile;
};

// Chromium renderers that note every browser they start.
struct WatchedRenderers {
  render::ChromiumRenderers factory;
  std::mutex mutex;
  std::vector<Launched> launched;

  WatchedRenderers() {
    factory.on_launch = [this](pid_t pid, const std::filesystem::path& profile) {
      std::lock_guard lock(mutex);
      launched.push_back({pid, profile});
    };
  }
  std::vector<Launched> all() {
    std::lock_guard lock(mutex);
    return launched;
  }
};

// True once no process of the browser is left in the process table (zombies
// waiting for a reaper are dead and do not count) and its profile is gone.
inline bool browser_gone(const Launched& b,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return wait_for(
      [&] {
        std::error_code ec;
        return render::live_browser_processes(b.pid, b.profile).empty() &&
               !std::filesystem::exists(b.profile, ec);
      },
      timeout);
}

// Holds fixture answers open until released (at the latest when destroyed, so
// declare it after the server: it lets the handlers go before the server stops).
struct HeldAnswers {
  std::atomic<bool> released{false};
  std::atomic<int> waiting{0};
  ~HeldAnswers() { released = true; }
  void hold() {
    ++waiting;
    wait_for([this] { return released.load(); }, std::chrono::seconds(60));
  }
};

// "/stuck": a page whose image ("/held") is held open, so its network never
// goes idle.
inline void serve_stuck_page(ScriptedServer& server, HeldAnswers& held) {
  server.on("/stuck", Reply::html("<html><body><p>lente</p><img src='/held'></body></html>"));
  server.server().Get("/held", [&held](const httplib::Request&, httplib::Response& res) {
    held.hold();
    res.status = 404;
  });
}

}  // namespace vktest
