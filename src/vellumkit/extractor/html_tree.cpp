/*
 * Turns HTML text into an owned libxml2 tree and reads attributes, rel tokens and text back out of
 * it. The parse functions all come down to htmlReadMemory with one set of options, after a
 * per-thread setup, and fall back to an empty page when the input is blank or gives no document.
 * The text readers share one rule for joining fragments, append_trimmed_fragment, and move through
 * the tree with the non-recursive walkers. Attribute values are returned as views into the tree,
 * whereas element text is copied out.
 */
#include "vellumkit/extractor/html_tree.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstring>
#include <mutex>

#include "vellumkit/support/text.h"

namespace vellumkit::extractor {

namespace {

// HTML_PARSE_COMPACT keeps short texts inside their nodes (one allocation
// less for each of a page's many short texts); a tree so made must never be
// changed, and the extraction only reads it.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT |
                              XML_PARSE_HUGE;

void silent(void*, const char*, ...) {}
void silent_structured(void*, xmlErrorPtr) {}

// Must run before each parse. The once_flag covers the process-wide initialisation, while the
// initialiser of the thread_local runs once on each thread that gets here, so repeated calls cost
// almost nothing.
void prepare_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // Error handlers are per thread in libxml2: keep stderr quiet on every worker.
  thread_local bool quiet = [] {
    xmlSetGenericErrorFunc(nullptr, silent);
    xmlSetStructuredErrorFunc(nullptr, silent_structured);
    return true;
  }();
  (void)quiet;
}

}  // namespace

HtmlDoc parse_clean_html(std::string_view utf8) {
  prepare_libxml();
  // libxml2 gives no document for empty input; an empty page is an empty document.
  static constexpr std::string_view kEmpty = "<html></html>";
  // Text of white space alone is replaced too, not just text of length zero.
  if (trim_ascii(utf8).empty()) utf8 = kEmpty;
  HtmlDoc doc(
      htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions));
  // Second attempt with the fixed empty page, so text that yields no tree still gives a usable
  // document. If even this fails, the function throws, which is how the result is never null.
  if (!doc)
    doc.reset(htmlReadMemory(kEmpty.data(), static_cast<int>(kEmpty.size()), nullptr, "UTF-8",
                             kParseOptions));
  if (!doc) throw std::bad_alloc();
  return doc;
}

namespace {

// htmlReadMemory without naming an encoding: libxml2 2.9 then reads its copy of
// the text as UTF-8 (its default) instead of copying it once more through a
// UTF-8 "conversion". The document is marked UTF-8 as that conversion marks it.
xmlDoc* read_unconverted(std::string_view utf8) {
  xmlDoc* doc =
      htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr, kParseOptions);
  // The string must come from libxml2's own allocator because xmlFreeDoc releases it with the
  // document; a literal here would be freed as if it were heap memory.
  if (doc && !doc->encoding) doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
  return doc;
}

}  // namespace

HtmlDoc parse_clean_html(const std::string& utf8) {
  // The explicit string_view picks the other overload, which handles blank text and failed parses;
  // passing utf8 itself would call this function again without end.
  if (trim_ascii(utf8).empty()) return parse_clean_html(std::string_view(utf8));
  prepare_libxml();
  HtmlDoc doc(read_unconverted(utf8));
  if (!doc) return parse_clean_html(std::string_view(utf8));
  return doc;
}

HtmlDoc parse_html(std::string_view utf8) {
  if (support::is_clean_utf8(utf8)) return parse_clean_html(utf8);
  return parse_clean_html(support::sanitize_utf8(utf8));
}

std::optional<std::string_view> attr(const xmlNode* node, std::string_view name) {
  if (node->type != XML_ELEMENT_NODE) return std::nullopt;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    // An attribute node begins with the same members as xmlNode, up to and beyond the name, so
    // name_of can read it through the cast. The comparison is exact: ask for names in lower case,
    // as the HTML parser stores them.
    if (name_of(reinterpret_cast<const xmlNode*>(a)) != name) continue;
    const xmlNode* value = a->children;
    // Present but without a value: an empty view, which callers can tell from the nullopt of an
    // absent attribute.
    if (!value || !value->content) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(value->content));
  }
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool has_rel_token(const xmlNode* node, std::string_view token) {
  auto rel = attr(node, "rel");
  if (!rel) return false;
  std::string_view rest = *rel;
  const char* space = " \t\n\r\f\v";
  // Takes one word per round. For "external nofollow" and the token "nofollow", the first word has
  // the same length, 8, but differs; the rest is then " nofollow", whose only word matches. The
  // length test comes first so that most words are never lower-cased. The token itself must be
  // given in lower case.
  while (true) {
    auto begin = rest.find_first_not_of(space);
    if (begin == std::string_view::npos) return false;
    rest.remove_prefix(begin);
    auto end = rest.find_first_of(space);
    std::string_view word = rest.substr(0, end);
    if (word.size() == token.size() && support::lower_unicode(word) == token) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end);
  }
}

bool is_textless(const xmlNode* node) {
  std::string_view name = name_of(node);
  return name == "script" || name == "style" || name == "template" || name == "rt" || name == "rp";
}

// Returns true only if something was added, which lets element_text_prefix count new characters
// only. The joining space goes in front of a piece, so out never gains a trailing one.
bool append_trimmed_fragment(std::string& out, const xmlChar* content) {
  if (!content) return false;
  std::string_view piece = support::trim_space(reinterpret_cast<const char*>(content));
  if (piece.empty()) return false;
  if (!out.empty()) out.push_back(' ');
  out.append(piece);
  return true;
}

std::string element_text(const xmlNode* node) {
  std::string out;
  // The walk visits only what lies below its root, so a text node passed in directly has to be
  // handled here. For the same reason is_textless is tested on descendants, not on the node
  // itself.
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    append_trimmed_fragment(out, node->content);
    return out;
  }
  append_text(node, out, [](const xmlNode*) { return false; });
  return out;
}

std::string element_text_prefix(const xmlNode* node, std::size_t max_code_points) {
  std::string out;
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    append_trimmed_fragment(out, node->content);
  } else {
    std::size_t count = 0;
    walk_steps(node, [&](const xmlNode* child) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        std::size_t before = out.size();
        if (append_trimmed_fragment(out, child->content)) {
          // Counts only what this piece added, joining space included, instead of recounting the
          // whole text. With a limit of 5, "ab" gives 2 and " cde" brings it to 6, so the walk
          // stops and the final cut leaves "ab cd".
          count += support::code_point_count(std::string_view(out).substr(before));
        }
        return count >= max_code_points ? Step::stop : Step::skip;
      }
      if (child->type != XML_ELEMENT_NODE || is_textless(child)) return Step::skip;
      return Step::descend;
    });
  }
  return std::string(support::prefix_code_points(out, max_code_points));
}

std::string text_content(const xmlNode* node) {
  // libxml2 hands over a newly allocated string, which must be released with xmlFree once copied.
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return {};
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

}  // namespace vellumkit::extractor
