// URL splitting, resolution and form-encoded queries.
//
// split_url follows the generic syntax of RFC 3986 (appendix B) and keeps every
// component as written, so that callers can rebuild a URL without altering it.
// resolve_url resolves a reference against a base with libcurl's URL parser and gives
// the URL in the form it is sent: characters that may not appear in a URL are
// percent-encoded as UTF-8 and an internationalised host is in its ASCII form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumkit::support {

namespace detail {
struct PlainBase;
}

struct UrlParts {
  std::string scheme;    // lower-cased; empty when the URL has none
  std::string netloc;    // authority (user info, host, port) as written
  std::string path;      // as written, path parameters included
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
  bool has_netloc = false;
  bool has_query = false;
  bool has_fragment = false;

  // The path without the parameters of its last segment (the text after a ";").
  std::string_view path_without_params() const;
};

// Splits a URL into its components; nullopt when the authority holds an unbalanced or
// misplaced IPv6 bracket (the only split failure).
std::optional<UrlParts> split_url(std::string_view url);

// Rebuilds a URL from its components.
std::string join_url(const UrlParts& parts);

// The URL without its fragment.
std::string_view without_fragment(std::string_view url);

// Resolves a reference against an absolute base URL; nullopt when either cannot be
// parsed. Tabs and line breaks inside the reference are ignored, as browsers do. A
// reference with a scheme other than http and https that libcurl cannot parse
// (mailto:, data:, javascript:) is returned as written.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Resolves many references against one base, parsing the base once. Plain references
// (most links of real pages) are joined as text, giving what libcurl gives; the others
// go through libcurl.
class UrlResolver {
 public:
  explicit UrlResolver(std::string_view base);
  ~UrlResolver();
  UrlResolver(const UrlResolver&) = delete;
  UrlResolver& operator=(const UrlResolver&) = delete;

  std::optional<std::string> resolve(std::string_view reference) const;

  // The same through libcurl alone (what plain references must agree with).
  std::optional<std::string> resolve_with_curl(std::string_view reference) const;

 private:
  void* base_ = nullptr;                      // CURLU*, null when the base does not parse
  std::unique_ptr<detail::PlainBase> plain_;  // null when the base is not plain
};

// The host of an internationalised name in ASCII (punycode) form; ASCII names are
// returned unchanged, names that cannot be converted give nullopt.
std::optional<std::string> ascii_host(std::string_view host);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

enum class BlankValues { drop, keep };

// Splits a query on "&" into name and value pairs, percent-decoding both and reading
// "+" as a space. A name without "=" has an empty value. Decoded bytes are kept as
// they are (no re-interpretation of invalid UTF-8).
FormPairs parse_form_query(std::string_view query, BlankValues blanks);

// Encodes pairs as form data: name=value joined by "&", spaces as "+", everything but
// letters, digits and "_.-~" percent-encoded.
std::string encode_form_query(const FormPairs& pairs);

// Percent-decoding of one component ("+" left alone unless plus_as_space).
enum class PlusAs { plus, space };
std::string percent_decode(std::string_view text, PlusAs plus = PlusAs::plus);

}  // namespace vellumkit::support
