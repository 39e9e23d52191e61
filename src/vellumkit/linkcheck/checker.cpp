/*
 * Checks the links of a crawl, with at most one registered check per project and run, and stores
 * the result with that run. _check_links defers, joins a check in progress or becomes the owner of
 * a new one; the owner passes through run_check and probe_and_classify, and finish hands the
 * outcome to those who joined. _VERROU guards the registry, the stop state and the progress
 * numbers, while each entry has a mutex of its own for its result. A stop request raises a
 * generation number and wakes the running entries, which then find themselves outdated.
 */
#include "vellumkit/linkcheck/checker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/linkcheck/classify.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/net/session.h"

namespace vellumkit::linkcheck {

namespace {

constexpr const char* kCrawlRunning =
    "Un crawl est en cours. La vérification des liens se lancera automatiquement à sa fin — rien "
    "à faire de votre côté. (Les deux ensemble doubleraient la charge sur le site audité.)";
constexpr const char* kRunUnfinished =
    "Ce crawl est interrompu (incomplet) — reprends-le d'abord ; la vérification des liens se "
    "lancera à la fin.";
constexpr const char* kAlreadyRunning = "Vérification déjà en cours — réessaie dans un instant.";
constexpr const char* kAborted =
    "Vérification interrompue — résultat incomplet, NON sauvegardé (il sera recalculé).";
constexpr int kMaxLanes = 8;
constexpr int kDefaultLanes = 5;
constexpr double kDefaultRate = 3.0;

// Marks a check that was not started. The empty members let a reader handle it like an ordinary
// result.
json deferral(const char* note) {
  return {{"differe", true},
          {"broken", json::array()},
          {"by_scope", json::object()},
          {"heavy", json::array()},
          {"note", note}};
}

json empty_result() {
  return {{"total", 0},
          {"pinged", 0},
          {"capped", false},
          {"skipped", 0},
          {"v", VERIF_VERSION},
          {"by_scope", json::object()},
          {"broken_by_scope", json::object()},
          {"broken_count", 0},
          {"broken", json::array()},
          {"resources_by_type", json::object()},
          {"heavy", json::array()}};
}

json impossible(const std::string& why) {
  json r = {{"note", "Vérification impossible : " + why}};
  // empty_result has no "note", so the merge leaves the message in place.
  r.update(empty_result());
  return r;
}

// A missing member or one that is not a boolean counts as false.
bool is_true(const json& meta, const char* key) {
  const auto it = meta.find(key);
  return it != meta.end() && it->is_boolean() && it->get<bool>();
}

std::string local_minute() {
  return support::local_time_text("%Y-%m-%d %H:%M");
}

// A positive number of the settings, else `fallback`.
double setting_number(const json& settings, const char* key, double fallback) {
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  // Zero and negative numbers also fall back, so the rate stays above zero.
  return std::isfinite(v) && v > 0 ? v : fallback;
}

}  // namespace

// State of one check, shared by its owner and the callers who join it. `mutex` covers `done` and
// `result`; the progress numbers are under the checker's _VERROU instead. Shared ownership lets a
// joiner read the result after finish has removed the entry from the registry.
struct LinkChecker::Entry {
  std::uint64_t seq = 0;  // stop generation at registration
  support::StopSignal wake;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  json result;  // null until done
  int progress_done = 0, progress_total = 0;
};

// clock_ reads options_, not the parameter, which has been moved from by then; options_ must
// therefore be declared before clock_.
LinkChecker::LinkChecker(CheckerHost host, CheckerOptions options)
    : host_(std::move(host)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : support::real_clock()) {}

LinkChecker::~LinkChecker() = default;

// Called for each check that probes, so changed settings take effect at the next one.
ProberSettings LinkChecker::settings_now() const {
  ProberSettings s = options_.prober;
  const json settings = host_.settings ? host_.settings() : json::object();
  const double workers = setting_number(settings, "workers", kDefaultLanes);
  // The cast drops the fraction before the clamp: 0.5 becomes 0 and then 1, while 20 becomes 8.
  s.lanes = std::clamp(static_cast<int>(workers), 1, kMaxLanes);
  s.rate = setting_number(settings, "rate", kDefaultRate);
  return s;
}

json LinkChecker::_check_links(const std::string& project, const std::string& run_id) {
  if (host_.crawl_active()) return deferral(kCrawlRunning);
  // Without both names there is no stored run whose state could be consulted.
  if (!project.empty() && !run_id.empty()) {
    const json meta = host_.load_meta(project, run_id);
    if (is_true(meta, "stopped") || is_true(meta, "en_cours")) return deferral(kRunUnfinished);
  }
  const std::string key = project + "|" + run_id;
  std::shared_ptr<Entry> entry;
  bool owner = false;
  {
    std::lock_guard lock(_VERROU);
    // Lookup and registration share one lock, so two callers cannot both find the slot empty and
    // become owners.
    auto& slot = _EN_COURS[key];
    if (!slot) {
      slot = std::make_shared<Entry>();
      slot->seq = _STOP_SEQ;
      owner = true;
      // After set_arret, a new entry starts with its signal already set, since the wake-up sent to
      // running entries has passed.
      if (ARRET) slot->wake.set();
    }
    entry = slot;
  }
  if (!owner) {
    std::unique_lock lock(entry->mutex);
    // The predicate also covers a check that finished before the wait began. On a timeout the
    // joiner gets the note while the owner carries on.
    entry->cv.wait_for(lock, std::chrono::duration<double>(options_.attente_max),
                       [&] { return entry->done; });
    if (entry->done && !entry->result.is_null()) return entry->result;
    return {{"note", kAlreadyRunning},
            {"broken", json::array()},
            {"by_scope", json::object()},
            {"heavy", json::array()}};
  }
  json result;
  // finish has to run on both paths: otherwise the key would stay registered and later callers
  // would wait for a check that no longer exists.
  try {
    result = run_check(*entry, project, run_id);
  } catch (...) {
    finish(*entry, key, nullptr);  // joiners get the "already running" note
    throw;
  }
  finish(*entry, key, result);
  return result;
}

void LinkChecker::finish(Entry& entry, const std::string& key, const json& result) {
  {
    // The result is published before the key is erased, so a caller arriving in between joins a
    // finished entry and gets its result at once. The two locks are taken in turn, never nested.
    std::lock_guard lock(entry.mutex);
    entry.result = result;
    entry.done = true;
  }
  entry.cv.notify_all();
  std::lock_guard lock(_VERROU);
  _EN_COURS.erase(key);
  _links_progress = nullptr;
}

bool LinkChecker::abandon(std::uint64_t seq) {
  {
    std::lock_guard lock(_VERROU);
    // An entry registered at generation 4 is outdated once a stop makes it 5, while a check
    // started afterwards carries 5 and runs. The lock is released before the host is asked, and a
    // crawl that has begun also ends the check.
    if (ARRET || seq != _STOP_SEQ) return true;
  }
  return host_.crawl_active();
}

json LinkChecker::run_check(Entry& entry, const std::string& project, const std::string& run_id) {
  Gathered gathered;
  try {
    auto pages = host_.pages(project, run_id);
    // Without pages the targets stay empty and the "no link" result below follows. An exception
    // becomes a note instead, and nothing is stored.
    if (pages) gathered = gather_targets(*pages);
  } catch (const std::exception& e) {
    return impossible(e.what());
  }
  std::vector<Target>& targets = gathered.targets;
  if (targets.empty()) {
    json r = empty_result();
    r["note"] = "Aucun lien trouvé dans ce crawl.";
    // Only the stored copy carries checked_at; the summary is added to both.
    json stored = r;
    stored["checked_at"] = local_minute();
    attach_summary(project, run_id, r, stored);
    _persister_liens(project, run_id, std::move(stored));
    return r;
  }
  // Internal pages the crawl already fetched keep their crawl status.
  for (Target& t : targets) {
    if (t.category != Category::none || t.scope != "interne") continue;
    const auto it = gathered.crawl_status.find(crawler::strip_url(t.url));
    // A status set here keeps the target out of the probe list, which takes only those whose
    // status is null.
    if (it != gathered.crawl_status.end() && !it->second.is_null()) t.status = it->second;
  }
  // Frees the map before the probing, which can take long.
  gathered.crawl_status.clear();
  return probe_and_classify(entry, targets, project + "|" + run_id, project, run_id);
}

json LinkChecker::probe_and_classify(Entry& entry, std::vector<Target>& targets,
                                     const std::string& key, const std::string& project,
                                     const std::string& run_id) {
  // Holds pointers into `targets`, so that vector must not grow or be reordered while they are in
  // use.
  std::vector<Target*> due;
  std::vector<bool> unchecked(targets.size(), false);
  CheckCounts counts;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Target& t = targets[i];
    if (t.category != Category::none || !t.status.is_null()) continue;
    // With a cap of 100 and 130 eligible targets, 100 are probed and 30 are marked in `unchecked`,
    // at the same index as in `targets`, and counted as skipped.
    if (due.size() < options_.cap) {
      due.push_back(&t);
    } else {
      unchecked[i] = true;
      ++counts.skipped;
    }
  }
  counts.pinged = due.size();
  counts.capped = counts.skipped > 0;
  const auto aborted = [&] {
    return json{{"aborted", true},
                {"total", targets.size()},
                {"pinged", counts.pinged},
                {"capped", counts.capped},
                {"skipped", 0},
                {"by_scope", count_by_scope(targets)},
                {"broken_count", 0},
                {"broken", json::array()},
                {"heavy", json::array()},
                {"note", kAborted}};
  };
  std::vector<std::string> saturated;
  if (!due.empty()) {
    // Declared outside the branch so that a session made here outlives the prober that refers to
    // it. Only such a session is closed below; a client from the options is left open.
    std::unique_ptr<support::net::Session> own;
    support::net::HttpClient* http = options_.http_client;
    if (!http) {
      support::net::SessionOptions session;
      session.max_connections = 64;
      own = std::make_unique<support::net::Session>(std::move(session));
      http = own.get();
    }
    ProberHooks hooks;
    hooks.abandon = [this, seq = entry.seq] { return abandon(seq); };
    hooks.progress = [this, &entry, key](int done, int total) { report(entry, key, done, total); };
    hooks.phase = [this, key](const std::string& message) {
      if (host_.broadcast) host_.broadcast("phase", {{"message", message}, {"run", key}});
    };
    Prober prober(*http, clock_, entry.wake, settings_now(), hooks);
    {
      // The total is set before the probing starts, so a status query does not read 0 of 0 in the
      // meantime.
      std::lock_guard lock(_VERROU);
      entry.progress_done = 0;
      entry.progress_total = static_cast<int>(due.size());
      _links_progress = {{"done", 0}, {"total", due.size()}};
    }
    prober.probe_all(due);
    {
      std::lock_guard lock(_VERROU);
      _links_progress = nullptr;
    }
    // A stop leaves some targets without a status, so the check ends before the recheck and
    // classification can use them.
    if (abandon(entry.seq)) return aborted();
    saturated = prober.recheck_saturation(targets);
    if (own) own->close();
  }
  // Asked again because a stop or a crawl may have come during the recheck, and because the branch
  // above is skipped when nothing was due. An aborted result is neither cached nor stored.
  if (abandon(entry.seq)) return aborted();
  Classified c = classify(targets, unchecked, saturated, counts);
  // Has to come before c.broken is moved into the stored copy, which gets this list while the
  // returned result keeps its own "broken" member.
  if (host_.set_links_cache) host_.set_links_cache(c.broken);
  json stored = c.result;
  stored["broken"] = std::move(c.broken);
  stored["checked_at"] = local_minute();
  attach_summary(project, run_id, c.result, stored);
  _persister_liens(project, run_id, std::move(stored));
  return std::move(c.result);
}

void LinkChecker::attach_summary(const std::string& project, const std::string& run_id,
                                 json& result, json& stored) const {
  if (!host_.summarize) return;
  json view;
  try {
    view = host_.summarize(project, run_id, stored);
  } catch (const std::exception&) {
    return;  // the result stands without it; the dashboard asks for it again
  }
  // A view without a "summary" object is ignored as a whole, leaving both results as they were.
  if (!view.is_object() || !view.value("summary", json()).is_object()) return;
  for (auto& [key, value] : view.items()) {
    // Copied first and moved second; the other order would copy a value already emptied. A member
    // of the same name is replaced.
    result[key] = value;
    stored[key] = std::move(value);
  }
}

void LinkChecker::report(Entry& entry, const std::string& key, int done, int total) {
  {
    std::lock_guard lock(_VERROU);
    entry.progress_done = done;
    entry.progress_total = total;
    _links_progress = {{"done", done}, {"total", total}};
  }
  // Broadcasting happens outside _VERROU, so a host that calls links_progress from here does not
  // block on a lock held by its own thread.
  try {
    if (host_.broadcast) {
      host_.broadcast("linkprogress", {{"done", done}, {"total", total}, {"run", key}});
    }
  } catch (const std::exception&) {
    // Progress is a courtesy: the check goes on.
  }
}

void LinkChecker::_persister_liens(const std::string& project, const std::string& run_id,
                                   json stored) {
  try {
    const auto path = host_.run_file(project, run_id);
    std::error_code ec;
    // A run without a file is passed over silently. With the error code, a failed file test counts
    // as "no file" instead of throwing.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return;
    storage::RunDB db(*path);
    db.set_meta_member("links", stored);
    db.close();
  } catch (const std::exception&) {
    // The result is still returned; the next check stores it again.
  }
}

json LinkChecker::demander_arret() {
  std::vector<std::shared_ptr<Entry>> running;
  {
    std::lock_guard lock(_VERROU);
    // Raised under the same lock that guards registration: each check is either in the list below
    // or starts with the new generation.
    ++_STOP_SEQ;
    for (const auto& [key, entry] : _EN_COURS) running.push_back(entry);
  }
  // Signals are set outside the lock; the copied pointers keep the entries alive if finish erases
  // them meanwhile. The call does not wait for the checks to end, so the number returned is that
  // of the checks asked to stop.
  for (const auto& entry : running) entry->wake.set();
  return {{"ok", true}, {"arrete", running.size()}};
}

json LinkChecker::etat_verification(const std::string& project, const std::string& run_id) {
  std::lock_guard lock(_VERROU);
  const auto it = _EN_COURS.find(project + "|" + run_id);
  // A finished or unknown check has no progress numbers in the answer.
  if (it == _EN_COURS.end()) return {{"running", false}};
  return {{"running", true},
          {"done", it->second->progress_done},
          {"total", it->second->progress_total}};
}

// Unlike demander_arret, this also holds for later checks: with ARRET set, abandon returns true
// whatever the generation.
void LinkChecker::set_arret() {
  std::vector<std::shared_ptr<Entry>> running;
  {
    std::lock_guard lock(_VERROU);
    ARRET = true;
    for (const auto& [key, entry] : _EN_COURS) running.push_back(entry);
  }
  for (const auto& entry : running) entry->wake.set();
}

// Returns a copy taken under the lock; it is null when no progress is recorded.
json LinkChecker::links_progress() const {
  std::lock_guard lock(_VERROU);
  return _links_progress;
}

}  // namespace vellumkit::linkcheck
