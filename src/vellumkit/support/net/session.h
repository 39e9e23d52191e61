// The HTTP session over libcurl: one share object (cookies, DNS cache, TLS
// sessions) per session, a pool of easy handles (each used by one thread at a
// time, each keeping its own idle connections), the request header set on every
// request, gzip/deflate transfer decoding, TLS always verified.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vellumkit/support/clock.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

struct SessionOptions {
  std::string user_agent;     // replaces the default User-Agent when not blank
  long max_connections = 16;  // idle connections kept per easy handle
  long max_redirects = 30;    // redirects followed by Redirects::follow requests
  // When set, every request that names no cancel flag of its own is ended
  // within about a second of this signal (a crawl's stop).
  std::shared_ptr<const StopSignal> stop;
  // When set, Redirects::follow requests follow a redirect only to URLs it
  // accepts (at most max_redirects of them); a refused target ends the chain
  // with the redirect as the answer.
  std::function<bool(const std::string& url)> follow_only;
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
  Response perform_on_handle(const Request& request);
  Response follow_by_hand(const Request& request);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumkit::support::net
