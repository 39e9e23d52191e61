// A local HTTP or HTTPS server on 127.0.0.1 (ephemeral port) for integration tests.
// Register handlers on server() before start(); stop() or the destructor ends it.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace vktest {

// The certificate and key files of an HTTPS fixture server (see test_ca.h).
struct TlsFiles {
  std::string cert, key;
};

class FixtureServer {
 public:
  FixtureServer();
  // An HTTPS server presenting that certificate.
  explicit FixtureServer(const TlsFiles& tls);
  ~FixtureServer();
  httplib::Server& server() { return *server_; }
  // Binds an ephemeral port, serves in a thread, returns once it accepts.
  void start();
  // Same on a given port; false when it is taken.
  bool start_on(int port);
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_ = "http";
};

// Raw TCP helpers for tests that need byte-level control of a request.
// Connects to 127.0.0.1:port; returns the socket or -1.
int connect_local(int port);
// Sends all bytes; false on failure.
bool send_all(int fd, const std::string& data);
// Reads until the peer closes or `timeout_ms` passes without data.
std::string read_until_close(int fd, int timeout_ms = 5000);
// Sends `request` on a fresh connection and returns everything answered.
std::string raw_exchange(int port, const std::string& request, int timeout_ms = 5000);
// The status code of a raw HTTP answer, 0 if none.
int raw_status(const std::string& answer);

}  // namespace vktest

namespace vktest {

// A base port such that base .. base + count - 1 are all free on 127.0.0.1 right now.
int free_port_range(int count);

// Holds a listening socket on 127.0.0.1:port (no address reuse) until destroyed.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vktest
