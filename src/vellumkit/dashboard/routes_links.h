// The link-checking routes and the checker's ties to the server:
//
//   GET /api/resources?project=P&id=R         the run's link check (runs it, or
//                                             waits for the one running on it)
//   GET /api/resources-status?project=P&id=R  {running: false} or {running, done, total}
//   GET /api/resources-stop                   {ok: true, arrete: n}
//
// Without both names the active dataset is checked.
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
