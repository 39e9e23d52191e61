// Health score, issue summary and action plan of the synthesis.
#include <algorithm>
#include <array>
#include <cstdint>

#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/support/numbers.h"

namespace vellumkit::seo {

namespace {

// The synthesis definition order (differs from the catalogue's rule order).
constexpr std::array<std::string_view, 59> kRankOrder = {"err",
                                                         "5xx",
                                                         "4xx",
                                                         "pageforbidden",
                                                         "pageantibot",
                                                         "throttled",
                                                         "redirchain",
                                                         "redir",
                                                         "redirnorm",
                                                         "brokenlinks",
                                                         "rediroutlinks",
                                                         "notitle",
                                                         "duptitle",
                                                         "titlelong",
                                                         "titleshort",
                                                         "titleeqh1",
                                                         "nodesc",
                                                         "dupdesc",
                                                         "desclong",
                                                         "descshort",
                                                         "noh1",
                                                         "multih1",
                                                         "duph1",
                                                         "thin",
                                                         "noalt",
                                                         "neardup",
                                                         "noog",
                                                         "notwitter",
                                                         "noviewport",
                                                         "mixed",
                                                         "urlquality",
                                                         "nocanon",
                                                         "canonicalised",
                                                         "canonexternal",
                                                         "noindex",
                                                         "xrobots",
                                                         "notinsitemap",
                                                         "hreflangnorecip",
                                                         "hreflangxdefault",
                                                         "hreflangbad",
                                                         "slow",
                                                         "heavy",
                                                         "heavyimg",
                                                         "deep",
                                                         "manylinks",
                                                         "jslinks",
                                                         "badlinks",
                                                         "nostructured",
                                                         "structinvalid",
                                                         "hbroken",
                                                         "lowtextratio",
                                                         "nolang",
                                                         "nohttps",
                                                         "canonbad",
                                                         "nocache",
                                                         "metakeywords",
                                                         "pagbad",
                                                         "articlenoauthor",
                                                         "articlenodate"};

// These issues are dropped from `issue_summary` only; `health_score` and `action_plan` still count
// them.
constexpr std::array<std::string_view, 6> kResourceIds = {
    "4xx", "5xx", "badlinks", "throttled", "brokenlinks", "pageforbidden"};

// `weight` is the number of points lost if every page has the issue, and `cap` the most that all
// issues of that severity can cost together.
struct SevRow {
  Severity sev;
  double weight;
  double cap;
};
// `info` has no row and so never lowers the score. The caps add up to 93, so even the worst run
// keeps 7 points.
constexpr std::array<SevRow, 3> kWeights = {
    {{Severity::high, 12, 45}, {Severity::med, 5, 30}, {Severity::low, 1.5, 18}}};

// The cast ties the sort order to the declaration order of `Severity`. The results must also agree
// with the literal orders 0 and 1 that `action_plan` gives its extra items, and with
// `severity_order`.
int order_of(Severity sev) {
  return static_cast<int>(sev);  // high 0, med 1, low 2, info 3
}

bool resource_issue(std::string_view id) {
  return std::find(kResourceIds.begin(), kResourceIds.end(), id) != kResourceIds.end();
}

// A missing level of the meta record gives null, which `positive` turns into 0, so parts of a run
// that were not done simply add nothing.
const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// A positive whole count of a JSON value, 0 otherwise.
std::int64_t positive(const json& v) {
  // Negative numbers become 0 and fractions are cut, so 2.7 gives 2 and 0.4 gives 0. Texts and
  // nulls also give 0, and callers then add no item.
  if (v.is_number_integer()) return std::max<std::int64_t>(0, v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d > 0 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}

// Catalogue issues and the run-wide findings share this form so that they can be sorted together:
// `order` first, then `n`, then `rank`.
struct PlanItem {
  std::string label;
  std::int64_t n;
  std::string sev;
  int order;
  int rank;
};

}  // namespace

// Used to break ties, so an identifier absent from `kRankOrder` is still listed, but after the
// known ones with the same severity and count.
int synthesis_rank(std::string_view id) {
  const auto it = std::find(kRankOrder.begin(), kRankOrder.end(), id);
  return it == kRankOrder.end() ? 9999 : static_cast<int>(it - kRankOrder.begin());
}

int severity_order(std::string_view sev) {
  if (sev == "high") return 0;
  if (sev == "med") return 1;
  if (sev == "low") return 2;
  if (sev == "info") return 3;
  return 9;
}

int health_score(const std::vector<LabelCount>& counts, std::size_t pages) {
  // A run without pages has nothing to deduct, and returning here also avoids dividing by zero
  // below.
  if (pages == 0) return 100;
  std::array<double, 3> acc = {0, 0, 0};
  const double n = static_cast<double>(pages);
  // Each issue costs its weight times the share of pages that have it, summed by severity. For 10
  // pages, a high issue on 2 costs 12 × 2 / 10 = 2.4 and a med issue on 5 costs 5 × 5 / 10 = 2.5,
  // so the score is 100 − 4.9 = 95.1, rounded to 95.
  for (const LabelCount& c : counts) {
    for (std::size_t s = 0; s < kWeights.size(); ++s) {
      if (c.issue->sev == kWeights[s].sev) {
        acc[s] += kWeights[s].weight * static_cast<double>(c.count) / n;
      }
    }
  }
  double deduction = 0;
  // The cap applies to the sum of a severity, not to each issue: five high issues present on every
  // page add up to 60 but cost 45.
  for (std::size_t s = 0; s < kWeights.size(); ++s) deduction += std::min(acc[s], kWeights[s].cap);
  return static_cast<int>(std::clamp(support::round_half_even(100.0 - deduction), 0.0, 100.0));
}

json issue_summary(const std::vector<LabelCount>& counts) {
  // Pointers into `counts` are sorted instead of copies, so the caller's first-occurrence order,
  // which `health_score` also receives, stays as it is.
  std::vector<const LabelCount*> items;
  for (const LabelCount& c : counts) {
    if (c.count == 0 || resource_issue(c.issue->id)) continue;
    items.push_back(&c);
  }
  // Severity comes first, then the larger count, then the definition order. Two med issues on 8
  // pages each are thus listed by their place in `kRankOrder`.
  std::stable_sort(items.begin(), items.end(), [](const LabelCount* a, const LabelCount* b) {
    if (a->issue->sev != b->issue->sev) return order_of(a->issue->sev) < order_of(b->issue->sev);
    if (a->count != b->count) return a->count > b->count;
    return synthesis_rank(a->issue->id) < synthesis_rank(b->issue->id);
  });
  json out = json::array();
  for (const LabelCount* c : items) {
    // `info` items sort last, so skipping them here leaves the order of the others unchanged.
    if (c->issue->sev == Severity::info) continue;
    out.push_back(
        json{{"sev", severity_name(c->issue->sev)}, {"label", c->issue->label}, {"n", c->count}});
  }
  return out;
}

// The plan merges two sources: high and med issues from the label counts, and findings about the
// whole run taken from `meta`. Both are sorted together before the cut to 12, so a large run-wide
// finding can push out a smaller catalogue issue.
json action_plan(const std::vector<LabelCount>& counts, const json& meta) {
  std::vector<PlanItem> items;
  for (const LabelCount& c : counts) {
    if (c.count == 0) continue;
    if (c.issue->sev != Severity::high && c.issue->sev != Severity::med) continue;
    items.push_back({std::string(c.issue->label), static_cast<std::int64_t>(c.count),
                     std::string(severity_name(c.issue->sev)), order_of(c.issue->sev),
                     synthesis_rank(c.issue->id)});
  }
  const json& metrics = member(member(meta, "cocoons"), "metrics");
  if (const auto orphans = positive(member(metrics, "orphans")); orphans > 0) {
    // The ranks from 10000 up lie above the 9999 of an unknown issue, so on equal severity and
    // count these items follow the catalogue issues, in the order orphans, broken links, technical
    // checks.
    items.push_back({"Pages orphelines (aucun lien interne entrant)", orphans, "high", 0, 10000});
  }
  if (const auto broken = positive(member(buckets_liens(meta), "broken_count")); broken > 0) {
    items.push_back({"Liens cassés (pages · images · PDF · externes)", broken, "high", 0, 10001});
  }
  const json& tech = member(meta, "tech_snapshot");
  if (tech.is_array()) {
    // One item stands for all failed checks, with their number as its count; a check whose status
    // is anything but the text "fail" is ignored.
    std::int64_t fails = 0;
    for (const json& check : tech) {
      const json& status = member(check, "status");
      if (status.is_string() && status.get_ref<const std::string&>() == "fail") ++fails;
    }
    if (fails > 0) items.push_back({"Points techniques à corriger", fails, "med", 1, 10002});
  }
  // The count decides before the rank: among high items, 40 orphan pages come ahead of an issue on
  // 12 pages, whatever their ranks.
  std::stable_sort(items.begin(), items.end(), [](const PlanItem& a, const PlanItem& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.n != b.n) return a.n > b.n;
    return a.rank < b.rank;
  });
  json out = json::array();
  for (std::size_t i = 0; i < items.size() && i < 12; ++i) {
    out.push_back(json{{"label", items[i].label}, {"n", items[i].n}, {"sev", items[i].sev}});
  }
  return out;
}

}  // namespace vellumkit::seo
