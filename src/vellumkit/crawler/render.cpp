// Rendering in the crawl: one headless browser per worker thread.
#include "vellumkit/crawler/crawler.h"

namespace vellumkit::crawler {

std::optional<std::string> Crawler::_render_html(const std::string& url) {
  render::PageRenderer* page = nullptr;
  {
    std::lock_guard lock(render_lock_);
    auto& slot = _render_local[std::this_thread::get_id()];
    if (!slot) {
      render::RendererFactory& factory =
          opts_.renderers ? *opts_.renderers : render::chromium_renderers();
      render::RenderSettings settings;
      settings.user_agent = render::browser_user_agent(opts_.user_agent);
      settings.cancel = &stop_->flag();
      slot = factory.open(settings);
    }
    page = slot.get();
  }
  try {
    return page->render(url);
  } catch (const std::exception&) {
    return std::nullopt;  // the page is analysed from its plain HTML
  }
}

void Crawler::_close_render_local() {
  std::unique_ptr<render::PageRenderer> mine;
  {
    std::lock_guard lock(render_lock_);
    const auto it = _render_local.find(std::this_thread::get_id());
    if (it == _render_local.end()) return;
    mine = std::move(it->second);
    _render_local.erase(it);
  }
  mine.reset();  // closes the browser outside the lock
}

}  // namespace vellumkit::crawler
