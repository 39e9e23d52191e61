// Compiled PCRE2 patterns (8-bit, UTF mode with Unicode character classes, JIT when
// available). A Regex is immutable after construction and may be shared by threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellumkit::support {

enum class RegexOptions : unsigned {
  none = 0,
  caseless = 1u << 0,
  dotall = 1u << 1,
};

constexpr RegexOptions operator|(RegexOptions a, RegexOptions b) {
  return static_cast<RegexOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_option(RegexOptions set, RegexOptions one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// Raised for a pattern that does not compile.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One match: group 0 is the whole match; a group that took no part is nullopt.
struct RegexMatch {
  std::vector<std::optional<std::string_view>> groups;
};

class Regex {
 public:
  // Throws RegexError when the pattern does not compile.
  explicit Regex(std::string_view pattern, RegexOptions options = RegexOptions::none);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the pattern occurs somewhere in the subject. Invalid UTF-8 in the
  // subject never matches a character class but does not make the search fail.
  bool search(std::string_view subject) const;

  // First match, nullopt when none. Throws RegexError when matching itself fails
  // (resource limits), so callers that must never fail can catch one type.
  std::optional<RegexMatch> first_match(std::string_view subject) const;

  // Number of capture groups of the pattern.
  std::size_t capture_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumkit::support
