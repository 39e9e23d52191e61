// Time for pacing and pauses, behind an interface so that tests can run minutes
// of waiting in no time; and the stop signal that cuts such waits short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace vellumkit::support {

// A settable flag that wakes every wait on it when set.
class StopSignal {
 public:
  void set();
  void clear();
  bool is_set() const { return flag_.load(); }
  // The flag itself, for code that polls it (an HTTP transfer in progress).
  const std::atomic<bool>& flag() const { return flag_; }
  // Waits up to `seconds`; true when the signal is (or becomes) set.
  bool wait_for(double seconds);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in seconds.
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
  // Sleeps up to `seconds`, ending early when `stop` is set; true when stopped.
  virtual bool sleep_unless(StopSignal& stop, double seconds) = 0;
};

// The steady clock of the machine.
Clock& real_clock();

// Virtual time: sleeping moves the clock forward instead of waiting.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double now() override;
  void sleep(double seconds) override;
  bool sleep_unless(StopSignal& stop, double seconds) override;
  void advance(double seconds) { sleep(seconds); }

 private:
  std::mutex mutex_;
  double now_;
};

// A wall-clock time written with strftime's `format`, in local time or in UTC.
std::string local_time_text(const char* format, std::chrono::system_clock::time_point when =
                                                    std::chrono::system_clock::now());
std::string utc_time_text(const char* format, std::chrono::system_clock::time_point when =
                                                  std::chrono::system_clock::now());

}  // namespace vellumkit::support
