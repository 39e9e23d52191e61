// Text shaping for the layout: one Pango context per thread (Pango font maps
// are per thread), fonts "Liberation Sans" (metric twin of Helvetica) with
// "DejaVu Sans" behind it for the symbols Liberation lacks (★, ✓, ✖, ⚠ …).
#pragma once

#include <pango/pangocairo.h>

#include <memory>
#include <string_view>

namespace vellumkit::report::layout {

inline constexpr const char* FONT_FAMILIES = "Liberation Sans,DejaVu Sans";

enum class Weight { Regular, Bold };

// The calling thread's context: 72 dpi (1 Pango point = 1 PDF point), no hinting.
PangoContext* text_context();

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A layout of plain text (never read as markup) in one font.
LayoutPtr plain_layout(std::string_view text, Weight weight, double size);
// "Helvetica-Bold" and other faces naming Bold map to Bold.
Weight weight_of_face(std::string_view face);
double text_width(std::string_view text, Weight weight, double size);

}  // namespace vellumkit::report::layout
