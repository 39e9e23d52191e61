/*
 * Answers the promotion and update requests from two collaborators: one supplies the promotional
 * content, the update offer and the full installer, the other handles the update of the
 * application's files. The routes share one Updates object; each call copies both pointers under
 * the mutex, then works on the copies unlocked. Offering and applying both prefer the file update
 * and fall back on the installer.
 */
#include "vellumkit/dashboard/updates.h"

#include "vellumkit/dashboard/server.h"

namespace vellumkit::dashboard {

Updates::Updates()
    : promos_(std::make_shared<update::Promos>(update::promo_config_application())),
      maj_(std::make_shared<update::Maj>(update::config_application())) {}

void Updates::set(std::shared_ptr<update::Promos> promos, std::shared_ptr<update::Maj> maj) {
  std::lock_guard lock(mutex_);
  promos_ = std::move(promos);
  maj_ = std::move(maj);
}

// Returning shared pointers keeps both objects alive for a caller still using them when set()
// swaps in others, and no lock is held during slow calls.
std::pair<std::shared_ptr<update::Promos>, std::shared_ptr<update::Maj>> Updates::parts() {
  std::lock_guard lock(mutex_);
  return {promos_, maj_};
}

json Updates::promo() {
  return parts().first->get_promo();
}

json Updates::offer() {
  auto [promos, maj] = parts();
  json out = promos->get_update_info();
  json fichiers;
  try {
    fichiers = maj->etat();
  } catch (const std::exception&) {
    // A failed state check counts as no file update, so the installer offer still goes out.
    fichiers = {{"possible", false}};
  }
  // The file update overrides the offer only when it is both possible and newer; a null or missing
  // version or note leaves the offer's own value.
  if (fichiers.value("possible", false) && fichiers.value("plus_recente", false)) {
    out["newer"] = true;
    if (auto v = fichiers.find("version_dispo"); v != fichiers.end() && !v->is_null()) {
      out["latest"] = *v;
    }
    if (auto n = fichiers.find("notes"); n != fichiers.end() && !n->is_null()) out["notes"] = *n;
  }
  out["fichiers"] = std::move(fichiers);
  return out;
}

json Updates::apply() {
  auto [promos, maj] = parts();
  try {
    if (maj->disponible()) {
      const json r = maj->appliquer();
      if (r.value("ok", false)) {
        return {{"ok", true}, {"fichiers", true}, {"version", r["version"]}, {"quitter", true}};
      }
    }
  } catch (const std::exception&) {
    // Falls through to the full installer.
  }
  const json offer = promos->get_update_info();
  auto text = [&offer](const char* key) {
    auto it = offer.find(key);
    return it != offer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Outside the try above, so a download failure leaves apply() and becomes the route's error
  // reply.
  const auto path = promos->download_update(text("url"), text("sha256_sig"), text("latest"));
  if (path) return {{"ok", true}, {"path", path->string()}};
  // The offer names no download page: nothing better to point at.
  return {{"ok", false}, {"page", ""}};
}

// The handlers keep a reference to `updates`, which must outlive the server's use of them.
void register_update_routes(AppServer& server, Updates& updates) {
  server.add_get("/api/promo", [&updates](const Request&) { return Reply::json(updates.promo()); });
  server.add_get("/api/update",
                 [&updates](const Request&) { return Reply::json(updates.offer()); });
  server.add_post("/api/apply-update", [&updates](const Request&) {
    try {
      return Reply::json(updates.apply());
    } catch (const std::exception& e) {
      return Reply::server_error(e.what());
    }
  });
}

}  // namespace vellumkit::dashboard
