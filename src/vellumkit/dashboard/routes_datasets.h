// Routes over the stored runs: the project list, one whole run, deleting a run.
#pragma once

#include "vellumkit/dashboard/http_types.h"

namespace vellumkit::dashboard {

class AppServer;

// Message of a delete that could remove no file of the run.
inline constexpr const char* kRunLockedMessage =
    "Fichier verrouillé — un crawl, une vérification ou un export utilise encore ce run. "
    "Réessaie dans un instant.";

// GET "/api/projects": {projects: [project entries]}.
Reply get_projects(const Request& req);
// GET "/api/run?project=&id=": {meta, pages, sitemap}; 404 when the run is not found.
// Pages of a database run are streamed from the file, never held whole.
Reply get_run(const Request& req);
// POST "/api/delete-run?project=&id=": {ok: true}, or ok false with the error.
Reply post_delete_run(const Request& req);

// GET "/api/load?project=&id=": makes the run active; {meta, sitemap, pages, tables}.
Reply get_load(AppServer& server, const Request& req);
// GET "/api/page?url=": the full record of the active dataset; 404 when absent.
Reply get_page(AppServer& server, const Request& req);

void register_dataset_routes(AppServer& server);

}  // namespace vellumkit::dashboard
