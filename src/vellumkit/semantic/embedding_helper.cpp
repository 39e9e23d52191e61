/*
 * Starts a child process and exchanges single lines of JSON with it over one socket. The
 * constructor takes the child's first line as its load report; afterwards request() writes a line
 * and reads the next one, so replies are matched to messages by order alone and requests must not
 * overlap. Reads and writes are non-blocking calls looped around wait_ready(), and bytes received
 * after a newline stay in pending_ for the next read.
 */
#include "vellumkit/semantic/embedding_helper.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vellumkit::semantic {

namespace {

// A reply holds at most one batch of vectors; anything longer is a fault.
constexpr std::size_t kMaxLine = 64u << 20;

[[noreturn]] void fail(const std::string& why) {
  throw std::runtime_error("assistant d'embeddings : " + why);
}

}  // namespace

EmbeddingHelper::EmbeddingHelper(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout)
    : child_(support::spawn_with_channel(argv)), timeout_(timeout) {
  // The destructor does not run when a constructor throws, so each failure path has to call stop()
  // itself or the child would be left running.
  try {
    const json ready = json::parse(read_line());
    if (ready.value("ready", false) != true) fail(ready.value("error", std::string("refus")));
  } catch (const json::exception&) {
    stop();
    fail("rapport de chargement illisible");
  } catch (...) {
    stop();
    throw;
  }
}

EmbeddingHelper::~EmbeddingHelper() {
  stop();
}

bool EmbeddingHelper::alive() {
  if (child_.pid <= 0) return false;
  int status = 0;
  if (::waitpid(child_.pid, &status, WNOHANG) != child_.pid) return true;
  // The process is reaped at this point and its id may be reused, so forgetting it keeps stop()
  // from killing an unrelated process.
  child_.pid = -1;
  return false;
}

void EmbeddingHelper::stop() {
  if (child_.fd >= 0) {
    ::close(child_.fd);
    child_.fd = -1;
  }
  if (child_.pid > 0) {
    ::kill(child_.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_.pid = -1;
  }
}

json EmbeddingHelper::request(const json& message) {
  write_all(support::dump_json(message) + "\n");
  const std::string line = read_line();
  try {
    return json::parse(line);
  } catch (const json::exception&) {
    fail("réponse illisible");
  }
}

// Waits until the socket is ready for `events`, at most the time-out.
void EmbeddingHelper::wait_ready(int events) {
  pollfd p{child_.fd, static_cast<short>(events), 0};
  for (;;) {
    // The time-out bounds each wait, not the whole reply: a helper that keeps sending pieces gets
    // a new delay after each one, and so does an interrupted poll.
    const int rc = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    if (rc > 0) return;
    if (rc == 0) fail("pas de réponse dans le délai");
    if (errno != EINTR) fail(std::strerror(errno));
  }
}

void EmbeddingHelper::write_all(const std::string& line) {
  if (child_.fd < 0) fail("arrêté");
  std::size_t sent = 0;
  while (sent < line.size()) {
    wait_ready(POLLOUT);
    // Without MSG_NOSIGNAL, writing to a socket whose other end has closed would raise SIGPIPE,
    // which by default ends this process.
    const ssize_t n =
        ::send(child_.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      fail(std::string("écriture impossible : ") + std::strerror(errno));
    }
  }
}

std::string EmbeddingHelper::read_line() {
  if (child_.fd < 0) fail("arrêté");
  for (;;) {
    // Looks in pending_ before waiting, because an earlier read may already have brought the whole
    // line.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (pending_.size() > kMaxLine) fail("réponse trop longue");
    wait_ready(POLLIN);
    char buf[65536];
    const ssize_t n = ::recv(child_.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      fail("processus terminé");
    } else if (errno != EINTR && errno != EAGAIN) {
      fail(std::string("lecture impossible : ") + std::strerror(errno));
    }
  }
}

}  // namespace vellumkit::semantic
