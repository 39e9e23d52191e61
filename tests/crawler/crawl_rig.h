// Test rig for crawler scenarios: a scripted site on 127.0.0.1, the real HTTP
// session behind a probe that notes when each request went out on the virtual
// clock (and can make chosen paths "take" some virtual seconds), and collectors
// for every callback of the crawler.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/net/session.h"
#include "vellumkit/support/url.h"

namespace vktest {

namespace vk = vellumkit;

struct SentRequest {
  std::string path;
  std::string method;
  double at;  // virtual time when it went out
};

// Delegates to a real session; notes each request and advances the virtual clock
// by the latency set for its path (a slow server without real waiting).
class ProbeClient : public vk::support::net::HttpClient {
 public:
  ProbeClient(vk::support::net::HttpClient& inner, vk::support::FakeClock& clock)
      : inner_(inner), clock_(clock) {}

  void set_latency(const std::string& path, double seconds) {
    std::lock_guard lock(mutex_);
    latency_[path] = seconds;
  }
  void set_default_latency(double seconds) {
    std::lock_guard lock(mutex_);
    default_latency_ = seconds;
  }

  vk::support::net::Response fetch(const vk::support::net::Request& request) override {
    const auto parts = vk::support::split_url(request.url);
    const std::string path = parts ? parts->path : request.url;
    double latency = 0;
    {
      latency = default_latency_;
      std::lock_guard lock(mutex_);
      sent_.push_back(
          {path, request.method == vk::support::net::Method::head ? "HEAD" : "GET", clock_.now()});
      if (auto it = latency_.find(path); it != latency_.end()) latency = it->second;
    }
    auto answer = inner_.fetch(request);
    clock_.advance(latency);
    return answer;
  }

  // Times of the GET requests for one path.
  std::vector<double> times(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& s : sent_) {
      if (s.path == path && s.method == "GET") out.push_back(s.at);
    }
    return out;
  }

 private:
  vk::support::net::HttpClient& inner_;
  vk::support::FakeClock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, double> latency_;
  double default_latency_ = 0;
  std::vector<SentRequest> sent_;
};

// Virtual time whose interruptible waits, once armed, block for real until the
// stop signal is set: lets a test catch a worker inside a breathing pause.
class GateClock : public vk::support::FakeClock {
 public:
  std::atomic<bool> armed{false};
  std::atomic<int> blocked{0};

  bool sleep_unless(vk::support::StopSignal& stop, double seconds) override {
    if (!armed) return FakeClock::sleep_unless(stop, seconds);
    ++blocked;
    const bool stopped = stop.wait_for(60);
    --blocked;
    if (!stopped) advance(seconds);
    return stopped;
  }
};

// What the crawler reported, gathered from its callbacks (any thread).
struct Collected {
  mutable std::mutex mutex;
  std::vector<vk::json> pages;
  std::vector<std::string> phases;
  std::vector<vk::json> traps;
  std::vector<int> throttles;
  std::vector<std::string> sitemap;
  vk::json siteinfo;
  int sitemap_calls = 0;
  int siteinfo_calls = 0;

  // The record of a URL (by `url`), null when none was delivered.
  vk::json page(const std::string& url) const {
    std::lock_guard lock(mutex);
    for (const auto& p : pages) {
      if (p["url"] == url) return p;
    }
    return nullptr;
  }
  std::size_t page_count() const {
    std::lock_guard lock(mutex);
    return pages.size();
  }
  std::size_t trap_count() const {
    std::lock_guard lock(mutex);
    return traps.size();
  }
};

// Wires the collectors into a set of options.
inline void collect_into(vk::crawler::CrawlerOptions& o, Collected& c) {
  o.on_page = [&c](const vk::json& r) {
    std::lock_guard lock(c.mutex);
    c.pages.push_back(r);
  };
  o.on_phase = [&c](const std::string& m) {
    std::lock_guard lock(c.mutex);
    c.phases.push_back(m);
  };
  o.on_throttle = [&c](int n) {
    std::lock_guard lock(c.mutex);
    c.throttles.push_back(n);
  };
  o.on_sitemap = [&c](const std::vector<std::string>& urls) {
    std::lock_guard lock(c.mutex);
    c.sitemap = urls;
    ++c.sitemap_calls;
  };
  o.on_siteinfo = [&c](const vk::json& info) {
    std::lock_guard lock(c.mutex);
    c.siteinfo = info;
    ++c.siteinfo_calls;
  };
}

// A scripted site crawled through the probe on virtual time, one worker unless
// the test says otherwise.
struct CrawlRig {
  ScriptedServer site;  // first: clients close before the server stops
  GateClock clock;
  vk::support::net::Session session;
  ProbeClient probe{session, clock};
  Collected got;

  vk::crawler::CrawlerOptions options(const std::string& start = "/") {
    vk::crawler::CrawlerOptions o;
    o.start_url = site.url(start);
    o.rate = 1000;
    o.workers = 1;
    o.http_client = &probe;
    o.clock = &clock;
    collect_into(o, got);
    return o;
  }
};

// An HTML page linking to each target.
inline std::string links_page(const std::vector<std::string>& targets,
                              const std::string& title = "Page") {
  std::string html = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  for (const auto& t : targets) html += "<a href=\"" + t + "\">" + t + "</a> ";
  return html + "</body></html>";
}

}  // namespace vktest
