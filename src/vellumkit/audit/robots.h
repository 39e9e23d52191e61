// robots.txt and XML sitemaps of the audited site.
//
// The sitemaps seed the crawl and are compared with the crawled pages by the audit;
// robots.txt is read for the sitemaps it declares and for the user-agent groups from
// which the site information tells which robots are shut out. The crawl itself does
// not obey robots.txt. Network failures never leave these functions: a document that
// cannot be read is skipped.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/support/net/http.h"

namespace vellumkit::audit {

// Sitemap documents requested per discovery, indexes included, answered or not.
inline constexpr int MAX_SITEMAPS = 50;
// Largest accepted size of a document, and of a gzip document once decompressed.
inline constexpr std::size_t MAX_GUNZIP = 67108864;
// Per-request time-out used by the crawl, in seconds.
inline constexpr double SITEMAP_TIMEOUT = 15.0;

// User-agent token (lower-cased) -> its Disallow values (trimmed, as written, possibly
// empty), in file order.
using RobotsGroups = std::map<std::string, std::vector<std::string>>;

// The distinct comparison forms of the same-site page URLs listed by the site's
// sitemaps, sorted by code point. `start_url` gives the site root, `domain` is the
// crawl domain. Empty when nothing is found.
std::vector<std::string> fetch_sitemaps(support::net::HttpClient& session,
                                        std::string_view start_url, std::string_view domain,
                                        double timeout = SITEMAP_TIMEOUT);

// The sitemap URLs declared in root + "/robots.txt", in file order, as written.
std::vector<std::string> _sitemaps_from_robots(support::net::HttpClient& session,
                                               std::string_view root, double timeout);

// The text of a document (redirects followed; gzip documents decompressed), or
// nullopt on any failure, a status other than 200, an empty or oversized document.
std::optional<std::string> _get_text(support::net::HttpClient& session, const std::string& url,
                                     double timeout);

// The user-agent groups of a robots.txt text, grouped as RFC 9309 does.
RobotsGroups _parse_robots_blocks(std::string_view text);

// True when the robot `bot` may not crawl the site root: its own group (else the "*"
// group) holds a Disallow value of exactly "/".
bool _is_blocked(const RobotsGroups& groups, std::string_view bot);

// Decompresses a gzip document (members one after another allowed); nullopt when it
// is damaged or yields more than `limit` bytes. Never holds more than `limit` + 1
// decompressed bytes.
std::optional<std::string> gunzip_capped(std::string_view data, std::size_t limit);

// The page URLs (`loc` of `url`) or, for an index, the child sitemaps (`loc` of
// `sitemap`) of one sitemap document, read leniently.
struct SitemapDocument {
  bool is_index = false;
  std::vector<std::string> locs;  // trimmed, non-empty, in document order
};
SitemapDocument parse_sitemap(std::string_view text);

}  // namespace vellumkit::audit
