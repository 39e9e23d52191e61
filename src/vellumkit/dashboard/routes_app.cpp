#include "vellumkit/dashboard/routes_app.h"

#include <thread>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/appconfig.h"

namespace vellumkit::dashboard {

namespace {

Reply post_config(const Request& req) {
  try {
    vellumkit::json changes = vellumkit::json::object();
    if (!req.body.empty()) {
      changes = vellumkit::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (changes.is_discarded()) return Reply::bad_request("corps JSON malformé");
    }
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
    r.after_sent = [&server] { std::thread([&server] { server._quitter_processus(); }).detach(); };
    return r;
  });
}

}  // namespace vellumkit::dashboard
