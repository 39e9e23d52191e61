/*
 * Reduces URLs to comparable forms and sorts out those not worth requesting. _normalise() and
 * strip_url() both pass the query through clean_query(), which relies on is_tracking_param(), so
 * the two forms agree on which parameters count. The filters and _signature() split the URL
 * themselves and do not require a normalised one. The patterns and name tables come from the
 * header; each regular expression is compiled on first use and then shared, the language making
 * that initialisation thread-safe.
 */
#include "vellumkit/crawler/url_rules.h"

#include <algorithm>
#include <set>
#include <vector>

#include "vellumkit/support/regex.h"
#include "vellumkit/support/url.h"

namespace vellumkit::crawler {

namespace {

using support::Regex;
using support::RegexOptions;

const Regex& track_param_rx() {
  static const Regex rx(TRACK_PARAM, RegexOptions::caseless);
  return rx;
}
const Regex& junk_url_rx() {
  static const Regex rx(JUNK_URL, RegexOptions::caseless);
  return rx;
}
const Regex& action_path_rx() {
  static const Regex rx(ACTION_PATH, RegexOptions::caseless);
  return rx;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Handles A to Z by hand, independent of the locale, and leaves the bytes of UTF-8 characters
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

std::string_view strip_www(std::string_view host) {
  return host.starts_with("www.") ? host.substr(4) : host;
}

// The network location with an internationalised host in ASCII form, lower-cased.
std::optional<std::string> ascii_netloc(std::string_view netloc) {
  if (!has_non_ascii(netloc)) return lower_ascii(netloc);
  auto at = netloc.rfind('@');
  std::string_view userinfo = at == std::string_view::npos ? "" : netloc.substr(0, at + 1);
  std::string_view hostport = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  auto colon = hostport.rfind(':');
  std::string_view host = colon == std::string_view::npos ? hostport : hostport.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? "" : hostport.substr(colon);
  auto ascii = support::ascii_host(host);
  if (!ascii) return std::nullopt;
  return lower_ascii(std::string(userinfo) + *ascii + std::string(port));
}

// Percent-encodes the bytes that may not appear in a URL path (controls, space,
// non-ASCII); existing escapes are left as written.
std::string encode_path(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The bytes must be unsigned: as a signed char, 0xC3 would be negative and index outside `hex`.
  // "é" in UTF-8 becomes "%C3%A9", while the "%" of an existing "%20" passes through and is not
  // encoded twice.
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The query with its tracking parameters dropped, re-encoded as form data.
std::string clean_query(std::string_view query) {
  // Blank values are kept because a parameter without a value can still select a different page.
  auto pairs = support::parse_form_query(query, support::BlankValues::keep);
  std::erase_if(pairs, [](const auto& pair) { return is_tracking_param(pair.first); });
  return support::encode_form_query(pairs);
}

bool is_functional_name(const std::string& name) {
  // Expects a lower-cased name, since both comparisons are exact; _is_functional_url() lowers it
  // first.
  return name.starts_with(FUNC_PARAM_PREFIX) ||
         std::find(FUNC_PARAM_EXACT.begin(), FUNC_PARAM_EXACT.end(), name) !=
             FUNC_PARAM_EXACT.end();
}

}  // namespace

std::string normaliser_url_depart(std::string_view url) {
  std::string_view text = trim(url);
  if (text.empty()) return {};
  if (text.starts_with("//")) return "https:" + std::string(text);
  std::string_view before_query = text.substr(0, text.find('?'));
  if (before_query.find("://") == std::string_view::npos) return "https://" + std::string(text);
  return std::string(text);
}

bool _same_domain(std::string_view netloc, std::string_view domain) {
  std::string a = lower_ascii(netloc);
  std::string b = lower_ascii(domain);
  return a == b || strip_www(a) == strip_www(b);
}

std::optional<std::string> _normalise(std::string_view url, std::string_view domain,
                                      std::string_view scheme) {
  auto parts = support::split_url(support::without_fragment(url));
  if (!parts) return std::nullopt;
  auto netloc = ascii_netloc(parts->netloc);
  // The domain gets the same conversion as the URL's host, so an internationalised domain matches
  // whether it is written in Unicode or in ASCII.
  auto crawl_domain = ascii_netloc(domain);
  if (!netloc || !crawl_domain) return std::nullopt;
  if (*netloc != *crawl_domain) {
    if (!_same_domain(*netloc, *crawl_domain)) return std::nullopt;
    netloc = crawl_domain;
  }
  if (parts->scheme != "http" && parts->scheme != "https") return std::nullopt;
  std::string result = scheme.empty() ? parts->scheme : std::string(scheme);
  result.append("://").append(*netloc);
  std::string_view path = parts->path_without_params();
  result.append(path.empty() ? "/" : encode_path(path));
  if (!parts->query.empty()) {
    std::string query = clean_query(parts->query);
    // A query made only of tracking parameters leaves no "?" behind.
    if (!query.empty()) result.append("?").append(query);
  }
  return result;
}

std::string strip_url(std::string_view u) {
  std::string url(support::without_fragment(u));
  auto parts = support::split_url(url);
  // A URL that cannot be split, or has no query, skips the re-encoding and only loses its fragment
  // and trailing slashes.
  if (parts && !parts->query.empty()) {
    parts->query = clean_query(parts->query);
    parts->has_query = !parts->query.empty();
    parts->has_fragment = false;
    parts->fragment.clear();
    url = support::join_url(*parts);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool is_tracking_param(std::string_view name) {
  // search() can match anywhere; the "^" in TRACK_PARAM ties it to the start, and "$" closes the
  // exact names, so "ref" matches but "reference" does not.
  return track_param_rx().search(name);
}

bool _is_junk_url(std::string_view url) {
  return !url.empty() && junk_url_rx().search(url);
}

bool _is_functional_url(std::string_view url) {
  auto parts = support::split_url(url);
  // Without a query the answer is no, even for an action path: "/panier" passes, "/panier?x=1" is
  // functional.
  if (!parts || parts->query.empty()) return false;
  std::set<std::string> names;
  for (auto& [name, value] : support::parse_form_query(parts->query, support::BlankValues::keep)) {
    names.insert(lower_ascii(name));
  }
  if (std::any_of(names.begin(), names.end(), is_functional_name)) return true;
  if (action_path_rx().search(parts->path_without_params())) return true;
  // Both names of a pair must be present: "checkin" alone does not count as a booking period.
  return std::any_of(DATE_PAIRS.begin(), DATE_PAIRS.end(), [&](const auto& pair) {
    return names.contains(std::string(pair.first)) && names.contains(std::string(pair.second));
  });
}

bool _is_resource(std::string_view url) {
  auto parts = support::split_url(url);
  if (!parts) return false;
  std::string_view path = parts->path_without_params();
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // The dot must belong to the last segment: in "/v1.2/page" it comes before the last slash, so
  // there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  std::string ext = lower_ascii(path.substr(dot));
  return std::find(RESOURCE_EXT.begin(), RESOURCE_EXT.end(), ext) != RESOURCE_EXT.end();
}

std::string _signature(std::string_view url) {
  auto parts = support::split_url(url);
  if (!parts) return std::string(url);
  std::string signature = parts->netloc + parts->path;
  std::vector<std::string> names;
  for (auto& [name, value] : support::parse_form_query(parts->query, support::BlankValues::drop)) {
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // unique() removes adjacent repeats only, so it depends on the sort above.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return signature;
  signature.append("?{");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) signature.push_back(',');
    signature.append(names[i]);
  }
  signature.push_back('}');
  return signature;
}

const support::Regex* cms_duplicate_pattern(std::string_view cms) {
  // Built in the order of CMS_DUP, so index i means the same system in both. Being static, the
  // vector keeps the returned pointers valid for callers.
  static const std::vector<Regex> compiled = [] {
    std::vector<Regex> out;
    for (const auto& entry : CMS_DUP) out.emplace_back(entry.pattern, RegexOptions::caseless);
    return out;
  }();
  for (std::size_t i = 0; i < CMS_DUP.size(); ++i) {
    // The system name must match exactly, case included.
    if (CMS_DUP[i].cms == cms) return &compiled[i];
  }
  return nullptr;
}

bool is_cms_duplicate(std::string_view url, std::string_view cms) {
  const Regex* rx = cms_duplicate_pattern(cms);
  // An unknown system has no pattern, so none of its URLs count as duplicates. For "Drupal",
  // "/node/12" and "/node/12/edit" match but "/node/12a" does not.
  return rx && rx->search(url);
}

}  // namespace vellumkit::crawler
