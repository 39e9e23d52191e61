/*
 * Builds Pango layouts for the report and measures text with them. Every layout comes from one
 * context kept per thread, so measuring and drawing agree on resolution and font options.
 */
#include "vellumkit/report/layout/text_engine.h"

#include <string>

#include "vellumkit/support/text.h"

namespace vellumkit::report::layout {

namespace {

struct ContextHolder {
  ContextHolder() {
    PangoFontMap* map = pango_cairo_font_map_get_default();  // per thread
    context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Without hinting, glyph metrics are not rounded to a pixel grid and widths scale evenly with
    // size.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    // The context keeps its own copy of the options.
    cairo_font_options_destroy(options);
  }
  ~ContextHolder() { g_object_unref(context); }
  PangoContext* context = nullptr;
};

}  // namespace

// The pointer is borrowed: the thread's holder releases it at thread exit, so callers must not
// unref it.
PangoContext* text_context() {
  thread_local ContextHolder holder;
  return holder.context;
}

LayoutPtr plain_layout(std::string_view text, Weight weight, double size) {
  LayoutPtr layout(pango_layout_new(text_context()));
  PangoFontDescription* desc = pango_font_description_from_string(FONT_FAMILIES);
  pango_font_description_set_weight(
      desc, weight == Weight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // Pango wants integer units of 1/1024 point, so 8.5 becomes 8704.
  pango_font_description_set_size(desc, static_cast<int>(size * PANGO_SCALE));
  pango_layout_set_font_description(layout.get(), desc);
  pango_font_description_free(desc);
  const std::string clean = support::sanitize_utf8(text);
  // The length is passed explicitly and the layout copies the text, so clean may go out of scope.
  pango_layout_set_text(layout.get(), clean.data(), static_cast<int>(clean.size()));
  return layout;
}

Weight weight_of_face(std::string_view face) {
  return face.find("Bold") != std::string_view::npos ? Weight::Bold : Weight::Regular;
}

// No width is set, so nothing wraps and the result is the widest line.
double text_width(std::string_view text, Weight weight, double size) {
  auto layout = plain_layout(text, weight, size);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

}  // namespace vellumkit::report::layout
