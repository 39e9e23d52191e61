#include "vellumkit/crawler/rate_limiter.h"

#include <algorithm>

namespace vellumkit::crawler {

RateLimiter::RateLimiter(double rate, support::Clock& clock)
    : clock_(clock), _base_interval(1.0 / std::max(rate, 0.1)) {}

double RateLimiter::reserve() {
  std::lock_guard lock(lock_);
  const double now = clock_.now();
  const double start = std::max(now, _next_allowed);
  _next_allowed = start + _base_interval * _penalty;
  return start - now;
}

void RateLimiter::acquire() {
  const double wait = reserve();  // the sleep happens outside the lock
  if (wait > 0) clock_.sleep(wait);
}

bool RateLimiter::acquire_unless(support::StopSignal& stop) {
  const double wait = reserve();
  if (wait > 0) return clock_.sleep_unless(stop, wait);
  return stop.is_set();
}

void RateLimiter::penalize(std::optional<double> retry_after) {
  std::lock_guard lock(lock_);
  _penalty = std::min(_penalty * 1.4, 4.0);
  if (retry_after && *retry_after > 0) {
    const double hold = std::min(*retry_after, 60.0);
    _next_allowed = std::max(_next_allowed, clock_.now() + hold);
  }
}

void RateLimiter::relax() {
  std::lock_guard lock(lock_);
  if (_penalty > 1.0) _penalty = std::max(1.0, _penalty * 0.8);
}

void RateLimiter::forcer_cadence(double rate) {
  std::lock_guard lock(lock_);
  _base_interval = 1.0 / std::max(rate, 0.05);
  _penalty = 1.0;
}

double RateLimiter::interval() const {
  std::lock_guard lock(lock_);
  return _base_interval * _penalty;
}

double RateLimiter::penalty() const {
  std::lock_guard lock(lock_);
  return _penalty;
}

}  // namespace vellumkit::crawler
