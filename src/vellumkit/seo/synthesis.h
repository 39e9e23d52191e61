// The site synthesis of a run: health score, indexable and error
// counts, action plan, issue summary, internal-linking summary (`maillage`),
// links and resources summary, example pages per issue and the pages with the
// most internal authority. The same record goes to the export bundle, the
// reports and the dashboard (GET /api/synthesis).
//
//   storage::ReReadableSource src = [path] { return storage::stream_database(path); };
//   json s = seo::build_synthesis(src, meta, sitemap);
//
// The pages are passed over as a stream, two or three times: the issue
// context with the PageRank graph and the counts; near duplicates, only when
// the run has 2 to 1500 candidates; the page issues together with the unified
// broken list. Only per-page URLs,
// URL keys, the internal-link graph as integers and the context are held,
// never page texts, so memory does not grow with the texts' volume.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/seo/issue_catalogue.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

// The synthesis record: {score, indexable, errors, plan, issues, maillage,
// resources, examples, topPages}. Failures other than the near-duplicate
// computation reach the caller.
json build_synthesis(const storage::ReReadableSource& pages, const json& meta,
                     const json& sitemap_list);
json build_synthesis(const json& pages, const json& meta, const json& sitemap_list);

// ---- Building blocks, each usable alone -----------------------------------

// Rank of an issue in the synthesis definition order, 9999 when unknown.
int synthesis_rank(std::string_view id);
// Order of a severity name in the tables (high 0 … info 3), 9 otherwise.
int severity_order(std::string_view sev);

// One counted label: its catalogue entry and the number of pages that have it.
struct LabelCount {
  const Issue* issue;
  std::size_t count;
};

// Health score from the label counts (first-occurrence order) and N pages.
int health_score(const std::vector<LabelCount>& counts, std::size_t pages);
// [{sev, label, n}] without resource issues and `info` items, sorted.
json issue_summary(const std::vector<LabelCount>& counts);
// The first 12 items [{label, n, sev}] of the action plan.
json action_plan(const std::vector<LabelCount>& counts, const json& meta);

// Internal PageRank: `edges[i]` lists the target nodes of node i (repeats
// allowed); 25 iterations, damping 0.85; scaled to 0..100 (halves to even).
std::vector<int> internal_pagerank(const std::vector<std::vector<std::uint32_t>>& edges);

// Short URL of a link: path (and "?query") of an absolute URL, "/" when both
// are empty; anything else unchanged ("" for null and non-texts).
std::string short_url_of(const json& url);
std::string short_url(std::string_view url);
// The URL with its percent-escapes decoded.
std::string decoded_url(std::string_view url);

// The `maillage` block from meta.cocoons, or null.
json maillage_block(const json& meta);
// The `resources` block from the unified broken list, or null when the link
// check has not run. `badlinks`: pages with a non-empty `invalid_links`.
json resources_block(const json& meta, const json& unified, std::size_t badlinks);
// True when the meta record holds a link-check result with a total.
bool has_link_check(const json& meta);
// True when the page holds invalid (malformed) links: the `badlinks` count.
bool has_invalid_links(const json& page);
// What the dashboard's Links tab shows of the unified list, from one pass over
// the pages (cheap beside the whole synthesis): {summary (the `resources` block's reconciled
// counts), dead_pages (the dead crawled pages the list adds after the check's broken entries, the
// first `cap`, at most 200 source pages each), dead_pages_count}. Null when the link check has not
// run.
json links_view(storage::PageSource& pages, const json& meta, const json& sitemap_list,
                std::size_t cap = 400);

// Example detail of a page for an issue identifier .
std::string example_detail(std::string_view id, const json& page);

// Collects the example groups while the pages' labels are walked.
class ExampleGroups {
 public:
  void add(const json& page, const std::vector<const Issue*>& labels);
  // The broken-links group (from meta) first, then the identifier groups;
  // at most 6 groups; null when there is none.
  json finish(const json& meta) const;

 private:
  struct Group {
    const Issue* issue;
    json items = json::array();
  };
  std::vector<Group> groups_;
  std::vector<int> index_ = std::vector<int>(ISSUE_COUNT, -1);
};

}  // namespace vellumkit::seo
