// The analysis scans of the dashboard, on demand after a crawl:
//
//   GET "/api/cocoons"  ?project=P&id=R&exclude=…   topical clusters
//   GET "/api/carte"    ?project=P&id=R&cap=&s=&tsne=  topical map
//   GET "/api/tech"     ?url=…                      live re-check of the site's technical signals
//
// Without both `project` and `id` the scans read the active dataset. Each
// semantic result is stored as one member of the run's `meta` (when the run
// has a database file) and returned; a failed analysis is answered with an
// error record and stores nothing. Scans send no events.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/support/json.h"

namespace vellumkit::support::net {
class HttpClient;
}

namespace vellumkit::dashboard {

class AppServer;
class Datasets;

json _cocoons_scan(Datasets& datasets, const std::string& project, const std::string& run_id,
                   const json& exclude);
json _carte_scan(Datasets& datasets, const std::string& project, const std::string& run_id,
                 std::size_t cap, const std::string& strategie, bool tsne);

// Builds the HTTP session of a re-check (tests pass one of their own).
using TechSessionFactory = std::function<std::unique_ptr<support::net::HttpClient>()>;
json _tech_scan(const std::string& url, const TechSessionFactory& session_factory = {});

// Query rules of the map route.
std::size_t carte_cap(const std::optional<std::string>& cap);
std::string carte_strategie(const std::optional<std::string>& s);

void register_analysis_routes(AppServer& server);

}  // namespace vellumkit::dashboard
