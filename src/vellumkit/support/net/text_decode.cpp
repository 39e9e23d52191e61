/*
 * Turns the raw bytes of an answer into UTF-8 text. One validator walks the input a sequence at a
 * time and serves both the strict check and the lossy copy, so the two agree on what is
 * ill-formed. Text with a charset goes to decode_body instead, which the Response methods call
 * with their Content-Type header.
 */
#include "vellumkit/support/net/text_decode.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "vellumkit/support/body_decoder.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when ill-formed;
// `*bad` receives the length of the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t* bad) {
  // Read unchecked, so `s` must not be empty; both callers loop only while bytes remain.
  const auto b0 = static_cast<unsigned char>(s[0]);
  *bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms, hence the start at C2; leads above F4 would exceed
  // U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Only the second byte's range ever narrows: E0 and F0 shut out overlong forms, ED surrogates,
    // F4 values past U+10FFFF.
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
    // For E2 82 41, `*bad` stays at 2, so the 41 is read again as a character of its own.
    if (b < min || b > max) return 0;
    *bad = i + 1;
  }
  return len;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::string lowered(content_type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  const auto at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lowered.substr(at + 8);
  // Without a ';' find gives npos and the whole rest is kept.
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
      // At least 1 even for a stray byte, so the loop always advances.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
  if (charset.empty()) return decode_body(bytes, {}).text;
  // decode_body takes a Content-Type value, so the bare charset is wrapped in one.
  return decode_body(bytes, "text/plain; charset=" + std::string(charset)).text;
}

std::string Response::text() const {
  return decode_body(body, headers.get("Content-Type")).text;
}

std::string Response::take_text() {
  std::string bytes = std::move(body);
  // A moved-from string has an unspecified value; this makes the body surely empty.
  body.clear();
  return decode_body(std::move(bytes), headers.get("Content-Type")).text;
}

}  // namespace vellumkit::support::net
