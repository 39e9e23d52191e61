/*
 * Reads user-defined values from a page by running each rule through one of three engines, regular
 * expression, XPath or CSS. Each raw rule is first normalised or skipped, then evaluated on the
 * HTML text, on a second tree or on the caller's tree. Failures are contained per rule, so one bad
 * expression doesn't stop the others.
 */
#include "vellumkit/extractor/custom_rules.h"

#include <optional>

#include "vellumkit/extractor/css_select.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/extractor/xpath_eval.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"

namespace vellumkit::extractor {

namespace {

struct Rule {
  std::string name, selector, type, attr;
};

std::string text_field(const json& rule, const char* key) {
  auto it = rule.find(key);
  if (it == rule.end() || !it->is_string()) return {};
  return std::string(support::trim_space(it->get_ref<const std::string&>()));
}

// A rule without a name or a selector is dropped and leaves no key in the result. Missing or
// non-string type and attr fall back to "css" and "text".
std::optional<Rule> read_rule(const json& raw) {
  if (!raw.is_object()) return std::nullopt;
  Rule rule{text_field(raw, "name"), text_field(raw, "selector"),
            support::lower_ascii(text_field(raw, "type")), text_field(raw, "attr")};
  if (rule.name.empty() || rule.selector.empty()) return std::nullopt;
  if (rule.type.empty()) rule.type = "css";
  if (rule.attr.empty()) rule.attr = "text";
  return rule;
}

std::string regex_value(const Rule& rule, std::string_view html) {
  using support::RegexOptions;
  support::Regex rx(rule.selector, RegexOptions::caseless | RegexOptions::dotall);
  auto match = rx.first_match(html);
  if (!match) return {};
  // The first capture group wins over the whole match: "price: (\d+)" on "price: 42" gives "42". A
  // group that took no part in the match gives an empty string.
  const auto& group = match->groups.size() > 1 ? match->groups[1] : match->groups[0];
  return group ? std::string(*group) : std::string();
}

std::string xpath_value(const Rule& rule, xmlDoc* tree) {
  XPathResult result = evaluate_xpath(tree, rule.selector);
  // Expressions such as count(//a) yield a number, string or boolean rather than nodes.
  if (!result.is_node_set()) return result.as_string();
  auto nodes = result.nodes();
  if (nodes.empty()) return {};
  const xmlNode* node = nodes.front();
  // A selected attribute or text node has no attributes to read, so rule.attr is ignored for it.
  if (node->type != XML_ELEMENT_NODE) return text_content(node);
  if (rule.attr == "text") return text_content(node);
  return std::string(attr_or_empty(node, rule.attr));
}

std::string css_value(const Rule& rule, xmlDoc* tree) {
  const xmlNode* node = css_select_first(tree, rule.selector);
  if (!node) return {};
  if (rule.attr == "text") return element_text(node);
  return std::string(attr_or_empty(node, rule.attr));
}

}  // namespace

json _apply_extract(xmlDoc* tree, std::string_view html, const json& rules) {
  json custom = json::object();
  HtmlDoc second;  // the tree XPath rules read, built on first need
  if (rules.is_array()) {
    for (const json& raw : rules) {
      auto rule = read_rule(raw);
      if (!rule) continue;
      std::string value;
      try {
        if (rule->type == "regex") {
          value = regex_value(*rule, html);
        } else if (rule->type == "xpath") {
          if (!second) second = parse_html(html);
          value = xpath_value(*rule, second.get());
        } else {
          // Any type other than regex and xpath is read as CSS.
          value = css_value(*rule, tree);
        }
      } catch (const std::exception&) {
        value.clear();
      }
      // The length limit applies after white space is collapsed, and counts code points so that no
      // UTF-8 character is cut. With duplicate names the last rule wins.
      custom[rule->name] = std::string(
          support::prefix_code_points(support::collapse_space(value), kMaxCustomValueLength));
    }
  }
  json result = json::object();
  result["custom"] = std::move(custom);
  return result;
}

}  // namespace vellumkit::extractor
