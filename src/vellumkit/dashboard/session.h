// Crawl sessions: each crawl isolated with its own engine, run database,
// thread and status, and the registry of the server that starts, pauses,
// resumes, stops and forgets them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vellumkit/crawler/crawler.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {
class RunDB;
}

namespace vellumkit::dashboard {

class AppServer;
class PayloadBuilder;

// What a session drives: the crawl engine, or a stand-in in tests.
class CrawlEngine {
 public:
  virtual ~CrawlEngine() = default;
  virtual std::int64_t run() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void add_exclude(std::string_view pattern) = 0;
  // Whether the external link check ran (option on, crawl not stopped).
  virtual bool ext_ran() = 0;
  virtual int ext_checked() = 0;
  virtual json ext_broken() = 0;
};
using EngineFactory = std::function<std::unique_ptr<CrawlEngine>(crawler::CrawlerOptions)>;

struct CrawlParams {
  double rate = 3.0;
  int workers = 5;
  bool render = false;
  bool seed_sitemap = true;
  std::string user_agent;
  bool image_weights = false;
  json opts = json::object();
  std::optional<std::pair<std::string, std::string>> resume_run;  // (project, run id)
};

class CrawlSession {
 public:
  std::string id;
  std::string url;     // normalised start URL
  std::string domain;  // network location as written: the run's project
  CrawlParams params;
  bool auto_push = false;
  std::shared_ptr<support::StopSignal> stop_event = std::make_shared<support::StopSignal>();

  // Guarded by `lock`.
  std::mutex lock;
  std::int64_t total = 0;
  std::vector<std::string> sitemap_urls;
  json siteinfo = json::object();

  // Single values replaced whole, read by request threads.
  std::string status() const;
  void set_status(const std::string& s);
  json trap() const;
  void set_trap(json t);
  std::optional<std::string> run_id() const;
  void set_run_id(std::string id);
  std::optional<bool> push_ok() const;
  void set_push_ok(bool ok);
  std::atomic<int> throttled{0};
  std::atomic<double> elapsed{0};

  // The engine while it exists (between building and the end of run).
  std::shared_ptr<CrawlEngine> engine() const;
  void set_engine(std::shared_ptr<CrawlEngine> e);

  json summary() const;

 private:
  friend class Sessions;
  mutable std::mutex state_mutex_;
  std::string status_ = "running";
  json trap_ = nullptr;
  std::optional<std::string> run_id_;
  std::optional<bool> push_ok_;
  std::shared_ptr<CrawlEngine> engine_;

  // Used by the session thread and the engine's callbacks.
  std::shared_ptr<storage::RunDB> run_db_;
  std::mutex payload_mutex_;
  std::shared_ptr<PayloadBuilder> payload_;
  std::atomic<int> write_failures_{0};
};

// Run-level analyses of the wrap-up; each may fail (the session then keeps an
// empty result). `pages` gives a fresh stream over the run's pages.
struct WrapUpAnalyses {
  // The technology snapshot and the crawl audit, from the same passes over the
  // run: {tech_snapshot, crawl_audit}.
  std::function<json(const storage::ReReadableSource& pages, const json& tech,
                     const std::vector<std::string>& sitemap, const json& external)>
      outline;
  std::function<json(const storage::ReReadableSource& pages)> cocoons;
};

class Sessions {
 public:
  explicit Sessions(AppServer& server);
  // Stops every crawl and waits for the session threads.
  ~Sessions();

  // Throws ValidationError with the user's message.
  std::string _start_crawl(const std::string& url, double rate, int workers = 5,
                           bool render = false, bool seed_sitemap = true,
                           const std::string& user_agent = "", bool image_weights = false,
                           json opts = json::object(), bool via_poller = false);
  std::string _launch_auto_crawl(const std::string& domain);
  std::string _resume_run(const std::string& project, const std::string& run_id,
                          std::optional<double> rate = std::nullopt,
                          std::optional<int> workers = std::nullopt);
  bool _stop_crawl(const std::optional<std::string>& id = std::nullopt);
  bool _drop_crawl(const std::string& id);
  void _stop_all();
  bool _pause_crawl(const std::optional<std::string>& id = std::nullopt);
  bool _resume_crawl(const std::optional<std::string>& id = std::nullopt);
  int _apply_rule(const std::vector<std::string>& patterns, bool resume = true,
                  const std::optional<std::string>& id = std::nullopt);
  json list_crawls();
  // The registered sessions, in registry order.
  std::vector<std::shared_ptr<CrawlSession>> snapshot();
  std::shared_ptr<CrawlSession> _session(const std::string& id);
  std::shared_ptr<CrawlSession> _any_running();
  int _max_crawls();

  // Collaborators, replaceable in tests and by later modules.
  void set_engine_factory(EngineFactory factory) { engine_factory_ = std::move(factory); }
  WrapUpAnalyses& analyses() { return analyses_; }
  // Called after the wrap-up of an account-service crawl: {ok, id} or {ok false, error}.
  std::function<json(const std::string& project, const std::string& run_id)> push_run;

  // Waits for session threads (tests and orderly shutdown only).
  void join_all();

 private:
  std::string register_session(std::shared_ptr<CrawlSession> session, bool via_poller,
                               const std::optional<std::pair<std::string, std::string>>& resume_of);
  void launch(const std::shared_ptr<CrawlSession>& session);
  void _run_session(std::shared_ptr<CrawlSession> session);
  void wrap_up(const std::shared_ptr<CrawlSession>& session, json external,
               std::chrono::steady_clock::time_point started);
  void purge_finished_locked();
  std::shared_ptr<CrawlSession> target(const std::optional<std::string>& id);
  void resumed(const std::shared_ptr<CrawlSession>& session);

  AppServer& server_;
  std::mutex _sessions_lock;
  std::vector<std::pair<std::string, std::shared_ptr<CrawlSession>>> _sessions;
  int _sid_seq = 0;
  EngineFactory engine_factory_;
  WrapUpAnalyses analyses_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace vellumkit::dashboard
