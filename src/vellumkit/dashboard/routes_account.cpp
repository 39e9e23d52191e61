#include "vellumkit/dashboard/routes_account.h"

#include <chrono>

#include "vellumkit/dashboard/account.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/routes_analysis.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/exporter/bundle.h"
#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/linkcheck/classify.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

bool links_outdated(const json& meta) {
  const auto links = meta.find("links");
  if (links == meta.end() || links->is_null()) return true;
  const json v = links->is_object() ? links->value("v", json(1)) : json(1);
  return !v.is_number() || v.get<double>() < linkcheck::VERIF_VERSION;
}

// Enrichments that only add to a push: their failure leaves the run as it is.
void complete_run(AppServer& server, const std::string& domain, const std::string& run_id) {
  json meta = json::object();
  try {
    meta = storage::load_meta(domain, run_id);
  } catch (const std::exception&) {
    return;
  }
  if (!meta.is_object()) meta = json::object();
  try {
    if (!meta.contains("cocoons")) _cocoons_scan(server.datasets(), domain, run_id, json::array());
  } catch (const std::exception&) {
  }
  try {
    if (links_outdated(meta)) (void)server.links()._check_links(domain, run_id);
  } catch (const std::exception&) {
  }
}

}  // namespace

json _push_run_headless(AppServer& server, const std::string& domain, const std::string& run_id) {
  try {
    if (std::filesystem::is_regular_file(storage::run_path(domain, run_id))) {
      complete_run(server, domain, run_id);
    }
    json bundle = exporter::headless_bundle(domain, run_id, server.exports().enrichments(),
                                            std::chrono::system_clock::now());
    if (bundle.contains("ok") && !bundle.value("ok", true)) return bundle;
    return server.account().push_run(bundle);
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", server.account().masque(e.what())}};
  }
}

void register_account_routes(AppServer& server) {
  server.add_get("/api/account",
                 [&server](const Request&) { return Reply::json(server.account().view()); });
  server.add_post("/api/account", [&server](const Request& req) {
    try {
      server.account().update(_body_json(req.body));
      return Reply::json(server.account().view());
    } catch (const std::exception& e) {
      return Reply::bad_request(server.account().masque(e.what()));
    }
  });
  // Never an error status: the dashboard reads `ok` and `error`.
  server.add_post("/api/push-run", [&server](const Request& req) {
    try {
      json bundle = server.exports()._attach_full_audit(_body_json(req.body));
      return Reply::json(server.account().push_run(bundle));
    } catch (const std::exception& e) {
      return Reply::json({{"ok", false}, {"error", server.account().masque(e.what())}});
    }
  });
}

}  // namespace vellumkit::dashboard
