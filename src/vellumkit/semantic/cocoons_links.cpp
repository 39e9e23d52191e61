// The link table of the candidates and its kinds: breadcrumb, language
// alternate, navigation (menus, footers, excluded zones) and editorial.
#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/support/numbers.h"

namespace vellumkit::semantic::detail {

namespace {

// These tokens are compared whole, through the hash set made in build_links, while the two lists
// below match as substrings. So "main" marks a content context and "main-nav" does not.
constexpr std::string_view kContentToks[] = {
    "rich-text",     "w-richtext",     "single-post", "the-content", "post-content",
    "entry-content", "single-content", "main",        "article",     "content"};
constexpr std::string_view kNavWords[] = {"menu", "nav",    "header",    "footer",
                                          "lang", "social", "breadcrumb"};
// The hyphens keep short words from matching inside others: "col-" is found in "col-6" but not in
// "color", and "-row" is not found in "arrow".
constexpr std::string_view kLayoutWords[] = {
    "section",   "inner", "-wrap",   "wrap-", "wrapper", "block", "column", "col-",   "-col",
    "container", "body",  "content", "-row",  "row-",    "page",  "main",   "article"};

bool contains_any(std::string_view tok, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return tok.find(w) != std::string_view::npos; });
}

// An empty context shares nothing with any set, so a link with one context without tokens can
// never count as wholly excluded.
template <class Set>
bool shares(const std::vector<std::string>& ctx, const Set& set) {
  return std::any_of(ctx.begin(), ctx.end(), [&](const std::string& t) { return set.count(t); });
}

struct TokenUse {
  std::set<int> pages, targets;
};

// Keeps, for each token, the distinct pages that use it and the distinct targets linked under it,
// so repeats on one page add nothing. The separate order vector is needed because the map has no
// stable iteration order, and ties in nav_suggestions fall back on first-seen order.
struct TokenBook {
  std::vector<std::string> order;
  std::unordered_map<std::string, TokenUse> uses;
  void note(const std::string& tok, int source, int target) {
    auto [it, fresh] = uses.try_emplace(tok);
    if (fresh) order.push_back(tok);
    it->second.pages.insert(source);
    it->second.targets.insert(target);
  }
};

// The slash test stops "/a" from passing as an ancestor of "/ab", and the length test rejects
// "/a/", which adds nothing after the slash. "/a/b" passes.
bool is_ancestor(const std::string& source, const std::string& target) {
  return source.size() > target.size() + 1 && source.compare(0, target.size(), target) == 0 &&
         source[target.size()] == '/';
}

// The division by n is reached only when the book holds a token, which takes at least one
// candidate, so an empty corpus yields an empty array.
json nav_suggestions(const TokenBook& book, std::size_t n) {
  struct Row {
    std::string token;
    int pages;
    std::size_t links;
  };
  std::vector<Row> rows;
  for (const std::string& tok : book.order) {
    if (tok.size() < 2) continue;
    // A navigation word outweighs a layout word: "menu-wrapper" stays, "page-wrapper" is dropped.
    if (!contains_any(tok, kNavWords) && contains_any(tok, kLayoutWords)) continue;
    const TokenUse& use = book.uses.at(tok);
    const double p = static_cast<double>(use.pages.size()) / static_cast<double>(n);
    // With 20 candidates a token must appear on 17 pages (0.85) and lead to 5 distinct targets; 16
    // pages (0.80) are too few.
    if (p < 0.85 || use.targets.size() < 5) continue;
    rows.push_back({tok, static_cast<int>(support::round_half_even(p * 100)), use.targets.size()});
  }
  // Ranks by page percentage times distinct targets: 90 % with 10 targets (900) comes before 100 %
  // with 8 (800).
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.links * static_cast<std::size_t>(a.pages) >
           b.links * static_cast<std::size_t>(b.pages);
  });
  json out = json::array();
  for (std::size_t k = 0; k < rows.size() && k < 10; ++k) {
    out.push_back({{"token", rows[k].token}, {"pages", rows[k].pages}, {"links", rows[k].links}});
  }
  return out;
}

// Candidates linked from more than half of all candidates, or of their zone's.
std::vector<bool> navigation_targets(const Corpus& corpus,
                                     const std::vector<std::set<int>>& sources) {
  const std::size_t n = corpus.candidates.size();
  std::vector<std::string> zone(n);
  std::unordered_map<std::string, std::size_t> zone_size;
  // The assignment inside the subscript also fills zone[i], which the second loop reads; all zone
  // sizes must be known before any target is judged.
  for (std::size_t i = 0; i < n; ++i)
    ++zone_size[zone[i] = first_segment(corpus.candidates[i].url)];
  std::vector<bool> nav(n, false);
  for (std::size_t t = 0; t < n; ++t) {
    // Strictly more than half: of 10 candidates, 6 sources are enough and 5 are not.
    if (sources[t].size() * 2 > n) {
      nav[t] = true;
      continue;
    }
    const std::string& z = zone[t];
    // In a tiny zone a couple of ordinary links would already be a majority, so the zone test
    // needs 5 pages. In a zone of 6, 4 sources from the zone make the target navigation, however
    // large the whole corpus is.
    if (z.empty() || zone_size[z] < 5) continue;
    const auto in_zone = std::count_if(sources[t].begin(), sources[t].end(), [&](int s) {
      return zone[static_cast<std::size_t>(s)] == z;
    });
    nav[t] = static_cast<std::size_t>(in_zone) * 2 > zone_size[z];
  }
  return nav;
}

}  // namespace

// Works in three passes, whose order matters: collect one entry per source and target, settle
// breadcrumbs per source, then classify. Classification needs the complete source sets, since
// whether a target is navigation depends on every page that links to it.
LinkGraph build_links(const Corpus& corpus, const std::vector<std::string>& exclude) {
  const auto& cands = corpus.candidates;
  const std::size_t n = cands.size();
  // The keys are views of the candidates' URLs, not copies. When two candidates share a URL,
  // emplace keeps the first index, and links to that URL go to it.
  std::unordered_map<std::string_view, int> index;
  for (std::size_t i = 0; i < n; ++i) index.emplace(cands[i].url, static_cast<int>(i));
  const std::unordered_set<std::string> excluded(exclude.begin(), exclude.end());
  const std::unordered_set<std::string_view> content(std::begin(kContentToks),
                                                     std::end(kContentToks));

  LinkGraph g;
  std::vector<std::set<int>> sources(n);
  TokenBook book;
  for (std::size_t i = 0; i < n; ++i) {
    const int src = static_cast<int>(i);
    const std::unordered_set<std::string> alternates(cands[i].hreflang.begin(),
                                                     cands[i].hreflang.end());
    std::unordered_map<int, std::size_t> entry_of;
    for (const CandidateLink& l : cands[i].links) {
      const auto it = index.find(l.target);
      // Links that leave the candidate set and links of a page to itself get no entry, so a page
      // never counts among its own sources.
      if (it == index.end() || it->second == src) continue;
      const int t = it->second;
      // Stores a position rather than a reference, because push_back may move the table's entries.
      // When a target repeats among a page's links, the entry is reused and the last link's values
      // stand.
      const auto [pos, fresh] = entry_of.try_emplace(t, g.table.size());
      if (fresh) g.table.push_back({});
      LinkEntry& e = g.table[pos->second];
      e.source = src;
      e.target = t;
      e.nofollow = l.nofollow;
      e.breadcrumb = is_ancestor(cands[i].url, l.target);
      e.hreflang = alternates.count(l.target) > 0;
      e.anchor = l.anchor;
      // The check for empty contexts matters: all_of is true on an empty range, which would turn
      // links without any context into navigation.
      e.all_excluded = !excluded.empty() && !l.ctxs.empty() &&
                       std::all_of(l.ctxs.begin(), l.ctxs.end(),
                                   [&](const auto& ctx) { return shares(ctx, excluded); });
      e.content_instance = std::any_of(l.ctxs.begin(), l.ctxs.end(),
                                       [&](const auto& ctx) { return shares(ctx, content); });
      sources[static_cast<std::size_t>(t)].insert(src);
      for (const auto& ctx : l.ctxs) {
        for (const std::string& tok : ctx) book.note(tok, src, t);
        if (!ctx.empty()) g.has_ctx = true;
      }
    }
  }
  // A breadcrumb trail needs two ancestors; the site root is never one of its links.
  std::vector<int> ancestors(n, 0);
  // Counting finishes before any flag is cleared, so a linked root still helps reach two. A page
  // "/a/b/c" linking "/a/b" and "/a" keeps both flags; linking "/a" alone, it loses that one.
  for (const LinkEntry& e : g.table) ancestors[static_cast<std::size_t>(e.source)] += e.breadcrumb;
  for (LinkEntry& e : g.table) {
    e.breadcrumb = e.breadcrumb && ancestors[static_cast<std::size_t>(e.source)] >= 2 &&
                   !first_segment(cands[static_cast<std::size_t>(e.target)].url).empty();
  }
  g.nav_suggestions = nav_suggestions(book, n);

  const std::vector<bool> nav_target = navigation_targets(corpus, sources);
  g.navigation.resize(g.table.size());
  g.editorial.resize(g.table.size());
  g.inlinks.assign(n, 0);
  g.linked_to.assign(n, false);
  g.broken_source.resize(n);
  for (std::size_t i = 0; i < n; ++i) g.broken_source[i] = cands[i].broken_source;
  for (std::size_t k = 0; k < g.table.size(); ++k) {
    const LinkEntry& e = g.table[k];
    const auto t = static_cast<std::size_t>(e.target);
    // One occurrence in a content context is enough to keep the link out of navigation, even when
    // its target is linked from everywhere.
    g.navigation[k] = !e.content_instance && (nav_target[t] || e.all_excluded);
    // Editorial is what remains after the other kinds. Nofollow plays no part here, so such a link
    // can still add to inlinks. A page reached only through menus has no inlinks but is marked in
    // linked_to.
    g.editorial[k] = !g.navigation[k] && !e.breadcrumb && !e.hreflang;
    if (g.editorial[k]) ++g.inlinks[t];
    g.linked_to[t] = true;
  }
  return g;
}

}  // namespace vellumkit::semantic::detail
