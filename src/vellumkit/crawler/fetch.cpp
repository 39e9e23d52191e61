// Fetching one URL: pacing, retries on 429 and 5xx, redirects followed by hand,
// and the record built from the final answer.
#include <algorithm>
#include <cmath>
#include <optional>

#include "vellumkit/crawler/crawl_records.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/extractor/extractor.h"
#include "vellumkit/support/numbers.h"
#include "vellumkit/support/url.h"

namespace vellumkit::crawler {

namespace net = support::net;

namespace {

constexpr int kAttempts429 = 3;
constexpr int kAttempts5xx = 2;
constexpr double kMaxBackoff = 8.0;
constexpr double kMaxRetryAfter = 60.0;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

double Crawler::elapsed_ms(double since) const {
  return (clock_.now() - since) * 1000.0;
}

std::optional<net::Response> Crawler::_get_with_retry(const std::string& url, double& server_ms) {
  net::Request request{.url = url, .redirects = net::Redirects::manual};
  request.timeout(TIMEOUT);
  request.cancel = &stop_->flag();  // a stop ends the transfer in hand
  request.gate = &large_body_gate_;
  std::optional<net::Response> last;  // the previous attempt's answer, when retrying
  int attempts = 0;
  for (;;) {
    // A wait cut short by the stop sends nothing: the workers held by the pace
    // or a breathing pause must not all fire at once when the crawl stops.
    _attendre_respiration();
    if (stop_->is_set() || limiter_.acquire_unless(*stop_)) return last;
    const double sent = clock_.now();
    net::Response answer = _session->fetch(request);
    const double ms = elapsed_ms(sent);
    server_ms += ms;  // the server's time only: our own waits stay out
    // Nothing came back: a network failure, neither judged nor retried. A failure
    // after the headers leaves the body read so far, which stands as the answer.
    if (!answer.answered()) return answer;
    const int code = static_cast<int>(answer.status);
    _surveiller_latence(code, ms);
    _surveiller_sante(code, ms);

    const bool throttled = code == 429 || code == 503;
    if (!throttled && (code < 500 || code > 599)) {
      limiter_.relax();
      return answer;
    }
    if (throttled) {
      const int count = ++_throttle_count;
      if (opts_.on_throttle) opts_.on_throttle(count);
    }
    // A fast 5xx from a healthy server is a broken page, not a reason to insist.
    if (!throttled && !_serveur_en_souffrance(ms)) return answer;
    ++attempts;
    if (attempts >= (code == 429 ? kAttempts429 : kAttempts5xx)) return answer;
    const auto retry_after = _parse_retry_after(answer.headers.get("Retry-After"));
    limiter_.penalize(retry_after);
    const double wait = retry_after && *retry_after > 0
                            ? std::min(*retry_after, kMaxRetryAfter)
                            : std::min(std::pow(2.0, attempts), kMaxBackoff);
    if (clock_.sleep_unless(*stop_, wait)) return answer;
    last = std::move(answer);
  }
}

std::optional<json> Crawler::_crawl_url(const std::string& url) {
  std::string current = url;
  json chain = json::array();
  // Sum over hops and attempts of request-to-end-of-body: pacing, pauses and
  // back-off are our own waiting, not the server's response time.
  double server_ms = 0;
  const auto elapsed = [&] { return static_cast<long long>(support::round_half_even(server_ms)); };
  net::Response answer;
  std::string final_url;
  for (;;) {
    auto got = _get_with_retry(current, server_ms);
    if (!got) return std::nullopt;  // stopped before this hop was requested
    answer = std::move(*got);
    if (!answer.answered()) break;
    final_url = answer.final_url.empty() ? current : answer.final_url;
    if (!is_redirect(answer.status)) break;
    const std::string location = answer.headers.get("Location");
    const std::string target = support::resolve_url(current, location).value_or(location);
    chain.push_back(redirect_hop(current, target, answer.status));
    const auto parts = support::split_url(target);
    const bool web = parts && (parts->scheme == "http" || parts->scheme == "https");
    if (!web || !_same_domain(parts->netloc, _domain)) {
      final_url = target;  // the chain leaves the site: this answer is final
      break;
    }
    current = target;
    if (chain.size() > static_cast<std::size_t>(MAX_REDIRECTS)) {
      return _error_record(url, "Too many redirects", chain, elapsed());
    }
  }
  if (!answer.answered()) return _error_record(url, failure_text(answer), chain, elapsed());

  json record = response_record(url, final_url, answer, chain, elapsed());
  if (record["content_type_html"] == true && answer.status < 400) _extract_into(record, answer);
  return record;
}

void Crawler::_extract_into(json& record, net::Response& answer) {
  const std::string final_url = record["final_url"].get<std::string>();
  std::string html = answer.take_text();  // a large page is not held twice while it is parsed
  // A decoded body is clean UTF-8 already; a rendered page comes from the browser as it is.
  auto text_kind = extractor::HtmlText::clean_utf8;
  if (opts_.render) {
    if (auto rendered = _render_html(final_url); rendered && !rendered->empty()) {
      html = std::move(*rendered);
      text_kind = extractor::HtmlText::unchecked;
      record["rendered"] = true;
    }
  }
  try {
    // Moved in field by field: a page's texts can weigh megabytes. The page's
    // HTML goes with it, to be freed as soon as the extraction is done with it.
    json fields = extractor::extract_owning(final_url, std::move(html), rules_, text_kind);
    for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = std::move(*it);
  } catch (const std::exception& e) {
    record["error"] = std::string("Parse error: ") + e.what();
  }
}

}  // namespace vellumkit::crawler
