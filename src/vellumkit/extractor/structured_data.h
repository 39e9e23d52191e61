// Structured data of a page: JSON-LD blocks (cleaned of the wrappers real pages put
// around them), schema types, FAQ pairs (JSON-LD questions, else details elements),
// author and dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::extractor {

struct DocumentIndex;

// Blocks nested deeper than this are dropped: no real block comes near it, and deeper
// values would exhaust the stack of whoever walks or writes them.
inline constexpr int kMaxJsonLdDepth = 200;

inline constexpr std::size_t kMaxAuthorLength = 120;
inline constexpr std::size_t kMaxDateLength = 40;

// Cleans the raw text of one block (HTML comment and CDATA wrappers, stray "/" and "*"
// at both ends) and parses it; nullopt when it is empty or is not JSON.
std::optional<json> parse_json_ld(std::string_view raw);

// Every block of the page that parsed, in document order.
json json_ld_blocks(const DocumentIndex& index);

// Distinct "@type" values in first-seen order (depth first, "@graph" before the
// object's own type).
json schema_types(const json& blocks);

// Question and answer pairs from JSON-LD; when there are none, from details elements.
json faq_pairs(const json& blocks, const DocumentIndex& index);

struct AuthorDates {
  std::string author, date_published, date_modified;
};
AuthorDates author_and_dates(const json& blocks, const DocumentIndex& index);

// Plain text of an HTML fragment (its element text); "" for a value that is not text.
std::string fragment_text(const json& value);

}  // namespace vellumkit::extractor
