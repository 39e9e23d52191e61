// The external link check after the crawl: the first noted external URLs, each
// requested once by a pool of threads, and the broken ones listed with the
// page that links to them.
#include <atomic>
#include <thread>

#include "vellumkit/crawler/crawler.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/support/net/session.h"

namespace vellumkit::crawler {

namespace net = support::net;

net::Request Crawler::head_request(const std::string& url, double timeout) const {
  net::Request request{.url = url,
                       .method = net::Method::head,
                       .redirects = net::Redirects::follow,
                       .body = net::BodyMode::skip};
  request.timeout(timeout);
  request.cancel = &stop_->flag();
  return request;
}

json Crawler::_head_status(net::HttpClient& session, const std::string& url) {
  if (stop_->is_set()) return nullptr;
  net::Request request = head_request(url, EXT_TIMEOUT);
  net::Response answer = session.fetch(request);
  if (!answer.answered()) return nullptr;
  const long s = answer.status;
  if (s == 403 || s == 405 || s == 501 || s >= 500) {
    request.method = net::Method::get;
    answer = session.fetch(request);
    if (!answer.answered()) return nullptr;
  }
  return answer.status;
}

void Crawler::_check_external_links() {
  std::vector<std::pair<std::string, std::string>> urls;  // (url, source page)
  {
    std::lock_guard lock(_results_lock);
    const std::size_t n = std::min(_ext_seen.size(), EXT_CAP);
    urls.assign(_ext_seen.begin(), _ext_seen.begin() + static_cast<long>(n));
  }
  if (urls.empty()) {
    _ext_ran = true;
    return;
  }
  say("Vérification de " + std::to_string(urls.size()) + " liens externes…");
  // Other hosts, one request each: a session of their own, outside the crawl's pace.
  std::unique_ptr<net::Session> own;
  net::HttpClient* session = opts_.http_client;
  if (!session) {
    net::SessionOptions options;
    options.user_agent = opts_.user_agent;
    options.stop = stop_;
    own = std::make_unique<net::Session>(std::move(options));
    session = own.get();
  }
  std::vector<json> statuses(urls.size());
  std::vector<char> checked(urls.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < urls.size(); i = next++) {
      if (stop_->is_set()) return;
      statuses[i] = _head_status(*session, urls[i].first);
      // A transfer cut by the stop is no answer from the link.
      checked[i] = stop_->is_set() ? 0 : 1;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < EXT_WORKERS && static_cast<std::size_t>(i) < urls.size(); ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) work();
  for (auto& t : threads) t.join();
  if (own) own->close();

  // URLs the stop left unchecked are neither counted nor listed as broken.
  int count = 0;
  json broken = json::array();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (!checked[i]) continue;
    ++count;
    const json& status = statuses[i];
    if ((status.is_null() || seo::statut_casse(status)) && broken.size() < EXT_BROKEN_CAP) {
      broken.push_back({{"from", urls[i].second}, {"to", urls[i].first}, {"status", status}});
    }
  }
  _ext_checked = count;
  _ext_broken = std::move(broken);
  _ext_ran = !stop_->is_set();
}

}  // namespace vellumkit::crawler
