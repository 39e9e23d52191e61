/*
 * Runs an HTTP or HTTPS server inside the test process, on loopback and in a background thread,
 * and gives tests raw sockets for traffic an HTTP client would not produce. Starting binds the
 * port first, then listens in the thread and waits until the server reports that it runs; stopping
 * ends the loop and joins the thread. The socket helpers build on each other up to raw_exchange,
 * and the port helpers share one listening routine.
 */
#include "support/fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/wait_for.h"

namespace vktest {

FixtureServer::FixtureServer() : server_(std::make_unique<httplib::Server>()) {}

FixtureServer::FixtureServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())),
      scheme_("https") {
  // httplib's constructor does not throw on a bad certificate or key, so this check makes the
  // failure show here rather than at the first request.
  if (!server_->is_valid()) throw std::runtime_error("fixture server: unusable certificate");
}

// Destroying a std::thread that is still joinable ends the process, so the server has to be
// stopped first.
FixtureServer::~FixtureServer() {
  stop();
}

// The system picks a free port. Binding on the calling thread means port_ is known before the
// server thread exists, so url() is right once this returns.
void FixtureServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fixture server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!wait_for([this] { return server_->is_running(); })) {
    throw std::runtime_error("fixture server: not running");
  }
}

// Unlike start(), a port that cannot be bound gives false instead of an exception, and no thread
// is created.
bool FixtureServer::start_on(int port) {
  if (!server_->bind_to_port("127.0.0.1", port)) return false;
  port_ = port;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return wait_for([this] { return server_->is_running(); });
}

void FixtureServer::stop() {
  // The check makes stop() harmless before a start and when called twice, as after an explicit
  // stop followed by the destructor.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FixtureServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

// On success the caller owns the descriptor and must close it; -1 means there is nothing to close.
int connect_local(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // send may accept only part of the data, so the loop resumes at off. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The timeout applies to each wait, not to the whole read, so a peer that keeps sending can hold
// this longer. A close, an error and a timeout all end the loop, and the bytes received so far are
// returned.
std::string read_until_close(int fd, int timeout_ms) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string raw_exchange(int port, const std::string& request, int timeout_ms) {
  int fd = connect_local(port);
  if (fd < 0) return {};
  // The result is ignored on purpose of reading on: a server may answer before it has taken the
  // whole request, and that answer is still returned.
  send_all(fd, request);
  std::string out = read_until_close(fd, timeout_ms);
  ::close(fd);
  return out;
}

// In "HTTP/1.1 404 Not Found" the first space is at index 8, so atoi reads from index 9 and stops
// at the next space, giving 404. Text that does not start with "HTTP/" gives 0.
int raw_status(const std::string& answer) {
  auto sp = answer.find(' ');
  if (answer.rfind("HTTP/", 0) != 0 || sp == std::string::npos) return 0;
  return std::atoi(answer.c_str() + sp + 1);
}

}  // namespace vktest

namespace vktest {

namespace {

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Tries up to 200 starting points and returns the first whose ports can all be listened on; a
// count of 3 at 20000 probes 20000 to 20002. Each probe is closed at once so the caller can bind
// the ports, which means nothing reserves them after the return.
int free_port_range(int count) {
  // Seeding from the process id makes test processes running side by side start their search at
  // different places.
  static thread_local unsigned seed = static_cast<unsigned>(::getpid()) * 7919u;
  for (int attempt = 0; attempt < 200; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat quickly in this kind of generator. Bases run from
    // 20000 to 54999, leaving room below 65535 for the rest of the range.
    const int base = 20000 + static_cast<int>((seed >> 8) % 35000u);
    bool all_free = true;
    for (int p = base; p < base + count && all_free; ++p) {
      int fd = listen_on(p);
      if (fd < 0)
        all_free = false;
      else
        ::close(fd);
    }
    if (all_free) return base;
  }
  throw std::runtime_error("no free port range");
}

// The port stays occupied for as long as the object lives. If it could not be taken, fd_ is -1 and
// the destructor has nothing to close.
PortHolder::PortHolder(int port) : fd_(listen_on(port)) {}
PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vktest
