#include "vellumkit/support/net/transfer.h"

#include "vellumkit/support/net/body_gate.h"

#include <strings.h>
#include <algorithm>
#include <chrono>

#include <cstdlib>

namespace vellumkit::support::net {

namespace {

using Clock = std::chrono::steady_clock;

// State of one request while libcurl runs it.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  std::vector<Header> raw;  // headers of the current answer, as received
  long status = 0;          // from the current answer's status line
  bool capped = false;
  bool skipped = false;
  bool read_timed_out = false;
  bool deadline_passed = false;
  bool cancelled = false;
  bool connected = false;     // a request went out on an open connection
  bool headers_done = false;  // the current answer's header block ended
  bool gate_taken = false;    // this transfer holds the large-body gate
  curl_off_t last_dlnow = 0;
  Clock::time_point started{};
  Clock::time_point last_activity{};

  void touch() { last_activity = Clock::now(); }
};

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A new answer starts (after a redirect or a 1xx): forget the previous one.
void start_answer(Transfer& t, std::string_view status_line) {
  t.raw.clear();
  t.response->body.clear();
  t.response->body_bytes = 0;
  t.capped = false;
  t.headers_done = false;
  const auto sp = status_line.find(' ');
  t.status = sp == std::string_view::npos
                 ? 0
                 : std::atol(std::string(status_line.substr(sp + 1, 3)).c_str());
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * nmemb;
  t.touch();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    start_answer(t, line);
  } else if (line.empty()) {
    // End of a redirect that libcurl follows: the next hop connects anew, under
    // the connect time-out.
    const bool followed = t.request->redirects == Redirects::follow && t.status >= 300 &&
                          t.status < 400 && t.status != 304;
    if (followed) t.connected = false;
    t.headers_done = true;
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // Obsolete line folding: the line continues the previous header's value.
    if (!t.raw.empty()) t.raw.back().value.append(" ").append(trim(line));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.raw.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return len;
}

// A body about to pass the gate's threshold waits for the gate; the wait is
// not the server's silence nor the request's time, so both clocks move on by it.
bool gate_passed(Transfer& t, size_t incoming) {
  BodyGate* gate = t.request->gate;
  if (!gate || t.gate_taken) return true;
  const std::string& body = t.response->body;
  if (body.size() + incoming <= gate->threshold()) return true;
  const auto began = Clock::now();
  if (!gate->acquire(t.request->cancel)) return false;
  t.gate_taken = true;
  t.started += Clock::now() - began;
  t.touch();
  // One allocation of the largest size instead of repeated doublings (pages
  // never written to stay out of resident memory).
  t.response->body.reserve(t.request->body_cap + BODY_CHUNK);
  return true;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * nmemb;
  t.touch();
  if (t.request->body == BodyMode::skip) {
    t.skipped = true;
    return 0;  // ends the transfer; the answer's headers are all we wanted
  }
  if (t.request->body == BodyMode::count) {
    t.response->body_bytes += len;
    if (t.response->body_bytes < t.request->body_cap) return len;
    t.capped = true;  // the last chunk counts whole
    return 0;
  }
  if (!gate_passed(t, len)) {
    t.cancelled = true;
    return 0;
  }
  t.response->body.append(data, len);
  if (t.response->body.size() >= t.request->body_cap) {
    t.capped = true;
    return 0;  // the chunk is kept whole; reading stops here
  }
  return len;
}

int on_prereq(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.touch();
  return CURL_PREREQFUNC_OK;
}

// Called about once a second while idle: enforces the read time-out as the
// longest silence of the server once the connection is open.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancel && t.request->cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  const auto total = t.request->total_timeout;
  if (total.count() > 0 && Clock::now() - t.started > total) {
    t.deadline_passed = true;
    return 1;
  }
  if (!t.connected) return 0;  // the connect time-out rules until then
  if (dlnow != t.last_dlnow) {
    t.last_dlnow = dlnow;
    t.touch();
  }
  if (Clock::now() - t.last_activity > t.request->read_timeout) {
    t.read_timed_out = true;
    return 1;
  }
  return 0;
}

Failure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return Failure::connection;
    default:
      return Failure::other;
  }
}

std::string version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      return "1.0";
    case CURL_HTTP_VERSION_1_1:
      return "1.1";
    case CURL_HTTP_VERSION_2_0:
      return "2";
    default:
      return "";
  }
}

void set_request_options(CURL* c, const Request& r, Transfer* t) {
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  if (r.method == Method::head) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.redirects == Redirects::follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  // Back-stop of the read time-out, in whole seconds (the progress callback is finer).
  const long read_s = static_cast<long>((r.read_timeout.count() + 999) / 1000);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(read_s, 1L));
  // Back-stop of the whole-request limit (the progress callback checks it too).
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  for (CURLoption o :
       {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA}) {
    curl_easy_setopt(c, o, t);
  }
}

void fill_answer(CURL* c, Transfer& t, Response& out) {
  out.status = t.status;
  for (const Header& h : t.raw) {
    out.headers.add(h.name, h.value);
    if (h.name.size() == 10 && strncasecmp(h.name.c_str(), "set-cookie", 10) == 0) {
      ++out.set_cookies;
    }
  }
  long version = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
  if (out.status > 0) out.http_version = version_text(version);
}

void describe_failure(CURLcode rc, const Transfer& t, const char* errbuf, Response& out) {
  if (t.cancelled) {
    out.failure = Failure::cancelled;
    out.error = "Request cancelled";
    return;
  }
  if (t.read_timed_out) {
    out.failure = Failure::timeout;
    out.error = "Read timed out after " + std::to_string(t.request->read_timeout.count()) +
                " ms without data";
    return;
  }
  if (t.deadline_passed) {
    out.failure = Failure::timeout;
    out.error =
        "Request took longer than " + std::to_string(t.request->total_timeout.count()) + " ms";
    return;
  }
  out.failure = classify(rc);
  out.error = (errbuf && errbuf[0]) ? errbuf : curl_easy_strerror(rc);
}

}  // namespace

void install_callbacks(CURL* c) {
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

Response perform(CURL* c, const Request& request, const char* errbuf) {
  Response out;
  Transfer t;
  t.request = &request;
  t.response = &out;
  t.touch();
  t.started = t.last_activity;
  set_request_options(c, request, &t);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_WRITE_ERROR && (t.capped || t.skipped)) rc = CURLE_OK;
  out.body_capped = t.capped;

  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  out.final_url = effective ? effective : request.url;
  if (rc != CURLE_OK) describe_failure(rc, t, errbuf, out);

  // A failure while following a redirect leaves the redirect's own answer in
  // hand; it is not the answer to this request.
  const bool mid_redirect =
      rc != CURLE_OK && request.redirects == Redirects::follow && t.status >= 300 && t.status < 400;
  // Headers cut short (too many, too long, connection lost among them) are no
  // answer at all, whatever their status line said.
  const bool headers_cut = rc != CURLE_OK && !t.headers_done;
  if (!mid_redirect && !headers_cut) fill_answer(c, t, out);
  if (out.status == 0) out.body.clear();
  return out;
}

}  // namespace vellumkit::support::net
