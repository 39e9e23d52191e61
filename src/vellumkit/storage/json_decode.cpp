#include "vellumkit/storage/json_decode.h"

#include "vellumkit/support/json.h"
#include "vellumkit/support/json_write.h"
#include "vellumkit/support/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellumkit::storage {

namespace {

// Deeper documents go to nlohmann, whose parser does not recurse.
constexpr int kMaxDepth = 256;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lists reused from one document to the next, one per nesting depth.
struct Scratch {
  std::vector<std::vector<json>> arrays;
  std::vector<std::vector<std::pair<std::string, json>>> objects;
  Scratch() : arrays(kMaxDepth + 2), objects(kMaxDepth + 2) {}
  // Empties every list and gives back the room of unusually long ones, so a
  // thread keeps no more than a few pages' worth between documents.
  void reset() {
    constexpr std::size_t kKeep = 1 << 14;
    for (auto& a : arrays) {
      a.clear();
      if (a.capacity() > kKeep) a.shrink_to_fit();
    }
    for (auto& o : objects) {
      o.clear();
      if (o.capacity() > kKeep) o.shrink_to_fit();
    }
  }
};

bool listed(SkipFields names, std::string_view key) {
  for (std::string_view s : names) {
    if (s == key) return true;
  }
  return false;
}

// How a member of the top-level object is read.
enum class Take { whole, skip, stub };

Take take_of(const FieldFilter& filter, std::string_view key) {
  if (listed(filter.stubs, key)) return Take::stub;
  if (listed(filter.skip, key)) return Take::skip;
  if (!filter.only.empty() && !listed(filter.only, key)) return Take::skip;
  return Take::whole;
}

// Sets `stub` to the first code point of `piece` that is not white space;
// true once found. `piece` is valid UTF-8.
bool find_stub(std::string& stub, std::string_view piece) {
  for (std::size_t pos = 0; pos < piece.size();) {
    const std::size_t start = pos;
    if (!support::is_unicode_space(support::next_code_point(piece, pos))) {
      stub.assign(piece.substr(start, pos - start));
      return true;
    }
  }
  return false;
}

class Reader {
 public:
  Reader(std::string_view text, Scratch& scratch, const FieldFilter& filter)
      : p_(text.data()), end_(text.data() + text.size()), scratch_(scratch), filter_(filter) {}

  bool document(json& out) {
    skip_ws();
    if (!value(out, 0)) return false;
    skip_ws();
    return p_ == end_;
  }

 private:
  const char* p_;
  const char* end_;
  Scratch& scratch_;
  const FieldFilter& filter_;  // how the members of the top-level object are read

  Take take(int depth, std::string_view key) const {
    return depth == 1 ? take_of(filter_, key) : Take::whole;
  }

  // The stand-in of a stub member: see FieldFilter::stubs.
  bool stub_value(json& out, int depth) {
    if (p_ < end_ && *p_ == '"') {
      std::string stub;
      if (!string(nullptr, &stub)) return false;
      out = std::move(stub);
      return true;
    }
    if (!skip_value(depth)) return false;
    out = nullptr;
    return true;
  }

  // Checks the value at p_ without keeping it: a string is scanned, never copied.
  bool skip_value(int depth) {
    if (p_ < end_ && *p_ == '"') return string(nullptr);
    json unused;
    return value(unused, depth);
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool consume(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(json& out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(&s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return literal("true") && (out = true, true);
      case 'f':
        return literal("false") && (out = false, true);
      case 'n':
        return literal("null") && (out = nullptr, true);
      default:
        return number(out);
    }
  }

  // Members and items are gathered in per-depth scratch lists, then moved
  // into a container of the exact size: one allocation per container.
  bool object(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    auto& members = scratch_.objects[depth];
    const std::size_t first = members.size();
    skip_ws();
    if (!consume('}')) {
      for (;;) {
        skip_ws();
        std::string key;
        if (p_ >= end_ || *p_ != '"' || !string(&key)) return false;
        skip_ws();
        if (!consume(':')) return false;
        skip_ws();
        const Take how = take(depth, key);
        if (how == Take::skip) {
          if (!skip_value(depth)) return false;
          skip_ws();
          if (consume(',')) continue;
          if (!consume('}')) return false;
          break;
        }
        // A repeated key keeps its first place and takes the last value.
        json* slot = nullptr;
        for (std::size_t i = first; i < members.size(); ++i) {
          if (members[i].first == key) slot = &members[i].second;
        }
        if (!slot) slot = &members.emplace_back(std::move(key), nullptr).second;
        if (!(how == Take::stub ? stub_value(*slot, depth) : value(*slot, depth))) return false;
        skip_ws();
        if (consume(',')) continue;
        if (!consume('}')) return false;
        break;
      }
    }
    out = json::object();
    auto& target = out.get_ref<json::object_t&>();
    target.reserve(members.size() - first);
    for (std::size_t i = first; i < members.size(); ++i) {
      target.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    members.resize(first);
    return true;
  }

  bool array(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    auto& items = scratch_.arrays[depth];
    const std::size_t first = items.size();
    skip_ws();
    if (!consume(']')) {
      for (;;) {
        skip_ws();
        items.emplace_back();
        if (!value(items.back(), depth)) return false;
        skip_ws();
        if (consume(',')) continue;
        if (!consume(']')) return false;
        break;
      }
    }
    out = json::array();
    auto& target = out.get_ref<json::array_t&>();
    target.reserve(items.size() - first);
    std::move(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
              std::back_inserter(target));
    items.resize(first);
    return true;
  }

  // Reads a string into `out`, or only checks it when `out` is null; `stub`,
  // when given, receives its first character that is not white space.
  bool string(std::string* out, std::string* stub = nullptr) {
    ++p_;                // opening quote
    std::string unused;  // the escapes of a string only checked
    bool stub_found = stub == nullptr;
    for (;;) {
      // A run up to the next quote, backslash or control character is checked
      // as UTF-8 in one go (a character cut by the stop is invalid, as it is
      // in the text).
      const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
      const std::string_view piece = rest.substr(0, support::json_string_stop(rest, 0));
      if (!support::is_valid_utf8(piece)) return false;
      p_ += piece.size();
      if (out) out->append(piece);
      if (!stub_found) stub_found = find_stub(*stub, piece);
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      // a backslash
      unused.clear();
      if (!escape(out ? *out : unused)) return false;
      if (!stub_found && !out) stub_found = find_stub(*stub, unused);
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return false;
      cp = cp << 4 | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    ++p_;  // backslash
    if (p_ >= end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low;
      if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    support::append_utf8(out, cp);
    return true;
  }

  void skip_digits() {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }

  bool number(json& out) {
    const char* start = p_;
    const bool negative = consume('-');
    if (p_ >= end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      skip_digits();
    }
    bool is_float = false;
    if (consume('.')) {
      if (p_ >= end_ || !is_digit(*p_)) return false;
      skip_digits();
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      skip_digits();
      is_float = true;
    }
    if (!is_float) {
      // Like nlohmann: unsigned when not negative, signed when negative,
      // and a float when the integer does not fit.
      if (negative) {
        std::int64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) return out = v, true;
      } else {
        std::uint64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) return out = v, true;
      }
    }
    double d;
    auto r = std::from_chars(start, p_, d);
    if (r.ec != std::errc() || r.ptr != p_) return false;  // out of range: nlohmann decides
    out = d;
    return true;
  }
};

}  // namespace

std::optional<json> decode_json_fast(std::string_view text, const FieldFilter& filter) {
  thread_local Scratch scratch;
  json out;
  const bool ok = Reader(text, scratch, filter).document(out);
  scratch.reset();  // a refused document leaves items behind
  if (!ok) return std::nullopt;
  return out;
}

json decode_json(std::string_view text, const FieldFilter& filter) {
  if (auto fast = decode_json_fast(text, filter)) return std::move(*fast);
  // A record deeper than this was not written by a crawl; decoding it would
  // leave a value that every later copy walks recursively.
  if (support::json_nesting_depth(text) > support::MAX_JSON_DEPTH) {
    throw std::runtime_error("record nested too deeply");
  }
  json value = json::parse(text);
  if (value.is_object()) {
    json reduced = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      json& member = it.value();
      switch (take_of(filter, key)) {
        case Take::whole:
          reduced[key] = std::move(member);
          break;
        case Take::stub: {
          std::string stub;
          if (member.is_string()) find_stub(stub, member.get_ref<const std::string&>());
          reduced[key] = member.is_string() ? json(std::move(stub)) : json(nullptr);
          break;
        }
        case Take::skip:
          break;
      }
    }
    return reduced;
  }
  return value;
}

bool skips_member(const FieldFilter& filter, std::string_view key) {
  return take_of(filter, key) == Take::skip;
}

}  // namespace vellumkit::storage
