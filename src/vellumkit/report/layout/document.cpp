/*
 * Flows a story of elements onto PDF pages that cairo streams into a string. The build loop keeps
 * a queue of elements and a position y in the frame; the front element is measured, then drawn,
 * split or left for a new page. A split puts its remainder back at the front of the queue, so a
 * long table can run over several pages. An element must be wrapped before it is drawn, since
 * drawing uses the last measured width.
 */
#include "vellumkit/report/layout/document.h"

#include <cairo-pdf.h>

#include <deque>
#include <memory>
#include <stdexcept>

#include "vellumkit/support/text.h"

namespace vellumkit::report::layout {

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Absorbs rounding in the summed heights, so an element that exactly fills the frame is not pushed
// to the next page.
constexpr double EPS = 0.01;

}  // namespace

Document::Document(PageGeometry geometry, std::string title, std::string author)
    : g_(geometry), title_(std::move(title)), author_(std::move(author)) {}

std::string Document::build(const Story& story) {
  std::string out;
  // The surface writes through a pointer to out, so out is declared first and outlives it.
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_pdf_surface_create_for_stream(append_bytes, &out, g_.width, g_.height));
  const std::string title = support::sanitize_utf8(title_);
  const std::string author = support::sanitize_utf8(author_);
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, author.c_str());
  std::unique_ptr<cairo_t, ContextDeleter> owner(cairo_create(surface.get()));
  cairo_t* cr = owner.get();
  // Link annotations point into the structure tree, which cairo writes only
  // when the document has a structure element: one spans the whole document.
  cairo_tag_begin(cr, "Document", "");

  pages_ = 0;
  double y = 0;
  bool at_top = true;
  auto new_page = [&] {
    if (pages_ > 0) cairo_show_page(cr);
    ++pages_;
    if (on_page) {
      Canvas canvas(cr, 0, g_.height);
      on_page(canvas, pages_);
    }
    y = g_.frame_top;
    at_top = true;
  };
  new_page();
  std::deque<FlowablePtr> queue(story.begin(), story.end());
  while (!queue.empty()) {
    FlowablePtr f = queue.front();
    const double left = g_.frame_top + g_.frame_h - y;
    const double h = f->wrap(g_.frame_w);
    bool fits = h <= left + EPS;
    // With 50 left, a title of 20 whose successor needs at least 40 moves to the next page. The
    // check is skipped at the top of a frame, where a new page would give no more room and the
    // loop would never end.
    if (fits && f->keep_with_next() && queue.size() > 1 && !at_top) {
      fits = h + queue[1]->min_height(g_.frame_w) <= left + EPS;
    }
    if (fits || (at_top && !f->split(g_.frame_w, left))) {
      // An element taller than a whole frame is drawn anyway (and cut).
      f->draw(cr, g_.frame_x, y);
      y += h;
      at_top = false;
      queue.pop_front();
      continue;
    }
    if (auto parts = f->split(g_.frame_w, left)) {
      queue.pop_front();
      queue.push_front(parts->second);
      parts->first->wrap(g_.frame_w);
      parts->first->draw(cr, g_.frame_x, y);
      new_page();
      continue;
    }
    new_page();
  }
  cairo_tag_end(cr, "Document");
  cairo_show_page(cr);
  // Cairo writes the end of the file when the surface is finished, so this must happen before the
  // status is read and the bytes are returned.
  owner.reset();
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("PDF : ") + cairo_status_to_string(status));
  }
  return out;
}

}  // namespace vellumkit::report::layout
