/*
 * Sets up libcurl for the process, applies the certificate checks to a handle, and offers a GET
 * that is a thin layer over http_call. http_get turns its arguments into an HttpCall, sends it,
 * and moves the answer into the smaller result type.
 */
#include "vellumkit/support/http_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "vellumkit/support/http_call.h"

namespace vellumkit::support {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void verify_tls(void* curl_handle) {
  CURL* h = static_cast<CURL*>(curl_handle);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* extra = std::getenv(EXTRA_CA_ENV);
  if (!extra || !*extra) return;
  // The file takes the place of the system's bundle file; the system's
  // authorities stay trusted through its hashed certificate folder, which
  // libcurl reads as well. A missing file fails every secure transfer.
  curl_easy_setopt(h, CURLOPT_CAINFO, extra);
  char* folder = nullptr;
  // Asks for the folder already set on the handle, so that the fallback path is used only when
  // there is none.
  curl_easy_getinfo(h, CURLINFO_CAPATH, &folder);
  std::error_code ec;
  if ((!folder || !*folder) && std::filesystem::is_directory("/etc/ssl/certs", ec)) {
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

HttpGetResult http_get(const std::string& url, double timeout_s, std::size_t max_bytes,
                       const std::vector<std::string>& headers) {
  HttpCall call;
  call.url = url;
  call.timeout_s = timeout_s;
  call.total_timeout_s = timeout_s;
  call.max_bytes = max_bytes;
  call.keep_prefix_at_cap = true;
  for (const std::string& line : headers) {
    // "Accept: text/html" gives colon 6 and value 8; a line without a colon is skipped, and
    // "Name:" gives an empty value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(' ', colon + 1);
    call.headers.emplace_back(line.substr(0, colon),
                              value == std::string::npos ? std::string() : line.substr(value));
  }
  HttpCallResult answer = http_call(call);
  HttpGetResult out;
  out.ok = answer.ok;
  // A status can arrive before the transfer fails, so it is reported only with a complete answer.
  out.status = answer.ok ? answer.status : 0;
  out.body = std::move(answer.body);
  out.error = std::move(answer.error);
  return out;
}

}  // namespace vellumkit::support
