// The server-health governor of a crawl: watches every page response, slows
// down a site that answers more slowly than its normal speed, brakes and pauses
// a server that fails while suffering, and leaves alone a healthy server that
// merely has broken pages (errors served fast).
//
// Lock order: governor lock, then pause lock, then the rate limiter's lock.
// Nothing sleeps while holding any of them.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vellumkit/crawler/rate_limiter.h"
#include "vellumkit/support/clock.h"

namespace vellumkit::crawler {

class Governor {
 public:
  static constexpr int FENETRE_SANTE = 40;
  static constexpr double PART_5XX_FREIN = 0.3;
  static constexpr int FREIN_FACTEUR = 4;
  static constexpr int BASE_ECHANTILLON = 25;
  static constexpr double REF_MAX_MS = 3000;
  static constexpr int FENETRE_MS = 12;
  static constexpr double SEUIL_LENTEUR = 1.4;
  static constexpr double PLANCHER_LENT_MS = 4000;
  static constexpr double RETOUR_NORMAL = 1.15;
  static constexpr double SEUIL_HS = 0.6;
  static constexpr double RESPIRATIONS[3] = {60, 150, 300};
  static constexpr double CADENCE_MENAGEMENT = 0.3;
  static constexpr double PAUSE_MENAGEMENT = 300;

  using PhaseFn = std::function<void(const std::string&)>;

  // `latence_ref`: reference latency of a resumed run, used as given.
  Governor(RateLimiter& limiter, support::StopSignal& stop, PhaseFn on_phase,
           std::optional<double> latence_ref = std::nullopt,
           support::Clock& clock = support::real_clock());

  // Before every page request: returns when no breathing pause runs, or at once on stop.
  void _attendre_respiration();
  // After every page response, in this order. `code` 0 when there was no status.
  void _surveiller_latence(int code, double ms);
  void _surveiller_sante(int code, double ms);
  // The suffering test (slow mark, or worst latency over the floor or the reference).
  bool _serveur_en_souffrance(double ms);
  // Next breathing pause, gentle mode, or the stop.
  void _respirer();

  // Read-outs for the crawl session and tests.
  std::optional<double> reference_ms();
  bool is_slow();
  bool is_braked();
  bool in_gentle_mode();
  int pauses_taken();
  double pause_end();

 private:
  bool suffering_locked(double ms) const;
  double window_mean_locked() const;
  void say(const std::string& message);

  RateLimiter& limiter_;
  support::StopSignal& stop_;
  PhaseFn on_phase_;
  support::Clock& clock_;

  std::mutex lock_;  // the governor lock: windows, sample, reference, flags
  std::deque<int> _recents;
  bool _sante_freinee = false;
  int _hs_rapides = 0;
  bool _info_pages_cassees = false;
  std::optional<double> _base_ms;
  std::vector<double> _echantillon_ms;
  std::deque<double> _derniers_ms;
  bool _lent = false;

  std::mutex _verrou_pause;
  double _pause_fin = 0;
  int _pauses_faites = 0;
  bool _menagement = false;
};

}  // namespace vellumkit::crawler
