// The HTTP session over libcurl: one share object (cookies, DNS cache, TLS
// sessions) per session, a pool of easy handles (each used by one thread at a
// time, each keeping its own idle connections), the request header set on every
// request, gzip/deflate transfer decoding, TLS always verified.
#pragma once

#include <memory>
#include <string>

#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

struct SessionOptions {
  std::string user_agent;     // replaces the default User-Agent when not blank
  long max_connections = 16;  // idle connections kept per easy handle
  long max_redirects = 30;    // redirects followed by Redirects::follow requests
};

class Session final : public HttpClient {
 public:
  explicit Session(SessionOptions options = {});
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Safe to call from many threads at once.
  Response fetch(const Request& request) override;
  // Drops the idle handles and their connections; cookies stay. Later requests
  // open new connections.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumkit::support::net
