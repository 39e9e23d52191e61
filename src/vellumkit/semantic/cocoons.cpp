// The cluster analysis pipeline (analyze).
#include "vellumkit/semantic/cocoons.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_set>

#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/semantic/themes.h"

namespace vellumkit::semantic {

namespace {

using detail::Corpus;
using detail::LinkGraph;

// Runs the cluster analysis from page records to the JSON report. `analyze` collects the
// candidates, derives links and ranks, compares the texts, and groups the pages by label
// propagation before `attach_by_links` adds linked pages. It then gathers the results in a
// `Context`, from which `finish_analysis` builds the cluster records, suggestions, page lists and
// metrics. A page is known by its candidate index throughout, so ranks, neighbours and link flags
// must keep the same order and length. Large intermediate texts are released along the way, which
// makes the order of the steps matter.
constexpr std::size_t kListCap = 200, kPageListCap = 120;

// `edge` is the similarity handed to the neighbour search; `link` is the raw similarity a pair
// needs before a link is suggested.
struct Thresholds {
  double edge, link;
};

// The two kinds of vector need different link limits: a raw similarity of 0.5 suggests a link with
// sparse vectors but not with dense ones.
Thresholds thresholds_for(const VectorSet& vs) {
  return vs.is_dense() ? Thresholds{0.12, 0.87} : Thresholds{0.12, 0.22};
}

// Used before any text is vectorized, so the engine name is fixed. This form has no `graph`,
// `missing_list` or ranked lists, and readers of the report must allow for that.
json short_result(std::size_t n, std::size_t total) {
  return {{"engine", "tfidf"},
          {"analyzed", n},
          {"total_pages", total},
          {"note", "Pas assez de pages avec du contenu pour déduire des cocons."},
          {"clusters", json::array()},
          {"metrics", json::object()}};
}

// Joins at most `count` parts: a, b, c with count 2 and a dash give a-b.
std::string join(const std::vector<std::string>& parts, std::size_t count, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size() && k < count; ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// Trailing slashes are ignored, so "/blog/prix/" gives "prix". Without any slash the whole text is
// returned.
std::string last_segment(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const auto slash = url.find_last_of('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Groups of at least 2 pages sharing a label, in order of their lowest member.
std::vector<std::vector<int>> label_groups(const std::vector<int>& labels) {
  std::map<int, std::size_t> group_of;
  std::vector<std::vector<int>> groups;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Indices are visited in ascending order, so a group takes its place when its lowest member is
    // met. Labels 5, 2, 5, 2, 7 give {0, 2} and {1, 3}; the 7 stands alone and is dropped.
    const auto [it, fresh] = group_of.try_emplace(labels[i], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(static_cast<int>(i));
  }
  // Must follow the loop: `group_of` holds positions in `groups`, which erasing would shift.
  std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
  return groups;
}

// `rank` orders suggestions and yields the reported "rel"; `raw` is tested against the limits and
// reported as "sim".
struct Suggestion {
  double rank, raw;
  std::string from, to, label;
};

// Descending on all fields; the texts break ties so that equal scores still come out in a fixed
// order.
bool suggestion_before(const Suggestion& a, const Suggestion& b) {
  return std::tie(a.rank, a.raw, a.from, a.to, a.label) >
         std::tie(b.rank, b.raw, b.from, b.to, b.label);
}

// Everything the per-cluster step reads.
struct Context {
  // The references point to locals of `analyze`, so a Context must not outlive that call.
  const Corpus& corpus;
  const LinkGraph& links;
  const std::vector<int>& pr;
  const KnnResult& knn;
  Thresholds thresholds;
  std::unordered_set<std::uint64_t> linked;  // editorial pairs, either direction

  // Maps an unordered pair to one number, unique because both indices are below n: pages 7 and 3
  // with n = 100 give 307. `analyze` fills `linked` with the same formula, and the two must change
  // together.
  bool are_linked(int a, int b) const {
    const auto n = static_cast<std::uint64_t>(pr.size());
    const auto lo = static_cast<std::uint64_t>(std::min(a, b));
    const auto hi = static_cast<std::uint64_t>(std::max(a, b));
    return linked.count(lo * n + hi) > 0;
  }
  const std::string& url(int i) const { return corpus.candidates[static_cast<std::size_t>(i)].url; }
};

// Share of member pairs joined by an editorial link: three members make 3 pairs, and one linked
// pair gives 0.33.
double cohesion(const Context& ctx, const std::vector<int>& members) {
  std::size_t pairs = 0, joined = 0;
  for (std::size_t a = 0; a < members.size(); ++a) {
    for (std::size_t b = a + 1; b < members.size(); ++b) {
      ++pairs;
      joined += ctx.are_linked(members[a], members[b]);
    }
  }
  return pairs ? round_to(static_cast<double>(joined) / static_cast<double>(pairs), 2) : 0.0;
}

std::vector<Suggestion> suggestions(const Context& ctx, const std::vector<int>& members,
                                    const std::string& label) {
  std::unordered_set<int> in(members.begin(), members.end());
  std::vector<Suggestion> out;
  for (int a : members) {
    for (const Neighbour& nb : ctx.knn.neighbours[static_cast<std::size_t>(a)]) {
      const int b = nb.j;
      // Taking pairs from the lower index's neighbour list alone keeps a pair from appearing in
      // both directions; `from` is therefore the lower index, whatever the order of `members`.
      if (!in.count(b) || b <= a || nb.raw < ctx.thresholds.link || ctx.are_linked(a, b)) continue;
      const std::string &ua = ctx.url(a), &ub = ctx.url(b);
      // Pages in different languages, or with the same last segment such as "/fr/contact" and
      // "/pro/contact", are not proposed to each other.
      if (ua == ub || _node_lang(ua) != _node_lang(ub) || last_segment(ua) == last_segment(ub)) {
        continue;
      }
      out.push_back({nb.rank, nb.raw, ua, ub, label});
    }
  }
  std::stable_sort(out.begin(), out.end(), suggestion_before);
  return out;
}

// Highest rank wins, then most editorial inlinks; on a full tie the earlier member stays.
// `members` must not be empty.
int pillar(const Context& ctx, const std::vector<int>& members) {
  int best = members.front();
  for (int m : members) {
    const auto key = [&](int i) { return std::pair(ctx.pr[i], ctx.links.inlinks[i]); };
    if (key(m) > key(best)) best = m;
  }
  return best;
}

// Builds one cluster's report entry and, as a side effect, adds its suggestions to `pool`.
json cluster_record(const Context& ctx, const std::vector<int>& members,
                    const std::vector<std::string>& theme, std::vector<Suggestion>& pool) {
  const std::string label = theme.empty() ? "cocon" : join(theme, 3, " · ");
  std::vector<Suggestion> own = suggestions(ctx, members, label);
  json missing = json::array();
  for (std::size_t k = 0; k < own.size() && k < MISSING_PER_CLUSTER; ++k) {
    missing.push_back({{"from", own[k].from}, {"to", own[k].to}, {"sim", round_to(own[k].raw, 2)}});
  }
  // The pool receives the full list, not the few shown above, so that the site-wide selection can
  // choose among all of them.
  pool.insert(pool.end(), own.begin(), own.end());
  // Sorts a copy, because the caller still passes the clusters on in their own member order.
  std::vector<int> by_rank = members;
  std::stable_sort(by_rank.begin(), by_rank.end(),
                   [&](int a, int b) { return ctx.pr[a] > ctx.pr[b]; });
  json pages = json::array();
  for (std::size_t k = 0; k < by_rank.size() && k < CLUSTER_SAMPLE; ++k)
    pages.push_back(ctx.url(by_rank[k]));
  return {{"theme", theme},
          {"size", members.size()},
          {"hub", ctx.url(pillar(ctx, members))},
          {"cohesion", cohesion(ctx, members)},
          {"pages", std::move(pages)},
          {"missing_links", std::move(missing)}};
}

// Site-wide suggestions: the best entry per (from, to), at most 5 per source.
std::vector<Suggestion> site_suggestions(std::vector<Suggestion> pool) {
  std::map<std::pair<std::string, std::string>, std::size_t> best;
  std::vector<Suggestion> unique;
  for (Suggestion& s : pool) {
    // The map stores positions in `unique`, so a better duplicate replaces the entry in place.
    const auto [it, fresh] = best.try_emplace({s.from, s.to}, unique.size());
    if (fresh)
      unique.push_back(std::move(s));
    else if (s.rank > unique[it->second].rank)
      unique[it->second] = std::move(s);
  }
  std::stable_sort(unique.begin(), unique.end(), suggestion_before);
  std::map<std::string, std::size_t> per_source;
  std::vector<Suggestion> kept;
  for (Suggestion& s : unique) {
    // The list is sorted by now, so a source keeps its strongest suggestions; counts 0 to 4 pass
    // and the sixth is dropped.
    if (per_source[s.from]++ < MAX_LINKS_PER_SOURCE) kept.push_back(std::move(s));
  }
  return kept;
}

// Stretches the useful part of the scale to 0..1: 0.65 for dense and 0.61 for sparse vectors both
// give 0.5, and anything below the floor gives 0.
double relevance(double s, bool dense) {
  const double rel = dense ? (s - 0.3) / 0.7 : (s - 0.22) / (1 - 0.22);
  return round_to(std::clamp(rel, 0.0, 1.0), 2);
}

// Adds four lists to `result` and returns the number of orphans before the list cap. `kept_of`
// gives a page's index in `records`, or -1 when it is in no reported cluster.
json page_lists(const Context& ctx, const std::vector<int>& kept_of, const json& records,
                json& result) {
  const std::size_t n = ctx.pr.size();
  std::vector<int> out_links(n, 0);
  for (std::size_t k = 0; k < ctx.links.table.size(); ++k) {
    if (ctx.links.editorial[k]) ++out_links[static_cast<std::size_t>(ctx.links.table[k].source)];
  }
  std::vector<int> orphans, outside;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ctx.links.linked_to[i]) orphans.push_back(static_cast<int>(i));
    if (kept_of[i] < 0) outside.push_back(static_cast<int>(i));
  }
  // The plain lists are filled before the sorts below and so follow candidate order. As the cap
  // cuts both forms, a ranked list can name pages that the plain one lacks.
  json orphan_urls = json::array(), unclustered_urls = json::array();
  for (std::size_t k = 0; k < orphans.size() && k < kPageListCap; ++k)
    orphan_urls.push_back(ctx.url(orphans[k]));
  for (std::size_t k = 0; k < outside.size() && k < kPageListCap; ++k)
    unclustered_urls.push_back(ctx.url(outside[k]));
  // Orphans inside a cluster come first, then those with outgoing editorial links, then the higher
  // rank.
  auto orphan_key = [&](int i) { return std::tuple(kept_of[i] >= 0, out_links[i] > 0, ctx.pr[i]); };
  std::stable_sort(orphans.begin(), orphans.end(),
                   [&](int a, int b) { return orphan_key(a) > orphan_key(b); });
  auto outside_key = [&](int i) { return std::pair(ctx.links.inlinks[i], ctx.pr[i]); };
  std::stable_sort(outside.begin(), outside.end(),
                   [&](int a, int b) { return outside_key(a) > outside_key(b); });
  json orphans_ranked = json::array(), unclustered_ranked = json::array();
  for (std::size_t k = 0; k < orphans.size() && k < kPageListCap; ++k) {
    const int i = orphans[k];
    std::string cocon;
    if (kept_of[i] >= 0) {
      cocon = join(
          records[static_cast<std::size_t>(kept_of[i])]["theme"].get<std::vector<std::string>>(), 2,
          " · ");
    }
    orphans_ranked.push_back(
        {{"url", ctx.url(i)}, {"cocon", cocon}, {"out", out_links[i]}, {"pr", ctx.pr[i]}});
  }
  for (std::size_t k = 0; k < outside.size() && k < kPageListCap; ++k) {
    const int i = outside[k];
    unclustered_ranked.push_back(
        {{"url", ctx.url(i)}, {"inl", ctx.links.inlinks[i]}, {"pr", ctx.pr[i]}});
  }
  // `records` is itself part of `result`, so keys are added once it is no longer read.
  result["orphan_urls"] = std::move(orphan_urls);
  result["unclustered_urls"] = std::move(unclustered_urls);
  result["orphans_ranked"] = std::move(orphans_ranked);
  result["unclustered_ranked"] = std::move(unclustered_ranked);
  return json(orphans.size());
}

// `found` is the number of clusters before the cap, so the "clusters" metric can exceed the number
// of records.
json finish_analysis(const Context& ctx, std::vector<std::vector<int>> clusters, std::size_t found,
                     std::string note, const std::string& engine) {
  const std::size_t n = ctx.pr.size();
  // Sorting comes before the cut so that the smallest clusters are lost. Their pages get no entry
  // in `kept_of` and are reported as unclustered.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (clusters.size() > MAX_CLUSTERS) clusters.resize(MAX_CLUSTERS);
  std::vector<std::string> urls;
  std::vector<json> label_pages;
  for (const auto& c : ctx.corpus.candidates) {
    urls.push_back(c.url);
    label_pages.push_back(c.label_page);
  }
  const auto themes = _distinctive_themes(clusters, label_pages, urls, 4, 30);
  label_pages.clear();
  json records = json::array();
  std::vector<Suggestion> pool;
  std::vector<int> kept_of(n, -1);
  std::size_t clustered = 0;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    records.push_back(cluster_record(ctx, clusters[c], themes[c], pool));
    // Position c links `clusters`, `themes`, `records` and `kept_of`; reordering one of them alone
    // would mislabel pages.
    for (int m : clusters[c]) kept_of[static_cast<std::size_t>(m)] = static_cast<int>(c);
    clustered += clusters[c].size();
  }
  _layout(records);
  json graph = _build_graph(urls, ctx.pr, ctx.links.table, ctx.links.navigation,
                            ctx.links.broken_source, clusters, records);
  const std::vector<Suggestion> kept = site_suggestions(std::move(pool));
  const bool dense = engine == "embeddings";
  json missing_list = json::array();
  std::size_t near_identical = 0;
  for (const Suggestion& s : kept) {
    near_identical += s.raw >= 0.97;
    // Skips instead of breaking out, so that `near_identical` covers the suggestions beyond the
    // cap too.
    if (missing_list.size() >= kListCap) continue;
    missing_list.push_back({{"from", s.from},
                            {"to", s.to},
                            {"rel", relevance(s.rank, dense)},
                            {"sim", round_to(s.raw, 2)},
                            {"theme", s.label}});
  }
  json result = {{"engine", engine},
                 {"analyzed", n},
                 {"total_pages", ctx.corpus.total},
                 {"note", std::move(note)},
                 {"clusters", std::move(records)},
                 {"graph", std::move(graph)},
                 {"missing_list", std::move(missing_list)}};
  // Comes after the records moved into `result`, hence the read through `result["clusters"]`.
  const json orphans = page_lists(ctx, kept_of, result["clusters"], result);
  result["nav_suggestions"] = ctx.links.nav_suggestions;
  result["has_ctx"] = ctx.links.has_ctx;
  result["metrics"] = {{"clusters", found},
                       {"clustered_pages", clustered},
                       {"unclustered", n - clustered},
                       {"orphans", orphans},
                       {"missing_links_total", kept.size()},
                       {"homogeneous", !kept.empty() && near_identical * 2 >= kept.size()}};
  return result;
}

}  // namespace

namespace detail {

// Pages outside every cluster join the cluster most of their editorial
// neighbours are in, strongest pages first.
void attach_by_links(std::vector<std::vector<int>>& clusters, const LinkGraph& g,
                     const std::vector<int>& pr) {
  const std::size_t n = pr.size();
  std::vector<std::vector<int>> adj(n);
  for (std::size_t k = 0; k < g.table.size(); ++k) {
    if (!g.editorial[k]) continue;
    // An editorial link counts at both ends, whichever page carries it.
    adj[static_cast<std::size_t>(g.table[k].source)].push_back(g.table[k].target);
    adj[static_cast<std::size_t>(g.table[k].target)].push_back(g.table[k].source);
  }
  std::vector<int> cluster_of(n, -1);
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    for (int m : clusters[c]) cluster_of[static_cast<std::size_t>(m)] = static_cast<int>(c);
  }
  std::vector<int> outside;
  for (std::size_t i = 0; i < n; ++i) {
    if (cluster_of[i] < 0) outside.push_back(static_cast<int>(i));
  }
  // The order affects the result: a page that joins counts as clustered for the weaker pages
  // handled after it.
  std::stable_sort(outside.begin(), outside.end(), [&](int a, int b) { return pr[a] > pr[b]; });
  for (int page : outside) {
    std::vector<std::pair<int, int>> counts;  // cluster, count, in first-met order
    int counted = 0;
    for (int nb : adj[static_cast<std::size_t>(page)]) {
      const int c = cluster_of[static_cast<std::size_t>(nb)];
      // Neighbours without a cluster are left out of the total, so they do not weaken a majority.
      if (c < 0) continue;
      ++counted;
      auto it = std::find_if(counts.begin(), counts.end(), [&](auto& e) { return e.first == c; });
      if (it == counts.end())
        counts.emplace_back(c, 1);
      else
        ++it->second;
    }
    if (counts.empty()) continue;
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      // The strict comparison leaves a tie to the cluster met first.
      if (it->second > best->second) best = it;
    }
    // One link is never enough. 3 of 6 passes as half and 4 of 10 passes on number, but 3 of 7
    // fails both tests.
    if (best->second >= 2 && (best->second * 2 >= counted || best->second >= 4)) {
      clusters[static_cast<std::size_t>(best->first)].push_back(page);
      cluster_of[static_cast<std::size_t>(page)] = best->first;
    }
  }
}

}  // namespace detail

json analyze(const json& pages, const json& exclude) {
  // The list is copied once and shared by the streams, since the source is opened for two passes.
  // Anything but an array counts as no pages and ends in the short result.
  auto shared = std::make_shared<const json>(pages.is_array() ? pages : json::array());
  return analyze([shared] { return storage::stream_list(shared); }, exclude);
}

json analyze(const storage::ReReadableSource& pages, const json& exclude) {
  const std::vector<std::string> excluded = detail::exclusion_tokens(exclude);
  Corpus corpus = detail::collect_corpus(pages);
  const std::size_t n = corpus.candidates.size();
  std::vector<std::string> notes;
  if (corpus.total > MAX_DOCS) {
    notes.push_back("Analyse limitée aux 1500 pages les plus riches (sur " +
                    std::to_string(corpus.total) + ").");
  }
  if (n < 3) return short_result(n, corpus.total);
  // The candidates already carry their `broken_source` flag, so the set is freed; later steps see
  // it empty.
  std::unordered_set<std::string>().swap(corpus.broken);

  const LinkGraph links = detail::build_links(corpus, excluded);
  // Navigation and other non-editorial links give no rank here, and they do not mark a pair as
  // already linked.
  std::vector<std::pair<int, int>> editorial;
  for (std::size_t k = 0; k < links.table.size(); ++k) {
    if (links.editorial[k]) editorial.emplace_back(links.table[k].source, links.table[k].target);
  }
  const std::vector<int> pr = _pagerank(n, editorial);

  std::vector<std::string> texts;
  texts.reserve(n);
  // From here on the candidates have no text; steps that need it must come earlier.
  for (auto& c : corpus.candidates) texts.push_back(std::move(c.text));
  std::vector<std::string> cleaned = _deboilerplate(std::move(texts));
  std::vector<std::string>().swap(texts);  // the raw texts are not read again
  const auto vectors = _vectorize_cached(cleaned);
  std::vector<std::string>().swap(cleaned);
  const Thresholds th = thresholds_for(*vectors);
  const KnnResult knn = _knn_edges(*vectors, th.edge);
  if (!knn.note.empty()) notes.push_back(knn.note);

  std::vector<std::vector<int>> clusters = label_groups(_label_propagation(knn.neighbours));
  // Counted before the cap; attaching pages enlarges clusters but creates none.
  const std::size_t found = clusters.size();
  detail::attach_by_links(clusters, links, pr);

  Context ctx{corpus, links, pr, knn, th, {}};
  for (auto [s, t] : editorial) {
    // Ordering the ends makes a link in either direction count for the pair.
    const auto lo = static_cast<std::uint64_t>(std::min(s, t));
    const auto hi = static_cast<std::uint64_t>(std::max(s, t));
    ctx.linked.insert(lo * n + hi);
  }
  std::string note = join(notes, notes.size(), " ");
  return finish_analysis(ctx, std::move(clusters), found, std::move(note), vectors->engine);
}

}  // namespace vellumkit::semantic
