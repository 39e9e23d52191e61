// The crawl frontier: a FIFO queue of (URL in normal form, depth) shared by the
// workers, with a bounded wait for the next entry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vellumkit::crawler {

struct FrontierEntry {
  std::string url;
  int depth = 0;
};

class Frontier {
 public:
  void push(FrontierEntry entry) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(entry));
    }
    cv_.notify_one();
  }

  // The oldest entry, waiting at most `wait` for one to arrive (or for wake_all).
  std::optional<FrontierEntry> pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      const auto generation = generation_;
      cv_.wait_for(lock, wait, [&] { return !queue_.empty() || generation_ != generation; });
    }
    if (queue_.empty()) return std::nullopt;
    FrontierEntry entry = std::move(queue_.front());
    queue_.pop_front();
    return entry;
  }

  // Wakes every waiting worker so that it can look at the crawl state again.
  void wake_all() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<FrontierEntry> queue_;
  unsigned long generation_ = 0;
};

}  // namespace vellumkit::crawler
