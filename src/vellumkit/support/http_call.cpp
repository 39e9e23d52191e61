/*
 * Runs one HTTP request through libcurl and delivers the body either to memory or to a file. Both
 * public functions fill a Sink and pass it to perform, which sets up the transfer and turns its
 * outcome into a result. The data callback enforces the size cap and records in the Sink why it
 * stopped, because curl itself only reports a write error in that case. The ok flag speaks of the
 * transfer, not of the status code: a complete 404 answer is ok.
 */
#include "vellumkit/support/http_call.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "vellumkit/support/http_get.h"

namespace vellumkit::support {

namespace {

// Where the body goes and how its reception ended. Either memory or file is set, and written never
// exceeds max_bytes.
struct Sink {
  std::string* memory = nullptr;
  std::FILE* file = nullptr;
  std::size_t max_bytes = 0;
  std::size_t written = 0;
  bool keep_prefix = false;
  bool capped = false;
  bool write_failed = false;
};

size_t on_data(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * nmemb;
  // Comparing with the remaining room avoids an overflowing sum. With a cap of 10 and 8 bytes
  // written, a chunk of 2 still fits, while a chunk of 5 sets capped and, if the prefix is kept,
  // adds its first 2 bytes.
  if (n > sink->max_bytes - sink->written) {
    sink->capped = true;
    if (sink->keep_prefix && sink->memory) {
      sink->memory->append(data, sink->max_bytes - sink->written);
      sink->written = sink->max_bytes;
    }
    return 0;  // stops the transfer
  }
  if (sink->file) {
    if (std::fwrite(data, 1, n, sink->file) != n) {
      sink->write_failed = true;
      return 0;
    }
  } else {
    sink->memory->append(data, n);
  }
  sink->written += n;
  return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 503 Service Unavailable").
size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  const size_t n = size * nmemb;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    auto* reason = static_cast<std::string*>(user);
    // Cleared at each status line, so an interim answer such as 100 Continue leaves nothing
    // behind. A line without a phrase, as in HTTP/2, gives an empty reason.
    reason->clear();
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) {
      std::string_view rest = line.substr(second + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
      reason->assign(rest);
    }
  }
  return n;
}

HttpCallResult perform(const HttpCall& call, Sink& sink) {
  ensure_curl_global();
  HttpCallResult out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    out.error = "curl_easy_init";
    return out;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : call.headers) {
    // curl copies the string, so the temporary may go; the list itself must live until the
    // transfer is over.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  const long ms = static_cast<long>(call.timeout_s * 1000.0);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second this ends stalled transfers. 2500 ms gives 2
  // seconds; 500 ms would divide to 0, which turns the check off, so the minimum is 1.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, ms / 1000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.total_timeout_s * 1000.0));
  // Redirects are not followed; the caller receives the 3xx answer itself.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  verify_tls(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // A POST with an empty body still sets its fields, so that a length of 0 is sent. curl does not
  // copy the data, which stays valid because call outlives the transfer; the explicit size allows
  // NUL bytes in it.
  if (call.method == "POST" || !call.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.reason);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.capped = sink.capped;
  // The Sink's flags are tested before rc, because a callback that stops the transfer also makes
  // rc an error. A kept prefix counts as success, with capped telling the caller that the body is
  // cut.
  if (sink.capped && sink.keep_prefix && !sink.file) {
    out.ok = true;
  } else if (sink.capped) {
    out.error = "réponse trop volumineuse";
  } else if (sink.write_failed) {
    out.error = "écriture impossible";
  } else if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
  } else {
    out.ok = true;
  }
  return out;
}

}  // namespace

HttpCallResult http_call(const HttpCall& call) {
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.max_bytes = call.max_bytes;
  sink.keep_prefix = call.keep_prefix_at_cap;
  HttpCallResult out = perform(call, sink);
  // The body is handed over on failure too, holding whatever arrived before the error.
  out.body = std::move(body);
  return out;
}

HttpCallResult http_call_to_file(const HttpCall& call, const std::filesystem::path& dest) {
  // Opening with "wb" empties an existing file before the request starts.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(dest.c_str(), "wb"),
                                                          std::fclose);
  if (!file) {
    HttpCallResult out;
    out.error = "écriture impossible : " + dest.string();
    return out;
  }
  // keep_prefix stays false here, so reaching the cap is an error for files whatever the call asks
  // for.
  Sink sink;
  sink.file = file.get();
  sink.max_bytes = call.max_bytes;
  HttpCallResult out = perform(call, sink);
  // Closing writes out buffered data, so a full disk may show only here. release() prevents a
  // second close, and an earlier error is kept over this one.
  if (std::fclose(file.release()) != 0 && out.ok) {
    out.ok = false;
    out.error = "écriture impossible : " + dest.string();
  }
  return out;
}

}  // namespace vellumkit::support
