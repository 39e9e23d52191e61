// Thread-per-connection task queue for cpp-httplib, with a count of the
// connections still being served so that shutdown can wait for them.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellumkit::dashboard {

struct ConnectionCounter {
  std::mutex mutex;
  std::condition_variable cv;
  int active = 0;
  // Bytes of request bodies being read or handled right now, across connections.
  std::atomic<std::uint64_t> body_bytes{0};

  // Reserves room for one connection's body; false when it would pass `limit`.
  // The reservation belongs to the calling connection thread and ends with it.
  bool reserve_body(std::uint64_t bytes, std::uint64_t limit) {
    std::uint64_t now = body_bytes.load();
    do {
      if (now + bytes > limit) return false;
    } while (!body_bytes.compare_exchange_weak(now, now + bytes));
    reserved_here() += bytes;
    return true;
  }
  void release_body() {
    body_bytes -= reserved_here();
    reserved_here() = 0;
  }
  static std::uint64_t& reserved_here() {
    thread_local std::uint64_t bytes = 0;
    return bytes;
  }

  void enter() {
    std::lock_guard lock(mutex);
    ++active;
  }
  void leave() {
    {
      std::lock_guard lock(mutex);
      --active;
    }
    cv.notify_all();
  }
};

// Every connection gets its own detached thread, so event streams and
// hour-long routes never starve one another.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<ConnectionCounter> counter)
      : counter_(std::move(counter)) {}

  void enqueue(std::function<void()> fn) override {
    counter_->enter();
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([task, counter = counter_] {
        (*task)();
        *task = nullptr;
        counter->release_body();
        counter->leave();
      }).detach();
    } catch (const std::system_error&) {
      // No thread available: serve this connection on the accept thread.
      (*task)();
      counter_->release_body();
      counter_->leave();
    }
  }
  void shutdown() override {}

 private:
  std::shared_ptr<ConnectionCounter> counter_;
};

}  // namespace vellumkit::dashboard
