/*
 * Formats events as text frames and passes them from broadcasting threads to the readers of open
 * streams. open() registers a queue that the hub and its caller share, broadcast() copies a
 * message into each registered queue, and pop_wait() hands messages out in arrival order. The hub
 * lock is taken before a queue's lock and no queue method calls the hub, so the two cannot
 * deadlock.
 */
#include "vellumkit/dashboard/event_stream.h"

#include <algorithm>

namespace vellumkit::dashboard {

std::string encode_event(const std::string& event, const vellumkit::json& data) {
  std::string out;
  out.reserve(64);
  out += "event: ";
  out += event;
  out += "\ndata: ";
  out += support::dump_json(data);
  out += "\n\n";
  return out;
}

bool ClientQueue::try_push(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the push, so concurrent pushers cannot exceed the capacity.
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(message);
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> ClientQueue::pop_wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [this] { return closed_ || !items_.empty(); });
  // Closing wins over pending messages: whatever is still queued is not delivered. closed() tells
  // a closure from a timeout.
  if (closed_ || items_.empty()) return std::nullopt;
  std::string msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

void ClientQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ClientQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ClientQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::shared_ptr<ClientQueue> EventHub::open() {
  auto queue = std::make_shared<ClientQueue>();
  std::lock_guard lock(_clients_lock);
  _clients.push_back(queue);
  return queue;
}

void EventHub::remove(const std::shared_ptr<ClientQueue>& queue) {
  std::lock_guard lock(_clients_lock);
  _clients.erase(std::remove(_clients.begin(), _clients.end(), queue), _clients.end());
}

void EventHub::broadcast(const std::string& message) {
  std::lock_guard lock(_clients_lock);
  for (const auto& queue : _clients) queue->try_push(message);
}

void EventHub::close_all() {
  std::lock_guard lock(_clients_lock);
  // Closed queues stay registered, and counted, until remove().
  for (const auto& queue : _clients) queue->close();
}

std::size_t EventHub::client_count() const {
  std::lock_guard lock(_clients_lock);
  return _clients.size();
}

}  // namespace vellumkit::dashboard
