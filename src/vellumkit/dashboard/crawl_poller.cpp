/*
 * Polls for requested crawl domains on a background thread and launches at most one per poll,
 * following each domain through a small state machine. A domain starts as "lance" and moves to
 * "fini", "abandonne" or "retenter", the last of which goes back to "lance" when relaunched. Each
 * poll first settles ended crawls in menage(), then launches only if no session is active. The
 * state lives in PollerShared, which the poller and its thread own jointly.
 */
#include "vellumkit/dashboard/crawl_poller.h"

#include <pthread.h>

#include "vellumkit/dashboard/session.h"

namespace vellumkit::dashboard {

// Shared with the detached poll thread, which may outlive the poller object.
struct PollerShared {
  PollerHost host;
  std::mutex _lock;  // guards _suivi
  std::map<std::string, Suivi> _suivi;
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool _stop = false;
};

namespace {

// A paused crawl counts as active, so it holds back new launches until it ends.
bool active(const std::string& status) {
  return status == "running" || status == "paused";
}

void menage(PollerShared& shared);

bool any_running(PollerShared& shared) {
  for (const auto& s : shared.host.sessions()) {
    if (active(s->status())) return true;
  }
  return false;
}

// The follow-ups are settled before the any_running() check so that they advance, and failed
// pushes are retried, even while another crawl blocks launches.
void poll_once(PollerShared& shared) {
  PollerHost& host = shared.host;
  if (!host.configured()) return;
  menage(shared);
  if (any_running(shared)) return;
  for (const std::string& domain : host.fetch_crawl_requests()) {
    {
      std::lock_guard lock(shared._lock);
      auto it = shared._suivi.find(domain);
      // The domain is marked before launch() is called, and its counters survive a relaunch. A
      // domain in any other state is skipped even if the service still lists it, which prevents a
      // finished or abandoned crawl from starting again.
      if (it == shared._suivi.end()) {
        shared._suivi[domain] = Suivi{"lance", 0, 0};
      } else if (it->second.etat == "retenter") {
        it->second.etat = "lance";
      } else {
        continue;
      }
    }
    try {
      // launch() runs without the lock. A refused start goes back to "retenter" without using up
      // `relances`, which counts crawls that ended in error.
      host.launch(domain);
    } catch (...) {
      std::lock_guard lock(shared._lock);
      shared._suivi[domain].etat = "retenter";
    }
    return;  // one crawl per poll at most
  }
}

// Compares each "lance" domain with the sessions and decides its next state. Pushes to retry are
// collected under the lock and sent after it is released, so suivi() does not wait for them.
void menage(PollerShared& shared) {
  std::vector<std::shared_ptr<CrawlSession>> sessions;
  try {
    sessions = shared.host.sessions();
  } catch (...) {
    return;
  }
  std::vector<std::pair<std::string, std::shared_ptr<CrawlSession>>> retries;
  {
    std::lock_guard lock(shared._lock);
    for (auto& [domain, suivi] : shared._suivi) {
      if (suivi.etat != "lance") continue;
      std::shared_ptr<CrawlSession> last;
      bool running = false;
      for (const auto& s : sessions) {
        if (s->domain != domain) continue;
        // The last matching session in list order decides the state, but a single active one is
        // enough to leave the domain alone.
        last = s;
        running = running || active(s->status());
      }
      if (running) continue;
      if (!last) {
        suivi.etat = "abandonne";  // the user dismissed it
        continue;
      }
      const std::string status = last->status();
      if (status == "stopped") {
        suivi.etat = "abandonne";
      } else if (status == "error") {
        // With MAX_RELANCES at 1, the first error raises `relances` from 0 to 1 and asks for a
        // relaunch; a second error abandons the domain.
        if (suivi.relances < MAX_RELANCES) {
          ++suivi.relances;
          suivi.etat = "retenter";
        } else {
          suivi.etat = "abandonne";
        }
      } else if (status == "done" && last->auto_push && last->push_ok() == false) {
        // The attempt is counted before it is made, so a push that throws uses one up too. The
        // state stays "lance", so later passes come back here: with MAX_PUSH at 3, three retries
        // are made and the next pass abandons the domain. Without a run id there is nothing to
        // push.
        if (last->run_id() && suivi.push_essais < MAX_PUSH) {
          ++suivi.push_essais;
          retries.emplace_back(domain, last);
        } else {
          suivi.etat = "abandonne";
        }
      } else if (status == "done") {
        suivi.etat = "fini";
      }
    }
  }
  for (const auto& [domain, session] : retries) {
    json result;
    try {
      result = shared.host.push(domain, *session->run_id());
    } catch (...) {
      continue;  // the next poll retries while retries remain
    }
    if (result.is_object() && result.value("ok", false)) {
      // The session is updated as well as the follow-up, so its own push status agrees with
      // "fini".
      session->set_push_ok(true);
      std::lock_guard lock(shared._lock);
      shared._suivi[domain].etat = "fini";
    }
  }
}

}  // namespace

CrawlPoller::CrawlPoller(PollerHost host, std::chrono::milliseconds interval)
    : shared_(std::make_shared<PollerShared>()), interval_(interval) {
  shared_->host = std::move(host);
}

CrawlPoller::~CrawlPoller() {
  // The stop must come before the join, which otherwise would wait for a loop that has no reason
  // to end.
  stop();
  std::lock_guard lock(start_mutex_);
  if (thread_.joinable()) thread_.join();
}

void CrawlPoller::start() {
  std::lock_guard lock(start_mutex_);
  if (started_) return;
  started_ = true;
  // The thread captures its own shared_ptr and a copy of the interval, not `this`, so the loop
  // does not touch the poller object.
  thread_ = std::thread([shared = shared_, interval = interval_] { _loop(shared, interval); });
  pthread_setname_np(thread_.native_handle(), "crawl-poller");
}

void CrawlPoller::stop() {
  {
    std::lock_guard lock(shared_->stop_mutex);
    shared_->_stop = true;
  }
  shared_->stop_cv.notify_all();
}

void CrawlPoller::_loop(const std::shared_ptr<PollerShared>& shared,
                        std::chrono::milliseconds interval) {
  while (true) {
    {
      std::lock_guard lock(shared->stop_mutex);
      if (shared->_stop) return;
    }
    try {
      poll_once(*shared);
    } catch (...) {
      // A failing poll is tried again at the next one.
    }
    std::unique_lock lock(shared->stop_mutex);
    // The predicate is checked under stop_mutex, so a stop requested during the poll ends the loop
    // at once instead of after a full interval. The interval runs from the end of one poll to the
    // start of the next.
    if (shared->stop_cv.wait_for(lock, interval, [&] { return shared->_stop; })) return;
  }
}

std::map<std::string, Suivi> CrawlPoller::suivi() {
  std::lock_guard lock(shared_->_lock);
  return shared_->_suivi;
}

bool CrawlPoller::_any_running() {
  return any_running(*shared_);
}

void CrawlPoller::_poll_once() {
  poll_once(*shared_);
}

void CrawlPoller::_faire_le_menage() {
  menage(*shared_);
}

}  // namespace vellumkit::dashboard
