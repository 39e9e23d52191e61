#include "vellumkit/support/json.h"

#include "vellumkit/support/json_write.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vellumkit/support/text.h"

namespace vellumkit::support {

namespace {

// The end of the run of bytes a JSON string holds as they are, from `i`: the
// first quote, backslash or control character, and with kMultibyteStops the
// first byte of a multi-byte character too; the text's size when there is
// none. Sixteen bytes are checked at a time.
template <bool kMultibyteStops>
std::size_t json_run_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i space = _mm_set1_epi8(0x20);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Compared as signed bytes, those from 0x80 up are below 0x20 too; as
    // unsigned ones, max(v, 0x1F) == 0x1F for the bytes 0x00..0x1F alone.
    const __m128i low = kMultibyteStops
                            ? _mm_cmplt_epi8(v, space)
                            : _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i stop =
        _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((kMultibyteStops && c >= 0x80) || c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

}  // namespace

std::size_t json_special_at(std::string_view text, std::size_t i) {
  return json_run_end<true>(text, i);
}

std::size_t json_string_stop(std::string_view text, std::size_t i) {
  return json_run_end<false>(text, i);
}

namespace {

// nlohmann's own text of a value, for the rare cases the writer below leaves to
// it (invalid UTF-8, floating-point numbers, binary values).
void append_nlohmann(std::string& out, const json& value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Hands the text written so far to a consumer whenever it holds `chunk` bytes
// or more, so that a value of many megabytes is never written whole.
struct Flush {
  std::size_t chunk;
  const std::function<void(std::string_view)>& sink;
  void maybe(std::string& out) const {
    if (out.size() < chunk) return;
    sink(out);
    out.clear();
  }
};

// The escape of one byte that needs one: quote, backslash or control character.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Quote, backslash and the control characters escaped; everything else as it is.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    append_escape(out, c);
  }
  out.append(text, run, std::string_view::npos);
}

// append_escaped and the UTF-8 check in one pass over the text: false at the
// first invalid sequence, `out` then given back as it was.
bool append_escaped_valid(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  std::size_t run = 0;
  for (std::size_t i = json_special_at(text, 0); i < text.size(); i = json_special_at(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        out.resize(start);
        return false;
      }
      i += len;
    } else {
      out.append(text, run, i - run);
      append_escape(out, c);
      run = ++i;
    }
  }
  out.append(text, run, std::string_view::npos);
  return true;
}

// The same escaping as nlohmann's serializer without ensure_ascii. A long text
// given a flush is escaped slice by slice, each slice ending on a character
// boundary (escapes never straddle one); it is checked whole first, as a slice
// once flushed cannot be taken back.
void append_string(std::string& out, std::string_view text, const Flush* flush = nullptr) {
  if (!flush || text.size() <= flush->chunk) {
    out.push_back('"');
    if (!append_escaped_valid(out, text)) {
      out.pop_back();
      return append_nlohmann(out, json(std::string(text)));
    }
    out.push_back('"');
    return;
  }
  if (!is_valid_utf8(text)) return append_nlohmann(out, json(std::string(text)));
  out.push_back('"');
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t cut = std::min(rest.size(), flush->chunk);
    while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
    append_escaped(out, rest.substr(0, cut));
    rest.remove_prefix(cut);
    flush->maybe(out);
  }
  out.push_back('"');
}

template <class Number>
void append_number(std::string& out, Number n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void append_value(std::string& out, const json& value, JsonSeparators seps,
                  const Flush* flush = nullptr) {
  const bool spaced = seps == JsonSeparators::Spaced;
  switch (value.type()) {
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += spaced ? ", " : ",";
        first = false;
        append_string(out, it.key());
        out += spaced ? ": " : ":";
        append_value(out, it.value(), seps, flush);
        if (flush) flush->maybe(out);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const json& item : value) {
        if (!first) out += spaced ? ", " : ",";
        first = false;
        append_value(out, item, seps, flush);
        if (flush) flush->maybe(out);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>(), flush);
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::number_integer:
      return append_number(out, value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return append_number(out, value.get<std::uint64_t>());
    default:
      return append_nlohmann(out, value);
  }
}

// The text's length before escaping: what a value's text needs at least. A
// record holding megabytes of page text is written into one buffer of about
// its size instead of one grown by doubling (which holds up to three times
// the text while it moves).
std::size_t unescaped_size(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it)
        n += it.key().size() + 4 + unescaped_size(it.value());
      return n;
    }
    case json::value_t::array: {
      std::size_t n = 2;
      for (const json& item : value) n += 1 + unescaped_size(item);
      return n;
    }
    case json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    default:
      return 8;
  }
}

}  // namespace

json object_with_capacity(std::size_t members) {
  json object = json::object();
  object.get_ref<json::object_t&>().reserve(members);
  return object;
}

// Gives exactly nlohmann's dump(-1, ' ', false, replace), several times faster on
// the text-heavy page records (one scan per string, runs copied whole).
std::string dump_json(const json& value) {
  return dump_json(value, JsonSeparators::Compact);
}

std::string dump_json(const json& value, JsonSeparators seps) {
  std::string out;
  const std::size_t least = unescaped_size(value);
  out.reserve(least + least / 64 + 64);  // room for the usual escapes
  append_value(out, value, seps);
  return out;
}

void append_json(std::string& out, const json& value, JsonSeparators seps) {
  append_value(out, value, seps);
}

void append_json_string(std::string& out, std::string_view text) {
  append_string(out, text);
}

std::size_t json_size_at_least(const json& value) {
  return unescaped_size(value);
}

void write_json_chunked(const json& value, std::size_t chunk,
                        const std::function<void(std::string_view)>& sink) {
  const Flush flush{std::max<std::size_t>(chunk, 1), sink};
  std::string out;
  out.reserve(flush.chunk + flush.chunk / 4 + 64);
  append_value(out, value, JsonSeparators::Compact, &flush);
  if (!out.empty()) sink(out);
}

int json_nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::string dump_json_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace vellumkit::support
