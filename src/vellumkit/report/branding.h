// White-label branding: the record that shapes the reports' header, footer,
// colours and promotional content. Stored settings = defaults, overlaid by
// the maker's remote record (refreshed in the background, at most one
// refresh at a time, every 6 hours once one was obtained), overlaid by the
// local file branding.json of the app base. The remote endpoint is the
// settings key "branding_url" (an empty value turns the refresh off).
//
//   auto store = report::branding_store();
//   json effective = store->get();      // defaults when switched off
//   json saved = store->get_raw();      // what the user stored
//   store->save({{"company", "Acme"}});
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vellumkit/support/json.h"

namespace vellumkit::report {

inline constexpr const char* BRANDING_URL = "https://seo-quandrelix.com/quandrelix/branding.json";
inline constexpr std::chrono::seconds BRANDING_TTL{21600};
inline constexpr double BRANDING_TIMEOUT_S = 3.0;

// The default record, fields in their fixed order.
const json& branding_defaults();
bool is_color_text(const json& v);

class BrandingStore : public std::enable_shared_from_this<BrandingStore> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `file` and `url` are asked on every use (the app base and the settings may change).
  BrandingStore(std::function<std::filesystem::path()> file, std::function<std::string()> url,
                Clock clock = std::chrono::steady_clock::now);

  json get_raw();
  json get();
  // Saves the branding fields of `record` (invalid colours become the
  // defaults) and returns get(). Throws std::invalid_argument when `record`
  // is not an object, std::runtime_error when the file cannot be written.
  json save(const json& record);

  // One refresh of the remote record on the calling thread; returns at once
  // when another refresh runs.
  void refresh();
  // Number of refreshes that ran to their end (tests wait on it).
  int refreshes_done() const;
  // Waits until no background refresh thread is left (tests, before their
  // collaborators go away).
  void wait_idle();

 private:
  void maybe_start_refresh();

  std::function<std::filesystem::path()> file_;
  std::function<std::string()> url_;
  Clock clock_;
  std::mutex refreshing_;           // held only by the running refresh (try_lock)
  mutable std::mutex state_mutex_;  // guards the three members below, never held across I/O
  std::optional<json> remote_;
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;
  int done_ = 0;
  int threads_ = 0;  // background refreshes started and not yet ended
  std::condition_variable idle_;
};

// The process-wide store: app base / "branding.json", endpoint from the settings.
std::shared_ptr<BrandingStore> branding_store();

}  // namespace vellumkit::report
