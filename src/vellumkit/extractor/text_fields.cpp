#include "vellumkit/extractor/text_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The element text of one main-content candidate, measured in code points as
// its fragments arrive (fragments joined by one space).
struct Candidate {
  const xmlNode* node = nullptr;
  int textless_base = 0;  // left-out ancestors above the candidate do not hide its text
  std::size_t code_points = 0;
  bool any = false;
  void add(std::size_t fragment) {
    code_points += fragment + (any ? 1 : 0);
    any = true;
  }
};

// One pre-order pass over the document gathers every text field at once: the
// visible text of the body (hidden elements left out), the content text (page
// furniture left out as well), and the text of the main-content candidates
// (first main, first article, first role="main", outside furniture).
class TextPass {
 public:
  TextPass(const xmlDoc* doc, const DocumentIndex& index)
      : doc_(reinterpret_cast<const xmlNode*>(doc)), body_(index.body) {}

  void run(TextFields& fields, std::size_t reserve) {
    if (reserve >= kReserveFrom) text_.reserve(reserve);
    reserve_ = reserve;
    const xmlNode* node = doc_->children;
    in_body_ = body_ == nullptr;
    while (node) {
      const bool descend = enter(node);
      if (descend && node->children) {
        node = node->children;
        continue;
      }
      if (descend) leave(node);
      while (node && node != doc_ && !node->next) {
        node = node->parent;
        if (node && node != doc_) leave(node);
      }
      if (!node || node == doc_) break;
      node = node->next;
    }
    fields.text = std::move(text_);
    fields.content_text = std::move(content_);
    // Without a piece of page furniture the content text is the text itself.
    fields.content_is_text = !content_split_ && body_;
    main_ = main_.node ? main_ : article_.node ? article_ : role_main_;
  }

  // Code points of the winning candidate's text; nothing without one.
  std::optional<std::size_t> main_code_points() const {
    return main_.node ? std::optional(main_.code_points) : std::nullopt;
  }

 private:
  // False when the subtree is not entered at all.
  bool enter(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      on_text(node);
      return false;
    }
    if (node->type != XML_ELEMENT_NODE || is_hidden(node)) return false;
    if (node == body_) in_body_ = true;
    if (is_furniture(node)) ++furniture_;
    if (is_textless(node)) ++textless_;
    if (!furniture_) note_candidate(node);
    return true;
  }

  void leave(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return;
    if (node == body_) in_body_ = false;
    if (is_furniture(node)) --furniture_;
    if (is_textless(node)) --textless_;
    for (Candidate* c : {&main_, &article_, &role_main_}) {
      if (c->node == node) open_ &= ~bit(c);
    }
  }

  void note_candidate(const xmlNode* node) {
    std::string_view name = name_of(node);
    Candidate* found = nullptr;
    if (!main_.node && name == "main") found = &main_;
    if (!found && !article_.node && name == "article") found = &article_;
    if (!found && !role_main_.node && attr(node, "role") == std::string_view("main")) {
      found = &role_main_;
    }
    if (!found) return;
    found->node = node;
    found->textless_base = textless_;
    open_ |= bit(found);
  }

  void on_text(const xmlNode* node) {
    const bool for_text = in_body_ && !textless_;
    unsigned counted = 0;
    if (!furniture_) {
      for (Candidate* c : {&main_, &article_, &role_main_}) {
        if ((open_ & bit(c)) && textless_ == c->textless_base) counted |= bit(c);
      }
    }
    if (!for_text && !counted) return;
    std::string_view piece = node->content
                                 ? support::trim_space(reinterpret_cast<const char*>(node->content))
                                 : std::string_view();
    if (piece.empty()) return;
    if (for_text) {
      // The content text is the text until a piece of furniture comes: only
      // then does it need a text of its own.
      if (furniture_ && body_ && !content_split_) {
        content_split_ = true;
        if (reserve_ >= kReserveFrom) content_.reserve(reserve_);
        content_ = text_;
      }
      join(text_, piece);
      if (!furniture_ && body_ && content_split_) join(content_, piece);
    }
    if (counted) {
      const std::size_t n = support::code_point_count(piece);
      for (Candidate* c : {&main_, &article_, &role_main_}) {
        if (counted & bit(c)) c->add(n);
      }
    }
  }

  static void join(std::string& out, std::string_view piece) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }

  unsigned bit(const Candidate* c) const { return c == &main_ ? 1u : c == &article_ ? 2u : 4u; }

  // Texts of pages this large are given their room at once: grown by doubling
  // they would hold a half and a whole copy at each step.
  static constexpr std::size_t kReserveFrom = 1 << 20;

  const xmlNode* doc_;
  const xmlNode* body_;
  std::size_t reserve_ = 0;
  bool content_split_ = false;
  bool in_body_ = false;
  int furniture_ = 0, textless_ = 0;
  unsigned open_ = 0;  // candidates whose subtree the walk is in
  Candidate main_, article_, role_main_;
  std::string text_, content_;
};

// Words (maximal runs of non-white-space characters) and code points of a text, in
// one pass: the page text can be megabytes long.
struct TextMeasure {
  std::size_t words = 0;
  std::size_t code_points = 0;
};

// Sixteen ASCII bytes at `p`: their white-space bytes as a bit mask (bit i for
// byte i), or -1 when a byte is not ASCII.
int ascii_space_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(v) != 0) return -1;
  // 0x09..0x0D and 0x1C..0x1F besides the space (bytes known to be ASCII).
  const auto in = [&](char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_or_si128(in(0x09, 0x0D), in(0x1C, 0x1F)));
  return _mm_movemask_epi8(space);
#else
  (void)p;
  return -1;
#endif
}

TextMeasure measure(std::string_view text) {
  TextMeasure m;
  bool in_word = false;
  std::size_t bytewise_until = 0;  // the end of the last block that held a multi-byte character
  for (std::size_t pos = 0; pos < text.size(); ++m.code_points) {
    // Runs of ASCII text, sixteen bytes at a time: a word starts at each
    // byte that is not white space and follows one that is.
    while (pos >= bytewise_until && text.size() - pos >= 16) {
      const int space = ascii_space_mask(text.data() + pos);
      if (space < 0) {
        bytewise_until = pos + 16;
        break;
      }
      const unsigned word = ~static_cast<unsigned>(space) & 0xFFFFu;
      const unsigned before = (word << 1 | (in_word ? 1u : 0u)) & 0xFFFFu;
      m.words += static_cast<std::size_t>(__builtin_popcount(word & ~before));
      m.code_points += 16;
      in_word = (word >> 15) & 1u;
      pos += 16;
    }
    if (pos >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    bool space;
    if (c < 0x80) {  // an ASCII byte is a code point of its own (is_unicode_space, inline)
      space = c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
      ++pos;
    } else {
      space = support::is_unicode_space(support::next_code_point(text, pos));
    }
    if (!space && !in_word) ++m.words;
    in_word = !space;
  }
  return m;
}

}  // namespace

double round2_half_even(double x) {
  // printf rounds the exact binary value and sends exact halves to the even neighbour.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", x);
  return std::strtod(buffer, nullptr);
}

TextFields text_fields(const xmlDoc* doc, const DocumentIndex& index, std::size_t html_size) {
  TextFields fields;
  TextPass pass(doc, index);
  pass.run(fields, html_size);
  const TextMeasure measured = measure(fields.text);
  fields.word_count = measured.words;
  if (!fields.content_is_text && fields.content_text.empty()) fields.content_is_text = true;
  const std::size_t total = measured.code_points;
  const auto part = pass.main_code_points();
  if (total == 0 || !part) return fields;
  double ratio = std::min(1.0, static_cast<double>(*part) / static_cast<double>(total));
  fields.main_text_ratio = round2_half_even(ratio);
  return fields;
}

}  // namespace vellumkit::extractor
