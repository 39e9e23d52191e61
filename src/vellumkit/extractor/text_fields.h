// Visible text of a page and its measures. The text steps leave out whole elements
// (scripts, styles, svg; then header, footer, nav and aside) by skipping their subtrees
// rather than editing the tree, which gives the same text without copying anything.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace vellumkit::extractor {

struct DocumentIndex;

struct TextFields {
  std::string text;
  std::size_t word_count = 0;
  std::string content_text;  // empty when content_is_text
  // The content text equals `text`; the caller copies it (once the tree is
  // freed, for a large page).
  bool content_is_text = false;
  double main_text_ratio = 0.0;
};

// html_size: the length of the page's HTML, room enough for its text.
TextFields text_fields(const xmlDoc* doc, const DocumentIndex& index, std::size_t html_size = 0);

// x rounded to two decimals, halves to the even neighbour (on the exact binary value).
double round2_half_even(double x);

}  // namespace vellumkit::extractor
