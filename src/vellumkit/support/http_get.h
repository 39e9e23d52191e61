// A one-shot HTTP GET for small control requests (local probes, public-address
// echo services). Crawling and link checking use the pooled HTTP session instead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vellumkit::support {

struct HttpGetResult {
  bool ok = false;    // a complete HTTP answer arrived (any status)
  long status = 0;    // HTTP status, 0 when none
  std::string body;   // at most `max_bytes` bytes of the body
  std::string error;  // transport error text when !ok
};

// GET `url` with a total time-out (a thin form of http_call: a body passing
// `max_bytes` is cut there, not refused); redirects are not followed; TLS is verified.
// `headers` are extra request header lines ("Name: value").
HttpGetResult http_get(const std::string& url, double timeout_s, std::size_t max_bytes = 1 << 20,
                       const std::vector<std::string>& headers = {});

// curl_global_init, once per process; safe to call from any thread.
void ensure_curl_global();

// Environment variable naming a PEM file of certificate authorities trusted
// besides the system's (a company proxy's or a test's own authority).
inline constexpr const char* EXTRA_CA_ENV = "VK_EXTRA_CA_FILE";

// Certificate checks of a transfer (a CURL easy handle): the peer's chain and
// its host name are always verified, against the system's authorities and
// those of EXTRA_CA_ENV when set. Nothing here ever turns verification off.
void verify_tls(void* curl_handle);

}  // namespace vellumkit::support
