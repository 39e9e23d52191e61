/*
 * Translates CSS text into one XPath 1.0 expression in a single left-to-right pass, then evaluates
 * it to find the first matching element. A cursor moves just past whatever each reading method
 * consumes, so the order of calls is the grammar: a list reads complex selectors, these read
 * compound steps, and a step gathers predicates from ids, classes, attributes and pseudo-classes.
 * The predicates are plain strings joined into the path, and nothing is re-read once consumed. The
 * first construct that can't be read throws, so no partial expression is returned.
 */
#include "vellumkit/extractor/css_select.h"

#include <libxml/xpath.h>

#include <cctype>
#include <memory>
#include <vector>

#include "vellumkit/extractor/xpath_eval.h"
#include "vellumkit/support/text.h"

namespace vellumkit::extractor {

namespace {

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";

[[noreturn]] void fail(const std::string& what) {
  throw CssSelectorError("sélecteur CSS non pris en charge : " + what);
}

// An XPath string literal for any text.
std::string literal(std::string_view text) {
  // XPath 1.0 strings have no escape character, so the delimiter must be a quote the text doesn't
  // hold. Only a text with both kinds goes on to concat().
  for (std::string_view quote : {"'", "\""}) {
    if (text.find(quote) == std::string_view::npos) {
      return std::string(quote).append(text).append(quote);
    }
  }
  // The text a'b"c becomes concat('a',"'",'b"c'). At least one apostrophe is present here, so
  // concat() gets the two arguments it requires.
  std::string out = "concat(";
  std::size_t start = 0;
  while (true) {
    auto quote = text.find('\'', start);
    // On the last piece quote is npos, and substr() clamps the oversized length to the end of the
    // text.
    out.append("'").append(text.substr(start, quote - start)).append("'");
    if (quote == std::string_view::npos) break;
    out += ",\"'\",";
    start = quote + 1;
  }
  return out + ")";
}

// XPath 1.0 has no lower-case function, so translate() maps the ASCII capitals by position; kUpper
// and kLower must stay aligned. Accented letters are left as they are.
std::string lowered(const std::string& expr) {
  return "translate(" + expr + ",'" + std::string(kUpper) + "','" + std::string(kLower) + "')";
}

// Positions count from 1 and match when they equal a*n+b for some n of 0 or more.
struct Nth {
  long a = 0, b = 0;
};

// Borrows the selector text, which must outlive the parser. The cursor is never reset, so one
// object serves one call of selector_list().
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::string selector_list() {
    std::vector<std::string> alternatives;
    while (true) {
      skip_space();
      // After a trailing comma nothing is left to read, and compound_step() refuses it as an empty
      // selector.
      alternatives.push_back(complex_selector());
      skip_space();
      if (at_end()) break;
      // complex_selector() also stops at ')', which means nothing at this level and is refused
      // here.
      if (peek() != ',') fail("caractère inattendu « " + std::string(1, peek()) + " »");
      ++pos_;
    }
    std::string out;
    // An XPath union is a set, so an element matched by two alternatives comes out once.
    for (const auto& alt : alternatives) out += (out.empty() ? "" : " | ") + alt;
    return out;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= s_.size(); }
  // Gives NUL at the end, which lets callers compare characters without testing at_end() first.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }
  // The result tells complex_selector() whether white space was crossed, since that alone can be
  // the descendant combinator.
  bool skip_space() {
    std::size_t start = pos_;
    while (!at_end() && is_space(peek())) ++pos_;
    return pos_ > start;
  }
  // Bytes from 0x80 up count as name characters, so a UTF-8 letter passes through whole, byte by
  // byte.
  static bool is_name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || u >= 0x80;
  }

  void escape(std::string& out) {
    ++pos_;  // backslash
    if (at_end()) fail("échappement incomplet");
    std::size_t start = pos_;
    while (!at_end() && pos_ - start < 6 && std::isxdigit(static_cast<unsigned char>(peek())))
      ++pos_;
    // No hex digit follows the backslash: the next byte is taken literally, which is how a name
    // can hold a dot or a colon.
    if (pos_ == start) {
      out.push_back(s_[pos_++]);
      return;
    }
    unsigned long cp = std::stoul(std::string(s_.substr(start, pos_ - start)), nullptr, 16);
    // Zero, surrogates and values past the Unicode range have no valid UTF-8 form and become
    // U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    support::append_utf8(out, static_cast<char32_t>(cp));
    // One white space ends a hex escape and belongs to it: \31 23 reads as "123", whereas \3123 is
    // a single code point.
    if (!at_end() && is_space(peek())) ++pos_;
  }

  std::string identifier() {
    std::string out;
    while (!at_end()) {
      if (peek() == '\\') {
        escape(out);
      } else if (is_name_char(peek())) {
        out.push_back(s_[pos_++]);
      } else {
        break;
      }
    }
    if (out.empty()) fail("nom attendu");
    return out;
  }

  std::string quoted() {
    char quote = s_[pos_++];
    std::string out;
    while (!at_end() && peek() != quote) {
      if (peek() == '\\')
        escape(out);
      else
        out.push_back(s_[pos_++]);
    }
    if (at_end()) fail("chaîne non terminée");
    ++pos_;
    return out;
  }

  // Chains compound steps with XPath axes: "ul > li a" gives
  // descendant-or-self::ul/li/descendant::a. Stops without consuming a comma or a closing
  // parenthesis.
  std::string complex_selector() {
    std::string xpath = "descendant-or-self::" + compound_step();
    while (true) {
      bool spaced = skip_space();
      char c = peek();
      if (at_end() || c == ',' || c == ')') break;
      // Signs are tested before `spaced`, so that "a > b" isn't taken for a descendant combinator
      // followed by a stray sign.
      if (c == '>' || c == '+' || c == '~') {
        ++pos_;
        skip_space();
        // For '+', [1] picks the nearest sibling before self:: tests its name. Filtering by name
        // first would let "h1 + p" match a p further along.
        std::string_view axis = c == '>'   ? "/"
                                : c == '~' ? "/following-sibling::"
                                           : "/following-sibling::*[1]/self::";
        xpath.append(axis).append(compound_step());
      } else if (spaced) {
        xpath.append("/descendant::").append(compound_step());
      } else {
        fail("caractère inattendu « " + std::string(1, c) + " »");
      }
    }
    return xpath;
  }

  // One compound selector as an XPath step: "tag[cond and cond]".
  std::string compound_step() {
    std::string tag = "*";
    bool has_type = false;
    if (peek() == '*') {
      ++pos_;
      has_type = true;
    } else if (is_name_char(peek()) || peek() == '\\') {
      // The HTML parser stores element names in lower case and XPath compares names exactly.
      tag = support::lower_ascii(identifier());
      has_type = true;
    }
    if (peek() == '|') fail("espaces de noms");
    std::vector<std::string> conditions;
    while (!at_end()) {
      char c = peek();
      if (c == '#') {
        ++pos_;
        conditions.push_back("@id=" + literal(identifier()));
      } else if (c == '.') {
        ++pos_;
        // Both sides are padded with spaces so that only whole tokens match: .btn finds class "btn
        // big" but not "btn-big".
        conditions.push_back("contains(concat(' ',normalize-space(@class),' '),concat(' '," +
                             literal(identifier()) + ",' '))");
      } else if (c == '[') {
        conditions.push_back(attribute_condition());
      } else if (c == ':') {
        conditions.push_back(pseudo_class(tag));
      } else {
        break;
      }
    }
    if (!has_type && conditions.empty()) fail("sélecteur vide");
    std::string step = tag;
    // Each condition has its own brackets, so the "or" inside one, as in :checked, can't bind with
    // its neighbours. None of them uses position(), so splitting them doesn't change the result.
    for (const auto& cond : conditions) step += "[" + cond + "]";
    return step;
  }

  std::string attribute_condition() {
    ++pos_;  // [
    skip_space();
    std::string name = support::lower_ascii(identifier());
    if (name.find('\'') != std::string::npos) fail("nom d'attribut");
    std::string attr = "@" + name;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return attr;
    }
    std::string op;
    if (peek() == '=') {
      op = "=";
      ++pos_;
    } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '=' &&
               std::string_view("~|^$*").find(peek()) != std::string_view::npos) {
      op = std::string(1, peek()) + "=";
      pos_ += 2;
    } else {
      fail("opérateur d'attribut");
    }
    skip_space();
    std::string value = (peek() == '"' || peek() == '\'') ? quoted() : identifier();
    skip_space();
    bool nocase = false;
    // The s flag asks for the case-sensitive comparison, which is also what happens without a
    // flag.
    if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
      nocase = (peek() == 'i' || peek() == 'I');
      ++pos_;
      skip_space();
    }
    if (peek() != ']') fail("crochet fermant attendu");
    ++pos_;
    // Attribute and value must both be lowered, or a capital in either would prevent the match.
    std::string subject = nocase ? lowered(attr) : attr;
    if (nocase) value = support::lower_ascii(value);
    return attribute_test(attr, subject, op, value);
  }

  // Tests that read a value start with the bare attribute, because a missing attribute reads as an
  // empty string and could equal an empty value. $= is built from substring(): for "file.pdf" and
  // ".pdf" it starts at 8-4+1=5 and compares ".pdf". A subject shorter than the value yields at
  // most itself, which differs.
  static std::string attribute_test(const std::string& attr, const std::string& subject,
                                    const std::string& op, const std::string& value) {
    std::string v = literal(value);
    if (op == "=") return attr + " and " + subject + "=" + v;
    if (op == "~=") {
      // A token is never empty and never holds white space, so such a value can match nothing.
      if (value.empty() || value.find_first_of(" \t\n\r\f") != std::string::npos) return "false()";
      return attr + " and contains(concat(' ',normalize-space(" + subject + "),' '),concat(' '," +
             v + ",' '))";
    }
    if (op == "|=") {
      // [lang|=en] accepts "en" and "en-GB" but not "english".
      return attr + " and (" + subject + "=" + v + " or starts-with(" + subject + ",concat(" + v +
             ",'-')))";
    }
    // An empty string is a prefix, suffix and part of every string, so without this line these
    // operators would match any element with the attribute.
    if (value.empty()) return "false()";
    if (op == "^=") return attr + " and starts-with(" + subject + "," + v + ")";
    if (op == "*=") return attr + " and contains(" + subject + "," + v + ")";
    // $=
    return attr + " and substring(" + subject + ",string-length(" + subject + ")-string-length(" +
           v + ")+1)=" + v;
  }

  // Returns the raw text between balanced parentheses and leaves the cursor after the closing one.
  std::string argument() {
    if (peek() != '(') fail("parenthèse attendue");
    ++pos_;
    std::size_t start = pos_;
    int depth = 1;
    while (!at_end() && depth > 0) {
      if (peek() == '(') ++depth;
      if (peek() == ')') --depth;
      if (depth > 0) ++pos_;
    }
    if (at_end()) fail("parenthèse non fermée");
    std::string arg(s_.substr(start, pos_ - start));
    ++pos_;
    return arg;
  }

  // Splits at the letter n once spaces are gone: "2n+1" gives {2, 1}, "-n+3" gives {-1, 3}, "n"
  // gives {1, 0} and "5" gives {0, 5}.
  static Nth parse_nth(std::string text) {
    std::string t;
    for (char c : text) {
      if (!is_space(c)) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (t == "odd") return {2, 1};
    if (t == "even") return {2, 0};
    auto number = [](const std::string& part, long fallback) -> long {
      if (part.empty()) return fallback;
      if (part == "+") return 1;
      if (part == "-") return -1;
      std::size_t used = 0;
      long value = std::stol(part, &used);
      // stol() stops quietly at the first character it can't use, so "3x" would otherwise pass as
      // 3.
      if (used != part.size()) throw std::invalid_argument(part);
      return value;
    };
    try {
      auto n = t.find('n');
      if (n == std::string::npos) return {0, number(t, 0)};
      return {number(t.substr(0, n), 1), number(t.substr(n + 1), 0)};
    } catch (const std::exception&) {
      fail("argument an+b « " + text + " »");
    }
  }

  // Condition on the element's position among siblings counted by `axis`.
  static std::string nth_condition(const Nth& nth, const std::string& axis) {
    std::string index = "(count(" + axis + ")+1)";
    // With a step of zero, mod would give NaN and never equal 0, so the position is compared
    // directly.
    if (nth.a == 0) return index + "=" + std::to_string(nth.b);
    std::string diff = "(" + index + "-" + std::to_string(nth.b) + ")";
    // The first test keeps positions a whole number of steps from b, the second keeps n from being
    // negative. For -n+3, position 2 gives -1 div -1 = 1 and matches; position 4 gives 1 div -1 =
    // -1 and doesn't.
    return diff + " mod " + std::to_string(nth.a) + "=0 and " + diff + " div " +
           std::to_string(nth.a) + ">=0";
  }

  // The sibling axis needs an element name to count one type, so "*" is refused.
  std::string typed_axis(const std::string& direction, const std::string& tag) {
    if (tag == "*") fail(":...-of-type sans nom d'élément");
    return direction + "-sibling::" + tag;
  }

  std::string pseudo_class(const std::string& tag) {
    ++pos_;  // :
    if (peek() == ':') fail("pseudo-éléments");
    std::string name = support::lower_ascii(identifier());
    if (name == "first-child") return "not(preceding-sibling::*)";
    if (name == "last-child") return "not(following-sibling::*)";
    if (name == "only-child") return "not(preceding-sibling::*) and not(following-sibling::*)";
    if (name == "first-of-type") return "not(" + typed_axis("preceding", tag) + ")";
    if (name == "last-of-type") return "not(" + typed_axis("following", tag) + ")";
    if (name == "only-of-type") {
      return "not(" + typed_axis("preceding", tag) + ") and not(" + typed_axis("following", tag) +
             ")";
    }
    // Comments don't count as content, but a text node of white space alone does.
    if (name == "empty") return "not(*) and not(text())";
    // The root element's parent is the document node, which parent::* doesn't select because it
    // isn't an element.
    if (name == "root") return "not(parent::*)";
    if (name == "checked") return "@checked or @selected";
    if (name == "disabled") return "@disabled";
    if (name == "enabled") return "not(@disabled)";
    if (name == "nth-child") return nth_condition(parse_nth(argument()), "preceding-sibling::*");
    if (name == "nth-last-child") {
      return nth_condition(parse_nth(argument()), "following-sibling::*");
    }
    if (name == "nth-of-type") {
      return nth_condition(parse_nth(argument()), typed_axis("preceding", tag));
    }
    if (name == "nth-last-of-type") {
      return nth_condition(parse_nth(argument()), typed_axis("following", tag));
    }
    if (name == "contains") return contains_condition();
    if (name == "not") return not_condition();
    fail(":" + name);
  }

  // string(.) joins the text of all descendants, so a phrase split by inline tags still matches.
  std::string contains_condition() {
    if (peek() != '(') fail("parenthèse attendue");
    ++pos_;
    skip_space();
    std::string text = (peek() == '"' || peek() == '\'') ? quoted() : identifier();
    skip_space();
    if (peek() != ')') fail("parenthèse fermante attendue");
    ++pos_;
    return "contains(string(.)," + literal(text) + ")";
  }

  // Accepts one compound selector: :not(p.x) tests the element itself through self::p and its
  // predicates. A combinator or a comma leaves something before the parenthesis and is refused.
  std::string not_condition() {
    if (peek() != '(') fail("parenthèse attendue");
    ++pos_;
    skip_space();
    std::string step = compound_step();
    skip_space();
    if (peek() != ')') fail(":not() n'accepte qu'un sélecteur simple");
    ++pos_;
    return "not(self::" + step + ")";
  }
};

}  // namespace

std::string css_to_xpath(std::string_view selector) {
  std::string_view text = support::trim_space(selector);
  if (text.empty()) fail("sélecteur vide");
  return Parser(text).selector_list();
}

const xmlNode* css_select_first(xmlDoc* doc, std::string_view selector) {
  std::string xpath = css_to_xpath(selector);
  XPathResult result = evaluate_xpath(doc, xpath);
  if (!result) return nullptr;
  for (const xmlNode* node : result.nodes()) {
    if (node->type == XML_ELEMENT_NODE) return node;
  }
  return nullptr;
}

}  // namespace vellumkit::extractor
