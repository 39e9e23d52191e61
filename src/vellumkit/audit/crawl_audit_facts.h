// What the crawl audit gathers from a run's records before it words its checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/support/string_pool.h"

namespace vellumkit::audit::detail {

inline constexpr std::size_t kSampleSize = 10;

// A count with the first entries as its sample.
struct Sampled {
  std::int64_t count = 0;
  json sample = json::array();
  void add(json item) {
    ++count;
    if (sample.size() < kSampleSize) sample.push_back(std::move(item));
  }
};

// Pages grouped by a trimmed, lower-cased value; groups of more than one page
// are duplicates, kept in order of first appearance.
class DupGroups {
 public:
  void add(std::string_view raw);
  std::int64_t count() const;
  json sample() const;  // [{value: first 80 characters, count}]

 private:
  support::StringPool values_;       // numbered in order of first appearance
  std::vector<std::int64_t> pages_;  // per value
};

// Sets of URL forms: one per page of a large run, kept compact.
using KeySet = support::StringPool;

struct AuditFacts {
  KeySet sitemap;  // comparison forms of the sitemap URLs
  KeySet crawled;  // the sitemap's forms that a record answers
  KeySet broken_keys, nonindexable_keys;
  KeySet content_seen;
  DupGroups titles, descriptions, h1s;
  std::int64_t missing_title = 0, missing_desc = 0, missing_h1 = 0, multi_h1 = 0;
  std::int64_t long_title = 0, short_title = 0, long_desc = 0;
  std::int64_t redirects = 0, long_chains = 0, slash_norms = 0;
  Sampled broken_pages, forbidden_pages, not_in_sitemap, noindex_in_sitemap;
  std::int64_t images = 0, images_noalt = 0, images_nodims = 0;
  std::int64_t links = 0, nofollow = 0, links_to_nonindexable = 0;
  Sampled links_to_broken;

  explicit AuditFacts(const json& sitemap_urls);
  // First pass: the index of keys and every per-record count.
  void add_record(const json& page);
  // Second pass, once every record is indexed: the internal links.
  void add_links(const json& page);
  // Sitemap URLs that no crawled record answers, sorted.
  std::vector<std::string> orphans() const;
};

}  // namespace vellumkit::audit::detail
