/*
 * Walks UTF-8 text passed in as string views, keeping no state between calls. The work rests on
 * utf8_sequence_length: the two checks use its length directly, while next_code_point also
 * decodes, which trimming, splitting and word counts need to recognise white space. Outside the
 * checks, which fail on it, a byte that starts no valid sequence counts as one character and moves
 * the position by one, so the loops end on broken input. Shortcuts for ASCII bytes must give the
 * same answers as full decoding.
 */
#include "vellumkit/support/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumkit::support {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Whether ascii_end halts at a NUL: is_clean_utf8 needs to see it to refuse it, while
// is_valid_utf8 and code_point_count run over it like other ASCII.
enum class NulBytes { stop, pass };

// The end of the run of ASCII bytes (with NulBytes::stop, of ASCII bytes other
// than NUL) that starts at pos: the position of the first byte that needs a
// look, or the text's size. Page texts are mostly ASCII: sixteen bytes are
// checked at a time.
std::size_t ascii_end(std::string_view text, std::size_t pos, NulBytes nul) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // pos must not exceed n, or this unsigned difference would wrap. The load needs no alignment,
  // and a tail under sixteen bytes is left to the loop below, so nothing past the end is read.
  while (n - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    int mask = _mm_movemask_epi8(v);  // bytes >= 0x80
    if (nul == NulBytes::stop) mask |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
    // Bit i of the mask stands for byte i, so the lowest set bit is the first byte that ends the
    // run: a mask of 0x0008 gives pos + 3. The builtin is undefined for zero, hence the test.
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#endif
  while (pos < n) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80 || (c == 0 && nul == NulBytes::stop)) break;
    ++pos;
  }
  return pos;
}

// Must agree with is_unicode_space below 0x80, because trim_space and count_words use it in place
// of decoding.
bool is_ascii_space(unsigned char c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

bool is_clean_utf8(std::string_view text) {
  for (std::size_t pos = ascii_end(text, 0, NulBytes::stop); pos < text.size();
       pos = ascii_end(text, pos, NulBytes::stop)) {
    // utf8_sequence_length accepts a NUL with length 1, so it has to be refused separately.
    if (text[pos] == '\0') return false;
    const std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = ascii_end(text, 0, NulBytes::pass); pos < text.size();
       pos = ascii_end(text, pos, NulBytes::pass)) {
    const std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) {
      append_utf8(out, kReplacement);
      // Only one byte is skipped, so a good character after a broken lead byte survives: C3 41
      // gives U+FFFD and then "A".
      ++pos;
    } else {
      if (!(n == 1 && text[pos] == '\0')) out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  std::size_t n = utf8_sequence_length(text, pos);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  char32_t cp;
  // pos must be below text.size(). A nonzero length means that the continuation bytes exist and
  // the form is valid, so the cases mask and shift without further checks.
  switch (n) {
    case 1:
      cp = byte(0);
      break;
    case 2:
      cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      // Payload bits are joined from high to low: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    case 4:
      cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
           (byte(3) & 0x3F);
      break;
    default:
      pos += 1;
      return kReplacement;
  }
  pos += n;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The result is a view into text, so it lives no longer than the caller's bytes. Text made of
// spaces only moves begin to the end, which skips the second loop and gives an empty view.
std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {  // an ASCII byte is a code point of its own
      if (!is_ascii_space(c)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --end;
      continue;
    }
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Continuation bytes are passed over for at most four bytes in all, the longest sequence, and
    // never before begin.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t probe = start;
    char32_t cp = next_code_point(text, probe);
    // The decoded character must end exactly at end. For "a" followed by a stray 80, start lands
    // on "a" and probe stops one byte short, so the stray byte is judged alone and ends the
    // trimming.
    if (probe != end) {
      start = end - 1;  // invalid tail byte: a character of its own
      cp = kReplacement;
    }
    if (!is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0;;) {
    const std::size_t end = ascii_end(text, pos, NulBytes::pass);
    count += end - pos;  // one code point per ASCII byte
    if (end == text.size()) return count;
    // As next_code_point advances, without decoding: an invalid byte counts as one.
    pos = end + std::max<std::size_t>(utf8_sequence_length(text, end), 1);
    ++count;
  }
}

// Cuts fall between characters, never inside a valid sequence. When n exceeds the count, the whole
// text comes back.
std::string_view prefix_code_points(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
  return text.substr(0, pos);
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    bool space;
    if (c < 0x80) {
      space = is_ascii_space(c);
      ++pos;
    } else {
      space = is_unicode_space(next_code_point(text, pos));
    }
    // A word is counted at its first character, so "a  b" gives 2 and a last word needs no closing
    // space.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The words are views into text and are valid only while its bytes are. npos in word_start means
// that no word is open.
std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    bool space = is_unicode_space(next_code_point(text, pos));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_unicode_space(cp)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs leave nothing.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // The source bytes are copied, not the decoded value, so invalid bytes pass through unchanged.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// Invalid bytes come out as U+FFFD because each non-ASCII character is decoded and written anew.
// The length in bytes can therefore differ from the input's.
std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      ++pos;
      continue;
    }
    append_utf8(out,
                static_cast<char32_t>(u_tolower(static_cast<UChar32>(next_code_point(text, pos)))));
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The caller supplies a valid code point; no range or surrogate test is made here. U+00E9 takes
// the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vellumkit::support
