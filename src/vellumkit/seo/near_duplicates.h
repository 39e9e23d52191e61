// Near-duplicate pages of a run: 5-word shingles of the normalised
// texts compared by Jaccard similarity, over at most `cap` candidate pages.
//
//   NearDupResult r = seo::near_duplicates(seo::walk(*stream));
//   if (r.capped) ...  // more than 1500 candidates: not analysed, r.dup empty
//
// The pages are walked once. A kept candidate holds only its shingle set, as
// sorted 64-bit hashes (never its text), and the kept sets are dropped as
// soon as the cap is exceeded, so a large run is only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "vellumkit/seo/page_walk.h"
#include "vellumkit/seo/url_key.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

inline constexpr double NEARDUP_THRESHOLD = 0.9;
inline constexpr std::size_t NEARDUP_CAP = 1500;

struct NearDupResult {
  std::vector<std::string> dup;  // near-duplicate keys, sorted
  std::size_t analyzed = 0;      // number of candidates
  bool capped = false;           // more candidates than the cap: skipped
};

// The near-duplicate key: final_url (url when empty) cut at the first "#",
// every trailing "/" removed.
std::string neardup_key(const json& page);

// A near-duplicate candidate apart from the one-per-key rule:
// analysable, text longer than 200 characters, no redirect chain.
bool neardup_candidate(const json& page);

// Step 1 alone: counts the candidates (one per key) without shingling them.
class NearDupCounter {
 public:
  // True when the page is a new candidate.
  bool add(const json& page);
  std::size_t count() const { return count_; }

 private:
  std::unordered_set<std::string> keys_;
  std::size_t count_ = 0;
};

// The sorted distinct hashes of the 5-word shingles of a text.
std::vector<std::uint64_t> shingle_hashes(std::string_view text);

NearDupResult near_duplicates(const PageWalk& pages, double threshold = NEARDUP_THRESHOLD,
                              std::size_t cap = NEARDUP_CAP);

// The reply of GET /api/neardup: {dup, analyzed, capped, cap}.
json neardup_json(const NearDupResult& result, std::size_t cap = NEARDUP_CAP);

// The keys as a set, for the issue context.
UrlKeySet neardup_set(const NearDupResult& result);

}  // namespace vellumkit::seo
