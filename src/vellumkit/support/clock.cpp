/*
 * Implements the stop signal, the real and virtual clocks that wait on it, and the formatting of
 * wall-clock times. An interruptible sleep on the real clock blocks on the signal's condition
 * variable, so set() ends it early. The virtual clock only adds to its own time and checks the
 * flag before and after.
 */
#include "vellumkit/support/clock.h"

#include <ctime>

#include <thread>

namespace vellumkit::support {

void StopSignal::set() {
  {
    // Changing the flag under the mutex keeps a waiter from missing the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  cv_.notify_all();
}

void StopSignal::clear() {
  std::lock_guard lock(mutex_);
  flag_ = false;
}

bool StopSignal::wait_for(double seconds) {
  std::unique_lock lock(mutex_);
  if (seconds > 0) {
    // The predicate ignores spurious wake-ups and returns at once when the flag is already set.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return flag_.load(); });
  }
  return flag_.load();
}

namespace {

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  bool sleep_unless(StopSignal& stop, double seconds) override { return stop.wait_for(seconds); }
};

}  // namespace

Clock& real_clock() {
  static SteadyClock clock;
  return clock;
}

double FakeClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::sleep(double seconds) {
  if (seconds <= 0) return;
  std::lock_guard lock(mutex_);
  now_ += seconds;  // one sleeper at a time in tests: time jumps to its wake-up
}

bool FakeClock::sleep_unless(StopSignal& stop, double seconds) {
  // A signal that is already set leaves the virtual time unchanged.
  if (stop.is_set()) return true;
  sleep(seconds);
  return stop.is_set();
}

namespace {

std::string time_text(const char* format, const std::tm& tm) {
  char buf[64];
  // strftime returns 0 when the text does not fit in the 64 bytes, which gives an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string local_time_text(const char* format, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // The _r variant fills the caller's own tm, so threads share no static buffer.
  localtime_r(&t, &tm);
  return time_text(format, tm);
}

std::string utc_time_text(const char* format, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return time_text(format, tm);
}

}  // namespace vellumkit::support
