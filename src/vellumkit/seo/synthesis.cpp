// build_synthesis: the shared preparation over the run's pages,
// passed over as streams, and the assembly of the synthesis record.
#include "vellumkit/seo/synthesis.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/seo/page_walk.h"

namespace vellumkit::seo {

namespace {

using crawler::field_list;
using crawler::field_text;

// A fresh walk over the run's pages at each call.
using WalkFactory = std::function<PageWalk()>;
using PageObserver = std::function<void(const json&)>;

// A stream that shows each page to an observer on its way to the reader.
class ObservedSource : public storage::PageSource {
 public:
  ObservedSource(storage::PageSource& inner, const PageObserver& see) : inner_(inner), see_(see) {}
  std::optional<json> next() override {
    std::optional<json> page = inner_.next();
    if (page) see_(*page);
    return page;
  }

 private:
  storage::PageSource& inner_;
  const PageObserver& see_;
};

WalkFactory walks_of(const storage::ReReadableSource& source) {
  return [&source]() -> PageWalk {
    std::shared_ptr<storage::PageSource> stream(source().release());
    if (!stream) stream = std::shared_ptr<storage::PageSource>(storage::empty_source().release());
    return [stream, current = std::optional<json>()]() mutable -> const json* {
      current = stream->next();
      return current ? &*current : nullptr;
    };
  };
}

// URL keys interned as integers: the PageRank nodes and the link targets.
class KeyTable {
 public:
  std::uint32_t id(std::string_view key) {
    if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(node_.size());
    ids_.emplace(std::string(key), id);
    node_.push_back(-1);
    received_.push_back(0);
    return id;
  }
  // Makes the key's id a node (in page order) and returns its node index.
  std::uint32_t node(std::uint32_t id) {
    if (node_[id] < 0) node_[id] = static_cast<std::int32_t>(nodes_++);
    return static_cast<std::uint32_t>(node_[id]);
  }
  std::int32_t node_of(std::uint32_t id) const { return node_[id]; }
  std::size_t nodes() const { return nodes_; }
  void receive(std::uint32_t id) { ++received_[id]; }
  std::uint32_t received(std::uint32_t id) const { return received_[id]; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::vector<std::int32_t> node_;
  std::vector<std::uint32_t> received_;
  std::size_t nodes_ = 0;
};

// What the first pass keeps of each page and of the run.
struct RunFacts {
  std::size_t pages = 0, indexable = 0, errors = 0, badlinks = 0;
  KeyTable keys;
  std::vector<std::string> urls;        // each page's url
  std::vector<std::uint32_t> final_id;  // each page's final-URL key id
  std::vector<std::uint32_t> link_offset = {0};
  std::vector<std::uint32_t> link_ids;  // key ids of every page's internal links
  NearDupCounter candidates;

  void note(const json& page) {
    ++pages;
    const json* indexable_v =
        page.is_object() && page.contains("indexable") ? &page["indexable"] : nullptr;
    if (indexable_v && indexable_v->is_boolean() && indexable_v->get<bool>()) ++indexable;
    const json* status = page.is_object() && page.contains("status") ? &page["status"] : nullptr;
    if (!status || status->is_null() || statut_casse(*status)) ++errors;
    if (has_invalid_links(page)) ++badlinks;
    candidates.add(page);
    urls.push_back(field_text(page, "url"));
    const std::uint32_t own = keys.id(url_key_view(field_text(page, "final_url")));
    keys.node(own);
    final_id.push_back(own);
    for (const json& link : field_list(page, "internal_links")) {
      const json* u = link.is_object() && link.contains("url") ? &link["url"] : nullptr;
      const std::string_view key =
          u && u->is_string() ? url_key_view(u->get_ref<const std::string&>()) : std::string_view();
      const std::uint32_t target = keys.id(key);
      keys.receive(target);
      link_ids.push_back(target);
    }
    link_offset.push_back(static_cast<std::uint32_t>(link_ids.size()));
  }

  // Node adjacency: edges to nodes other than the page's own.
  std::vector<std::vector<std::uint32_t>> edges() const {
    std::vector<std::vector<std::uint32_t>> out(keys.nodes());
    for (std::size_t p = 0; p < final_id.size(); ++p) {
      const auto from = static_cast<std::uint32_t>(keys.node_of(final_id[p]));
      for (std::uint32_t k = link_offset[p]; k < link_offset[p + 1]; ++k) {
        const std::int32_t to = keys.node_of(link_ids[k]);
        if (to >= 0 && static_cast<std::uint32_t>(to) != from) {
          out[from].push_back(static_cast<std::uint32_t>(to));
        }
      }
    }
    return out;
  }
};

json top_pages(const RunFacts& facts, const std::vector<int>& pr) {
  std::vector<std::size_t> order(facts.pages);
  std::iota(order.begin(), order.end(), 0);
  auto rank = [&](std::size_t p) {
    return pr[static_cast<std::size_t>(facts.keys.node_of(facts.final_id[p]))];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(a) > rank(b); });
  json out = json::array();
  for (std::size_t i = 0; i < order.size() && i < 15; ++i) {
    const std::size_t p = order[i];
    out.push_back(json{{"url", facts.urls[p]},
                       {"pr", rank(p)},
                       {"inlinks", facts.keys.received(facts.final_id[p])}});
  }
  return out;
}

// `unified(see)` gives the unified broken list, showing every page to `see`
// on the way.
json synthesis_of(const WalkFactory& walks, const std::function<json(const PageObserver&)>& unified,
                  const json& meta, const json& sitemap_list) {
  // 1. Sitemap keys.
  UrlKeySet sitemap;
  if (sitemap_list.is_array()) {
    for (const json& u : sitemap_list) {
      if (std::string k = url_key_json(u); !k.empty()) sitemap.insert(std::move(k));
    }
  }
  // First pass: the issue context (near duplicates filled in below), and the
  // per-page facts of the counts, the PageRank graph and the top pages.
  RunFacts facts;
  IssueContext ctx = [&] {
    PageWalk inner = walks();
    PageWalk tapped = [&]() -> const json* {
      const json* page = inner();
      if (page) facts.note(*page);
      return page;
    };
    return build_context(tapped, std::move(sitemap), {}, link_statuses_from_meta(meta));
  }();

  // 2. Near duplicates: a pass of their own, only when the run has between 2
  // and 1500 candidates (above the cap the result is empty anyway).
  if (facts.candidates.count() >= 2 && facts.candidates.count() <= NEARDUP_CAP) {
    try {
      ctx.neardup = neardup_set(near_duplicates(walks()));
    } catch (const std::exception&) {
      ctx.neardup.clear();
    }
  }

  // Labels of every page: counts in first-occurrence order, examples. The
  // unified broken list, when the link check has run, walks the same pass.
  std::vector<LabelCount> counts;
  std::vector<int> slot(ISSUE_COUNT, -1);
  ExampleGroups examples;
  const PageObserver judge = [&](const json& page) {
    const std::vector<const Issue*> labels = page_issue_entries(page, ctx);
    for (const Issue* issue : labels) {
      const auto index = static_cast<std::size_t>(issue - CATALOGUE.data());
      if (slot[index] < 0) {
        slot[index] = static_cast<int>(counts.size());
        counts.push_back({issue, 0});
      }
      ++counts[static_cast<std::size_t>(slot[index])].count;
    }
    examples.add(page, labels);
  };
  json resources = nullptr;
  if (has_link_check(meta)) {
    resources = resources_block(meta, unified(judge), facts.badlinks);
  } else {
    for_each_page(walks(), judge);
  }

  const std::vector<int> pr = internal_pagerank(facts.edges());
  json out = json::object();
  out["score"] = health_score(counts, facts.pages);
  out["indexable"] = facts.indexable;
  out["errors"] = facts.errors;
  out["plan"] = action_plan(counts, meta);
  out["issues"] = issue_summary(counts);
  out["maillage"] = maillage_block(meta);
  out["resources"] = std::move(resources);
  out["examples"] = examples.finish(meta);
  out["topPages"] = top_pages(facts, pr);
  return out;
}

}  // namespace

bool has_invalid_links(const json& page) {
  return !field_list(page, "invalid_links").empty();
}

namespace {

// The unified broken list over one pass, counting the pages with invalid links.
struct UnifiedPass {
  json unified;
  std::size_t badlinks = 0;
};

UnifiedPass unified_pass(storage::PageSource& pages, const json& meta, const json& sitemap_list) {
  UnifiedPass out;
  const PageObserver count = [&out](const json& page) {
    if (has_invalid_links(page)) ++out.badlinks;
  };
  ObservedSource observed(pages, count);
  out.unified = unified_broken(observed, meta, sitemap_list);
  return out;
}

constexpr std::size_t kViewFroms = 200;  // source pages kept per dead page

}  // namespace

json links_view(storage::PageSource& pages, const json& meta, const json& sitemap_list,
                std::size_t cap) {
  if (!has_link_check(meta)) return nullptr;
  UnifiedPass pass = unified_pass(pages, meta, sitemap_list);
  const json block = resources_block(meta, pass.unified, pass.badlinks);
  // The unified list holds the check's broken entries first, then the dead
  // crawled pages it adds.
  const json checked = buckets_liens(meta);
  const auto broken = checked.find("broken");
  const std::size_t from_check = broken != checked.end() && broken->is_array() ? broken->size() : 0;
  json dead = json::array();
  std::size_t count = 0;
  for (std::size_t i = from_check; i < pass.unified.size(); ++i) {
    ++count;
    if (dead.size() >= cap) continue;
    json entry = std::move(pass.unified[i]);
    if (auto f = entry.find("froms"); f != entry.end() && f->is_array() && f->size() > kViewFroms) {
      f->erase(f->begin() + static_cast<std::ptrdiff_t>(kViewFroms), f->end());
    }
    dead.push_back(std::move(entry));
  }
  return json{{"summary", block.value("summary", json(nullptr))},
              {"dead_pages", std::move(dead)},
              {"dead_pages_count", count}};
}

json build_synthesis(const storage::ReReadableSource& pages, const json& meta,
                     const json& sitemap_list) {
  const auto unified = [&](const PageObserver& see) {
    storage::PageSourcePtr stream = pages();
    if (!stream) stream = storage::empty_source();
    ObservedSource observed(*stream, see);
    return unified_broken(observed, meta, sitemap_list);
  };
  return synthesis_of(walks_of(pages), unified, meta, sitemap_list);
}

json build_synthesis(const json& pages, const json& meta, const json& sitemap_list) {
  const auto unified = [&](const PageObserver& see) {
    for_each_page(walk(pages), see);
    return unified_broken(pages, meta, sitemap_list);
  };
  return synthesis_of([&pages] { return walk(pages); }, unified, meta, sitemap_list);
}

}  // namespace vellumkit::seo
