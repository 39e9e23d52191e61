/*
 * Gathers in one walk over the pages the run-wide facts that rules for a single page look up
 * later. Each record becomes a PageView, feeds the duplicate counters when it is clean and
 * indexable, and leaves its status, redirect and hreflang declarations in the context. The
 * duplicate sets are read out after the walk, since a count is final only then. Link-check
 * statuses come last and fill gaps only.
 */
#include "vellumkit/seo/issue_context.h"

#include <cstdint>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/page_view.h"

namespace vellumkit::seo {

namespace {

using Id = std::uint32_t;

// Interns texts as small numbers, so that pairs of them fit one 64-bit set key.
class Interner {
 public:
  std::pair<Id, bool> add(const std::string& text) {
    // The size is read before the insertion, so ids run 0, 1, 2 without gaps; DupCounter uses them
    // as vector indices.
    const auto [it, added] = ids_.try_emplace(text, static_cast<Id>(ids_.size()));
    return {it->second, added};
  }
  const Id* find(const std::string& text) const {
    const auto it = ids_.find(text);
    return it == ids_.end() ? nullptr : &it->second;
  }
  const std::unordered_map<std::string, Id>& all() const { return ids_; }

 private:
  std::unordered_map<std::string, Id> ids_;
};

std::uint64_t pair_key(Id a, Id b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

// Counts the pages per duplicate key of one value (title, description or H1).
// Two pages declared as hreflang alternates of each other count once.
class DupCounter {
 public:
  void count(const std::string& dup_key, Id page, const UrlKeySet& alternates,
             const Interner& pages) {
    const Id key = keys_.add(dup_key).first;
    // Ids are dense, so a new key's id equals the current size and one push keeps both in step.
    if (key == counts_.size()) counts_.push_back(0);
    for (const std::string& alt : alternates) {
      const Id* other = pages.find(alt);
      // One alternate already recorded under the same key is enough to skip this page: a French
      // and a Belgian page sharing a title leave its count at 1, which is no duplicate.
      if (other && recorded_.contains(pair_key(key, *other))) return;
    }
    recorded_.insert(pair_key(key, page));
    ++counts_[key];
  }

  UrlKeySet duplicates() const {
    UrlKeySet out;
    for (const auto& [text, id] : keys_.all()) {
      if (counts_[id] > 1) out.insert(text);
    }
    return out;
  }

 private:
  Interner keys_;
  std::vector<std::uint32_t> counts_;
  std::unordered_set<std::uint64_t> recorded_;
};

struct DupCounters {
  Interner seen;  // final-URL keys of the clean indexable pages counted
  DupCounter title, desc, h1;

  void add(const PageView& page) {
    const auto [id, first] = seen.add(page.dup_final_key);
    if (!first) return;  // a second page with the same final URL is the same page
    if (!page.title.empty()) title.count(page.dup_key(page.title), id, page.alternates, seen);
    if (!page.description.empty()) {
      desc.count(page.dup_key(page.description), id, page.alternates, seen);
    }
    if (page.has_h1) h1.count(page.dup_key(page.first_h1), id, page.alternates, seen);
  }
};

void note_status(IssueContext& ctx, const PageView& page) {
  if (!page.status) return;
  // Plain assignment: when several pages share a key, the last one walked decides its status.
  if (!page.url_key.empty()) ctx.status_map[page.url_key] = *page.status;
  if (!page.final_key.empty()) ctx.status_map[page.final_key] = *page.status;
}

}  // namespace

IssueContext build_context(const PageWalk& pages, UrlKeySet sitemap, UrlKeySet neardup,
                           const LinkStatuses& extra_status) {
  IssueContext ctx;
  DupCounters dups;
  for_each_page(pages, [&](const json& record) {
    const PageView page(record);
    if (page.clean_indexable) dups.add(page);
    note_status(ctx, page);
    if (page.chain_hops > 0) ctx.redirect_urls.insert(page.url_key);
    if (!page.alternates.empty()) {
      // Pages that end at the same final URL pool their declarations.
      UrlKeySet& declared = ctx.hreflang_map[page.final_key];
      declared.insert(page.alternates.begin(), page.alternates.end());
    }
  });
  for (const auto& [url, status] : extra_status) {
    // try_emplace leaves a crawled page's status untouched.
    if (std::string key = url_key(url); !key.empty()) ctx.status_map.try_emplace(key, status);
  }
  ctx.dup_title = dups.title.duplicates();
  ctx.dup_desc = dups.desc.duplicates();
  ctx.dup_h1 = dups.h1.duplicates();
  ctx.sitemap = std::move(sitemap);
  ctx.neardup = std::move(neardup);
  return ctx;
}

}  // namespace vellumkit::seo
