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
  std::string content_text;
  double main_text_ratio = 0.0;
};

TextFields text_fields(const xmlDoc* doc, const DocumentIndex& index);

// x rounded to two decimals, halves to the even neighbour (on the exact binary value).
double round2_half_even(double x);

}  // namespace vellumkit::extractor
