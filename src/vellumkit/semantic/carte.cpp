// The topical map pipeline (construire) and its group labels.
#include "vellumkit/semantic/carte.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/semantic/themes.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::semantic {

namespace {

constexpr std::size_t kTitleChars = 120;
// Upper bound on the columns kept by the first PCA, whose output feeds both t-SNE and the choice
// of k.
constexpr int kIntermediate = 30;

// One candidate page reduced to what the map needs. construire moves text out for vectorizing, so
// only the other fields are usable after that.
struct MapPage {
  std::string url;  // comparison form
  long long words = 0;
  std::string text;
  json label_page;  // title and h1
  json depth;
  bool indexable = false;
};

// Both members use the strip_url form of an address, which is what lets construire look up a
// page's links by its url. inlinks also holds targets that never become pages.
struct MapCorpus {
  std::vector<MapPage> pages;
  std::unordered_map<std::string, int> inlinks;  // link occurrences per target form
};

// Null when the key is missing or its value is not a string. The pointer refers into page, so it
// must not outlive it.
const std::string* text_of(const json& page, const char* key) {
  const auto it = page.find(key);
  return it != page.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Keeps pages whose HTML flag is the boolean true, with a 2xx status, at least MIN_WORDS words and
// a text that is not blank. map_page relies on these checks.
bool is_map_candidate(const json& page) {
  if (page.value("content_type_html", json(false)) != json(true)) return false;
  const json status = page.value("status", json());
  if (!status.is_number() || status.get<double>() < 200 || status.get<double>() >= 300)
    return false;
  const json words = page.value("word_count", json());
  if (!words.is_number() || words.get<double>() < MIN_WORDS) return false;
  const std::string* text = text_of(page, "text");
  return text && !support::trim_space(*text).empty();
}

// Call only after is_map_candidate has accepted the page: word_count is read without a test and
// the fallback dereferences text_of for "text", which would be null otherwise.
MapPage map_page(const json& page, std::string form) {
  MapPage p;
  p.url = std::move(form);
  p.words = page["word_count"].get<long long>();
  const std::string* content = text_of(page, "content_text");
  p.text = content && !content->empty() ? *content : *text_of(page, "text");
  p.label_page = {{"title", page.value("title", json())}, {"h1", page.value("h1", json())}};
  p.depth = page.value("depth", json());
  p.indexable = page.value("indexable", json()) == json(true);
  return p;
}

// Reads the source once, counting links and gathering candidates in the same pass. Pages keep the
// position of their first sighting, so the order follows the stream.
MapCorpus collect(const storage::ReReadableSource& source) {
  MapCorpus corpus;
  std::unordered_map<std::string, std::size_t> slot;
  auto stream = source();
  while (auto page = stream->next()) {
    if (!page->is_object()) continue;
    // Links are counted before the candidate test, so a page too short or with an error status
    // still adds to the counts of its targets. Two links to one target count twice.
    const json links = page->value("internal_links", json::array());
    for (const json& l : links.is_array() ? links : json::array()) {
      if (l.is_object() && l.value("url", json()).is_string()) {
        ++corpus.inlinks[crawler::strip_url(l["url"].get<std::string>())];
      }
    }
    if (!is_map_candidate(*page)) continue;
    const std::string* f = text_of(*page, "final_url");
    const std::string* u = text_of(*page, "url");
    // final_url comes first, so two addresses that end on the same page share one slot.
    std::string form = crawler::strip_url(f && !f->empty() ? *f : u ? *u : std::string());
    const auto [it, fresh] = slot.try_emplace(form, corpus.pages.size());
    if (fresh) {
      corpus.pages.push_back(map_page(*page, std::move(form)));
    } else if ((*page)["word_count"].get<long long>() > corpus.pages[it->second].words) {
      // The wordier copy takes over the existing slot; on equal counts the first one stays. With
      // copies of 300, 500 and 500 words, the second is kept.
      corpus.pages[it->second] = map_page(*page, std::move(form));
    }
  }
  return corpus;
}

// The accepted names, matched exactly. A new strategy has to be added here too, or construire
// replaces it with "diversite".
bool is_strategy(const std::string& s) {
  return s == "diversite" || s == "representatives" || s == "hors_sujet" || s == "premieres";
}

// Result for fewer than MIN_POINTS pages. It has no traces, k, silhouette, projection or
// strategie, so a reader of the map must cope without those keys.
json short_map(std::size_t n) {
  return {{"points", json::array()},
          {"clusters", json::array()},
          {"engine", ""},
          {"analyzed", n},
          {"note", "Pas assez de pages avec du contenu pour dessiner une carte."}};
}

// Each axis to -1..1 (a zero range counts as 1).
void normalise_axes(Eigen::MatrixXd& y) {
  for (Eigen::Index c = 0; c < y.cols(); ++c) {
    const double lo = y.col(c).minCoeff(), hi = y.col(c).maxCoeff();
    // A column of 2, 4, 6 becomes -1, 0, 1. A constant column would divide by zero; with a range
    // of 1 all its values land on -1.
    const double range = hi - lo == 0 ? 1.0 : hi - lo;
    y.col(c) = ((y.col(c).array() - lo) / range * 2.0 - 1.0).matrix();
  }
}

// Groups in order of first appearance along the sample.
std::vector<std::vector<int>> groups_by_appearance(const std::vector<int>& assignment,
                                                   std::vector<int>& group_of_id) {
  // Maps an id to its position in groups. The assignment 2, 0, 2, 1 gives groups {0, 2}, {1}, {3}
  // and group_of_id 2, 0, 1.
  std::map<int, std::size_t> index;
  std::vector<std::vector<int>> groups;
  group_of_id.clear();
  for (std::size_t p = 0; p < assignment.size(); ++p) {
    const auto [it, fresh] = index.try_emplace(assignment[p], groups.size());
    if (fresh) {
      groups.emplace_back();
      group_of_id.push_back(assignment[p]);
    }
    groups[it->second].push_back(static_cast<int>(p));
  }
  return groups;
}

// groups, group_ids and labels are parallel, indexed by position, whereas ids holds group ids. The
// two differ as soon as ids do not first appear in ascending order, so go through group_ids to get
// from a position to an id.
struct Labelled {
  std::vector<int> ids;                  // point -> group id
  std::vector<std::vector<int>> groups;  // points per group, first appearance
  std::vector<int> group_ids;
  std::vector<std::string> labels;
  int k = 0;
};

// Groups that received the same label become one, numbered by size.
Labelled merge_labels(Labelled in, const std::vector<json>& pages,
                      const std::vector<std::string>& urls) {
  std::vector<std::vector<std::size_t>> sets;  // groups sharing a label, first appearance
  std::map<std::string, std::size_t> set_of;
  for (std::size_t g = 0; g < in.groups.size(); ++g) {
    // A group without a label stays alone, since an empty string says nothing about a shared
    // subject.
    if (in.labels[g].empty()) {
      sets.push_back({g});
      continue;
    }
    const auto [it, fresh] = set_of.try_emplace(in.labels[g], sets.size());
    if (fresh) sets.emplace_back();
    sets[it->second].push_back(g);
  }
  // No label was shared, so the incoming ids stay as they are, without renumbering by size.
  if (sets.size() == in.groups.size()) return in;
  std::vector<std::size_t> order(sets.size());
  std::vector<std::size_t> points(sets.size(), 0);
  for (std::size_t s = 0; s < sets.size(); ++s) {
    order[s] = s;
    for (std::size_t g : sets[s]) points[s] += in.groups[g].size();
  }
  // Groups of 3, 6 and 4 points labelled a, b, a form sets of 7 and 6 points, so groups 0 and 2
  // get id 0 and group 1 gets id 1. Being stable, the sort leaves equal sets in order of
  // appearance.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return points[a] > points[b]; });
  std::vector<int> new_id(in.groups.size());
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    for (std::size_t g : sets[order[rank]]) new_id[g] = static_cast<int>(rank);
  }
  Labelled out;
  out.ids.resize(in.ids.size());
  for (std::size_t g = 0; g < in.groups.size(); ++g) {
    for (int p : in.groups[g]) out.ids[static_cast<std::size_t>(p)] = new_id[g];
  }
  out.groups = groups_by_appearance(out.ids, out.group_ids);
  // Labels are worked out again because they depend on how the points are divided, and the merge
  // has changed that.
  out.labels = _themes(out.groups, pages, urls);
  out.k = static_cast<int>(out.groups.size());
  return out;
}

}  // namespace

std::vector<std::string> _themes(const std::vector<std::vector<int>>& groups,
                                 const std::vector<json>& pages,
                                 const std::vector<std::string>& urls) {
  std::vector<std::vector<std::string>> tokens;
  try {
    tokens = _distinctive_themes(groups, pages, urls, 3, 30);
  } catch (const std::exception&) {
    // One empty list per group keeps tokens[g] valid below, so a failure leads to the
    // address-based labels instead of ending the map.
    tokens.assign(groups.size(), {});
  }
  std::vector<std::string> labels;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string label;
    for (const std::string& t : tokens[g]) label += (label.empty() ? "" : " · ") + t;
    if (label.empty()) {
      // seen keeps the segments in order of first appearance, which counts, sorted by key, would
      // lose. With the strict comparison below, a tie goes to the segment met first: blog, shop,
      // shop, blog gives blog. If every segment is empty the label stays "groupe".
      std::vector<std::string> seen;
      std::map<std::string, int> counts;
      for (int m : groups[g]) {
        std::string seg = detail::first_segment(urls[static_cast<std::size_t>(m)]);
        if (seg.empty()) continue;
        if (counts[seg]++ == 0) seen.push_back(seg);
      }
      label = "groupe";
      int best = 0;
      for (const std::string& s : seen) {
        if (counts[s] > best) {
          best = counts[s];
          label = s;
        }
      }
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

json construire(const json& pages, std::size_t cap, const std::string& strategie, bool tsne) {
  // The lambda shares ownership of this copy, so each stream it opens reads the same list.
  // Anything but an array counts as no pages.
  auto shared = std::make_shared<const json>(pages.is_array() ? pages : json::array());
  return construire([shared] { return storage::stream_list(shared); }, cap, strategie, tsne);
}

json construire(const storage::ReReadableSource& source, std::size_t cap,
                const std::string& requested, bool tsne) {
  const std::string strategie = is_strategy(requested) ? requested : "diversite";
  MapCorpus corpus = collect(source);
  const std::size_t n = corpus.pages.size();
  if (n < MIN_POINTS) return short_map(n);
  std::vector<std::string> texts;
  for (MapPage& p : corpus.pages) texts.push_back(std::move(p.text));
  const auto vectors = _vectorize_cached(_deboilerplate(std::move(texts)));
  // Swapping with an empty vector releases whatever storage the moved-from one may still hold
  // before the matrices are built.
  std::vector<std::string>().swap(texts);
  Eigen::MatrixXd matrix = _matrice(*vectors);
  if (matrix.cols() == 0) matrix = Eigen::MatrixXd::Zero(matrix.rows(), 1);  // no term anywhere
  // From here on there are two indexings: r is a position in the sample, rows[r] the matching page
  // in the corpus. Labels, groups and plane use the first.
  const std::vector<int> rows = echantillonner(matrix, cap, strategie);
  std::string note;
  if (rows.size() < n) {
    note = std::to_string(rows.size()) + " pages tracées sur " + std::to_string(n) +
           " — échantillon « " + strategie + " » (le crawl complet reste analysé).";
  }
  Eigen::MatrixXd sampled(static_cast<Eigen::Index>(rows.size()), matrix.cols());
  for (std::size_t r = 0; r < rows.size(); ++r)
    sampled.row(static_cast<Eigen::Index>(r)) = matrix.row(rows[r]);
  // Stays between 2 and 30: one column asks for 2, 12 columns for 12, 300 columns for 30.
  const int width = std::min(kIntermediate, std::max(2, static_cast<int>(matrix.cols())));
  const Eigen::MatrixXd inter = _pca(sampled, width);
  // Below 10 points PCA draws the plane even if t-SNE was asked for; the projection field reports
  // which one ran.
  const bool run_tsne = tsne && rows.size() >= 10;
  Eigen::MatrixXd plane = run_tsne ? _tsne(inter) : _pca(sampled, 2);
  if (plane.cols() < 2) {  // a single column of data: the second axis is flat
    plane.conservativeResize(Eigen::NoChange, 2);
    // conservativeResize leaves the added column uninitialised, so it must be filled before the
    // axes are scaled.
    plane.col(1).setZero();
  }
  // Groups are sought in the intermediate space, not on the plane, so the projection chosen has no
  // effect on them.
  const AutoK chosen = _k_auto(inter);
  normalise_axes(plane);

  std::vector<json> label_pages;
  std::vector<std::string> urls;
  for (int r : rows) {
    label_pages.push_back(corpus.pages[static_cast<std::size_t>(r)].label_page);
    urls.push_back(corpus.pages[static_cast<std::size_t>(r)].url);
  }
  Labelled groups;
  groups.ids = chosen.grouping.assignment;
  groups.groups = groups_by_appearance(groups.ids, groups.group_ids);
  groups.labels = _themes(groups.groups, label_pages, urls);
  groups.k = chosen.k;
  // May lower k and change the ids, so it has to come before the points are written. The
  // silhouette reported below still belongs to the grouping before the merge.
  groups = merge_labels(std::move(groups), label_pages, urls);

  json points = json::array();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const MapPage& p = corpus.pages[static_cast<std::size_t>(rows[r])];
    const json title = p.label_page["title"];
    // find, unlike the index operator, adds no entry for a page nobody links to; such a page gets
    // 0.
    const auto in = corpus.inlinks.find(p.url);
    points.push_back(
        {{"url", p.url},
         {"x", round_to(plane(static_cast<Eigen::Index>(r), 0), 4)},
         {"y", round_to(plane(static_cast<Eigen::Index>(r), 1), 4)},
         {"c", groups.ids[r]},
         {"t", title.is_string() ? std::string(support::prefix_code_points(
                                       title.get_ref<const std::string&>(), kTitleChars))
                                 : std::string()},
         {"w", p.words},
         {"d", p.depth},
         {"in", in == corpus.inlinks.end() ? 0 : in->second},
         {"ix", p.indexable}});
  }
  // Clusters are listed largest first, ties by first appearance. Only positions are sorted, so
  // each id still matches the "c" of its points.
  std::vector<std::size_t> order(groups.groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return groups.groups[a].size() > groups.groups[b].size();
  });
  json clusters = json::array();
  for (std::size_t g : order) {
    clusters.push_back(
        {{"id", groups.group_ids[g]}, {"n", groups.groups[g].size()}, {"theme", groups.labels[g]}});
  }
  // analyzed counts the pages that were vectorized, traces the points drawn; they differ when the
  // sample is smaller than the corpus.
  return {{"points", std::move(points)},
          {"clusters", std::move(clusters)},
          {"engine", vectors->engine},
          {"analyzed", n},
          {"traces", rows.size()},
          {"k", groups.k},
          {"silhouette", round_to(chosen.score, 3)},
          {"projection", run_tsne ? "t-SNE" : "PCA"},
          {"strategie", strategie},
          {"note", note}};
}

}  // namespace vellumkit::semantic
