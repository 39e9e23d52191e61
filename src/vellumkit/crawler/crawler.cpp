// The run of a crawl: construction, canonical host, sitemaps, site information,
// seeding, workers.
#include "vellumkit/crawler/crawler.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>

#include "vellumkit/audit/robots.h"
#include "vellumkit/audit/siteinfo.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/support/net/session.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::crawler {

namespace net = support::net;

namespace {

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Non-blank patterns, lower-cased as given (not trimmed).
std::vector<std::string> patterns(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const auto& p : given) {
    if (!blank(p)) out.push_back(support::lower_ascii(p));
  }
  return out;
}

// The custom extraction rules whose name and selector are both non-empty; null
// when none were given.
json kept_rules(const json& rules) {
  if (!rules.is_array()) return nullptr;
  json kept = json::array();
  for (const json& rule : rules) {
    if (!rule.is_object()) continue;
    const json name = rule.value("name", json());
    const json selector = rule.value("selector", json());
    if (name.is_string() && !name.get<std::string>().empty() && selector.is_string() &&
        !selector.get<std::string>().empty()) {
      kept.push_back(rule);
    }
  }
  return kept;
}

// The crawl's own HTTP session: a stop ends every transfer in progress, the
// start-up probes included. Gives the crawl its stop signal when it has none.
std::unique_ptr<net::Session> own_session(CrawlerOptions& opts,
                                          std::function<bool(const std::string&)> on_site) {
  if (!opts.stop_event) opts.stop_event = std::make_shared<support::StopSignal>();
  net::SessionOptions session;
  session.user_agent = opts.user_agent;
  session.max_redirects = Crawler::MAX_REDIRECTS;
  session.stop = opts.stop_event;
  session.follow_only = std::move(on_site);
  return std::make_unique<net::Session>(std::move(session));
}

}  // namespace

Crawler::Crawler(CrawlerOptions options)
    : opts_(std::move(options)),
      clock_(opts_.clock ? *opts_.clock : support::real_clock()),
      // The start-up probes follow redirects as the crawl does: within the
      // site, at most MAX_REDIRECTS of them.
      own_session_(opts_.http_client ? nullptr
                                     : own_session(opts_,
                                                   [this](const std::string& url) {
                                                     const auto parts = support::split_url(url);
                                                     return parts &&
                                                            (parts->scheme == "http" ||
                                                             parts->scheme == "https") &&
                                                            _same_domain(parts->netloc, _domain);
                                                   })),
      _session(opts_.http_client ? opts_.http_client : own_session_.get()),
      stop_(opts_.stop_event ? opts_.stop_event : std::make_shared<support::StopSignal>()),
      limiter_(opts_.rate, clock_),
      governor_(
          limiter_, *stop_, [this](const std::string& m) { say(m); }, opts_.latence_ref, clock_),
      workers_(opts_.render ? 1 : std::clamp(opts_.workers, 1, MAX_WORKERS)),
      rules_(kept_rules(opts_.extract_rules)),
      exclude_(patterns(opts_.exclude)),
      include_(patterns(opts_.include)) {
  _start_url = normaliser_url_depart(opts_.start_url);
  if (auto parts = support::split_url(_start_url)) {
    _domain = support::lower_ascii(parts->netloc);
    _scheme = parts->scheme;
  }
  _start = _normalise(_start_url).value_or("");
}

// Workers close their browsers as they end; this only matters when run() did not.
Crawler::~Crawler() = default;

void Crawler::say(const std::string& message) {
  if (opts_.on_phase) opts_.on_phase(message);
}

std::optional<std::string> Crawler::_normalise(std::string_view url) const {
  return crawler::_normalise(url, _domain, _scheme);
}

std::int64_t Crawler::page_count() const {
  std::lock_guard lock(_results_lock);
  return _page_count;
}

std::int64_t Crawler::page_errors() const {
  std::lock_guard lock(_results_lock);
  return _page_errors;
}

std::size_t Crawler::seen_count() const {
  std::lock_guard lock(_visited_lock);
  return _visited.size();
}

std::int64_t Crawler::run() {
  if (!stop_->is_set()) _adopter_domaine_canonique();

  std::vector<std::string> sitemaps;
  try {
    sitemaps = audit::fetch_sitemaps(*_session, _start_url, _domain, TIMEOUT);
  } catch (const std::exception&) {
    sitemaps.clear();
  }
  if (opts_.on_sitemap) opts_.on_sitemap(sitemaps);

  json info = _read_site_info();
  if (opts_.on_siteinfo) opts_.on_siteinfo(info);

  _seed(sitemaps);

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers_));
  for (int i = 0; i < workers_; ++i) {
    try {
      threads.emplace_back([this] { _worker_loop(); });
    } catch (const std::system_error&) {
      if (threads.empty()) throw;  // no worker at all: the run fails
      break;                       // fewer workers than asked: the crawl goes on
    }
  }
  for (auto& t : threads) t.join();

  if (opts_.check_external && !stop_->is_set()) {
    try {
      _check_external_links();
    } catch (const std::exception&) {
      // The crawl stands without the external results.
    }
  }
  if (own_session_) own_session_->close();
  return page_count();
}

// One request decides whether the site lives on its "www." form or its bare form.
void Crawler::_adopter_domaine_canonique() {
  try {
    if (limiter_.acquire_unless(*stop_)) return;
    net::Request probe{.url = _start_url,
                       .method = net::Method::head,
                       .redirects = net::Redirects::follow,
                       .body = net::BodyMode::skip};
    probe.timeout(TIMEOUT);
    net::Response answer = _session->fetch(probe);
    if (!answer.answered()) return;
    if (answer.status >= 400 || answer.final_url.empty()) {
      probe.method = net::Method::get;
      answer = _session->fetch(probe);
      if (!answer.answered()) return;
    }
    const auto parts = support::split_url(answer.final_url);
    if (!parts) return;
    const std::string netloc = support::lower_ascii(parts->netloc);
    if (netloc.empty() || netloc == _domain || !_same_domain(netloc, _domain)) return;
    _domain = netloc;
    if (parts->scheme == "http" || parts->scheme == "https") _scheme = parts->scheme;
    _start_url = answer.final_url;
    if (auto norm = _normalise(_start_url)) _start = *norm;
  } catch (const std::exception&) {
    // The host stays as typed.
  }
}

json Crawler::_read_site_info() {
  json info = json::object();
  if (!stop_->is_set()) {
    try {
      info = audit::site_info(*_session, _start_url, _domain, TIMEOUT);
    } catch (const std::exception&) {
      info = json::object();
    }
  }
  const json cms = info.value("cms", json());
  _cms = cms.is_string() ? cms.get<std::string>() : "";
  if (cms_duplicate_pattern(_cms)) {
    if (is_cms_duplicate(_start, _cms)) {
      _seed_is_cms_dup = true;  // crawled from a node address: the filter stays off
    } else {
      _cms_dup_filter = true;
      info["dup_filter"] = "node";
    }
  }
  return info;
}

void Crawler::_seed(const std::vector<std::string>& sitemap_urls) {
  if (opts_.resume_visited) {
    {
      std::lock_guard lock(_visited_lock);
      for (const auto& url : *opts_.resume_visited) {
        if (auto norm = _normalise(url)) _visited.insert(*norm);
      }
    }
    if (!opts_.resume_frontier) return;
    for (const auto& url : *opts_.resume_frontier) {
      if (stop_->is_set()) return;
      if (auto norm = _normalise(url)) _enqueue(*norm, 1);
    }
    return;
  }
  if (stop_->is_set()) return;
  if (!_start.empty()) _enqueue(_start, 0);
  if (!opts_.seed_sitemap) return;
  for (const auto& url : sitemap_urls) {
    if (stop_->is_set()) return;
    if (auto norm = _normalise(url)) _enqueue(*norm, 1);
  }
}

}  // namespace vellumkit::crawler
