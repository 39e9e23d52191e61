/*
 * Converts between colour texts and RGB components; parsing refuses a wrong length, a missing '#'
 * or a non-hex digit, and hex turns such a refusal into black.
 */
#include "vellumkit/report/layout/color.h"

#include <cstdio>

namespace vellumkit::report::layout {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  int v[6] = {};
  const std::size_t digits = text.size() - 1;
  for (std::size_t i = 0; i < digits; ++i) {
    v[i] = hex_digit(text[i + 1]);
    if (v[i] < 0) return std::nullopt;
  }
  auto channel = [&](int k) {
    // Multiplying by 17 doubles a single digit: "8" gives 136, the same as "88".
    const int value = digits == 3 ? v[k] * 17 : v[2 * k] * 16 + v[2 * k + 1];
    return value / 255.0;
  };
  return Color{channel(0), channel(1), channel(2)};
}

Color hex(std::string_view text) {
  return parse_color(text).value_or(Color{});
}

std::string to_hex(const Color& c) {
  auto byte = [](double x) {
    const double clamped = x < 0 ? 0 : (x > 1 ? 1 : x);
    // Adding 0.5 rounds to the nearest byte: a component of 0.5 gives 128, written "80".
    return static_cast<unsigned>(clamped * 255.0 + 0.5);
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

}  // namespace vellumkit::report::layout
