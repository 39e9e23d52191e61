// A PDF document written into memory: pages of one size with one text frame,
// a decoration run at the start of every page, and the story flowed through
// the frames page after page.
//
//   Document doc(geometry, "Audit SEO — exemple.fr", "Acme");
//   doc.on_page = [](Canvas& c, int page) { ... };
//   std::string pdf = doc.build(story);
#pragma once

#include <functional>
#include <string>

#include "vellumkit/report/layout/canvas.h"
#include "vellumkit/report/layout/flowable.h"

namespace vellumkit::report::layout {

struct PageGeometry {
  double width = 0, height = 0;
  // The text frame in top-down page coordinates.
  double frame_x = 0, frame_top = 0, frame_w = 0, frame_h = 0;
};

class Document {
 public:
  Document(PageGeometry geometry, std::string title, std::string author);

  // Runs for every page before its content; the canvas origin is the page's
  // bottom-left corner, the number counts from 1.
  std::function<void(Canvas&, int page)> on_page;

  // Lays the story out and returns the PDF bytes. Throws std::runtime_error
  // when cairo reports an error.
  std::string build(const Story& story);
  int page_count() const { return pages_; }

 private:
  PageGeometry g_;
  std::string title_, author_;
  int pages_ = 0;
};

}  // namespace vellumkit::report::layout
