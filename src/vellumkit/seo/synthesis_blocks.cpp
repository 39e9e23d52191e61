// PageRank, short URLs and the `maillage` and `resources` blocks of the
// synthesis.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/support/numbers.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::seo {

namespace {

// The result points either into `obj` or to one shared null, so lookups can be chained through
// absent levels and simply end in null. `obj` must outlive the returned reference.
const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// A value of any other type counts as an empty list, so callers can loop over the result or take
// its size without a check.
const json& list_of(const json& obj, const char* key) {
  static const json empty = json::array();
  const json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The source pages of a unified entry.
const json& froms_of(const json& entry) {
  return list_of(entry, "froms");
}

}  // namespace

// Power iteration: ranks start at 1/n, and in each round a node keeps none of its rank but passes
// 85% of it on in equal parts to its targets, while every node receives a base of 0.15/n. The
// ranks keep summing to 1. Targets must be below `edges.size()`, because `next[t]` is not
// range-checked.
std::vector<int> internal_pagerank(const std::vector<std::vector<std::uint32_t>>& edges) {
  const std::size_t n = edges.size();
  std::vector<int> out(n, 0);
  if (n == 0) return out;
  constexpr double d = 0.85;
  const double nd = static_cast<double>(n);
  std::vector<double> pr(n, 1.0 / nd), next(n);
  for (int iter = 0; iter < 25; ++iter) {
    std::fill(next.begin(), next.end(), (1.0 - d) / nd);
    double dangling = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& outs = edges[i];
      // A node without outgoing links would drain rank from the graph, so its rank is collected
      // and shared among all nodes after the loop. With two nodes and the single link 0 to 1, the
      // first round gives 0.075 + 0.2125 = 0.2875 to node 0 and 0.075 + 0.425 + 0.2125 = 0.7125 to
      // node 1.
      if (outs.empty()) {
        dangling += pr[i];
        continue;
      }
      // Repeats count in the size too: a target listed twice among four links gets two quarters of
      // the passed rank.
      const double share = d * pr[i] / static_cast<double>(outs.size());
      for (const std::uint32_t t : outs) next[t] += share;
    }
    const double spread = d * dangling / nd;
    for (double& v : next) v += spread;
    pr.swap(next);
  }
  // Scores are relative to the best-ranked node, which gets 100, so they compare pages of one run
  // and not of different runs.
  const double top = std::max(*std::max_element(pr.begin(), pr.end()), 1e-9);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int>(support::round_half_even(pr[i] / top * 100.0));
  }
  return out;
}

std::string short_url(std::string_view url) {
  const auto parts = support::split_url(url);
  if (!parts || parts->scheme.empty() || !parts->has_netloc || parts->netloc.empty()) {
    return std::string(url);
  }
  std::string out = parts->path;
  if (!parts->query.empty()) out += "?" + parts->query;
  return out.empty() ? "/" : out;
}

std::string short_url_of(const json& url) {
  return url.is_string() ? short_url(std::string_view(url.get_ref<const std::string&>()))
                         : std::string();
}

std::string decoded_url(std::string_view url) {
  // Sanitising has to follow the decoding, since an escape such as `%E9` alone decodes to a byte
  // that is not valid UTF-8.
  return support::sanitize_utf8(support::percent_decode(url));
}

json maillage_block(const json& meta) {
  const json& cocoons = member(meta, "cocoons");
  const json& metrics = member(cocoons, "metrics");
  // The metrics decide whether there is a block at all: without them the result is null, even if
  // `clusters` or `missing_list` have entries.
  if (!metrics.is_object() || metrics.empty()) return nullptr;
  json out = json::object();
  out["clusters"] = member(metrics, "clusters");
  out["clustered"] = member(metrics, "clustered_pages");
  out["unclustered"] = member(metrics, "unclustered");
  out["orphans"] = member(metrics, "orphans");
  out["missing_total"] = member(metrics, "missing_links_total");
  const json& homogeneous = member(metrics, "homogeneous");
  // The flag is read by truthiness: a non-zero number or any non-empty text counts as true, and a
  // missing value as false.
  out["homogeneous"] = homogeneous.is_boolean()  ? homogeneous.get<bool>()
                       : homogeneous.is_number() ? homogeneous.get<double>() != 0
                       : homogeneous.is_string()
                           ? !homogeneous.get_ref<const std::string&>().empty()
                           : false;
  json clusters = json::array();
  for (const json& c : list_of(cocoons, "clusters")) {
    if (clusters.size() >= 12) break;
    std::string theme;
    std::size_t taken = 0;
    // The name joins the first three theme words. A word that is not text still uses up one of the
    // three places and adds an empty string.
    for (const json& word : list_of(c, "theme")) {
      if (taken == 3) break;
      if (taken) theme += " · ";
      theme += text_of(word);
      ++taken;
    }
    if (taken == 0) theme = "cocon";
    json size = member(c, "size");
    // A missing, non-numeric or zero size is replaced by the length of the cluster's page list.
    if (!size.is_number() || size.get<double>() == 0) size = list_of(c, "pages").size();
    clusters.push_back(json{{"theme", theme},
                            {"size", size},
                            {"cohesion", member(c, "cohesion")},
                            {"hub", short_url_of(member(c, "hub"))}});
  }
  out["cocoons"] = std::move(clusters);
  json missing = json::array();
  for (const json& m : list_of(cocoons, "missing_list")) {
    if (missing.size() >= 15) break;
    const json& rel = member(m, "rel");
    const json& sim = member(m, "sim");
    // `rel` wins over `sim`, and a link with neither gets 0. The value is written as a whole
    // percentage with halves to even, so 0.125 gives 12.
    const double value = rel.is_number()   ? rel.get<double>()
                         : sim.is_number() ? sim.get<double>()
                                           : 0;
    missing.push_back(
        json{{"from", short_url_of(member(m, "from"))},
             {"to", short_url_of(member(m, "to"))},
             {"rel", static_cast<std::int64_t>(support::round_half_even(value * 100))}});
  }
  out["missing"] = std::move(missing);
  json orphans = json::array();
  // The ranked list holds objects with a `url`, the fallback list bare URLs. The fallback is used
  // only when the ranked list is empty; the two are never mixed.
  const json& ranked = list_of(cocoons, "orphans_ranked");
  if (!ranked.empty()) {
    for (const json& o : ranked) {
      if (orphans.size() >= 20) break;
      orphans.push_back(short_url_of(member(o, "url")));
    }
  } else {
    for (const json& o : list_of(cocoons, "orphan_urls")) {
      if (orphans.size() >= 20) break;
      orphans.push_back(short_url_of(o));
    }
  }
  out["orphan_urls"] = std::move(orphans);
  return out;
}

bool has_link_check(const json& meta) {
  const json& links = member(meta, "links");
  // A total of 0 still means the check has run; only an absent or null total means it has not.
  return links.is_object() && !member(links, "total").is_null();
}

json resources_block(const json& meta, const json& unified, std::size_t badlinks) {
  if (!has_link_check(meta)) return nullptr;
  const json& links = member(meta, "links");
  std::size_t internal = 0, external = 0, resource = 0;
  std::unordered_set<std::string> pages_all, pages_internal;
  // The counts cover the whole unified list, while `broken_list` below stops at 25 entries. Pages
  // go into sets, so a page with several broken links counts once in `pages_internal` and
  // `pages_total`.
  for (const json& e : unified) {
    const std::string scope = text_of(member(e, "scope"));
    if (scope == "interne") ++internal;
    if (scope == "externe") ++external;
    if (scope == "ressource") ++resource;
    for (const json& f : froms_of(e)) {
      const std::string page = text_of(f);
      if (page.empty()) continue;
      pages_all.insert(page);
      if (scope == "interne") pages_internal.insert(page);
    }
  }
  // An entry with any other scope is left out of this sum, though its source pages and its row in
  // `broken_list` remain. Malformed links are reported beside it as `badlinks`, not added.
  const std::size_t broken = internal + external + resource;
  json out = json::object();
  out["total"] = member(links, "total");
  out["broken"] = broken;
  out["ressource_broken"] = resource;
  out["externe_broken"] = external;
  out["badlinks"] = badlinks;
  out["heavy"] = list_of(links, "heavy").size();
  out["summary"] = json{{"broken", broken},
                        {"internal", internal},
                        {"external", external},
                        {"resource", resource},
                        {"badlinks", badlinks},
                        {"pages_internal", pages_internal.size()},
                        {"pages_total", pages_all.size()}};
  json list = json::array();
  for (const json& e : unified) {
    if (list.size() >= 25) break;
    const json& froms = froms_of(e);
    // The number of known source pages comes first, then the entry's own `count`, then 0.
    json pages_n;
    if (!froms.empty()) {
      pages_n = froms.size();
    } else {
      const json& count = member(e, "count");
      pages_n = count.is_null() ? json(0) : count;
    }
    list.push_back(json{{"type", member(e, "type")},
                        {"url", short_url_of(member(e, "url"))},
                        {"status", member(e, "status")},
                        {"count", member(e, "count")},
                        {"scope", member(e, "scope")},
                        {"from", froms.empty() ? std::string() : short_url_of(froms.front())},
                        {"pages", std::move(pages_n)},
                        {"via", member(e, "via")}});
  }
  out["broken_list"] = std::move(list);
  return out;
}

}  // namespace vellumkit::seo
