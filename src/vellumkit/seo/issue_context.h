// The issue context: facts about a whole run that some page rules need
// (duplicates, statuses of link targets, redirects, hreflang declarations,
// sitemap and near-duplicate membership), built in one walk over the pages.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellumkit/seo/page_walk.h"
#include "vellumkit/seo/url_key.h"
#include "vellumkit/storage/page_source.h"

namespace vellumkit::seo {

// Statuses of link targets by URL, in first-seen order (a URL appears once).
using LinkStatuses = std::vector<std::pair<std::string, int>>;

struct IssueContext {
  UrlKeySet dup_title;  // duplicate keys ("lang|value") counted on more than one page
  UrlKeySet dup_desc;
  UrlKeySet dup_h1;
  std::unordered_map<std::string, int> status_map;          // URL key -> HTTP status
  UrlKeySet redirect_urls;                                  // keys of page URLs that redirected
  std::unordered_map<std::string, UrlKeySet> hreflang_map;  // final-URL key -> declared keys
  UrlKeySet sitemap;
  UrlKeySet neardup;
};

// One walk over the pages. `sitemap` and `neardup` are URL keys supplied by the
// caller; `extra_status` (link targets pinged by the link checker) fills the
// status map only where no crawled page gave a status.
IssueContext build_context(const PageWalk& pages, UrlKeySet sitemap = {}, UrlKeySet neardup = {},
                           const LinkStatuses& extra_status = {});
inline IssueContext build_context(storage::PageSource& pages, UrlKeySet sitemap = {},
                                  UrlKeySet neardup = {}, const LinkStatuses& extra_status = {}) {
  return build_context(walk(pages), std::move(sitemap), std::move(neardup), extra_status);
}
inline IssueContext build_context(const json& pages, UrlKeySet sitemap = {}, UrlKeySet neardup = {},
                                  const LinkStatuses& extra_status = {}) {
  return build_context(walk(pages), std::move(sitemap), std::move(neardup), extra_status);
}

}  // namespace vellumkit::seo
