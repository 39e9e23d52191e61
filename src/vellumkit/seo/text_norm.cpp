/*
 * Brings text and keywords to one comparable form, then splits that form into tokens or counts
 * keywords in it. Normalising lower-cases first and then folds accents through a table built once
 * from Unicode decompositions; pure ASCII text skips both ICU and the table. The token, stop-word
 * and counting functions do not normalise their input, so callers pass them normalised text, while
 * `keyword_occurrences` does both steps. One definition of token characters serves splitting and
 * keyword boundaries, except that boundaries also treat the underscore as part of a word.
 */
#include "vellumkit/seo/text_norm.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "vellumkit/support/text.h"

namespace vellumkit::seo {

namespace {

constexpr char32_t kFoldFirst = 0xC0;
constexpr char32_t kFoldLast = 0xFFFF;

// cp (U+00C0..U+FFFF) -> its folded UTF-8 text, where that differs from cp.
class FoldTable {
 public:
  // Decomposes each code point of the range and drops its non-spacing marks: é becomes e plus
  // U+0301 and is stored as "e". Letters without a decomposition, such as ø, get no entry and stay
  // as they are.
  FoldTable() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) throw std::runtime_error("ICU NFD indisponible");
    entries_.fill(Entry{});
    for (char32_t cp = kFoldFirst; cp <= kFoldLast; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates never reach UTF-8 text
      icu::UnicodeString decomposed;
      const bool mn = u_charType(static_cast<UChar32>(cp)) == U_NON_SPACING_MARK;
      if (!nfd->getDecomposition(static_cast<UChar32>(cp), decomposed)) {
        // A combining mark without a decomposition is treated as its own, so the loop below
        // removes it and stores an empty text. Already decomposed input therefore folds like
        // composed input.
        if (!mn) continue;  // its own decomposition, not a mark: unchanged
        decomposed = icu::UnicodeString(static_cast<UChar32>(cp));
      }
      std::string folded;
      bool changed = false;
      for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) {
          changed = true;
          continue;
        }
        support::append_utf8(folded, static_cast<char32_t>(c));
      }
      // Even with no mark removed, the decomposition can differ from the character, as with Hangul
      // syllables, which are stored as their separate jamo.
      if (!changed) {
        std::string self;
        support::append_utf8(self, cp);
        if (folded == self) continue;
      }
      Entry& e = entries_[cp - kFoldFirst];
      // Positions are stored instead of views because `text_` may move in memory while it grows.
      e.offset = static_cast<std::uint32_t>(text_.size());
      e.length = static_cast<std::uint16_t>(folded.size());
      e.mapped = true;
      text_ += folded;
    }
  }

  // The folded text of cp, or nullptr when it stays.
  bool lookup(char32_t cp, std::string_view& out) const {
    // False leaves `out` untouched and means the character stays. True with an empty `out` means
    // it is to be deleted. Code points above U+FFFF are never folded.
    if (cp < kFoldFirst || cp > kFoldLast) return false;
    const Entry& e = entries_[cp - kFoldFirst];
    if (!e.mapped) return false;
    out = std::string_view(text_).substr(e.offset, e.length);
    return true;
  }

 private:
  struct Entry {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    bool mapped = false;
  };
  std::array<Entry, kFoldLast - kFoldFirst + 1> entries_;
  std::string text_;
};

// Built on first use; C++ guarantees one initialisation, published whole.
const FoldTable& fold_table() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static const auto table = std::make_unique<const FoldTable>();
  return *table;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  out.reserve(text.size());
  u.toUTF8String(out);
  return out;
}

// The words are stored lower-case and without accents, so only normalised tokens match: "etre" is
// found, "être" is not.
constexpr std::array<std::string_view, 139> kStopWords = {
    "le",      "la",    "les",  "un",   "une",   "des",   "de",     "du",    "au",    "aux",
    "et",      "ou",    "a",    "d",    "l",     "s",     "en",     "ce",    "ces",   "cet",
    "cette",   "dans",  "pour", "par",  "sur",   "avec",  "sans",   "sous",  "est",   "sont",
    "etre",    "qui",   "que",  "quoi", "dont",  "il",    "elle",   "on",    "se",    "sa",
    "mon",     "ma",    "mes",  "ton",  "ta",    "vos",   "nos",    "votre", "notre", "comme",
    "mais",    "donc",  "or",   "ni",   "car",   "si",    "tout",   "tous",  "toute", "toutes",
    "meme",    "aussi", "tres", "peu",  "trop",  "bien",  "fait",   "faire", "entre", "vers",
    "chez",    "plus",  "son",  "ses",  "leur",  "leurs", "nous",   "vous",  "ils",   "elles",
    "je",      "tu",    "the",  "an",   "and",   "of",    "to",     "in",    "for",   "with",
    "without", "is",    "are",  "be",   "been",  "being", "this",   "that",  "these", "those",
    "it",      "its",   "as",   "at",   "by",    "from",  "we",     "you",   "they",  "he",
    "she",     "them",  "his",  "her",  "their", "our",   "your",   "not",   "no",    "more",
    "most",    "all",   "any",  "can",  "will",  "would", "should", "could", "there", "here",
    "what",    "which", "who",  "whom", "whose", "how",   "when",   "where", "why"};

// Sorted when first used, because `is_stop_word` does a binary search; the list above can thus
// stay in any order.
struct StopSet {
  std::array<std::string_view, kStopWords.size()> sorted = kStopWords;
  StopSet() { std::sort(sorted.begin(), sorted.end()); }
};

const StopSet& stop_set() {
  static const StopSet set;
  return set;
}

// The code point ending just before byte `end` (0 at the start).
char32_t previous_code_point(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t start = end - 1;
  // Steps back over continuation bytes, at most three, since a UTF-8 character has no more than
  // four bytes.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
    --start;
  }
  std::size_t pos = start;
  return support::next_code_point(text, pos);
}

// Letters and the three number categories count; marks do not, so a decomposed accent left in the
// text would split a word in two.
constexpr std::uint32_t kTokenMask = U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;

}  // namespace

std::string fold_accents(std::string_view lowered) {
  if (is_ascii(lowered)) return std::string(lowered);
  const FoldTable& table = fold_table();
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t pos = 0; pos < lowered.size();) {
    const unsigned char c = static_cast<unsigned char>(lowered[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = support::next_code_point(lowered, pos);
    std::string_view folded;
    if (table.lookup(cp, folded)) {
      // A genuine U+FFFD takes three bytes, so one consumed byte means it stands for an invalid
      // one. Writing the replacement character keeps the output valid UTF-8.
      out += folded;
    } else if (cp == 0xFFFD && pos - start == 1) {
      support::append_utf8(out, cp);  // an invalid byte
    } else {
      out.append(lowered.substr(start, pos - start));
    }
  }
  return out;
}

std::string normalize_text(std::string_view text) {
  std::string lowered = lower_full(text);
  // Lower-casing can itself give pure ASCII, as for the Kelvin sign, which becomes k; the string
  // is then returned without another copy.
  if (is_ascii(lowered)) return lowered;
  return fold_accents(lowered);
}

bool is_token_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kTokenMask) != 0;
}

bool is_word_char(char32_t cp) {
  return cp == '_' || is_token_char(cp);
}

// Digits of other scripts and superscripts such as ² pass, but fractions such as ½ do not. An
// empty token is not a number.
bool is_digits(std::string_view token) {
  if (token.empty()) return false;
  for (std::size_t pos = 0; pos < token.size();) {
    const char32_t cp = support::next_code_point(token, pos);
    if (cp < 0x80) {
      if (cp < '0' || cp > '9') return false;
      continue;
    }
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

bool is_stop_word(std::string_view token) {
  const auto& s = stop_set().sorted;
  return std::binary_search(s.begin(), s.end(), token);
}

// The views point into `text`, which must outlive them. Length is counted in code points, so "été"
// has 3 although it takes 5 bytes. With a minimum of 3, "le seo, 2024" gives "seo" and "2024".
std::vector<std::string_view> tokens(std::string_view text, std::size_t min_chars) {
  std::vector<std::string_view> out;
  std::size_t run_start = 0, run_chars = 0;
  bool in_run = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    bool token_char;
    if (c < 0x80) {
      ++pos;
      token_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    } else {
      token_char = is_token_char(support::next_code_point(text, pos));
    }
    if (token_char) {
      if (!in_run) {
        in_run = true;
        run_start = start;
        run_chars = 0;
      }
      ++run_chars;
    } else if (in_run) {
      in_run = false;
      if (run_chars >= min_chars) out.push_back(text.substr(run_start, start - run_start));
    }
  }
  // A run that reaches the end of the text meets no separator, so it is closed here.
  if (in_run && run_chars >= min_chars) out.push_back(text.substr(run_start));
  return out;
}

std::string normalize_keyword(std::string_view keyword) {
  // The outer copy is needed because the trimmed text may refer to the temporary string, which
  // ends with this statement.
  return std::string(support::trim_space(normalize_text(keyword)));
}

std::size_t count_normalized(std::string_view text, std::string_view keyword) {
  // An empty keyword would match at every position.
  if (keyword.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t pos = text.find(keyword); pos != std::string_view::npos;
       pos = text.find(keyword, pos)) {
    const std::size_t end = pos + keyword.size();
    // At the start of the text the previous code point is 0, which is no word character, so the
    // start counts as a boundary.
    bool bounded = !is_word_char(previous_code_point(text, pos));
    if (bounded && end < text.size()) {
      std::size_t next = end;
      bounded = !is_word_char(support::next_code_point(text, next));
    }
    if (bounded) {
      ++count;
      // Resuming after the match keeps counted occurrences from overlapping: "a-a" is found once
      // in "a-a-a". After a rejected match the search moves on by one byte only.
      pos = end;
    } else {
      ++pos;
    }
  }
  return count;
}

// "Crédit CRÉDIT crédits" with the keyword "crédit" gives 2: the third word matches at its start
// but is followed by an s.
std::size_t keyword_occurrences(std::string_view text, std::string_view keyword) {
  return count_normalized(normalize_text(text), normalize_keyword(keyword));
}

}  // namespace vellumkit::seo
