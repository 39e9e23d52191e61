/*
 * Ties the link checker to the server through callbacks and serves the link routes on top of it.
 * make_link_checker fills a CheckerHost with functions that read sessions, datasets, stored meta
 * and settings, and that send events. Running, following and stopping a check go through
 * server.links(), while the summary route reads the stored result through over_issue_run. Fresh
 * and stored results both end in view_of, so they are summarised by the same code.
 */
#include "vellumkit/dashboard/routes_links.h"

#include <optional>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/routes_issues.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

// The query parameter, trimmed ("" when absent).
std::string param(const Request& req, std::string_view name) {
  // An empty string stands for absent because the checker's calls take plain strings, not
  // optionals.
  return trimmed(req.param(name).value_or(""));
}

// What the Links tab shows of the run's unified broken list, with `meta`
// standing for its meta record: {summary, dead_pages, dead_pages_count}, the
// summary null (and nothing else) when no check has run.
json view_of(const IssueRun& run, const json& meta) {
  storage::PageSourcePtr pages = run.pages();
  // With no page source the view is still built, from meta and the sitemap over zero pages.
  if (!pages) pages = storage::empty_source();
  const json view = seo::links_view(*pages, meta, run.sitemap);
  return view.is_object() ? view : json{{"summary", nullptr}};
}

// The run the checker works on: the named one, else the active dataset.
std::optional<IssueRun> checked_run(AppServer& server, const std::string& project,
                                    const std::string& run_id) {
  // One name alone selects the active dataset, the same rule as in over_issue_run. Nullopt
  // therefore means that a fully named run does not exist.
  if (!project.empty() && !run_id.empty()) return named_issue_run(project, run_id);
  return active_issue_run(server.datasets());
}

}  // namespace

std::unique_ptr<linkcheck::LinkChecker> make_link_checker(AppServer& server,
                                                          linkcheck::CheckerOptions options) {
  linkcheck::CheckerHost host;
  // The callbacks capture the server by reference, so it must outlive the checker.
  host.crawl_active = [&server] { return server.sessions()._any_running() != nullptr; };
  host.pages = [&server](const std::string& project, const std::string& run_id) {
    const bool both = !project.empty() && !run_id.empty();
    return both ? server.datasets()._iter_active_pages(project, run_id)
                : server.datasets()._iter_active_pages();
  };
  host.load_meta = [](const std::string& project, const std::string& run_id) {
    return storage::load_meta(project, run_id);
  };
  host.run_file = [&server](const std::string& project,
                            const std::string& run_id) -> std::optional<std::filesystem::path> {
    // A named run gives its path without a check that the file exists; the active dataset gives
    // its database path, which may be unset.
    if (!project.empty() && !run_id.empty()) return storage::run_path(project, run_id);
    return server.datasets()._etat_actif().db_path;
  };
  host.broadcast = [&server](const std::string& event, const json& data) {
    server._broadcast(event, data);
  };
  host.set_links_cache = [&server](const json& broken) {
    server.datasets().set_links_cache(broken);
  };
  // Settings are fetched on each call, not captured once, so a later change is seen by the next
  // call.
  host.settings = [] { return appconfig::get(); };
  host.summarize = [&server](const std::string& project, const std::string& run_id,
                             const json& stored) -> json {
    const std::optional<IssueRun> run = checked_run(server, project, run_id);
    if (!run) return nullptr;
    json meta = run->meta;
    // The result passed in replaces the links entry in a copy of the run's meta, so the view
    // reflects this check whatever the stored record holds.
    meta["links"] = stored;
    return view_of(*run, meta);
  };
  return std::make_unique<linkcheck::LinkChecker>(std::move(host), std::move(options));
}

void register_link_routes(AppServer& server) {
  server.add_get("/api/resources", [&server](const Request& req) {
    try {
      return Reply::json(server.links()._check_links(param(req, "project"), param(req, "id")));
    } catch (const std::exception& e) {
      return Reply::server_error(e.what());
    }
  });
  server.add_get("/api/resources-status", [&server](const Request& req) {
    return Reply::json(server.links().etat_verification(param(req, "project"), param(req, "id")));
  });
  server.add_get("/api/resources-stop", [&server](const Request&) {
    return Reply::json(server.links().demander_arret());
  });
  server.add_get("/api/resources-summary", [&server](const Request& req) {
    // Starts no check: the view is built from the meta record as stored, and its summary is null
    // when that holds no result.
    return over_issue_run(server.datasets(), req,
                          [](const IssueRun& run) { return Reply::json(view_of(run, run.meta)); });
  });
}

}  // namespace vellumkit::dashboard
