// Server-sent events: one bounded queue per open stream, and the hub that
// broadcasts encoded messages to all of them without ever waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

inline constexpr std::size_t kClientQueueCapacity = 1000;

// "event: {name}\ndata: {json}\n\n"
std::string encode_event(const std::string& event, const vellumkit::json& data);

class ClientQueue {
 public:
  explicit ClientQueue(std::size_t capacity = kClientQueueCapacity) : capacity_(capacity) {}
  // Adds a message unless the queue is full or closed; never blocks.
  bool try_push(const std::string& message);
  // Waits up to `timeout` for a message; nothing when the time passed or the queue closed.
  std::optional<std::string> pop_wait(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

class EventHub {
 public:
  std::shared_ptr<ClientQueue> open();
  void remove(const std::shared_ptr<ClientQueue>& queue);
  // Puts the message into every queue (dropped for full ones).
  void broadcast(const std::string& message);
  void close_all();
  std::size_t client_count() const;

 private:
  mutable std::mutex _clients_lock;
  std::vector<std::shared_ptr<ClientQueue>> _clients;
};

}  // namespace vellumkit::dashboard
