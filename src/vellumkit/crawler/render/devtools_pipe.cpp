/*
 * Exchanges NUL-terminated JSON with a browser over one socket. call() writes a command through
 * send(), then takes messages from receive() until its own id comes back, passing events to
 * handler_ on the way; wait_until() runs a similar loop against a predicate. receive() cuts
 * messages out of buffer_, and read_more() refills it, which is where the deadline and the cancel
 * flag are checked. Bytes past the first NUL stay in buffer_ for the next receive().
 */
#include "vellumkit/crawler/render/devtools_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vellumkit/crawler/render/render_error.h"

namespace vellumkit::crawler::render {

namespace {

constexpr std::size_t kJournal = 12;
constexpr int kSliceMs = 100;  // how often a wait looks at the cancel flag
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

Deadline deadline_in(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

DevToolsPipe::DevToolsPipe(int fd, const std::atomic<bool>* cancel) : fd_(fd), cancel_(cancel) {}

void DevToolsPipe::note(std::string line) {
  // A thirteenth entry pushes out the oldest, which keeps the journal at kJournal entries.
  journal_.push_back(std::move(line));
  if (journal_.size() > kJournal) journal_.pop_front();
}

long DevToolsPipe::send(const std::string& method, json params, const std::string& session) {
  const long id = ++next_id_;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  std::string bytes = support::dump_json(message);
  bytes.push_back('\0');
  // Noted before the write, so a command whose write fails is still the journal's last entry.
  note(method);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The socket may take fewer bytes than offered, so each pass resumes at `sent`. MSG_NOSIGNAL
    // turns a closed peer into an EPIPE error instead of a SIGPIPE, which would end the process by
    // default.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw RenderError(Failure::closed, std::string("le navigateur ne lit plus son canal : ") +
                                             std::strerror(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  return id;
}

void DevToolsPipe::post(const std::string& method, json params, const std::string& session) {
  send(method, std::move(params), session);
}

// Appends what the pipe holds to the buffer, waiting for it in short slices.
bool DevToolsPipe::read_more(Deadline deadline, const char* what) {
  for (;;) {
    if (cancel_ && cancel_->load()) throw RenderError(Failure::cancelled, "rendu interrompu");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw RenderError(Failure::timeout, std::string("délai dépassé : ") + what);
    }
    pollfd p{fd_, POLLIN, 0};
    // With 250 ms left, the waits last at most 100, 100 and 50 ms, so a raised cancel flag is seen
    // within about one slice.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), kSliceMs)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const ssize_t n = ::read(fd_, buffer_.data() + old, kChunk);
    // Shrinks to what was really read; leftover zero bytes from the resize would look like message
    // ends to receive().
    buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  throw RenderError(Failure::closed, "le navigateur a fermé son canal");
}

json DevToolsPipe::receive(Deadline deadline, const char* what) {
  std::size_t scanned = 0;
  for (;;) {
    const auto end = buffer_.find('\0', scanned);
    if (end != std::string::npos) {
      json message =
          json::parse(buffer_.begin(), buffer_.begin() + static_cast<long>(end), nullptr, false);
      // Removed before the validity check, so an unreadable message is not met again by the next
      // receive().
      buffer_.erase(0, end + 1);
      if (message.is_discarded() || !message.is_object()) {
        throw RenderError(Failure::protocol, "message illisible du navigateur");
      }
      return message;
    }
    if (buffer_.size() > MAX_MESSAGE) {
      throw RenderError(Failure::protocol, "message du navigateur trop long");
    }
    // The bytes so far hold no NUL, so the next search starts at the new ones instead of
    // rescanning a large message for each chunk.
    scanned = buffer_.size();
    read_more(deadline, what);
  }
}

json DevToolsPipe::call(const std::string& method, json params, const std::string& session,
                        Deadline deadline) {
  const long id = send(method, std::move(params), session);
  for (;;) {
    json message = receive(deadline, method.c_str());
    const auto found = message.find("id");
    if (found == message.end()) {
      // The handler runs inside this loop. If it used call() itself, the inner loop could consume
      // and drop the answer awaited here; post() reads nothing.
      if (handler_ && message.contains("method")) handler_(message);
      continue;
    }
    // Answers to post() and to calls that timed out end up here, since nobody waits for their ids
    // any more.
    if (!found->is_number_integer() || found->get<long>() != id) continue;  // a late answer
    if (const auto error = message.find("error"); error != message.end()) {
      const std::string text = error->is_object() ? error->value("message", "") : "";
      throw RenderError(Failure::protocol, method + " : " + text);
    }
    const auto result = message.find("result");
    return result != message.end() ? *result : json::object();
  }
}

void DevToolsPipe::wait_until(const std::function<bool()>& done, Deadline deadline,
                              const char* what) {
  while (!done()) {
    json message = receive(deadline, what);
    if (handler_ && !message.contains("id") && message.contains("method")) handler_(message);
  }
}

}  // namespace vellumkit::crawler::render
