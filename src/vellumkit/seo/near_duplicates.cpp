/*
 * Finds pages whose texts are nearly the same. Each eligible page is reduced to a sorted set of
 * hashes of five-word runs, and two pages are compared by the share of hashes they have in common.
 * The walk counts all distinct candidates but keeps hashes only while the count is within the cap;
 * beyond it no pairs are compared. Otherwise candidates are ordered by falling set size, which
 * lets the pair loop stop early, and both pages of a similar pair are marked.
 */
#include "vellumkit/seo/near_duplicates.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/text_norm.h"
#include "vellumkit/support/text.h"

namespace vellumkit::seo {

namespace {

struct Candidate {
  std::string key;
  std::vector<std::uint64_t> shingles;  // sorted, distinct
};

// 64-bit FNV-1a over the bytes, then a final avalanche (splitmix64).
struct ShingleHasher {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void bytes(std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
  }
  std::uint64_t done() const {
    std::uint64_t z = h + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Whether |a ∩ b| / |a ∪ b| >= threshold; the merge stops as soon as the
// shingles left cannot reach it.
bool similar(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
             double threshold) {
  const std::size_t na = a.size(), nb = b.size();
  // common / (na + nb - common) >= t  <=>  common >= t (na + nb) / (1 + t)
  const double needed = threshold * static_cast<double>(na + nb) / (1.0 + threshold);
  std::size_t i = 0, j = 0, common = 0;
  while (i < na && j < nb) {
    // With threshold 0.8 and sizes 100 and 90, `needed` is 0.8 * 190 / 1.8 = 84.4: 84 common give
    // 84/106 = 0.79, 85 give 85/105 = 0.81. The small slack keeps rounding from rejecting a
    // borderline pair; the final division decides.
    if (static_cast<double>(common + std::min(na - i, nb - j)) < needed - 1e-9) return false;
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  const double uni = static_cast<double>(na + nb - common);
  return uni > 0 && static_cast<double>(common) / uni >= threshold;
}

}  // namespace

std::string neardup_key(const json& page) {
  std::string_view url = crawler::field_text(page, "final_url");
  if (url.empty()) url = crawler::field_text(page, "url");
  // The fragment is cut before the trailing slashes, so "/a/#top" and "/a" give the same key.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

bool neardup_candidate(const json& page) {
  if (!crawler::field_bool(page, "content_type_html")) return false;
  const auto status = crawler::field_status(page);
  if (!status || *status == 0 || *status >= 400) return false;
  if (!crawler::field_list(page, "redirect_chain").empty()) return false;
  const std::string& text = crawler::field_text(page, "text");
  if (text.size() <= 200) return false;  // a code point takes at least one byte
  return support::code_point_count(text) > 200;
}

// True only for the first eligible page with a given non-empty key, so repeats of a URL are
// neither counted nor compared.
bool NearDupCounter::add(const json& page) {
  if (!neardup_candidate(page)) return false;
  std::string key = neardup_key(page);
  if (key.empty() || !keys_.insert(std::move(key)).second) return false;
  ++count_;
  return true;
}

std::vector<std::uint64_t> shingle_hashes(std::string_view text) {
  const std::string normalized = normalize_text(text);
  // The words are views into this string, which must outlive them.
  const std::vector<std::string_view> words = support::split_space(normalized);
  std::vector<std::uint64_t> out;
  if (words.size() < 5) return out;
  // Seven words give 7 - 4 = 3 overlapping runs.
  out.reserve(words.size() - 4);
  for (std::size_t i = 0; i + 5 <= words.size(); ++i) {
    ShingleHasher h;
    for (std::size_t k = 0; k < 5; ++k) {
      // The separator keeps word boundaries in the hash; without it "ab c" and "a bc" would feed
      // the same bytes.
      if (k) h.bytes(" ");
      h.bytes(words[i + k]);
    }
    out.push_back(h.done());
  }
  std::sort(out.begin(), out.end());
  // unique removes only adjacent repeats, so it depends on the sort; similar() needs both.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.shrink_to_fit();
  return out;
}

NearDupResult near_duplicates(const PageWalk& pages, double threshold, std::size_t cap) {
  NearDupResult result;
  NearDupCounter counter;
  std::vector<Candidate> kept;
  bool over = false;
  for_each_page(pages, [&](const json& page) {
    // The counter runs before the `over` test so that `analyzed` covers the whole run even past
    // the cap.
    if (!counter.add(page)) return;
    if (over) return;
    if (counter.count() > cap) {
      over = true;
      // Swapping with an empty vector frees the memory at once, which clear() would not.
      std::vector<Candidate>().swap(kept);
      return;
    }
    kept.push_back({neardup_key(page), shingle_hashes(crawler::field_text(page, "text"))});
  });
  result.analyzed = counter.count();
  result.capped = counter.count() > cap;
  if (result.capped || kept.size() < 2) return result;

  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return kept[a].shingles.size() > kept[b].shingles.size();
  });
  std::vector<char> marked(kept.size(), 0);
  for (std::size_t x = 0; x < order.size(); ++x) {
    const auto& a = kept[order[x]].shingles;
    if (a.empty()) continue;
    const double floor = threshold * static_cast<double>(a.size());
    for (std::size_t y = x + 1; y < order.size(); ++y) {
      const auto& b = kept[order[y]].shingles;
      // Similarity cannot exceed the smaller size divided by the larger: at 0.8, a set of 100
      // needs a partner of at least 80. Later sets are no larger, so the loop can end here.
      if (static_cast<double>(b.size()) < floor) break;
      if (similar(a, b, threshold)) {
        marked[order[x]] = 1;
        marked[order[y]] = 1;
      }
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (marked[i]) result.dup.push_back(kept[i].key);
  }
  // Sorting makes the list independent of the order of the walk.
  std::sort(result.dup.begin(), result.dup.end());
  result.dup.erase(std::unique(result.dup.begin(), result.dup.end()), result.dup.end());
  return result;
}

json neardup_json(const NearDupResult& result, std::size_t cap) {
  json out = json::object();
  out["dup"] = result.dup;
  out["analyzed"] = result.analyzed;
  out["capped"] = result.capped;
  out["cap"] = cap;
  return out;
}

UrlKeySet neardup_set(const NearDupResult& result) {
  return UrlKeySet(result.dup.begin(), result.dup.end());
}

}  // namespace vellumkit::seo
