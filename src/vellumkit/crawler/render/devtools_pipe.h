// The DevTools protocol over a pipe: JSON messages, each ended by a NUL byte.
// Commands carry an id and, for a page, the id of its flattened session; the
// answer carries the same id. Everything else that arrives is an event, handed
// to the event handler in arrival order.
//
// Not thread-safe: one thread (the worker that owns the browser) uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "vellumkit/support/json.h"

namespace vellumkit::crawler::render {

using Deadline = std::chrono::steady_clock::time_point;

// A deadline `seconds` from now.
Deadline deadline_in(double seconds);

class DevToolsPipe {
 public:
  // A message larger than this ends the exchange (a page's HTML travels in one).
  static constexpr std::size_t MAX_MESSAGE = 64u << 20;

  // `fd` stays owned by the caller. A set `cancel` flag ends any wait.
  DevToolsPipe(int fd, const std::atomic<bool>* cancel);

  using EventHandler = std::function<void(const json& event)>;
  void on_event(EventHandler handler) { handler_ = std::move(handler); }

  // Sends a command and returns its result; throws RenderError when the
  // browser answers with an error, goes away, or the deadline passes.
  json call(const std::string& method, json params, const std::string& session, Deadline deadline);
  // Sends a command without waiting for its answer.
  void post(const std::string& method, json params, const std::string& session);
  // Reads and hands on events until `done()` holds; throws at the deadline.
  void wait_until(const std::function<bool()>& done, Deadline deadline, const char* what);

  // The commands sent so far (the last few), oldest first.
  std::vector<std::string> journal() const { return {journal_.begin(), journal_.end()}; }

 private:
  long send(const std::string& method, json params, const std::string& session);
  json receive(Deadline deadline, const char* what);
  bool read_more(Deadline deadline, const char* what);
  void note(std::string line);

  int fd_;
  const std::atomic<bool>* cancel_;
  long next_id_ = 0;
  std::string buffer_;
  EventHandler handler_;
  std::deque<std::string> journal_;
};

}  // namespace vellumkit::crawler::render
