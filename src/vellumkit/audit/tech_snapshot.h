// The technology snapshot of a run: twelve site-level checks (HTTPS, redirects,
// mixed content, robots.txt, sitemap, trailing-slash coherence, JSON-LD, AI
// robots, llms.txt, agents.md, security.txt) from the crawled pages and the
// `tech` part of the site information. Makes no request: a fact that could not
// be read is "unknown", never "absent".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::audit {

// [{key, label, status, detail}] in a fixed order. `tech` is null or empty when
// the site information could not be gathered. The pages are walked once.
json tech_snapshot(storage::PageSource& pages, const json& tech, std::int64_t sitemap_count);
json tech_snapshot(const json& pages, const json& tech, std::int64_t sitemap_count);

// The snapshot's counts gathered page by page, for a pass over the run that
// reads its pages anyway (the crawl audit's first pass): each page must hold
// at least the members named by fields().
class SnapshotCounts {
 public:
  SnapshotCounts();
  ~SnapshotCounts();
  SnapshotCounts(const SnapshotCounts&) = delete;
  SnapshotCounts& operator=(const SnapshotCounts&) = delete;

  void add(const json& page);
  // What tech_snapshot gives for the pages added so far.
  json snapshot(const json& tech, std::int64_t sitemap_count) const;
  static std::span<const std::string_view> fields();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellumkit::audit
