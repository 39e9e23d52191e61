/*
 * Registers crawls, starts a thread for each and lets request threads watch and steer them. A new
 * crawl or the continuation of a stored run becomes a CrawlSession; register_session() checks it
 * against the active ones under the registry lock, then launch() starts its thread. Controls pick
 * a session by id, or the first active one, and act through its engine and stop signal. Registry
 * and session state have separate mutexes; where they nest, the registry lock comes first. A
 * finished session stays listed until it is dropped or the next registration purges it.
 */
#include "vellumkit/dashboard/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "vellumkit/audit/crawl_audit.h"
#include "vellumkit/audit/tech_snapshot.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/dashboard/payload.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/url.h"

namespace vellumkit::dashboard {

// ---- CrawlSession ---------------------------------------------------------

std::string CrawlSession::status() const {
  // Returned by value under the mutex, so the caller's copy stays valid when the session thread
  // replaces the status.
  std::lock_guard l(state_mutex_);
  return status_;
}
void CrawlSession::set_status(const std::string& s) {
  std::lock_guard l(state_mutex_);
  status_ = s;
}
json CrawlSession::trap() const {
  std::lock_guard l(state_mutex_);
  return trap_;
}
void CrawlSession::set_trap(json t) {
  // A JSON null clears the trap; resumed() relies on this.
  std::lock_guard l(state_mutex_);
  trap_ = std::move(t);
}
std::optional<std::string> CrawlSession::run_id() const {
  std::lock_guard l(state_mutex_);
  return run_id_;
}
void CrawlSession::set_run_id(std::string id) {
  std::lock_guard lock(state_mutex_);
  run_id_ = std::move(id);
}

std::optional<bool> CrawlSession::push_ok() const {
  // Empty until an outcome has been set, which keeps "not known yet" apart from a failed push
  // (false).
  std::lock_guard l(state_mutex_);
  return push_ok_;
}
void CrawlSession::set_push_ok(bool ok) {
  std::lock_guard l(state_mutex_);
  push_ok_ = ok;
}
std::shared_ptr<CrawlEngine> CrawlSession::engine() const {
  // Hands out shared ownership: an engine fetched here lives through the caller's pause() or
  // resume() even if set_engine() replaces it meanwhile. Null while no engine is set, so callers
  // must test it.
  std::lock_guard l(state_mutex_);
  return engine_;
}
void CrawlSession::set_engine(std::shared_ptr<CrawlEngine> e) {
  std::lock_guard l(state_mutex_);
  engine_ = std::move(e);
}

json CrawlSession::summary() const {
  std::int64_t pages;
  {
    // `lock` is not mutable, hence the cast in this const method. The scope releases it before the
    // getters below take state_mutex_, so the two are not held together.
    std::lock_guard l(const_cast<std::mutex&>(lock));
    pages = total;
  }
  auto rid = run_id();
  // Each value is read on its own, so a summary taken during a change may pair an old status with
  // a new count.
  return {{"id", id},
          {"domain", domain},
          {"url", url},
          {"status", status()},
          {"total", pages},
          {"run_id", rid ? json(*rid) : json(nullptr)},
          {"elapsed_s", elapsed.load()},
          {"throttled", throttled.load()},
          {"trap", trap()}};
}

// ---- Engine ----------------------------------------------------------------

namespace {

class CrawlerEngine : public CrawlEngine {
 public:
  explicit CrawlerEngine(crawler::CrawlerOptions options) : crawler_(std::move(options)) {}
  std::int64_t run() override { return crawler_.run(); }
  void pause() override { crawler_.pause(); }
  void resume() override { crawler_.resume(); }
  void add_exclude(std::string_view pattern) override { crawler_.add_exclude(pattern); }
  bool ext_ran() override { return crawler_._ext_ran; }
  int ext_checked() override { return crawler_._ext_checked; }
  json ext_broken() override { return crawler_._ext_broken; }

 private:
  crawler::Crawler crawler_;
};

// The statuses that allow purging. A status outside both this set and active() would be neither
// purged nor counted against the limit.
bool finished(const std::string& status) {
  return status == "done" || status == "stopped" || status == "error";
}

// A paused crawl still counts as active: it keeps its slot and remains a default target for the
// controls.
bool active(const std::string& status) {
  return status == "running" || status == "paused";
}

// Scheme of a run's first stored page ("https" when there is none): a run cut
// short before its description was written still tells how its site answered.
std::string stored_scheme(const std::string& project, const std::string& run_id) {
  // Any storage failure ends in the "https" default, so a damaged run still gets a start URL.
  try {
    std::unique_ptr<storage::RunDB> db = storage::open_run(project, run_id);
    if (!db) return "https";
    for (const json& page : db->iter_pages(1)) {
      const auto parts = support::split_url(crawler::field_text(page, "url"));
      if (parts && (parts->scheme == "http" || parts->scheme == "https")) return parts->scheme;
      break;
    }
  } catch (...) {
  }
  return "https";
}

}  // namespace

// ---- Registry --------------------------------------------------------------

Sessions::Sessions(AppServer& server) : server_(server) {
  engine_factory_ = [](crawler::CrawlerOptions options) -> std::unique_ptr<CrawlEngine> {
    return std::make_unique<CrawlerEngine>(std::move(options));
  };
  analyses_.outline = [](const storage::ReReadableSource& pages, const json& tech,
                         const std::vector<std::string>& sitemap, const json& external) {
    const auto sitemap_count = static_cast<std::int64_t>(sitemap.size());
    json out = json::object();
    audit::SnapshotCounts counts;
    try {
      // The audit passes pages to counts.add as it reads them, so the snapshot below needs no
      // reading of its own.
      out["crawl_audit"] = audit::crawl_audit(pages, json(sitemap), external,
                                              [&](const json& page) { counts.add(page); });
      out["tech_snapshot"] = counts.snapshot(tech, sitemap_count);
    } catch (...) {
      // The audit failed part way: the snapshot gets a pass of its own.
      auto stream = pages();
      // The counts may be incomplete at this point, so they are not reused; the audit result
      // becomes an empty list.
      out["crawl_audit"] = json::array();
      out["tech_snapshot"] = audit::tech_snapshot(*stream, tech, sitemap_count);
    }
    return out;
  };
  analyses_.cocoons = [](const storage::ReReadableSource& pages) {
    return semantic::analyze(pages);
  };
}

Sessions::~Sessions() {
  // The stop must come before the join, which would otherwise last until the crawls end by
  // themselves. Threads of dropped sessions are still in threads_ and are waited for too.
  _stop_all();
  join_all();
}

// Accepts the setting as an integer, a float or text, and uses 3 for anything else. The result is
// held within 1 to 4: 0 gives 1, 10 gives 4, and 2.9 is cut to 2.
int Sessions::_max_crawls() {
  const json v = appconfig::get().value("max_concurrent", json(3));
  long n = 3;
  if (v.is_number_integer()) {
    n = v.get<long>();
  } else if (v.is_number_float()) {
    n = static_cast<long>(v.get<double>());
  } else if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      n = std::stol(s, &used);
      // Only blanks may follow the number: "2 " gives 2, but "2x" falls back to 3. Text with no
      // leading number makes stol throw and also ends at 3.
      if (s.find_first_not_of(" \t", used) != std::string::npos) n = 3;
    } catch (const std::exception&) {
      n = 3;
    }
  }
  return static_cast<int>(std::clamp(n, 1L, 4L));
}

// The caller must hold _sessions_lock. Each status() call takes the session's own mutex inside it.
void Sessions::purge_finished_locked() {
  std::erase_if(_sessions, [](const auto& entry) { return finished(entry.second->status()); });
}

// Checks and insertion share one hold of the registry lock, so two simultaneous requests cannot
// both take the last slot. A new session is already "running" by default and counts before its
// thread starts. A refusal throws before anything is registered or launched.
std::string Sessions::register_session(
    std::shared_ptr<CrawlSession> session, bool via_poller,
    const std::optional<std::pair<std::string, std::string>>& resume_of) {
  const int limit = _max_crawls();
  {
    std::lock_guard lock(_sessions_lock);
    purge_finished_locked();
    int running = 0;
    for (const auto& [sid, s] : _sessions) {
      if (!active(s->status())) continue;
      ++running;
      // Continuing a run that is already being crawled returns the existing session's id instead
      // of starting a second crawl on it. This is tested before the limit, so it works even when
      // every slot is taken.
      if (resume_of) {
        const auto& [project, run_id] = *resume_of;
        const bool same_resume = s->params.resume_run && *s->params.resume_run == *resume_of;
        // The run id alone is not enough: the domain must also match, either as the project name
        // or as the domain resolved for the new session.
        const bool same_run =
            s->run_id() == run_id && (s->domain == project || s->domain == session->domain);
        if (same_resume || same_run) return sid;
      }
    }
    // Poller requests are stricter than the limit: one active crawl is enough to refuse them.
    if (via_poller && running > 0) {
      throw ValidationError(
          "Un crawl est déjà en cours — la demande BO sera retentée au prochain tour.");
    }
    if (running >= limit) {
      throw ValidationError("Limite de " + std::to_string(limit) +
                            " crawls simultanés atteinte — attends qu'un crawl finisse.");
    }
    // The sequence is guarded by the registry lock and never goes back, so ids run c1, c2, c3 and
    // a purged id is not given out again.
    std::string sid = std::to_string(++_sid_seq);
    sid.insert(sid.begin(), 'c');
    session->id = std::move(sid);
    _sessions.emplace_back(session->id, session);
  }
  launch(session);
  return session->id;
}

void Sessions::launch(const std::shared_ptr<CrawlSession>& session) {
  std::lock_guard lock(threads_mutex_);
  // The lambda's shared pointer keeps the session alive for its thread even after the registry has
  // forgotten it.
  threads_.emplace_back([this, session] { _run_session(session); });
}

void Sessions::join_all() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is taken out under the mutex and joined outside it, so launch() is not blocked
    // during the wait. A thread added after the swap is left for the next call.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::string Sessions::_start_crawl(const std::string& url, double rate, int workers, bool render,
                                   bool seed_sitemap, const std::string& user_agent,
                                   bool image_weights, json opts, bool via_poller) {
  const std::string start = crawler::normaliser_url_depart(url);
  const auto parts = support::split_url(start);
  const std::string host = parts ? parts->netloc : std::string();
  // An unusable URL is refused here, before a session exists or a slot is taken.
  if (host.empty()) {
    throw ValidationError("URL invalide : '" + url + "' — impossible d'en tirer un domaine.");
  }
  auto session = std::make_shared<CrawlSession>();
  session->url = start;
  session->domain = host;
  // Options that are not a JSON object are replaced by an empty one. The final nullopt marks a
  // fresh crawl, which the same-resume test cannot match.
  session->params = {rate,
                     workers,
                     render,
                     seed_sitemap,
                     user_agent,
                     image_weights,
                     opts.is_object() ? std::move(opts) : json::object(),
                     std::nullopt};
  // Marked before its thread starts: a crawl that ends at once is still pushed.
  session->auto_push = via_poller;
  return register_session(session, via_poller, std::nullopt);
}

std::string Sessions::_launch_auto_crawl(const std::string& domain) {
  std::string d = domain;
  d.erase(0, d.find_first_not_of(" \t\r\n"));
  d.erase(d.find_last_not_of(" \t\r\n") + 1);
  while (!d.empty() && d.back() == '/') d.pop_back();
  const std::string id =
      _start_crawl("https://" + d + "/", appconfig::crawl_rate(), appconfig::crawl_workers(), false,
                   true, "", false, json::object(), /*via_poller=*/true);
  if (auto s = _session(id)) s->auto_push = true;
  return id;
}

std::string Sessions::_resume_run(const std::string& project, const std::string& run_id,
                                  std::optional<double> rate, std::optional<int> workers) {
  const json meta = storage::load_meta(project, run_id);
  std::string domain = project;
  // The stored domain wins over the project name, which serves only when the description has no
  // non-empty text there.
  if (auto d = meta.find("domain");
      d != meta.end() && d->is_string() && !d->get<std::string>().empty()) {
    domain = d->get<std::string>();
  }
  std::string start;
  if (auto u = meta.find("start_url");
      u != meta.end() && u->is_string() && !u->get<std::string>().empty()) {
    start = u->get<std::string>();
  } else {
    start = stored_scheme(project, run_id) + "://" + domain + "/";
  }
  auto session = std::make_shared<CrawlSession>();
  session->url = start;
  session->domain = domain;
  // Set before registration, while no other thread can see the session: a second request for the
  // same run then finds this id in register_session().
  session->run_id_ = run_id;
  json opts = {{"max_pages", 0},
               {"max_depth", -1},
               {"include", json::array()},
               {"exclude", json::array()},
               {"check_external", false}};
  session->params = {rate.value_or(appconfig::crawl_rate()),
                     workers.value_or(appconfig::crawl_workers()),
                     false,
                     false,
                     "",
                     false,
                     opts,
                     std::make_pair(project, run_id)};
  return register_session(session, false, std::make_pair(project, run_id));
}

std::shared_ptr<CrawlSession> Sessions::_session(const std::string& id) {
  std::lock_guard lock(_sessions_lock);
  for (const auto& [sid, s] : _sessions) {
    if (sid == id) return s;
  }
  return nullptr;
}

std::shared_ptr<CrawlSession> Sessions::_any_running() {
  std::lock_guard lock(_sessions_lock);
  for (const auto& [sid, s] : _sessions) {
    if (active(s->status())) return s;
  }
  return nullptr;
}

std::shared_ptr<CrawlSession> Sessions::target(const std::optional<std::string>& id) {
  // A given id may designate a finished session, and an unknown one gives null rather than falling
  // back. Without an id, the active session registered earliest is chosen.
  return id ? _session(*id) : _any_running();
}

std::vector<std::shared_ptr<CrawlSession>> Sessions::snapshot() {
  std::lock_guard lock(_sessions_lock);
  std::vector<std::shared_ptr<CrawlSession>> all;
  for (const auto& entry : _sessions) all.push_back(entry.second);
  return all;
}

json Sessions::list_crawls() {
  // Summaries are built from a copy of the list, so the registry lock is not held while each
  // session's mutexes are taken.
  const auto all = snapshot();
  json out = json::array();
  for (const auto& s : all) out.push_back(s->summary());
  return out;
}

namespace {

void ask_to_stop(CrawlSession& s) {
  // The signal is set before the engine is resumed, so a paused crawl that wakes up finds the stop
  // already asked. With no engine yet, the signal alone remains set.
  s.stop_event->set();
  if (auto engine = s.engine()) {
    try {
      engine->resume();
    } catch (...) {
    }
  }
}

}  // namespace

bool Sessions::_stop_crawl(const std::optional<std::string>& id) {
  auto s = target(id);
  if (!s) return false;
  ask_to_stop(*s);
  return true;
}

bool Sessions::_drop_crawl(const std::string& id) {
  std::shared_ptr<CrawlSession> s;
  {
    std::lock_guard lock(_sessions_lock);
    auto it = std::find_if(_sessions.begin(), _sessions.end(),
                           [&](const auto& e) { return e.first == id; });
    if (it == _sessions.end()) return false;
    s = it->second;
    // Erased first, so the session no longer counts against the limit and cannot be found by id;
    // its thread still owns it while it ends.
    _sessions.erase(it);
  }
  ask_to_stop(*s);
  return true;
}

void Sessions::_stop_all() {
  std::vector<std::shared_ptr<CrawlSession>> all;
  {
    std::lock_guard lock(_sessions_lock);
    // Copied so that no engine's resume() runs under the registry lock.
    for (const auto& [sid, s] : _sessions) all.push_back(s);
  }
  for (const auto& s : all) ask_to_stop(*s);
}

bool Sessions::_pause_crawl(const std::optional<std::string>& id) {
  auto s = target(id);
  if (!s) return false;
  auto engine = s->engine();
  // No engine means the crawl is not built yet or is over: there is nothing to pause and the
  // status stays as it was.
  if (!engine) return false;
  try {
    engine->pause();
  } catch (...) {
    return false;
  }
  // Written only once the engine accepted the pause; a throw above leaves the old status.
  s->set_status("paused");
  return true;
}

void Sessions::resumed(const std::shared_ptr<CrawlSession>& s) {
  s->set_status("running");
  s->set_trap(nullptr);
  // The empty payload still gains the session id on its way out: clients receive {"crawl_id":"c1"}
  // for session c1.
  server_._broadcast("resumed", json::object(), s->id);
}

bool Sessions::_resume_crawl(const std::optional<std::string>& id) {
  auto s = target(id);
  if (!s) return false;
  auto engine = s->engine();
  if (!engine) return false;
  try {
    engine->resume();
  } catch (...) {
    return false;
  }
  resumed(s);
  return true;
}

// Returns how many patterns were added, blank ones skipped: three patterns with one blank give 2.
// Zero may also mean no session or no engine. If the engine throws, the patterns already added
// stay and are still counted.
int Sessions::_apply_rule(const std::vector<std::string>& patterns, bool resume,
                          const std::optional<std::string>& id) {
  auto s = target(id);
  if (!s) return 0;
  auto engine = s->engine();
  if (!engine) return 0;
  int added = 0;
  try {
    for (const auto& raw : patterns) {
      std::string p = raw;
      p.erase(0, p.find_first_not_of(" \t\r\n"));
      p.erase(p.find_last_not_of(" \t\r\n") + 1);
      if (p.empty()) continue;
      engine->add_exclude(p);
      ++added;
    }
    // Resumed after the additions, so the crawl restarts with the new exclusions in place. This
    // happens even when no pattern was kept.
    if (resume) {
      engine->resume();
      resumed(s);
    }
  } catch (...) {
  }
  return added;
}

}  // namespace vellumkit::dashboard
