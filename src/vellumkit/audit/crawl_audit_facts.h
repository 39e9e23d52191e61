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
// are duplicates, kept in order of first appearance. Titles, descriptions and
// H1s of a whole run are not kept: each value is known by a 64-bit hash of its
// text (two values of a run sharing one is about as likely as one chance in
// 10^10 for 100,000 values), and only the first duplicated values keep their
// text, cut to what the sample shows.
class DupGroups {
 public:
  void add(std::string_view raw);
  std::int64_t count() const { return groups_; }
  json sample() const;  // [{value: first 80 characters, count}]

 private:
  struct Value {
    std::uint64_t hash = 0;
    std::uint32_t first = 0;  // rank of first appearance
    std::uint32_t pages = 0;  // 0: free slot
  };
  struct Shown {
    std::uint32_t first = 0;
    std::uint64_t hash = 0;
    std::string text;  // first 80 characters
  };
  Value& slot_of(std::uint64_t hash);
  const Value* find(std::uint64_t hash) const;
  void grow();
  void show(const Value& v, std::string_view text);

  std::vector<Value> table_;  // open addressing, a power of two long
  std::size_t used_ = 0;
  std::int64_t groups_ = 0;
  std::vector<Shown> shown_;  // the first duplicated values, by first appearance
};

// Sets of URL forms: one per page of a large run, kept compact.
using KeySet = support::StringPool;

// A set of URL forms that is only asked for membership: each form is known by
// a 64-bit hash of it (8 bytes a form instead of the form itself), with the
// same odds of two forms meeting as the duplicate groups above.
class HashedKeys {
 public:
  bool insert(std::string_view key);  // whether it was new
  bool contains(std::string_view key) const;

 private:
  static std::uint64_t hash_of(std::string_view key);
  void grow();
  std::vector<std::uint64_t> slots_;  // 0: free (a hash of 0 is kept as 1)
  std::size_t used_ = 0;
};

struct AuditFacts {
  KeySet sitemap;  // comparison forms of the sitemap URLs
  KeySet crawled;  // the sitemap's forms that a record answers
  HashedKeys broken_keys, nonindexable_keys;
  HashedKeys content_seen;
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
