/*
 * Finds one URL's status and size in one to three requests, and spaces out the requests to a host.
 * A caller takes its turn with wait, probes, then reports the outcome through slow_down or
 * speed_up, which sets the extra delay of later waits. Several threads may share one pace, so its
 * delay is kept under a lock.
 */
#include "vellumkit/linkcheck/probe.h"

#include <algorithm>
#include <chrono>

namespace vellumkit::linkcheck {

namespace net = support::net;

namespace {

// Content-Length when it is all digits.
std::optional<std::int64_t> digit_length(const net::Response& answer) {
  const std::string text = answer.headers.get("Content-Length");
  // At most 18 digits always fit in 64 bits, so stoll cannot overflow.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

net::Response send(net::HttpClient& http, const std::string& url, net::Method method,
                   double timeout, const std::atomic<bool>* cancel) {
  net::Request request{.url = url,
                       .method = method,
                       .redirects = net::Redirects::follow,
                       .body = net::BodyMode::skip};
  request.timeout(timeout);
  // The whole exchange gets twice the time-out: 8 s for a HEAD gives 16000 ms.
  request.total_timeout = std::chrono::milliseconds(static_cast<long>(timeout * 1000) * 2);
  request.cancel = cancel;
  return http.fetch(request);
}

}  // namespace

Probe probe_target(net::HttpClient& http, const std::string& url, Scope scope,
                   const std::atomic<bool>* cancel, const ProbeTimeouts& timeouts) {
  Probe probe;
  net::Response head = send(http, url, net::Method::head, timeouts.head, cancel);
  bool failed = !head.answered();
  if (!failed) {
    probe.status = head.status;
    probe.size = digit_length(head);
    // A page needs no size, so a good HEAD settles it; a resource without one goes on to GET.
    if (head.status < 400 && (probe.size || scope != Scope::resource)) return probe;
    net::Response get = send(http, url, net::Method::get, timeouts.get_after_head, cancel);
    if (get.answered()) {
      probe.status = get.status;
      // The GET's status replaces the HEAD's, but the HEAD's size stays when the GET gives none.
      if (auto size = digit_length(get)) probe.size = size;
      return probe;
    }
    failed = true;
  }
  // The null status here comes from the cancellation, so callers must check their stop signal
  // before storing it.
  if (cancel && cancel->load()) return {nullptr, probe.size};
  net::Response last = send(http, url, net::Method::get, timeouts.get_after_failure, cancel);
  if (!last.answered()) return {nullptr, probe.size};
  probe.status = last.status;
  if (auto size = digit_length(last)) probe.size = size;
  return probe;
}

bool HostPace::wait(support::StopSignal& stop) {
  if (limiter_.acquire_unless(stop)) return true;
  // Read after the limiter's turn, so a slow-down that came during that wait already counts.
  const double extra = delay();
  return extra > 0 && clock_.sleep_unless(stop, extra);
}

void HostPace::slow_down() {
  limiter_.penalize();
  std::lock_guard lock(lock_);
  // Successive calls from zero give 0.5, 1, 2, 4, then stay at 4.
  delay_ = std::min(MAX_DELAY, 2 * (delay_ > 0 ? delay_ : 0.25));
  max_delay_ = std::max(max_delay_, delay_);
  ok_ = 0;
}

void HostPace::speed_up() {
  std::lock_guard lock(lock_);
  ++ok_;
  if (delay_ == 0) return;
  if (ok_ >= OK_POUR_REPRENDRE) {
    delay_ = 0;
    ok_ = 0;
  } else {
    // From 0.5 the delay goes 0.375, 0.281, 0.211, 0.158, 0.119, then 0.
    delay_ = delay_ < 0.12 ? 0 : delay_ * 0.75;
  }
}

double HostPace::max_delay() const {
  std::lock_guard lock(lock_);
  return max_delay_;
}

double HostPace::delay() const {
  std::lock_guard lock(lock_);
  return delay_;
}

}  // namespace vellumkit::linkcheck
