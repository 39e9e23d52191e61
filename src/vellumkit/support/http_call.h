// One-shot HTTP requests to the maker's services (account service, promotions,
// updates): any method, own headers and body, a total time-out, the body kept
// in memory up to a cap or streamed to a file. TLS is always verified.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vellumkit::support {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty, or always for POST
  // Longest wait for the connection, and longest silence once connected.
  double timeout_s = 30.0;
  // Longest time for the whole request; zero means no limit.
  double total_timeout_s = 0.0;
  std::size_t max_bytes = 1 << 20;  // largest body kept or written
  // When set, a body passing max_bytes is cut there and the answer still
  // counts as complete (probes that only read the start of a page).
  bool keep_prefix_at_cap = false;
};

struct HttpCallResult {
  bool ok = false;      // a complete answer arrived (any status) within the cap
  long status = 0;      // HTTP status, 0 when none
  std::string reason;   // reason phrase of the status line ("Service Unavailable")
  std::string body;     // empty when the body went to a file
  bool capped = false;  // the body passed max_bytes: reading stopped (ok is false
                        // unless keep_prefix_at_cap)
  std::string error;    // transport error text when !ok
};

// Sends the request and keeps the body in memory.
HttpCallResult http_call(const HttpCall& call);

// Sends the request and writes the body to `dest` in blocks of 64 KiB; a body
// larger than max_bytes stops the transfer (ok false, capped true).
HttpCallResult http_call_to_file(const HttpCall& call, const std::filesystem::path& dest);

}  // namespace vellumkit::support
