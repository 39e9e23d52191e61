// Number formatting shared by user-facing messages.
#pragma once

#include <cmath>
#include <string>

namespace vellumkit::support {

// Nearest whole number, halves to the even neighbour (2.5 → 2, 3.5 → 4).
inline double round_half_even(double x) {
  return std::nearbyint(x);
}

// The same, as text without decimals ("1234").
inline std::string whole(double x) {
  return std::to_string(static_cast<long long>(round_half_even(x)));
}

}  // namespace vellumkit::support
