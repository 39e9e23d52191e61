#include "vellumkit/support/http_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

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
  curl_easy_getinfo(h, CURLINFO_CAPATH, &folder);
  std::error_code ec;
  if ((!folder || !*folder) && std::filesystem::is_directory("/etc/ssl/certs", ec)) {
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

namespace {

struct Sink {
  std::string* body;
  std::size_t max_bytes;
  bool capped = false;
};

size_t on_data(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * nmemb;
  const size_t room = sink->max_bytes - sink->body->size();
  if (n > room) {
    sink->body->append(data, room);
    sink->capped = true;
    return 0;  // stop the transfer; what we kept is enough
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

HttpGetResult http_get(const std::string& url, double timeout_s, std::size_t max_bytes,
                       const std::vector<std::string>& headers) {
  ensure_curl_global();
  HttpGetResult out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    out.error = "curl_easy_init";
    return out;
  }
  Sink sink{&out.body, max_bytes};
  const long ms = static_cast<long>(timeout_s * 1000.0);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  verify_tls(h.get());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const std::string& line : headers) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
      list.release();
      list.reset(grown);
    }
  }
  if (list) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, list.get());
  CURLcode rc = curl_easy_perform(h.get());
  if (rc == CURLE_WRITE_ERROR && sink.capped) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
    return out;
  }
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &out.status);
  out.ok = true;
  return out;
}

}  // namespace vellumkit::support
