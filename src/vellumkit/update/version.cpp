/*
 * Turns version texts into four numbers and compares those, so that 1.10 ranks above 1.9.
 */
#include "vellumkit/update/version.h"

#include <limits>

namespace vellumkit::update {

std::string version_installee() {
  return VK_VERSION;
}

std::array<std::uint64_t, 4> _vtuple(std::string_view version) {
  std::array<std::uint64_t, 4> out{0, 0, 0, 0};
  std::size_t n = 0;
  std::size_t i = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  while (i < version.size() && n < out.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      const auto digit = static_cast<std::uint64_t>(version[i] - '0');
      // Testing before multiplying keeps a very long run of digits from wrapping round to a small
      // number.
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;  // saturates
    }
    out[n++] = value;
  }
  return out;
}

bool plus_recente(std::string_view a, std::string_view b) {
  // Arrays compare from the first number on; "1.2" and "1.2.0" are equal, so neither is later.
  return _vtuple(a) > _vtuple(b);
}

}  // namespace vellumkit::update
