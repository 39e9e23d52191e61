// Version texts: the installed version and their comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumkit::update {

// The application's version (a build constant).
std::string version_installee();

// The first four runs of decimal digits as whole numbers, padded with zeros.
std::array<std::uint64_t, 4> _vtuple(std::string_view version);

// Whether `a` is a later version than `b`.
bool plus_recente(std::string_view a, std::string_view b);

}  // namespace vellumkit::update
