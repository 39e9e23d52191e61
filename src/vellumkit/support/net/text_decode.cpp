#include "vellumkit/support/net/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

namespace {

constexpr std::size_t DETECT_PREFIX = 1 << 20;  // bytes shown to the charset detector

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when ill-formed;
// `*bad` receives the length of the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    *bad = i + 1;
  }
  return len;
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

void append_utf8(std::string& out, const UChar* src, int32_t n) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t need = 0;
  u_strToUTF8WithSub(nullptr, 0, &need, src, n, 0xFFFD, nullptr, &err);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(need));
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, need, nullptr, src, n, 0xFFFD, nullptr, &err);
}

// Streams the conversion through a small buffer so that a large body never
// needs a UTF-16 copy of itself.
std::optional<std::string> convert(std::string_view bytes, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, CloseConverter> cnv(ucnv_open(charset, &err));
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  UChar buf[16384];
  const char* src = bytes.data();
  const char* end = src + bytes.size();
  UChar carry = 0;  // a lead surrogate whose trail is in the next round
  for (bool done = false; !done;) {
    UChar* target = buf;
    if (carry) *target++ = carry;
    carry = 0;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buf + std::size(buf), &src, end, nullptr, true, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    done = err != U_BUFFER_OVERFLOW_ERROR;
    auto n = static_cast<int32_t>(target - buf);
    if (!done && n > 0 && U16_IS_LEAD(buf[n - 1])) carry = buf[--n];
    append_utf8(out, buf, n);
  }
  return out;
}

std::string detect(std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  UCharsetDetector* det = ucsdet_open(&err);
  if (U_FAILURE(err)) return {};
  const auto n = static_cast<int32_t>(std::min(bytes.size(), DETECT_PREFIX));
  ucsdet_setText(det, bytes.data(), n, &err);
  const UCharsetMatch* match = U_SUCCESS(err) ? ucsdet_detect(det, &err) : nullptr;
  std::string name;
  if (match && U_SUCCESS(err)) {
    const char* found = ucsdet_getName(match, &err);
    if (found && U_SUCCESS(err)) name = found;
  }
  ucsdet_close(det);
  return name;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::string lowered(content_type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  const auto at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lowered.substr(at + 8);
  value = value.substr(0, value.find(';'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!value.empty() && blank(value.back())) value.pop_back();
  std::size_t start = 0;
  while (start < value.size() && blank(value[start])) ++start;
  return value.substr(start);
}

bool is_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes.substr(i), &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes.substr(i), &bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
  if (!charset.empty()) {
    const std::string name(charset);
    if (name == "utf-8" || name == "utf8") return utf8_lossy(bytes);
    if (auto text = convert(bytes, name.c_str())) return *text;
  }
  if (is_utf8(bytes)) return std::string(bytes);
  const std::string found = detect(bytes);
  if (!found.empty()) {
    if (auto text = convert(bytes, found.c_str())) return *text;
  }
  return utf8_lossy(bytes);
}

std::string Response::text() const {
  return decode_text(body, charset_of(headers.get("Content-Type")));
}

}  // namespace vellumkit::support::net
