// A link check over pages held in memory, against fixture servers on
// 127.0.0.1: the checker's collaborators as plain fields that tests set.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/json.h"

namespace vktest {

namespace vk = vellumkit;

// A crawled page record with links to `internal` and `external` URLs.
inline vk::json page_with_links(const std::string& url, const std::vector<std::string>& internal,
                                const std::vector<std::string>& external = {},
                                vk::json status = 200) {
  // `url` and `final_url` start out equal, so the page counts as not redirected; a test that needs
  // a redirect overwrites `final_url` afterwards. `status` is JSON rather than an int, which
  // leaves room for null.
  vk::json page = {{"url", url},
                   {"final_url", url},
                   {"status", status},
                   {"internal_links", vk::json::array()},
                   {"external_links", vk::json::array()}};
  for (const auto& u : internal) page["internal_links"].push_back({{"url", u}});
  for (const auto& u : external) page["external_links"].push_back({{"url", u}});
  return page;
}

// The callbacks made by `host()` capture `this`, so a rig has to outlive the checkers built from
// it. The atomics may be flipped from the test thread while a check runs; the plain fields have no
// lock and are to be set while no check is running.
struct CheckRig {
  std::shared_ptr<const vk::json> pages = std::make_shared<const vk::json>(vk::json::array());
  vk::json meta = vk::json::object();
  std::optional<std::filesystem::path> run_file;
  std::atomic<bool> crawl_active{false};
  // At 1000 requests per second the normal pace is about a millisecond, so it hardly slows a test
  // on the real clock.
  vk::json settings = {{"workers", 5}, {"rate", 1000}};
  std::atomic<bool> fail_reading{false};
  std::atomic<int> meta_reads{0};

  // Guards `events` and `links_cache`, which the checker's callbacks write from whichever thread
  // runs them. It is mutable so that the const `events_named` can lock it.
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, vk::json>> events;
  vk::json links_cache;

  // Swaps in a new list instead of editing the old one, since the pointed-to JSON is const and
  // shared.
  void set_pages(vk::json list) { pages = std::make_shared<const vk::json>(std::move(list)); }

  std::vector<vk::json> events_named(const std::string& name) const {
    std::lock_guard lock(mutex);
    std::vector<vk::json> out;
    for (const auto& [event, data] : events) {
      if (event == name) out.push_back(data);
    }
    return out;
  }

  vk::linkcheck::CheckerHost host() {
    vk::linkcheck::CheckerHost h;
    h.crawl_active = [this] { return crawl_active.load(); };
    h.pages = [this](const std::string&, const std::string&) {
      // The exception text ends up in the note of the result: DeferralsAndEmptyRuns expects
      // "Vérification impossible : base illisible".
      if (fail_reading) throw std::runtime_error("base illisible");
      return vk::storage::stream_list(pages);
    };
    h.load_meta = [this](const std::string&, const std::string&) {
      // Lets a test know that a second caller has got as far as reading the meta, without a hook
      // in the checker.
      ++meta_reads;
      return meta;
    };
    h.run_file = [this](const std::string&, const std::string&) { return run_file; };
    h.broadcast = [this](const std::string& event, const vk::json& data) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, data);
    };
    h.set_links_cache = [this](const vk::json& broken) {
      std::lock_guard lock(mutex);
      links_cache = broken;
    };
    h.settings = [this] { return settings; };
    return h;
  }

  // A checker on virtual time (sleeps and paces cost nothing), or on the
  // machine's clock when `clock` is null.
  std::unique_ptr<vk::linkcheck::LinkChecker> checker(vk::support::Clock* clock) {
    vk::linkcheck::CheckerOptions o;
    o.clock = clock;
    return std::make_unique<vk::linkcheck::LinkChecker>(host(), o);
  }
};

// URLs of a result list.
inline std::vector<std::string> urls_of(const vk::json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["url"].get<std::string>());
  return out;
}

}  // namespace vktest
