// Lets one transfer at a time hold a large body. A transfer whose body grows
// past the threshold waits (its connection idle) until the holder lets go;
// the holder keeps the gate until its caller has finished with the answer, so
// that the copies a large page goes through (decoding, parsing, its record,
// storage) are never made for several such pages at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vellumkit::support::net {

class BodyGate {
 public:
  explicit BodyGate(std::size_t threshold) : threshold_(threshold) {}

  std::size_t threshold() const { return threshold_; }

  // Waits until the gate is free or `cancel` is set; true when taken. The
  // calling thread holds it until release_if_held(). Taking it again from the
  // holding thread is a no-op.
  bool acquire(const std::atomic<bool>* cancel) {
    if (holder() == this) return true;
    std::unique_lock lock(mutex_);
    while (busy_) {
      if (cancel && cancel->load()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(200));
    }
    busy_ = true;
    holder() = this;
    return true;
  }

  // True when the calling thread holds the gate.
  bool held() const { return holder() == this; }

  // Lets go of the gate if the calling thread holds it.
  void release_if_held() {
    if (holder() != this) return;
    holder() = nullptr;
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  // The gate the calling thread holds, if any (one per thread: a crawl worker
  // belongs to one crawl).
  static const BodyGate*& holder() {
    thread_local const BodyGate* held = nullptr;
    return held;
  }

  const std::size_t threshold_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool busy_ = false;
};

}  // namespace vellumkit::support::net
