// What the crawl asks of a headless browser: the rendered HTML of a page, or
// nothing. The crawl holds one PageRenderer per worker thread, made by a
// RendererFactory (tests pass their own).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumkit::crawler::render {

struct RenderSettings {
  std::string user_agent;                        // as the browser should send it
  std::optional<std::filesystem::path> browser;  // the executable; else locate_browser()
  const std::atomic<bool>* cancel = nullptr;     // the crawl's stop flag
};

class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  // The document of `url` as the browser built it; nothing on any failure.
  virtual std::optional<std::string> render(const std::string& url) = 0;
};

class RendererFactory {
 public:
  virtual ~RendererFactory() = default;
  // Cheap: the browser starts on the first render().
  virtual std::unique_ptr<PageRenderer> open(const RenderSettings& settings) = 0;
};

// Renderers backed by headless Chromium. Each one starts its browser on its
// first page and keeps it for the next ones; a browser that failed to start is
// not tried again (the crawl goes on from the plain HTML at full speed); one
// that broke (exit, crash of its page) is replaced on the next page. The
// renderer's destructor closes its browser. `on_launch` (when set) learns the
// process id and profile folder of each browser started.
class ChromiumRenderers : public RendererFactory {
 public:
  using LaunchObserver = std::function<void(pid_t, const std::filesystem::path& profile)>;
  LaunchObserver on_launch;
  std::unique_ptr<PageRenderer> open(const RenderSettings& settings) override;
};

RendererFactory& chromium_renderers();

// The user agent the browser sends for a crawl's user agent: the default
// browser identity replaces an empty one and the application's robot identity.
std::string browser_user_agent(std::string_view crawl_user_agent);

}  // namespace vellumkit::crawler::render
