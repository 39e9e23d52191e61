// Spaces the start times of requests across all the threads of a crawl (or of
// one host of the link checker), and lengthens the spacing under stress.
#pragma once

#include <mutex>
#include <optional>

#include "vellumkit/support/clock.h"

namespace vellumkit::crawler {

class RateLimiter {
 public:
  // `rate` in requests per second; below 0.1 counts as 0.1.
  explicit RateLimiter(double rate, support::Clock& clock = support::real_clock());

  // Blocks until the caller's request may start. No credit for idle time.
  void acquire();
  // The same, but the wait ends early when `stop` is set; true when stopped. A
  // request held back by a long Retry-After or gentle mode must not hold a stop.
  bool acquire_unless(support::StopSignal& stop);
  // Penalty × 1.4 (at most 4); a positive `retry_after` (capped at 60 s) also
  // holds every request back until then.
  void penalize(std::optional<double> retry_after = std::nullopt);
  // Penalty × 0.8 after a success, never below 1.
  void relax();
  // New base rate (floor 0.05 per second), penalty cleared.
  void forcer_cadence(double rate);

  double interval() const;  // current spacing in seconds
  double penalty() const;

 private:
  double reserve();  // the caller's wait, its start time booked

  support::Clock& clock_;
  mutable std::mutex lock_;
  double _base_interval;
  double _penalty = 1.0;
  double _next_allowed = 0.0;
};

}  // namespace vellumkit::crawler
