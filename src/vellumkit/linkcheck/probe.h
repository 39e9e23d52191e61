// One target's probe (HEAD, then GET when needed) and the pace of one host:
// its rate limiter plus an extra delay that doubles when the host throttles and
// relaxes as it answers again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "vellumkit/crawler/rate_limiter.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::linkcheck {

struct ProbeTimeouts {
  double head = 8;                // HEAD
  double get_after_head = 12;     // GET when the HEAD said too little
  double get_after_failure = 15;  // GET when a request failed
};

struct Probe {
  json status = nullptr;  // integer, null when nothing answered
  std::optional<std::int64_t> size;
};

enum class Scope { page, resource };

// HEAD following redirects; GET (body not read) when the HEAD answered 400 or
// more, or gave no size for a resource; a failed request falls back to a GET
// with the longest time-out. `cancel` ends a transfer in progress.
Probe probe_target(support::net::HttpClient& http, const std::string& url, Scope scope,
                   const std::atomic<bool>* cancel, const ProbeTimeouts& timeouts = {});

// A request status that asks the host to slow down: the target is probed again.
inline bool slows_host(const json& status) {
  if (!status.is_number_integer()) return false;
  const auto s = status.get<int>();
  return s == 429 || s == 503 || s == 500 || s == 502 || s == 504;
}

class HostPace {
 public:
  static constexpr double MAX_DELAY = 4.0;
  static constexpr int OK_POUR_REPRENDRE = 25;

  HostPace(double rate, support::Clock& clock) : clock_(clock), limiter_(rate, clock) {}

  // The host's turn, then its extra delay; true when `stop` cut the wait short.
  bool wait(support::StopSignal& stop);
  // After a throttling answer: the limiter's penalty and a doubled delay.
  void slow_down();
  // After another answer (not 429 or 503): the delay shrinks, and clears after
  // 25 successes in a row. The limiter keeps its penalty for the whole check.
  void speed_up();

  double delay() const;
  double max_delay() const;  // the longest delay reached
  crawler::RateLimiter& limiter() { return limiter_; }

 private:
  support::Clock& clock_;
  crawler::RateLimiter limiter_;
  mutable std::mutex lock_;
  double delay_ = 0;
  double max_delay_ = 0;
  int ok_ = 0;
};

}  // namespace vellumkit::linkcheck
