/*
 * Judges each page answer by its code and time, and turns the verdict into limiter penalties,
 * pauses for the workers and, as a last step, the stop signal. An answer passes the latency check
 * first, because the health check reads the slow mark and the mean just updated there. Messages
 * are sent once the locks are released, so the callback may use the read-outs.
 */
#include "vellumkit/crawler/governor.h"

#include <algorithm>
#include <numeric>

#include "vellumkit/support/numbers.h"

namespace vellumkit::crawler {

using support::whole;

Governor::Governor(RateLimiter& limiter, support::StopSignal& stop, PhaseFn on_phase,
                   std::optional<double> latence_ref, support::Clock& clock)
    : limiter_(limiter),
      stop_(stop),
      on_phase_(std::move(on_phase)),
      clock_(clock),
      _base_ms(latence_ref) {}

void Governor::say(const std::string& message) {
  if (on_phase_) on_phase_(message);
}

void Governor::_attendre_respiration() {
  for (;;) {
    double remaining;
    {
      std::lock_guard lock(_verrou_pause);
      remaining = _pause_fin - clock_.now();
    }
    if (remaining <= 0 || stop_.is_set()) return;
    // Sleeps at most one second at a time, then reads the end again, so a pause set meanwhile by
    // another worker is waited out too.
    if (clock_.sleep_unless(stop_, std::min(remaining, 1.0))) return;
  }
}

double Governor::window_mean_locked() const {
  if (_derniers_ms.empty()) return 0;
  return std::accumulate(_derniers_ms.begin(), _derniers_ms.end(), 0.0) /
         static_cast<double>(_derniers_ms.size());
}

void Governor::_surveiller_latence(int code, double ms) {
  std::string message;
  {
    std::lock_guard lock(lock_);
    if (ms > 0) {
      _derniers_ms.push_back(ms);
      while (_derniers_ms.size() > static_cast<std::size_t>(FENETRE_MS)) _derniers_ms.pop_front();
    }
    if (!_base_ms) {
      if (ms > 0 && code >= 200 && code <= 399) {
        _echantillon_ms.push_back(ms);
        if (_echantillon_ms.size() >= static_cast<std::size_t>(BASE_ECHANTILLON)) {
          std::vector<double> sorted = _echantillon_ms;
          std::sort(sorted.begin(), sorted.end());
          // Index 12 is the median of the 25 sorted samples, so a few outliers do not shift it.
          // The cap turns a median of 5000 ms into a reference of 3000.
          _base_ms = std::min(sorted[12], REF_MAX_MS);
        }
      }
      return;
    }
    if (_derniers_ms.size() < static_cast<std::size_t>(FENETRE_MS)) return;
    const double mean = window_mean_locked();
    const double ref = *_base_ms;
    // With a reference of 500 ms, a mean of about 700 sets the slow mark and about 575 clears it;
    // the gap keeps the mark from flipping around a single threshold.
    const bool too_slow = mean >= ref * SEUIL_LENTEUR || mean >= PLANCHER_LENT_MS;
    if (too_slow && !_lent) {
      _lent = true;
      limiter_.penalize();
      limiter_.penalize();
      message = "Le site répond de plus en plus lentement (" + whole(mean) + " ms contre " +
                whole(ref) +
                " ms au départ) — cadence réduite avant qu'il ne commence à renvoyer des erreurs.";
    } else if (_lent && mean <= ref * RETOUR_NORMAL) {
      _lent = false;
      message = "Le site a retrouvé son rythme (" + whole(mean) + " ms) — cadence rétablie.";
    }
  }
  if (!message.empty()) say(message);
}

// The caller holds lock_. The worse of the window mean and this answer counts, so one very slow
// answer is enough. Until a reference exists, only the 4000 ms floor can tell.
bool Governor::suffering_locked(double ms) const {
  if (_lent) return true;
  const double worst = std::max(window_mean_locked(), ms);
  if (worst >= PLANCHER_LENT_MS) return true;
  return _base_ms && worst >= *_base_ms * SEUIL_LENTEUR;
}

bool Governor::_serveur_en_souffrance(double ms) {
  std::lock_guard lock(lock_);
  return suffering_locked(ms);
}

void Governor::_surveiller_sante(int code, double ms) {
  std::vector<std::string> messages;
  bool breathe = false;
  {
    std::lock_guard lock(lock_);
    _recents.push_back(code);
    while (_recents.size() > static_cast<std::size_t>(FENETRE_SANTE)) _recents.pop_front();
    if (_recents.size() < static_cast<std::size_t>(FENETRE_SANTE)) return;
    const auto errors =
        std::count_if(_recents.begin(), _recents.end(), [](int c) { return c >= 500 && c <= 599; });
    const double share = static_cast<double>(errors) / FENETRE_SANTE;
    const bool suffering = suffering_locked(ms);
    // Twelve errors in 40 give 0.3 and brake a suffering server once: the mark blocks further
    // penalties here until three errors or fewer remain in the window.
    if (share >= PART_5XX_FREIN && !_sante_freinee && suffering) {
      _sante_freinee = true;
      for (int i = 0; i < FREIN_FACTEUR; ++i) limiter_.penalize();
      messages.push_back("Le site répond en erreur sur " + whole(share * 100) +
                         " % des dernières requêtes — cadence réduite pour le laisser respirer.");
    } else if (share < 0.1 && _sante_freinee) {
      _sante_freinee = false;
      messages.push_back("Le site répond de nouveau normalement.");
    }
    if (share >= SEUIL_HS) {
      if (suffering) {
        _hs_rapides = 0;
        breathe = true;
      } else if (share >= 0.9) {
        ++_hs_rapides;
        // Fast errors lead to a pause only after 40 verdicts with at least 36 errors in 40. A fast
        // share from 0.6 up to 0.9 leaves the count alone; suffering or a share under 0.6 resets
        // it.
        breathe = _hs_rapides >= FENETRE_SANTE;
      } else if (!_info_pages_cassees) {
        _info_pages_cassees = true;
        messages.push_back(whole(share * 100) +
                           " % d'erreurs serveur sur les dernières pages, mais servies rapidement "
                           ": des pages cassées plutôt qu'un serveur saturé — le crawl continue "
                           "normalement.");
      }
    } else {
      _hs_rapides = 0;
    }
  }
  for (const auto& m : messages) say(m);
  // Runs with lock_ released, since _respirer takes it again to clear the window and the mutex is
  // not recursive.
  if (breathe) _respirer();
}

// Each call outside a running pause moves one step on: 60, 150 and 300 s, then the gentle pace
// with 300 s more, then the stop. Steps are not given back when the site recovers.
void Governor::_respirer() {
  std::string message;
  bool clear_window = false;
  {
    std::lock_guard pause_lock(_verrou_pause);
    const double now = clock_.now();
    // Workers can ask for a pause at nearly the same time; the first sets the end and the others
    // return here, so they do not use up further steps.
    if (now < _pause_fin) return;
    if (_pauses_faites < 3) {
      const double duration = RESPIRATIONS[_pauses_faites];
      ++_pauses_faites;
      _pause_fin = now + duration;
      clear_window = true;
      message = "Le site ne répond plus (erreurs serveur en série) — pause de " + whole(duration) +
                " s pour le laisser se relever, puis reprise.";
    } else if (!_menagement) {
      _menagement = true;
      limiter_.forcer_cadence(CADENCE_MENAGEMENT);
      _pause_fin = now + PAUSE_MENAGEMENT;
      clear_window = true;
      message =
          "Le site ne tient pas la cadence malgré les pauses — dernière pause de 300 s, puis MODE "
          "MÉNAGEMENT : 1 requête toutes les ~3 s (rythme d'un visiteur) jusqu'à la fin du crawl. "
          "Ce sera long, mais le site sera couvert en entier.";
    } else {
      message =
          "Le site tombe même à une requête toutes les 3 secondes — crawl interrompu. Ses pages ne "
          "sont pas mortes : c'est son serveur qui ne suit pas. À relancer plus tard, ou voir avec "
          "l'hébergeur.";
      stop_.set();
    }
  }
  if (clear_window) {
    // The health window restarts: 40 new answers before the next judgement.
    // (Taken after the pause lock is released, to keep the lock order.)
    std::lock_guard lock(lock_);
    _recents.clear();
  }
  say(message);
}

std::optional<double> Governor::reference_ms() {
  std::lock_guard lock(lock_);
  return _base_ms;
}

bool Governor::is_slow() {
  std::lock_guard lock(lock_);
  return _lent;
}

bool Governor::is_braked() {
  std::lock_guard lock(lock_);
  return _sante_freinee;
}

bool Governor::in_gentle_mode() {
  std::lock_guard pause_lock(_verrou_pause);
  return _menagement;
}

int Governor::pauses_taken() {
  std::lock_guard pause_lock(_verrou_pause);
  return _pauses_faites;
}

double Governor::pause_end() {
  std::lock_guard pause_lock(_verrou_pause);
  return _pause_fin;
}

}  // namespace vellumkit::crawler
