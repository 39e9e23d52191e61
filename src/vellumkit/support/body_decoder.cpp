/*
 * Turns the bytes of a body into UTF-8 by trying candidate encodings in a fixed order until one
 * decodes. Every candidate goes through try_decode, which repairs UTF-8 directly and sends other
 * labels through an ICU converter. Labels from the header, the document and the detector are
 * normalised by web_label first, and an empty label means there is no candidate. The overload that
 * takes ownership only handles the case where the bytes can be kept as they are, and otherwise
 * hands over to the view overload.
 */
#include "vellumkit/support/body_decoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <memory>

#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"

namespace vellumkit::support {

namespace {

// Serves both as the replacement for Latin-1 and ASCII labels and as the last candidate in
// decode_body.
constexpr std::string_view kFallback = "windows-1252";

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

std::string_view trim_ascii(std::string_view text) {
  // Quotes count as space here, so a quoted charset value loses them together with the blanks
  // around it.
  const char* space = " \t\r\n\f\v\"'";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// The label to hand to ICU: Latin-1 and ASCII labels mean windows-1252 on the web.
std::string web_label(std::string_view label) {
  std::string lower = lower_ascii(trim_ascii(label));
  if (lower == "iso-8859-1" || lower == "iso8859-1" || lower == "latin1" || lower == "latin-1" ||
      lower == "l1" || lower == "us-ascii" || lower == "ascii" || lower == "iso_8859-1" ||
      lower == "cp819" || lower == "ibm819") {
    return std::string(kFallback);
  }
  return lower;
}

bool is_utf8_label(std::string_view label) {
  std::string lower = lower_ascii(label);
  return lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8";
}

Converter open_converter(const std::string& label) {
  // An empty label is refused before it reaches ICU, so that it cannot select a converter by
  // accident.
  if (label.empty()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(label.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Converts with ICU's default callbacks, which put U+FFFD for invalid input.
bool convert(UConverter* source, std::string_view bytes, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  Converter target(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return false;
  out.clear();
  // A first guess at the output size: 100 input bytes give 166. The loop doubles it whenever ICU
  // reports an overflow.
  out.resize(bytes.size() + bytes.size() / 2 + 16);
  UChar pivot[4096];
  // The pivot buffer and its two pointers live outside the loop because they hold UTF-16 text
  // already read from the input but not yet written. Resetting them between rounds would lose it.
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  const char* in = bytes.data();
  char* write = out.data();
  while (true) {
    // ICU functions return at once when given a failure status, so the overflow of the previous
    // round must be cleared.
    status = U_ZERO_ERROR;
    char* limit = out.data() + out.size();
    // The reset argument is false so that a repeated call resumes where the last one stopped;
    // flush is true because the whole input is present, so a sequence cut off at the end is
    // treated as invalid instead of awaited.
    ucnv_convertEx(target.get(), source, &write, limit, &in, bytes.data() + bytes.size(), pivot,
                   &pivot_source, &pivot_target, pivot + 4096, false, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // Resizing may move the buffer, so the write position is kept as an offset and rebuilt
    // afterwards.
    std::size_t used = static_cast<std::size_t>(write - out.data());
    out.resize(out.size() * 2);
    write = out.data() + used;
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(write - out.data()));
  return true;
}

struct Bom {
  std::string_view label;
  std::size_t length;
};

// The length tells decode_body how many bytes to cut, so the mark does not appear in the text;
// length 0 means no mark.
Bom byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return {"utf-8", 3};
  if (bytes.starts_with("\xFE\xFF")) return {"utf-16be", 2};
  if (bytes.starts_with("\xFF\xFE")) return {"utf-16le", 2};
  return {"", 0};
}

// The charset a page declares in its first bytes.
std::string declared_in_document(std::string_view bytes) {
  // Staying inside one tag, the pattern accepts both a charset attribute and a charset inside a
  // content value: content="text/html; charset=koi8-r" gives "koi8-r". The expression is built
  // once, on first use.
  static const Regex meta("<meta[^>]+?charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:-]+)",
                          RegexOptions::caseless);
  auto match = meta.first_match(bytes.substr(0, 4096));
  if (!match || !match->groups[1]) return {};
  return std::string(*match->groups[1]);
}

std::string detected(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                      &ucsdet_close);
  if (U_FAILURE(status)) return {};
  // The cap bounds the detector's work on large bodies and keeps the length within int32_t.
  std::string_view sample = bytes.substr(0, 65536);
  // Lets ICU disregard markup, so that tag names do not weigh on the guess.
  ucsdet_enableInputFilter(detector.get(), true);
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || !match) return {};
  const char* name = ucsdet_getName(match, &status);
  // The name is copied because ICU owns its storage and the detector is closed on return.
  return U_SUCCESS(status) && name ? std::string(name) : std::string();
}

// Decodes with the label when ICU knows it.
bool try_decode(const std::string& label, std::string_view bytes, DecodedBody& result) {
  // A UTF-8 label always succeeds, with broken sequences repaired. A header that says UTF-8
  // therefore settles the matter even for invalid bytes.
  if (is_utf8_label(label)) {
    result.text = is_clean_utf8(bytes) ? std::string(bytes) : sanitize_utf8(bytes);
    result.encoding = "UTF-8";
    return true;
  }
  Converter converter = open_converter(label);
  // A failed conversion may leave partial text in the result; the next attempt that decodes
  // overwrites it.
  if (!converter || !convert(converter.get(), bytes, result.text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter.get(), &status);
  result.encoding = U_SUCCESS(status) && name ? name : label;
  // Converters map NUL through; the text must hold none.
  if (!is_clean_utf8(result.text)) result.text = sanitize_utf8(result.text);
  return true;
}

}  // namespace

std::string charset_of_content_type(std::string_view content_type) {
  std::string lower = lower_ascii(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // The offset found in the lowered copy is applied to the original, which relies on lower_ascii
  // keeping the length; 8 is the length of "charset=". The value keeps its case: 'text/html;
  // Charset="UTF-8"; x=1' gives "UTF-8".
  std::string_view value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  return std::string(trim_ascii(value));
}

DecodedBody decode_body(std::string_view bytes, std::string_view content_type) {
  DecodedBody result;
  Bom bom = byte_order_mark(bytes);
  if (bom.length > 0 && try_decode(std::string(bom.label), bytes.substr(bom.length), result)) {
    return result;
  }
  std::string header = web_label(charset_of_content_type(content_type));
  if (!header.empty() && try_decode(header, bytes, result)) return result;
  // Tested before the document's own declaration because non-ASCII text in other encodings seldom
  // forms valid UTF-8. A pure ASCII page that declares koi8-r is thus reported as UTF-8 when no
  // header says otherwise.
  if (is_valid_utf8(bytes)) {
    return {is_clean_utf8(bytes) ? std::string(bytes) : sanitize_utf8(bytes), "UTF-8"};
  }
  for (const std::string& label : {web_label(declared_in_document(bytes)),
                                   web_label(detected(bytes)), std::string(kFallback)}) {
    // A declared or detected UTF-8 is wrong here: the bytes are not valid UTF-8.
    if (!label.empty() && !is_utf8_label(label) && try_decode(label, bytes, result)) return result;
  }
  // Reached only when even the windows-1252 attempt fails, so the function still returns text.
  return {sanitize_utf8(bytes), "UTF-8"};
}

DecodedBody decode_body(std::string&& bytes, std::string_view content_type) {
  // Where decoding would give the bytes themselves, they are taken as they are.
  if (byte_order_mark(bytes).length == 0) {
    // Clean UTF-8 is valid UTF-8: without a header, one pass decides both.
    const std::string header = web_label(charset_of_content_type(content_type));
    // A body with a mark was excluded above because the mark has to be cut off. Under any other
    // header label the same bytes could mean different text, so they must be converted.
    if ((header.empty() || is_utf8_label(header)) && is_clean_utf8(bytes)) {
      return {std::move(bytes), "UTF-8"};
    }
  }
  // Nothing has been moved out of bytes on this path, so the view is still valid.
  return decode_body(std::string_view(bytes), content_type);
}

}  // namespace vellumkit::support
