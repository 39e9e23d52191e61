// Probing the due targets of a check: hosts largest first, 12 at a time, each
// with one lane (or `lanes` lanes from 25 targets) sharing the host's queue and
// pace; throttling answers are requeued up to 4 probes. Then the saturation
// re-check of hosts that answered 5xx.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vellumkit/linkcheck/probe.h"
#include "vellumkit/linkcheck/targets.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::linkcheck {

struct ProberSettings {
  int host_par = 12;            // hosts worked on at the same time
  int lanes = 5;                // lanes of a host with LANE_THRESHOLD targets or more
  double rate = 3.0;            // requests per second per host
  double progress_every = 2.0;  // seconds between two progress reports
  double reprobe_sleep = 1.5;   // before each saturation re-probe
  ProbeTimeouts timeouts;
};

struct ProberHooks {
  std::function<bool()> abandon;                      // the check gives up
  std::function<void(int done, int total)> progress;  // at most every 2 s, and the last
  std::function<void(const std::string& message)> phase;
};

class Prober {
 public:
  static constexpr int MAX_TRY = 4;
  static constexpr int LANE_THRESHOLD = 25;
  static constexpr int SEUIL_SATURE_NB = 20;
  static constexpr double SEUIL_SATURE_PART = 0.2;
  static constexpr int ECHANTILLON = 15;

  // `wake` cuts waits and transfers short when the check is stopped.
  Prober(support::net::HttpClient& http, support::Clock& clock, support::StopSignal& wake,
         ProberSettings settings, ProberHooks hooks);
  ~Prober();

  // Probes `due` (pointers into the check's targets) and sets their status and size.
  void probe_all(const std::vector<Target*>& due);
  // Re-probes 5xx targets per host; returns the saturated hosts, sorted.
  std::vector<std::string> recheck_saturation(std::vector<Target>& targets);

  // Largest extra delay each host reached (for the caller's checks and tests).
  double max_delay(const std::string& host) const;

 private:
  struct Host;
  void work_host(Host& host);
  void lane(Host& host);
  void target_done();
  bool reprobe(Target& target);

  support::net::HttpClient& http_;
  support::Clock& clock_;
  support::StopSignal& wake_;
  ProberSettings settings_;
  ProberHooks hooks_;
  std::vector<std::unique_ptr<Host>> hosts_;

  std::mutex progress_lock_;
  int done_ = 0, total_ = 0;
  double last_report_ = 0;
};

}  // namespace vellumkit::linkcheck
