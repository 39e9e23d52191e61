/*
 * Opens a loopback socket that listens without accepting, then connects to it once itself to
 * occupy the queue. Both sockets stay open for the object's life.
 */
#include "support/unaccepting_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/fixture_server.h"

namespace vktest {

UnacceptingListener::UnacceptingListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Backlog 0: the kernel queues one finished handshake, then drops new SYNs.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 0) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("unaccepting listener: setup failed");
  }
  port_ = ntohs(addr.sin_port);
  // This connect succeeds without an accept because the kernel completes the handshake itself and
  // leaves the connection queued.
  filler_fd_ = connect_local(port_);
  if (filler_fd_ < 0) throw std::runtime_error("unaccepting listener: filler failed");
}

UnacceptingListener::~UnacceptingListener() {
  if (filler_fd_ >= 0) ::close(filler_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string UnacceptingListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vktest
