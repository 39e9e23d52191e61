// The server's side of promotions and updates: the promotional content, the
// update offer with the file-update state, and applying an update.
#pragma once

#include <memory>
#include <mutex>

#include "vellumkit/support/json.h"
#include "vellumkit/update/maj.h"
#include "vellumkit/update/promo.h"

namespace vellumkit::dashboard {

class AppServer;

class Updates {
 public:
  // The application's own update host, account service and maker's site.
  Updates();
  // Tests give their own.
  void set(std::shared_ptr<update::Promos> promos, std::shared_ptr<update::Maj> maj);

  json promo();
  // GET /api/update: the offer with `fichiers`, the file-update state.
  json offer();
  // POST /api/apply-update; throws the installer download's network failure.
  json apply();

 private:
  std::pair<std::shared_ptr<update::Promos>, std::shared_ptr<update::Maj>> parts();
  std::mutex mutex_;  // guards the two pointers only
  std::shared_ptr<update::Promos> promos_;
  std::shared_ptr<update::Maj> maj_;
};

void register_update_routes(AppServer& server, Updates& updates);

}  // namespace vellumkit::dashboard
