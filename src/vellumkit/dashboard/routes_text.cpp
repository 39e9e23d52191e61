/*
 * Serves the keyword, near-duplicate and synthesis answers as JSON. Each handler gives
 * over_issue_run a callback that works on the chosen run, so the lookup, the fallback to the
 * active dataset and the error replies match those of the issues route. Keywords and near
 * duplicates open a single pass over the pages, while the synthesis receives the callable that
 * opens them.
 */
#include "vellumkit/dashboard/routes_text.h"

#include <string>
#include <utility>
#include <vector>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/routes_issues.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/seo/synthesis.h"

namespace vellumkit::dashboard {

namespace {

// A fresh stream of the run's pages (an empty one when its file went away).
storage::PageSourcePtr open_pages(const IssueRun& run) {
  storage::PageSourcePtr pages = run.pages();
  // Callers dereference the result at once, so a null source must not leave this function.
  return pages ? std::move(pages) : storage::empty_source();
}

}  // namespace

Reply get_keywords(Datasets& datasets, const Request& req) {
  const std::vector<std::string> keywords = seo::split_keywords(req.param("kw").value_or(""));
  // The callback runs before over_issue_run returns, so it can use the keyword list by reference.
  return over_issue_run(datasets, req, [&](const IssueRun& run) {
    const storage::PageSourcePtr pages = open_pages(run);
    return Reply::json(seo::keyword_report(seo::walk(*pages), keywords));
  });
}

Reply get_neardup(Datasets& datasets, const Request& req) {
  return over_issue_run(datasets, req, [](const IssueRun& run) {
    const storage::PageSourcePtr pages = open_pages(run);
    return Reply::json(seo::neardup_json(seo::near_duplicates(seo::walk(*pages))));
  });
}

Reply get_synthesis(Datasets& datasets, const Request& req) {
  return over_issue_run(datasets, req, [](const IssueRun& run) {
    // Passing the callable, not an open source, lets build_synthesis read the pages more than
    // once.
    return Reply::json(seo::build_synthesis(run.pages, run.meta, run.sitemap));
  });
}

void register_text_routes(AppServer& server) {
  server.add_get("/api/keywords",
                 [&server](const Request& req) { return get_keywords(server.datasets(), req); });
  server.add_get("/api/neardup",
                 [&server](const Request& req) { return get_neardup(server.datasets(), req); });
  server.add_get("/api/synthesis",
                 [&server](const Request& req) { return get_synthesis(server.datasets(), req); });
}

}  // namespace vellumkit::dashboard
