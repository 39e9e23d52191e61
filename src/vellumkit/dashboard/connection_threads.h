// Thread-per-connection task queue for cpp-httplib, with a count of the
// connections still being served so that shutdown can wait for them.
#pragma once

#include <httplib.h>

#include <condition_variable>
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
        counter->leave();
      }).detach();
    } catch (const std::system_error&) {
      // No thread available: serve this connection on the accept thread.
      (*task)();
      counter_->leave();
    }
  }
  void shutdown() override {}

 private:
  std::shared_ptr<ConnectionCounter> counter_;
};

}  // namespace vellumkit::dashboard
