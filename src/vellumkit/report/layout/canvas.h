// Drawing on a page with the origin at the bottom left and y growing upwards
// (page decoration, drawings). A canvas is a view over a cairo context with
// an origin; it saves the context's state when made and restores it at the end.
#pragma once

#include <cairo.h>

#include <string_view>

#include "vellumkit/report/layout/color.h"
#include "vellumkit/report/layout/text_engine.h"

namespace vellumkit::report::layout {

enum class Align { Left, Center, Right };

class Canvas {
 public:
  // (ox, oy) is the canvas origin in the page's cairo coordinates (top-down).
  Canvas(cairo_t* cr, double ox, double oy);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }

  void set_color(const Color& c, double alpha = 1.0);
  void set_line_width(double w) { cairo_set_line_width(cr_, w); }
  void set_round_joins();

  // Paths; fill() or stroke() ends them.
  void move_to(double x, double y) { cairo_move_to(cr_, x, y); }
  void line_to(double x, double y) { cairo_line_to(cr_, x, y); }
  void close_path() { cairo_close_path(cr_); }
  void rect(double x, double y, double w, double h) { cairo_rectangle(cr_, x, y, w, h); }
  void round_rect(double x, double y, double w, double h, double radius);
  void circle(double cx, double cy, double r);
  void fill() { cairo_fill(cr_); }
  void stroke() { cairo_stroke(cr_); }
  void line(double x1, double y1, double x2, double y2);

  // A linear gradient fill of the current path from (x0,y0) in c0 to (x1,y1) in c1.
  void fill_gradient(double x0, double y0, const Color& c0, double x1, double y1, const Color& c1);

  // One line of plain text with its base line at y; `x` is its left end,
  // centre or right end by `align`. Returns the text width.
  double draw_string(double x, double y, std::string_view text, Weight weight, double size,
                     Align align = Align::Left);

 private:
  cairo_t* cr_;
  double alpha_ = 1.0;
};

// Adds a rounded rectangle to a cairo path (top-down or bottom-up alike).
void round_rect_path(cairo_t* cr, double x, double y, double w, double h, double radius);

}  // namespace vellumkit::report::layout
