// The account-service poller: every 45 s, asks the service for pending crawl
// requests and starts them one at a time as automatic crawls (pushed back to
// the service when done), following each requested domain until it is
// finished or given up, without ever relaunching a crawl behind the user's back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

class CrawlSession;
struct PollerShared;

inline constexpr std::chrono::seconds INTERVAL_S{45};
inline constexpr int MAX_RELANCES = 1;
inline constexpr int MAX_PUSH = 3;

// What the poller works with: the server's sessions, the account service and
// the headless push (tests pass their own).
struct PollerHost {
  std::function<bool()> configured;
  std::function<std::vector<std::string>()> fetch_crawl_requests;
  std::function<std::vector<std::shared_ptr<CrawlSession>>()> sessions;
  // Starts the automatic crawl of a domain; throws when the start is refused.
  std::function<void(const std::string& domain)> launch;
  std::function<json(const std::string& domain, const std::string& run_id)> push;
};

// The follow-up of one requested domain.
struct Suivi {
  std::string etat;  // "lance", "retenter", "fini", "abandonne"
  int relances = 0;
  int push_essais = 0;
};

class CrawlPoller {
 public:
  explicit CrawlPoller(PollerHost host, std::chrono::milliseconds interval = INTERVAL_S);
  // Stops the loop and waits for the poll in progress (the exit sequences
  // only stop it: the process ends without waiting).
  ~CrawlPoller();

  // Starts the thread "crawl-poller" once; later calls do nothing.
  void start();
  // Asks the loop to end; it ends at its next wait.
  void stop();

  void _poll_once();
  void _faire_le_menage();
  bool _any_running();
  // A copy of the follow-ups (tests, diagnostics).
  std::map<std::string, Suivi> suivi();

 private:
  static void _loop(const std::shared_ptr<PollerShared>& shared,
                    std::chrono::milliseconds interval);
  std::shared_ptr<PollerShared> shared_;
  std::chrono::milliseconds interval_;
  std::mutex start_mutex_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace vellumkit::dashboard
