#include "vellumkit/support/url_plain.h"

#include <array>

namespace vellumkit::support::detail {

namespace {

constexpr bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that libcurl keeps as they are in a path: unreserved, sub-delimiters,
// ":", "@", "/" and "%" (a percent sign is copied as written, valid escape or not).
constexpr std::array<bool, 256> kPathChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_alnum(static_cast<unsigned char>(c));
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/%")) table[c] = true;
  return table;
}();

bool all_path_chars(std::string_view text) {
  for (unsigned char c : text) {
    if (!kPathChars[c]) return false;
  }
  return true;
}

// Query and fragment also hold "?" (and "/", already a path character).
bool all_query_chars(std::string_view text) {
  for (unsigned char c : text) {
    if (!kPathChars[c] && c != '?') return false;
  }
  return true;
}

// A path libcurl leaves as it is: plain characters, no "." or ".." segment.
bool is_plain_path(std::string_view path) {
  if (!all_path_chars(path)) return false;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// The text after the path: "?query" and/or "#fragment", each non-empty (libcurl
// drops an empty one), with no second "#".
bool is_plain_tail(std::string_view tail) {
  std::size_t hash = tail.find('#');
  std::string_view query = tail.substr(0, hash);
  if (!query.empty() && (query.size() == 1 || !all_query_chars(query.substr(1)))) return false;
  if (hash == std::string_view::npos) return true;
  std::string_view fragment = tail.substr(hash + 1);
  return !fragment.empty() && fragment.find('#') == std::string_view::npos &&
         all_query_chars(fragment);
}

bool is_decimal_octet(std::string_view part) {
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

// A dotted IPv4 address as libcurl writes it: four decimal octets, no leading zero.
bool is_plain_ipv4(std::string_view host) {
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = host.find('.');
    if (dot == std::string_view::npos || !is_decimal_octet(host.substr(0, dot))) return false;
    host.remove_prefix(dot + 1);
  }
  return is_decimal_octet(host);
}

// A host name libcurl keeps as it is: ASCII letters, digits, "-" and ".", whose last
// label begins with a letter (so that it never reads as a number to normalise).
bool is_plain_name(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  }
  std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return !last.empty() &&
         ((last[0] >= 'a' && last[0] <= 'z') || (last[0] >= 'A' && last[0] <= 'Z'));
}

bool is_plain_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

// host or host:port, no user information, no IPv6 brackets.
bool is_plain_authority(std::string_view authority) {
  std::size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos && !is_plain_port(authority.substr(colon + 1))) return false;
  return is_plain_name(host) || is_plain_ipv4(host);
}

// Length of "http://" or "https://" at the start, 0 otherwise (upper-case schemes
// are lower-cased by libcurl: left to it).
std::size_t web_scheme_prefix(std::string_view url) {
  if (url.starts_with("http://")) return 7;
  if (url.starts_with("https://")) return 8;
  return 0;
}

// "//authority/path?query#fragment" (the scheme already taken off) resolved on its
// own; the path becomes "/" when empty.
std::optional<std::string> absolute_plain(std::string_view scheme, std::string_view rest) {
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::size_t tail_at = after.find_first_of("?#");
  std::string_view path = after.substr(0, tail_at);
  std::string_view tail =
      tail_at == std::string_view::npos ? std::string_view() : after.substr(tail_at);
  if (!is_plain_authority(authority) || !is_plain_path(path) || !is_plain_tail(tail)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(scheme.size() + 3 + authority.size() + path.size() + tail.size() + 1);
  out.append(scheme).append("//").append(authority);
  if (path.empty()) out.push_back('/');
  out.append(path).append(tail);
  return out;
}

}  // namespace

std::optional<PlainBase> plain_base(std::string_view url) {
  std::size_t scheme = web_scheme_prefix(url);
  if (scheme == 0) return std::nullopt;
  std::size_t path_at = url.find('/', scheme);
  if (path_at == std::string_view::npos) return std::nullopt;
  if (!is_plain_authority(url.substr(scheme, path_at - scheme))) return std::nullopt;
  if (url.find('#') != std::string_view::npos) return std::nullopt;
  std::size_t query_at = url.find('?', path_at);
  PlainBase base;
  base.text = std::string(url);
  base.origin_end = path_at;
  base.path_end = query_at == std::string_view::npos ? url.size() : query_at;
  return base;
}

std::optional<std::string> resolve_plain(const PlainBase& base, std::string_view ref) {
  const std::string_view text(base.text);
  if (ref.empty()) return base.text;
  if (std::size_t scheme = web_scheme_prefix(ref)) {
    return absolute_plain(ref.substr(0, scheme - 2), ref.substr(scheme - 2));
  }
  if (ref.starts_with("//")) {
    return absolute_plain(text.substr(0, text.find(':') + 1), ref);
  }
  std::size_t tail_at = ref.find_first_of("?#");
  std::string_view path = ref.substr(0, tail_at);
  std::string_view tail =
      tail_at == std::string_view::npos ? std::string_view() : ref.substr(tail_at);
  if (!is_plain_path(path) || !is_plain_tail(tail)) return std::nullopt;
  std::string_view prefix;
  if (ref[0] == '#') {
    // libcurl percent-encodes a fragment set on its own beyond the unreserved set.
    for (unsigned char c : ref.substr(1)) {
      if (!is_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
    }
    prefix = text;  // the base with its query
  } else if (ref[0] == '?') {
    prefix = text.substr(0, base.path_end);
  } else if (ref[0] == '/') {
    prefix = text.substr(0, base.origin_end);
  } else {
    // A relative path: its first segment must not read as a scheme.
    if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) return std::nullopt;
    std::string_view base_path = text.substr(0, base.path_end);
    prefix = base_path.substr(0, base_path.rfind('/') + 1);
  }
  std::string out;
  out.reserve(prefix.size() + ref.size());
  out.append(prefix).append(ref);
  return out;
}

}  // namespace vellumkit::support::detail
