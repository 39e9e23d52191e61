// Page extraction: the SEO fields of one HTML page, from its URL and its HTML text.
//
// extract() is a pure function: it performs no request, keeps no state between calls
// and may run on several threads at once. It parses the page once with libxml2 and
// returns an ordered map of the document and link fields of the page record:
// head metadata, headings, images, JSON-LD with schema types, FAQ pairs, author and
// dates, visible text and its measures, content-structure signals, links, and the
// values of custom extraction rules. Bad markup never makes it fail.
#pragma once

#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::extractor {

// Question openers, matched as plain prefixes of a lower-cased heading.
inline constexpr std::string_view QUESTION_OPENERS[] = {
    "comment", "pourquoi", "quand",  "où",   "qui",  "quel",  "quelle", "quels",  "quelles",
    "combien", "est-ce",   "qu'est", "que ", "what", "why",   "how",    "when",   "where",
    "who",     "which",    "is ",    "are ", "can ", "does ", "do ",    "should "};

// The extracted fields of a page. url is the page's final URL (the base of every
// relative reference), html its text (UTF-8; invalid sequences are replaced),
// extract_rules a list of custom rules or null. "custom" is present only when rules are
// given.
json extract(std::string_view url, std::string_view html, const json& extract_rules = nullptr);
// What the caller knows of the page's text.
enum class HtmlText {
  unchecked,   // any bytes: invalid UTF-8 is replaced, NUL bytes dropped
  clean_utf8,  // already valid UTF-8 without NUL (a decoded body): not checked again
};

// The same, taking the page's text: it is parsed where it lies and freed as soon
// as the fields that read it are done (a page of many megabytes is then never
// held beside its tree and its texts).
json extract_owning(std::string_view url, std::string&& html, const json& extract_rules = nullptr,
                    HtmlText text = HtmlText::unchecked);

// True when a heading text reads as a question.
bool is_question_heading(std::string_view heading);

}  // namespace vellumkit::extractor
