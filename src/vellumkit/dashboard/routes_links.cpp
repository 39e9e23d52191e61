#include "vellumkit/dashboard/routes_links.h"

#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

// The query parameter, trimmed ("" when absent).
std::string param(const Request& req, std::string_view name) {
  return trimmed(req.param(name).value_or(""));
}

}  // namespace

std::unique_ptr<linkcheck::LinkChecker> make_link_checker(AppServer& server,
                                                          linkcheck::CheckerOptions options) {
  linkcheck::CheckerHost host;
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
    if (!project.empty() && !run_id.empty()) return storage::run_path(project, run_id);
    return server.datasets()._etat_actif().db_path;
  };
  host.broadcast = [&server](const std::string& event, const json& data) {
    server._broadcast(event, data);
  };
  host.set_links_cache = [&server](const json& broken) {
    server.datasets().set_links_cache(broken);
  };
  host.settings = [] { return appconfig::get(); };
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
}

}  // namespace vellumkit::dashboard
