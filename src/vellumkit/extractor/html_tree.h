// The parsed HTML document and small read helpers over libxml2's tree.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumkit::extractor {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using HtmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// Parses UTF-8 HTML leniently (recovery, no network, no size or depth limits, the
// encoding fixed to UTF-8 whatever the page declares). Invalid UTF-8 and NUL bytes are
// cleaned first. Never returns null.
HtmlDoc parse_html(std::string_view utf8);

// The same for text already known to be clean UTF-8.
HtmlDoc parse_clean_html(std::string_view utf8);
// The same for a whole string, parsed with one copy of its text inside libxml2
// instead of two (see html_tree.cpp).
HtmlDoc parse_clean_html(const std::string& utf8);

inline std::string_view name_of(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name))
                    : std::string_view();
}

inline bool is_element(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && name_of(node) == name;
}

// The attribute's value (a valueless attribute gives ""), nullopt when absent. The
// view lives as long as the tree.
std::optional<std::string_view> attr(const xmlNode* node, std::string_view name);

// The attribute's value, "" when absent.
inline std::string_view attr_or_empty(const xmlNode* node, std::string_view name) {
  return attr(node, name).value_or(std::string_view());
}

// The value with ASCII white space removed from both ends (what trims attributes).
std::string_view trim_ascii(std::string_view text);

// Rel tokens: the attribute split on white space, lower-cased, contains the token.
bool has_rel_token(const xmlNode* node, std::string_view token);

// Element text: descendant text nodes in document order, each trimmed, empty ones
// dropped, joined by one space; text inside script, style, template, rt and rp left out.
std::string element_text(const xmlNode* node);

// All descendant text concatenated with nothing added (libxml2's node content).
std::string text_content(const xmlNode* node);

// True for elements whose text never counts as element text.
bool is_textless(const xmlNode* node);

enum class Step { descend, skip, stop };

// Pre-order walk of the subtree below root (root excluded) without recursion, so that
// deeply nested pages cannot exhaust the stack. The visitor says whether to enter the
// node's children, skip them, or stop the walk.
template <class Visitor>
void walk_steps(const xmlNode* root, Visitor&& visit) {
  const xmlNode* node = root->children;
  while (node) {
    Step step = visit(node);
    if (step == Step::stop) return;
    if (step == Step::descend && node->children && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    if (!node || node == root) break;
    node = node->next;
  }
}

// The same with a visitor that returns false to skip the node's children.
template <class Visitor>
void walk(const xmlNode* root, Visitor&& visit) {
  walk_steps(root, [&](const xmlNode* node) { return visit(node) ? Step::descend : Step::skip; });
}

// The first max_code_points characters of the element text, without reading further.
std::string element_text_prefix(const xmlNode* node, std::size_t max_code_points);

// Appends the element text of the subtree to out (joined to what out holds with one
// space), skipping the subtrees for which skip(node) is true.
template <class Skip>
void append_text(const xmlNode* root, std::string& out, Skip&& skip);

bool append_trimmed_fragment(std::string& out, const xmlChar* content);

template <class Skip>
void append_text(const xmlNode* root, std::string& out, Skip&& skip) {
  walk(root, [&](const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      append_trimmed_fragment(out, node->content);
      return false;
    }
    if (node->type != XML_ELEMENT_NODE) return false;
    return !is_textless(node) && !skip(node);
  });
}

}  // namespace vellumkit::extractor
