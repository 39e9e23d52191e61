// Promotional content of the maker (built-in defaults merged with the remote
// content, refreshed in the background) and the update offer asked from the
// account service, with the download and start of a verified full installer.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vellumkit/support/json.h"
#include "vellumkit/update/maj.h"
#include "vellumkit/update/token.h"

namespace vellumkit::update {

inline constexpr double CACHE_TTL_S = 21600.0;  // 6 hours
inline constexpr const char* INSTALLER_STEM = "SEO-Quandrelix-Update-Setup";

// The built-in content of every slot.
const json& DEFAULT_PROMO();
// The defaults with the remote object's slots merged over them.
json _merge(const json& defaults, const json& remote);
// "SEOQuandrelix/{version} ({maker's site})".
std::string user_agent();

struct PromoConfig {
  std::function<std::string()> promo_base;    // maker's site base of "/quandrelix/promo.json"
  std::function<std::string()> account_base;  // where the update offer is asked
  std::string installer_base;                 // built-in account base: the only installer host
  PublicKey cle = cle_publique();
  UrlRoute route = [](const std::string& url) { return url; };
  std::function<double()> clock;  // seconds, for the caches
  std::function<std::int64_t()> now = unix_now;
  std::filesystem::path temp_dir;
  // Starts a downloaded installer; false when nothing could be started.
  std::function<bool(const std::filesystem::path&)> lancer;
};

// The configuration of the running application.
PromoConfig promo_config_application();

class Promos {
 public:
  explicit Promos(PromoConfig config);

  json get_promo();
  json get_update_info();
  // Path of the started installer, or nothing for any refusal. Network
  // failures are thrown (std::runtime_error).
  std::optional<std::filesystem::path> download_update(const std::string& url,
                                                       const std::string& token,
                                                       const std::string& version);
  // Waits for a running promotional refresh (tests).
  void wait_refresh();

 private:
  struct State;
  static void _refresh_promo(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace vellumkit::update
