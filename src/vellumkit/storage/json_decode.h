// Decoding of stored JSON (page records, kv values, legacy run files).
//
// nlohmann's parser reads about 30-60 MB/s into ordered objects, which made
// decoding the bottleneck of every pass over a run. decode_json reads strict
// RFC 8259 JSON in one pass straight into `json` values, several times faster,
// and gives exactly the value nlohmann would (same number kinds: unsigned for
// non-negative integers, signed for negative ones, float otherwise; a repeated
// key keeps its first place and its last value). Anything it does not take on
// its fast path (malformed text, numbers out of range, very deep nesting) is
// handed to nlohmann, so errors and corner cases behave as with json::parse.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::storage {

// Members of a top-level object that a pass does not read (a page's texts in a
// pass that only counts its links): their values are checked but never built,
// and the decoded object lacks them.
using SkipFields = std::span<const std::string_view>;

// What a pass reads of a top-level object. Every value is checked whatever
// the filter; only the members kept are built.
struct FieldFilter {
  FieldFilter() = default;
  FieldFilter(SkipFields skip_fields) : skip(skip_fields) {}  // NOLINT: a plain skip list
  template <std::size_t N>
  FieldFilter(const std::string_view (&skip_fields)[N]) : skip(skip_fields) {}  // NOLINT

  SkipFields skip;  // left out
  SkipFields only;  // when not empty, every member not named here (or in stubs) is left out
  // Members a pass reads only to learn whether they hold any text: a string is
  // kept as its first character that is not white space (support::trim_space's
  // white space), "" when there is none; a value of another kind becomes null.
  SkipFields stubs;
};

// True when decode_json leaves the top-level member `key` (as decoded) out
// under `filter`.
bool skips_member(const FieldFilter& filter, std::string_view key);

// The value of `text`, reduced by `filter`; throws json::exception
// (parse_error, or out_of_range for a number beyond double) when it is not
// usable JSON.
json decode_json(std::string_view text, const FieldFilter& filter = {});

// The fast path alone: nothing when it declines the text (tests compare it
// with nlohmann).
std::optional<json> decode_json_fast(std::string_view text, const FieldFilter& filter = {});

}  // namespace vellumkit::storage
