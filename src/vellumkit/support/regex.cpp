/*
 * Wraps PCRE2 so that a pattern is compiled once and then matched from several threads. The
 * compiled code is only read after construction; what a match writes to is kept apart, with match
 * data made per call and the JIT stack held per thread. first_match does the matching and reports
 * errors by exception, and search reduces its result to a yes or no.
 */
#include "vellumkit/support/regex.h"

// Has to precede the include: it makes the unsuffixed pcre2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vellumkit::support {

namespace {

std::string pcre2_message(int code) {
  // The result is negative for an unknown code or a message that does not fit; the bare number is
  // reported then.
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Each thread keeps one JIT stack larger than the default 32 KiB, so that ordinary
// patterns over multi-megabyte pages do not fail for lack of stack.
pcre2_match_context* thread_match_context() {
  struct Holder {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    Holder() {
      context = pcre2_match_context_create(nullptr);
      stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      // If an allocation failed, matching goes on with PCRE2's defaults: a null context is
      // accepted, and a context without a stack uses the built-in one.
      if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Holder() {
      pcre2_jit_stack_free(stack);
      pcre2_match_context_free(context);
    }
  };
  thread_local Holder holder;
  return holder.context;
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
  // The last flag lets subjects with broken UTF-8 be searched instead of refused with an error.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (has_option(options, RegexOptions::caseless)) flags |= PCRE2_CASELESS;
  if (has_option(options, RegexOptions::dotall)) flags |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &error, &offset, nullptr);
  if (!impl_->code) {
    throw RegexError(pcre2_message(error) + " (offset " + std::to_string(offset) + ")");
  }
  // Without JIT (not built in, or refused by the system) the interpreter still works.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

// Defaulted here because destroying impl_ needs the complete Impl. A moved-from Regex holds none
// and may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::capture_count() const {
  uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

bool Regex::search(std::string_view subject) const {
  try {
    return first_match(subject).has_value();
  } catch (const RegexError&) {
    // A match that hits a resource limit counts as not found.
    return false;
  }
}

std::optional<RegexMatch> Regex::first_match(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw RegexError("out of memory");
  // An empty view may carry a null pointer, which PCRE2 refuses even with length 0.
  static const char empty[1] = {0};
  const char* start = subject.data() ? subject.data() : empty;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(start), subject.size(), 0, 0,
                       data.get(), thread_match_context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw RegexError(pcre2_message(rc));
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  uint32_t pairs = pcre2_get_ovector_count(data.get());
  RegexMatch match;
  // Sized by the pattern, not by the groups that matched: "(a)|(b)" on "b" gives "b", nullopt,
  // "b".
  match.groups.resize(capture_count() + 1);
  for (std::size_t i = 0; i < match.groups.size() && i < pairs; ++i) {
    PCRE2_SIZE begin = ovector[2 * i];
    PCRE2_SIZE end = ovector[2 * i + 1];
    // Besides unset groups this skips a match whose start lies after its end, which \K in a
    // lookahead can produce.
    if (begin == PCRE2_UNSET || end < begin) continue;
    // The views point into the subject, so its bytes must outlive the match.
    match.groups[i] = std::string_view(start + begin, end - begin);
  }
  return match;
}

}  // namespace vellumkit::support
