// The broken-link checker of a run (the server's link-checking group): one
// check at a time per run, never while a crawl runs, paced per host, stopped by
// a user's request, the application's quit or a crawl starting; its result is
// kept in the run's meta record under `links`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vellumkit/linkcheck/prober.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::linkcheck {

// What the checker needs from the rest of the application.
struct CheckerHost {
  // A crawl session is running or paused.
  std::function<bool()> crawl_active;
  // The run's pages (the active dataset when both names are empty).
  std::function<storage::PageSourcePtr(const std::string& project, const std::string& run_id)>
      pages;
  // The run's meta record (an empty object when missing).
  std::function<json(const std::string& project, const std::string& run_id)> load_meta;
  // The run database to store into (the active dataset's when both names are
  // empty); nothing when there is none.
  std::function<std::optional<std::filesystem::path>(const std::string& project,
                                                     const std::string& run_id)>
      run_file;
  std::function<void(const std::string& event, const json& data)> broadcast;
  std::function<void(const json& broken)> set_links_cache;
  // Settings `workers` and `rate`, read at each check.
  std::function<json()> settings;
  // What the reports make of a finished result (given its stored form): an
  // object whose members (the reconciled counts `summary`, …) are added to the
  // result and to its stored form, so that the dashboard says what the reports
  // say. Null or absent: nothing is added.
  std::function<json(const std::string& project, const std::string& run_id, const json& stored)>
      summarize;
};

struct CheckerOptions {
  support::Clock* clock = nullptr;                  // the machine's clock when null
  support::net::HttpClient* http_client = nullptr;  // an own session per check when null
  ProberSettings prober;      // `lanes` and `rate` come from the settings at each check
  double attente_max = 3600;  // seconds a second caller waits
  std::size_t cap = 100000;   // targets requested per check at most
};

class LinkChecker {
 public:
  LinkChecker(CheckerHost host, CheckerOptions options = {});
  ~LinkChecker();

  // Runs or joins the check of one run; its result or a deferral.
  json _check_links(const std::string& project, const std::string& run_id);
  // Stops the checks registered now: {ok: true, arrete: n}.
  json demander_arret();
  // {running: false} or {running: true, done, total}.
  json etat_verification(const std::string& project, const std::string& run_id);
  // The application quits: every check ends for good.
  void set_arret();
  // {done, total} while a check probes, null otherwise.
  json links_progress() const;

 private:
  struct Entry;
  json run_check(Entry& entry, const std::string& project, const std::string& run_id);
  json probe_and_classify(Entry& entry, std::vector<Target>& targets, const std::string& key,
                          const std::string& project, const std::string& run_id);
  // Completes the entry (waking its joiners) and removes it from the registry.
  void finish(Entry& entry, const std::string& key, const json& result);
  bool abandon(std::uint64_t seq);
  void _persister_liens(const std::string& project, const std::string& run_id, json stored);
  // Adds the reports' view (`summarize`) to a finished result and its stored form.
  void attach_summary(const std::string& project, const std::string& run_id, json& result,
                      json& stored) const;
  void report(Entry& entry, const std::string& key, int done, int total);
  ProberSettings settings_now() const;

  CheckerHost host_;
  CheckerOptions options_;
  support::Clock& clock_;

  mutable std::mutex _VERROU;  // registry, stop generation, stop flag, progress
  bool ARRET = false;
  std::uint64_t _STOP_SEQ = 0;
  std::map<std::string, std::shared_ptr<Entry>> _EN_COURS;
  json _links_progress;
};

}  // namespace vellumkit::linkcheck
