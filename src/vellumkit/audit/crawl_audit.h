// The crawl audit: site-level checks over all the records of a run, made at the
// end of a crawl without any request. Each check has a count and a sample of
// at most 10 entries. URLs are compared in their comparison form (strip_url).
#pragma once

#include <functional>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::audit {

// [{key, label, status, detail, count, sample}]: 16 checks, plus the three
// sitemap checks when the sitemap list is not empty and `external_broken` when
// `external` ({checked, broken: [{from, to, status}]}) is an object.
// Two passes over the source: the records are never all held at once.
// `each_record`, when given, also receives each record of the first pass, so
// another count over the run needs no pass of its own; those records hold
// every member but the texts and the link lists.
json crawl_audit(const storage::ReReadableSource& pages, const json& sitemap_urls = nullptr,
                 const json& external = nullptr,
                 const std::function<void(const json&)>& each_record = nullptr);
json crawl_audit(const json& pages, const json& sitemap_urls = nullptr,
                 const json& external = nullptr);

}  // namespace vellumkit::audit
