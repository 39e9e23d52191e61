/*
 * Serves the settings, the public address, the identification record and the quit request. A
 * settings save parses the body, checks and rewrites the numeric members in place, and only then
 * calls `appconfig::save`, so a refused number stops the request before anything is saved. The
 * merged settings go back in the reply.
 */
#include "vellumkit/dashboard/routes_app.h"

#include <algorithm>
#include <thread>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/appconfig.h"

namespace vellumkit::dashboard {

namespace {

// Empty and zero mean "the default" for the pace and the workers.
bool unset(const vellumkit::json& v) {
  // Blank text counts as empty, but the text "0" does not: it goes on to validation, unlike the
  // number 0.
  return v.is_null() || (v.is_string() && trimmed(v.get<std::string>()).empty()) ||
         (v.is_number() && v.get<double>() == 0);
}

// The numeric settings a crawl will use, checked as the start route checks them
// and stored in the form the crawl reads.
void validate_settings(vellumkit::json& changes) {
  if (!changes.is_object()) return;  // refused by the save itself
  // An unset value is passed on untouched, so that it can still stand for the default.
  if (auto it = changes.find("rate"); it != changes.end() && !unset(*it)) {
    *it = _cadence_valide(*it);
  }
  // Out-of-range counts are pulled into range, not refused: -3 is stored as 1.
  if (auto it = changes.find("workers"); it != changes.end() && !unset(*it)) {
    *it = std::clamp(whole_number(*it, "workers"), 1, appconfig::MAX_WORKERS);
  }
  if (auto it = changes.find("max_pages"); it != changes.end()) {
    *it = truthy(*it) ? std::max(0, whole_number(*it, "max_pages")) : 0;
  }
  // No shortcut for zero here: 0 is a depth of its own, distinct from -1, and anything below -1
  // becomes -1.
  if (auto it = changes.find("max_depth"); it != changes.end()) {
    *it = std::max(-1, whole_number(*it, "max_depth"));
  }
}

Reply post_config(const Request& req) {
  try {
    vellumkit::json changes = vellumkit::json::object();
    // An empty body is an empty set of changes, not malformed JSON.
    if (!req.body.empty()) {
      changes = vellumkit::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (changes.is_discarded()) return Reply::bad_request("corps JSON malformé");
    }
    validate_settings(changes);
    vellumkit::json merged = appconfig::save(changes);
    return Reply::json({{"ok", true}, {"config", merged}});
  } catch (const std::exception& e) {
    return Reply::bad_request(e.what());
  }
}

}  // namespace

void register_app_routes(AppServer& server) {
  server.add_get("/api/config", [](const Request&) { return Reply::json(appconfig::get()); });
  server.add_post("/api/config", post_config);
  server.add_get("/api/myip", [&server](const Request&) {
    return Reply::json({{"ip", server._public_ip()}});
  });
  server.add_get(kIdentifyRoute, [](const Request&) {
    return Reply::json({{"app", "SEO Quandrelix"}, {"instance", kIdentifyMarker}});
  });
  server.add_post("/api/quit", [&server](const Request&) {
    Reply r = Reply::json({{"ok", true}});
    // Quitting waits for the after-sent hook so that the dashboard gets its answer, and runs on a
    // detached thread so that the hook returns at once.
    r.after_sent = [&server] { std::thread([&server] { server._quitter_processus(); }).detach(); };
    return r;
  });
}

}  // namespace vellumkit::dashboard
