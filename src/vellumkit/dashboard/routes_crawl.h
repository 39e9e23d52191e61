// Routes of the crawls: start, resume a stored run, pause, resume, stop, drop,
// exclusion rules, and the list of sessions.
#pragma once

namespace vellumkit::dashboard {

class AppServer;

void register_crawl_routes(AppServer& server);

}  // namespace vellumkit::dashboard
