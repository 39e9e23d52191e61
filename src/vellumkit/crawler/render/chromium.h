// Our headless Chromium driver: one browser process, one browser context and
// one page (tab), spoken to through the DevTools protocol over the pipe.
//
//   HeadlessChromium browser({.executable = *locate_browser()});
//   browser.open_page({.user_agent = ua});
//   browser.navigate(url);              // waits until the network is idle
//   std::string html = browser.content();
//   browser.close();                    // also done by the destructor
//
// Every failure is a RenderError. One thread uses a driver at a time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vellumkit/crawler/render/browser_process.h"
#include "vellumkit/crawler/render/devtools_pipe.h"

namespace vellumkit::crawler::render {

struct LaunchOptions {
  std::filesystem::path executable;
  const std::atomic<bool>* cancel = nullptr;  // a set flag ends every wait
  double launch_timeout = 30.0;               // seconds until the browser answers
};

struct PageOptions {
  std::string user_agent;
  std::string locale = "fr-FR";
  int width = 1366;
  int height = 768;
};

class HeadlessChromium {
 public:
  static constexpr int NAVIGATION_TIMEOUT_MS = 15000;

  explicit HeadlessChromium(const LaunchOptions& options);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Creates the browser context and its page with the user agent, locale,
  // viewport and the initialisation script.
  void open_page(const PageOptions& options);
  // Loads `url` and waits until its network has been idle.
  void navigate(const std::string& url, int timeout_ms = NAVIGATION_TIMEOUT_MS);
  // Loads `html` as the page's document, scripts included, and waits likewise.
  void set_content(const std::string& html, int timeout_ms = NAVIGATION_TIMEOUT_MS);
  // The current document, serialised by the browser.
  std::string content();
  // Closes the context and the browser, then makes sure no process of it is
  // left and its profile is gone. Failures are ignored.
  void close();

  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::filesystem::path profile() const { return process_ ? process_->profile() : ""; }
  // A command to the page's session (diagnostics and tests).
  json page_command(const std::string& method, json params = json::object(),
                    double timeout_s = 15.0);
  std::vector<std::string> journal() const {
    return pipe_ ? pipe_->journal() : std::vector<std::string>{};
  }

 private:
  void start(const LaunchOptions& options, bool sandbox);
  void on_event(const json& event);
  json page_call(const std::string& method, json params, Deadline deadline);

  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::string context_;
  std::string target_;
  std::string session_;
  std::string main_frame_;
  std::string current_document(const std::string& loader) const;
  std::vector<std::string> inits_;  // documents started in the main frame, in order
  std::set<std::string> idle_;      // documents whose network went idle
  bool crashed_ = false;
};

// The script run in every document before its own scripts.
const std::string& init_script();

}  // namespace vellumkit::crawler::render
