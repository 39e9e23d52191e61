// The link-checking routes and the checker's ties to the server:
//
//   GET /api/resources?project=P&id=R         the run's link check (runs it, or
//                                             waits for the one running on it)
//   GET /api/resources-status?project=P&id=R  {running: false} or {running, done, total}
//   GET /api/resources-stop                   {ok: true, arrete: n}
//   GET /api/resources-summary?project=P&id=R {summary, dead_pages, dead_pages_count}
//                                             for the stored result ({summary: null}
//                                             when no check has run)
//
// Without both names the active dataset is checked. A finished check's result
// carries the same three members (also kept in the run's meta): `summary`, the
// counts of the synthesis' `resources.summary` from the unified broken list,
// and the dead crawled pages that list adds to the check's broken links (found
// through the sitemap or a redirect), so that the Links tab and the reports
// give the same figures.
#pragma once

#include <memory>

#include "vellumkit/linkcheck/checker.h"

namespace vellumkit::dashboard {

class AppServer;

// A checker reading the server's runs, sessions, settings and event stream.
std::unique_ptr<linkcheck::LinkChecker> make_link_checker(AppServer& server,
                                                          linkcheck::CheckerOptions options = {});

void register_link_routes(AppServer& server);

}  // namespace vellumkit::dashboard
