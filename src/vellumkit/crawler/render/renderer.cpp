/*
 * Keeps one headless browser alive across pages and turns its failures into an empty result.
 * render() starts the browser when there is none, navigates and returns the content; after an
 * error it either keeps the browser or drops it, so that the next render() starts another. start()
 * sets unavailable_ when a launch fails for a reason other than cancellation, and later pages then
 * return at once.
 */
#include "vellumkit/crawler/render/renderer.h"

#include "vellumkit/crawler/render/browser_locator.h"
#include "vellumkit/crawler/render/chromium.h"
#include "vellumkit/crawler/render/render_error.h"
#include "vellumkit/support/net/http.h"
#include "vellumkit/support/text.h"

namespace vellumkit::crawler::render {

namespace {

constexpr std::string_view kRobotIdentity = "SEOQuandrelix/1.0";

class ChromiumRenderer : public PageRenderer {
 public:
  ChromiumRenderer(RenderSettings settings, ChromiumRenderers::LaunchObserver on_launch)
      : settings_(std::move(settings)), on_launch_(std::move(on_launch)) {}

  std::optional<std::string> render(const std::string& url) override {
    try {
      if (!browser_ && !start()) return std::nullopt;
      browser_->navigate(url);
      return browser_->content();
    } catch (const RenderError& e) {
      // A navigation failure or a timeout keeps the browser; a closed pipe, for example, destroys
      // it here.
      if (!e.browser_usable()) browser_.reset();
    } catch (const std::exception&) {
      browser_.reset();
    }
    return std::nullopt;
  }

 private:
  bool start() {
    if (unavailable_) return false;
    try {
      LaunchOptions launch;
      launch.executable = settings_.browser ? *settings_.browser
                                            : locate_browser().value_or(std::filesystem::path());
      launch.cancel = settings_.cancel;
      auto browser = std::make_unique<HeadlessChromium>(launch);
      // Reported before the page is opened, so the observer also learns of a browser whose
      // open_page() then fails.
      if (on_launch_) on_launch_(browser->pid(), browser->profile());
      PageOptions page;
      page.user_agent = settings_.user_agent;
      browser->open_page(page);
      // Stored only once its page is open, so a non-null browser_ can navigate; on an earlier
      // throw the local pointer destroys it.
      browser_ = std::move(browser);
      return true;
    } catch (const RenderError& e) {
      // Only a stop may be followed by another try; any other failure to get
      // a page would repeat on every page of the crawl.
      unavailable_ = e.failure() != Failure::cancelled;
      return false;
    }
  }

  RenderSettings settings_;
  ChromiumRenderers::LaunchObserver on_launch_;
  std::unique_ptr<HeadlessChromium> browser_;
  bool unavailable_ = false;
};

}  // namespace

std::unique_ptr<PageRenderer> ChromiumRenderers::open(const RenderSettings& settings) {
  // Copies on_launch, so changing it later does not affect renderers already opened.
  return std::make_unique<ChromiumRenderer>(settings, on_launch);
}

RendererFactory& chromium_renderers() {
  static ChromiumRenderers factory;
  return factory;
}

std::string browser_user_agent(std::string_view crawl_user_agent) {
  const std::string ua(support::trim_space(crawl_user_agent));
  // Compared whole and with case after trimming: a longer string that merely contains the robot
  // identity is sent as given.
  if (ua.empty() || ua == kRobotIdentity) return std::string(support::net::CHROME_UA);
  return ua;
}

}  // namespace vellumkit::crawler::render
