// Colours of the PDF layout: RGB components in 0..1, read from "#rgb" or
// "#rrggbb" texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumkit::report::layout {

struct Color {
  double r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// The colour of a "#rgb" or "#rrggbb" text; nothing for anything else.
std::optional<Color> parse_color(std::string_view text);
// The colour of a text that is known to be valid (a constant of the reports).
Color hex(std::string_view text);
// "#rrggbb" of a colour.
std::string to_hex(const Color& c);

}  // namespace vellumkit::report::layout
