/*
 * Connects the HTTP layer to the account service. Both ways of pushing a run, from a stored run or
 * from a body sent by the dashboard, first have the exports service prepare the bundle and then
 * hand it to `push_run`. Exception texts go through `masque` before they enter a reply.
 */
#include "vellumkit/dashboard/routes_account.h"

#include "vellumkit/dashboard/account.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/server.h"

namespace vellumkit::dashboard {

json _push_run_headless(AppServer& server, const std::string& domain, const std::string& run_id) {
  try {
    // Clusters and a current link check are added to the run first when it lacks them.
    json bundle = server.exports()._headless_bundle(domain, run_id);
    // A bundle with `ok` false is already the error record and is returned without a push; one
    // with `ok` true or with no `ok` member goes on.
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
      // Read after the update, so the reply shows what the service now holds rather than an echo
      // of the body.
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
