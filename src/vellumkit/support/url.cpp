/*
 * Takes URLs apart as plain text, resolves references and reads or writes form queries. Splitting
 * and joining only cut and paste strings, with flags that tell an empty component from an absent
 * one. Resolution belongs to UrlResolver, which parses its base once, tries the textual join when
 * the base allows it, and otherwise hands a copy of the libcurl handle to resolve_with. Results
 * from that second path go through url_of, which converts a non-ASCII host with ascii_host. The
 * form functions share the percent-coding helpers and do not touch libcurl.
 */
#include "vellumkit/support/url.h"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "vellumkit/support/url_plain.h"

namespace vellumkit::support {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the scheme at the start of the text (0 when there is none): a letter,
// then letters, digits, "+", "-" or ".", then ":".
std::size_t scheme_length(std::string_view url) {
  // Only the syntax is tested, not whether the scheme is known: "mailto:x" gives 6. In "a/b:c" the
  // slash comes before the colon and ends the search with 0.
  if (url.empty() || !is_alpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts no brackets or exactly one pair in order: "[::1]:80" passes, while "[::1", "]a[" and
// "[[::1]" fail. What stands between or around the brackets is not examined.
bool brackets_balanced(std::string_view netloc) {
  auto open = netloc.find('[');
  auto close = netloc.find(']');
  if (open == std::string_view::npos && close == std::string_view::npos) return true;
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  return open < close && netloc.find('[', open + 1) == std::string_view::npos &&
         netloc.find(']', close + 1) == std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lets unique_ptr release the handle on every return path, since libcurl handles must go back
// through curl_url_cleanup.
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

// Accept schemes that libcurl has no protocol for, percent-encode what needs it, and allow spaces,
// which would otherwise make the parse fail.
constexpr unsigned kSetFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  // libcurl reports an absent component as an error, so nullopt covers both absence and failure.
  // On success it allocates the string, which must be released with curl_free; owned does that
  // after the copy is made.
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  CurlString owned(raw);
  return std::string(raw);
}

bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

// The full URL of a parsed handle, with an internationalised host in ASCII form.
std::optional<std::string> url_of(CURLU* url) {
  // Only a URL holding non-ASCII bytes can have a host to convert.
  auto whole = get_part(url, CURLUPART_URL);
  // A failed read of the whole URL also falls through, so the host still gets its conversion
  // before the last attempt.
  if (whole && !has_non_ascii(*whole)) return whole;
  auto host = get_part(url, CURLUPART_HOST);
  if (host && has_non_ascii(*host)) {
    auto ascii = ascii_host(*host);
    // This changes the handle itself, so callers pass one they own and not the shared base.
    if (!ascii || curl_url_set(url, CURLUPART_HOST, ascii->c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  return get_part(url, CURLUPART_URL);
}

std::string without_tabs_and_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

CurlUrl parse_absolute(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), kSetFlags) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

// Works with a null base too: the reference then has to parse on its own or be an opaque one.
std::optional<std::string> resolve_with(CURLU* base, std::string_view reference) {
  std::string ref = without_tabs_and_breaks(reference);
  std::size_t scheme = scheme_length(ref);
  // The duplicate takes the changes, so the base stays as parsed and can serve further references.
  CurlUrl handle(base ? curl_url_dup(base) : curl_url());
  if (!handle) return std::nullopt;
  CURLUcode rc;
  if (base && ref.empty()) {
    // An empty reference means the base document itself, so only the fragment is removed.
    rc = curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  } else if (base && ref[0] == '#') {
    // Set the fragment on its own: libcurl drops the last path segment and the query
    // when it resolves a reference made of a fragment only.
    rc = curl_url_set(handle.get(), CURLUPART_FRAGMENT, ref.size() > 1 ? ref.c_str() + 1 : nullptr,
                      CURLU_URLENCODE);
  } else {
    // On a handle that already holds a URL, libcurl resolves a relative reference against it; an
    // absolute one replaces it.
    rc = curl_url_set(handle.get(), CURLUPART_URL, ref.c_str(), kSetFlags);
  }
  if (rc != CURLUE_OK) {
    // An opaque reference (mailto:, data:, javascript:, urn:) is its own target.
    if (scheme > 0) {
      // Lower-casing makes "HTTP:" count as http, so a broken web address gives nullopt instead of
      // being returned as if it were opaque. The text returned for other schemes has already lost
      // its tabs and line breaks.
      std::string name = lower_ascii(std::string_view(ref).substr(0, scheme));
      if (name != "http" && name != "https") return ref;
    }
    return std::nullopt;
  }
  return url_of(handle.get());
}

}  // namespace

std::string_view UrlParts::path_without_params() const {
  std::string_view p(path);
  auto slash = p.rfind('/');
  // The search starts at the last slash, so earlier segments keep their parameters: "/a;x/b;y"
  // gives "/a;x/b". The view points into path and must not outlive these parts.
  auto semi = p.find(';', slash == std::string_view::npos ? 0 : slash);
  return semi == std::string_view::npos ? p : p.substr(0, semi);
}

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  std::size_t scheme = scheme_length(url);
  if (scheme > 0) {
    parts.scheme = lower_ascii(url.substr(0, scheme));
    url.remove_prefix(scheme + 1);
  }
  if (url.size() >= 2 && url[0] == '/' && url[1] == '/') {
    url.remove_prefix(2);
    // The authority ends at the first of these three, so "//h?q" has netloc "h" and an empty path.
    std::size_t end = url.find_first_of("/?#");
    if (end == std::string_view::npos) end = url.size();
    parts.netloc = std::string(url.substr(0, end));
    parts.has_netloc = true;
    url.remove_prefix(end);
    if (!brackets_balanced(parts.netloc)) return std::nullopt;
  }
  // The fragment is cut before the query because it may hold a "?": in "p#a?b" the fragment is
  // "a?b" and there is no query.
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    parts.has_fragment = true;
    url = url.substr(0, hash);
  }
  if (auto q = url.find('?'); q != std::string_view::npos) {
    parts.query = std::string(url.substr(q + 1));
    parts.has_query = true;
    url = url.substr(0, q);
  }
  parts.path = std::string(url);
  return parts;
}

std::string join_url(const UrlParts& parts) {
  std::string out;
  out.reserve(parts.scheme.size() + parts.netloc.size() + parts.path.size() + parts.query.size() +
              parts.fragment.size() + 6);
  if (!parts.scheme.empty()) out.append(parts.scheme).push_back(':');
  if (parts.has_netloc || !parts.netloc.empty()) out.append("//").append(parts.netloc);
  out.append(parts.path);
  if (parts.has_query) out.append("?").append(parts.query);
  if (parts.has_fragment) out.append("#").append(parts.fragment);
  return out;
}

std::string_view without_fragment(std::string_view url) {
  auto hash = url.find('#');
  return hash == std::string_view::npos ? url : url.substr(0, hash);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlResolver resolver(base);
  return resolver.resolve(reference);
}

UrlResolver::UrlResolver(std::string_view base) {
  // Ownership passes to the raw pointer, which the destructor releases. When the base does not
  // parse it stays null and plain_ is left unset, so resolve goes straight to libcurl.
  base_ = parse_absolute(without_tabs_and_breaks(base)).release();
  if (!base_) return;
  // The base as libcurl writes it, without its fragment (a "#" in libcurl's output can
  // only start the fragment). A base holding non-ASCII bytes is never plain.
  auto self = get_part(static_cast<CURLU*>(base_), CURLUPART_URL);
  if (!self || has_non_ascii(*self)) return;
  // Without a "#", find gives npos and the minimum is the full size, so nothing is cut.
  self->resize(std::min(self->size(), self->find('#')));
  if (auto plain = detail::plain_base(*self)) {
    plain_ = std::make_unique<detail::PlainBase>(std::move(*plain));
  }
}

UrlResolver::~UrlResolver() {
  curl_url_cleanup(static_cast<CURLU*>(base_));
}

std::optional<std::string> UrlResolver::resolve(std::string_view reference) const {
  if (plain_) {
    // An empty result is not a failure: it means that the textual join does not cover this
    // reference, and libcurl decides.
    if (auto joined = detail::resolve_plain(*plain_, reference)) return joined;
  }
  return resolve_with(static_cast<CURLU*>(base_), reference);
}

std::optional<std::string> UrlResolver::resolve_with_curl(std::string_view reference) const {
  return resolve_with(static_cast<CURLU*>(base_), reference);
}

std::optional<std::string> ascii_host(std::string_view host) {
  if (!has_non_ascii(host)) return std::string(host);
  // Opened once, on the first non-ASCII host, and kept for the life of the process. If opening
  // fails, the null is kept as well and later non-ASCII hosts give nullopt.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (!idna) return std::nullopt;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports bad names in info.errors while status still shows success, so both are tested. A
  // result too long for the buffer sets a failing status and is refused, not cut.
  if (U_FAILURE(status) || info.errors != 0 || n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string percent_decode(std::string_view text, PlusAs plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow the "%". A short or non-hex escape such as "%4" or "%zz" is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Decoded bytes are not looked at again: "%2541" gives "%41", and "%2B" stays a plus even
        // when a bare "+" becomes a space.
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' && plus == PlusAs::space ? ' ' : c);
  }
  return out;
}

FormPairs parse_form_query(std::string_view query, BlankValues blanks) {
  FormPairs pairs;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    // Empty fields are skipped, so "a=1&&b" gives a=1 and, when blanks are kept, b with an empty
    // value.
    if (!field.empty()) {
      // Only the first "=" separates, so "a=b=c" has the value "b=c". The cutting is done before
      // decoding, so an encoded "&" or "=" stays inside its name or value.
      std::size_t eq = field.find('=');
      std::string_view name = field.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
      if (!value.empty() || blanks == BlankValues::keep) {
        pairs.emplace_back(percent_decode(name, PlusAs::space),
                           percent_decode(value, PlusAs::space));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  // The bytes must be unsigned, or those from 0x80 up could give a negative index into hex. U+00E9
  // comes out as "%C3%A9".
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

}  // namespace

std::string encode_form_query(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so out is empty only before the first one, even when names
    // and values are empty.
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace vellumkit::support
