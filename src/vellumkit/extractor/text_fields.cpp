#include "vellumkit/extractor/text_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/text.h"

namespace vellumkit::extractor {

namespace {

// Elements whose content is never visible text.
bool is_hidden(const xmlNode* node) {
  std::string_view name = name_of(node);
  return name == "script" || name == "style" || name == "noscript" || name == "template" ||
         name == "svg";
}

// Page furniture left out of the content text.
bool is_furniture(const xmlNode* node) {
  std::string_view name = name_of(node);
  return name == "header" || name == "footer" || name == "nav" || name == "aside";
}

bool is_hidden_or_furniture(const xmlNode* node) {
  return is_hidden(node) || is_furniture(node);
}

// The element text of the node with the hidden (and, for content, furniture) subtrees
// left out. The node itself is never one of them.
template <class Skip>
std::string visible_text(const xmlNode* root, Skip skip) {
  std::string out;
  append_text(root, out, skip);
  return out;
}

// The first main element, else article, else role="main", outside the left-out subtrees.
const xmlNode* main_content(const xmlDoc* doc) {
  const xmlNode* article = nullptr;
  const xmlNode* role_main = nullptr;
  const xmlNode* main = nullptr;
  walk_steps(reinterpret_cast<const xmlNode*>(doc), [&](const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE || is_hidden_or_furniture(node)) return Step::skip;
    std::string_view name = name_of(node);
    if (name == "main") {
      main = node;
      return Step::stop;
    }
    if (!article && name == "article") article = node;
    if (!role_main && attr(node, "role") == std::string_view("main")) role_main = node;
    return Step::descend;
  });
  return main ? main : article ? article : role_main;
}

}  // namespace

double round2_half_even(double x) {
  // printf rounds the exact binary value and sends exact halves to the even neighbour.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", x);
  return std::strtod(buffer, nullptr);
}

TextFields text_fields(const xmlDoc* doc, const DocumentIndex& index) {
  TextFields fields;
  const xmlNode* root = index.body ? index.body : reinterpret_cast<const xmlNode*>(doc);
  fields.text = visible_text(root, is_hidden);
  fields.word_count = support::count_words(fields.text);
  if (index.body) fields.content_text = visible_text(index.body, is_hidden_or_furniture);
  if (fields.content_text.empty()) fields.content_text = fields.text;
  std::size_t total = support::code_point_count(fields.text);
  if (total == 0) return fields;
  const xmlNode* main = main_content(doc);
  if (!main) return fields;
  std::size_t part = support::code_point_count(visible_text(main, is_hidden_or_furniture));
  double ratio = std::min(1.0, static_cast<double>(part) / static_cast<double>(total));
  fields.main_text_ratio = round2_half_even(ratio);
  return fields;
}

}  // namespace vellumkit::extractor
