// URL rules of the crawl: what counts as one page and what is worth requesting.
//
// One form for one page: two URLs that a visitor would see as the same page (fragment,
// tracking parameters, http and https, the "www." and the bare host) share one normal
// form and one comparison form. Every function here is pure and thread-safe.
//
//   normaliser_url_depart  start URL as typed -> URL with a scheme
//   _same_domain           does a network location belong to the crawled site
//   _normalise             crawl normal form (null when off-site or not HTTP)
//   strip_url              comparison form, for comparing URLs rather than requesting them
//   _is_junk_url, _is_functional_url, _is_resource   admission filters
//   _signature             host + path + sorted parameter names, for trap detection
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellumkit::support {
class Regex;
}

namespace vellumkit::crawler {

// Query parameter names that only track visits (matched from the first character,
// without regard to case).
inline constexpr std::string_view TRACK_PARAM =
    "^(utm_|_gl$|_ga$|_gac|gclid$|gbraid$|wbraid$|dclid$|gclsrc$|gad_source$|fbclid$|msclkid$|"
    "yclid$|twclid$|igshid$|mc_eid$|mc_cid$|_hsenc$|_hsmi$|hsa_|vero_|ref$|ref_src$|ref_url$|"
    "source$|cmpid$|campaignid$)";

// Technical endpoints of CDNs and content-management systems (searched anywhere in a
// URL, without regard to case).
inline constexpr std::string_view JUNK_URL =
    "(/cdn-cgi/|/wp-json/|/xmlrpc\\.php|/wp-login\\.php|/wp-admin/|/feed/?(?:$|\\?)|"
    "/comments/feed/|/trackback/?(?:$|\\?)|[?&]rest_route=|[?&]oembed=|[?&]attachment_id=|"
    "/\\.well-known/)";

// Parameters that perform an action or show a variant of a listing.
inline constexpr std::array<std::string_view, 27> FUNC_PARAM_EXACT = {
    "add-to-cart",  "add_to_cart", "add_to_wishlist", "dest",       "destination", "do",
    "frequency_id", "order_by",    "orderby",         "popup",      "print",       "print_pdf",
    "rcode",        "redirect",    "redirect_to",     "redirectto", "remove_item", "replytocom",
    "return_url",   "returnto",    "returnurl",       "service_id", "share",       "sort",
    "sort_by",      "successurl",  "wc-ajax"};
inline constexpr std::string_view FUNC_PARAM_PREFIX = "filter_";

// Two parameters that together describe a booking period.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> DATE_PAIRS = {{
    {"start", "end"},
    {"checkin", "checkout"},
    {"date_start", "date_end"},
    {"arrival", "departure"},
    {"debut", "fin"},
}};

// Booking, appointment, cart, checkout, order and quote pages (searched in the path,
// without regard to case).
inline constexpr std::string_view ACTION_PATH =
    "(?:^|/)(?:reserv\\w*|book(?:ing)?|rendez-?vous|rdv|panier|cart|checkout|commander|devis|"
    "quote)(?:[-_/]|$)";

// Extensions of files that are not pages.
inline constexpr std::array<std::string_view, 56> RESOURCE_EXT = {
    ".7z",  ".aac",  ".apk",   ".avi", ".avif", ".bmp", ".bz2", ".css",  ".csv",  ".dmg",
    ".doc", ".docx", ".eot",   ".exe", ".flac", ".gif", ".gz",  ".heic", ".ico",  ".jpeg",
    ".jpg", ".js",   ".m4a",   ".m4v", ".mkv",  ".mov", ".mp3", ".mp4",  ".msi",  ".odp",
    ".ods", ".odt",  ".ogg",   ".otf", ".pdf",  ".pkg", ".png", ".ppt",  ".pptx", ".rar",
    ".rtf", ".svg",  ".tar",   ".tif", ".tiff", ".ttf", ".txt", ".wav",  ".webm", ".webp",
    ".wmv", ".woff", ".woff2", ".xls", ".xlsx", ".zip"};

// Addresses under which a content-management system serves a second copy of every page,
// by fingerprinted system name (searched in the whole URL, without regard to case).
struct CmsDuplicate {
  std::string_view cms;
  std::string_view pattern;
};
inline constexpr std::array<CmsDuplicate, 1> CMS_DUP = {{
    {"Drupal", "(?:^|/)node/\\d+(?:$|[/?#])"},
}};

// The start URL completed with a scheme: trimmed; "//host" -> "https://host"; a text
// without "://" before its first "?" gets "https://"; anything else is unchanged.
std::string normaliser_url_depart(std::string_view url);

// True when the network location belongs to the crawled site: equal without regard to
// case, or equal once one leading "www." is removed from each. Ports count.
bool _same_domain(std::string_view netloc, std::string_view domain);

// The crawl's normal form of a URL for the crawl domain (lower-cased network location)
// and scheme ("http", "https", or empty to keep the URL's own): fragment and path
// parameters removed, site host replaced by the crawl domain's form, scheme unified,
// tracking parameters dropped and the query re-encoded as form data. nullopt when the
// URL is off-site, not HTTP or cannot be parsed.
std::optional<std::string> _normalise(std::string_view url, std::string_view domain,
                                      std::string_view scheme);

// Comparison form: fragment and tracking parameters removed, then every trailing "/".
// Scheme, host and letter case stay as written.
std::string strip_url(std::string_view u);

// True when the query parameter name is a tracking parameter.
bool is_tracking_param(std::string_view name);

bool _is_junk_url(std::string_view url);
bool _is_functional_url(std::string_view url);
bool _is_resource(std::string_view url);

// Network location + path + "?{a,b}" (distinct names of the parameters that have a
// value, sorted by code point) when there is at least one such parameter.
std::string _signature(std::string_view url);

// The duplicate-address pattern of a content-management system, or nullptr.
const support::Regex* cms_duplicate_pattern(std::string_view cms);

// True when the URL matches the duplicate-address pattern of that system.
bool is_cms_duplicate(std::string_view url, std::string_view cms);

}  // namespace vellumkit::crawler
