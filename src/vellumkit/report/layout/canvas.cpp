/*
 * Wraps a cairo context so that drawing code can work with y growing upwards. The constructor
 * saves the context, moves the origin and flips the y axis; the destructor restores it, so
 * canvases over one context must end in reverse order of creation. Path calls gather in cairo's
 * current path until a fill or stroke uses it up.
 */
#include "vellumkit/report/layout/canvas.h"

#include <algorithm>
#include <cmath>

namespace vellumkit::report::layout {

void round_rect_path(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Half the shorter side is the upper limit, so the corner arcs cannot overlap: w 10, h 4 and
  // radius 5 give 2.
  const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

Canvas::Canvas(cairo_t* cr, double ox, double oy) : cr_(cr) {
  cairo_save(cr_);
  cairo_translate(cr_, ox, oy);
  cairo_scale(cr_, 1, -1);
  // The current path is not part of cairo's saved state, so one left by earlier drawing is dropped
  // here.
  cairo_new_path(cr_);
}

Canvas::~Canvas() {
  cairo_restore(cr_);
}

void Canvas::set_color(const Color& c, double alpha) {
  alpha_ = alpha;
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha);
}

void Canvas::set_round_joins() {
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
}

void Canvas::round_rect(double x, double y, double w, double h, double radius) {
  round_rect_path(cr_, x, y, w, h, radius);
}

void Canvas::circle(double cx, double cy, double r) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
  cairo_close_path(cr_);
}

void Canvas::line(double x1, double y1, double x2, double y2) {
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
}

void Canvas::fill_gradient(double x0, double y0, const Color& c0, double x1, double y1,
                           const Color& c1) {
  cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, c0.r, c0.g, c0.b);
  cairo_pattern_add_color_stop_rgb(p, 1, c1.r, c1.g, c1.b);
  // The gradient stays the context's source after the fill, so set_color must be called again
  // before drawing in a plain colour.
  cairo_set_source(cr_, p);
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

double Canvas::draw_string(double x, double y, std::string_view text, Weight weight, double size,
                           Align align) {
  auto layout = plain_layout(text, weight, size);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const double width = static_cast<double>(logical.width) / PANGO_SCALE;
  const double baseline =
      static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  double left = x;
  if (align == Align::Center) left = x - width / 2;
  if (align == Align::Right) left = x - width;
  cairo_save(cr_);
  cairo_translate(cr_, left, y);
  cairo_scale(cr_, 1, -1);  // text upright again
  // Pango places a layout by its top left corner, so starting one baseline higher puts the base
  // line on y.
  cairo_move_to(cr_, 0, -baseline);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
  cairo_new_path(cr_);
  return width;
}

}  // namespace vellumkit::report::layout
