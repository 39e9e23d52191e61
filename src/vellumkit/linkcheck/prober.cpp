/*
 * Spreads the due targets over threads, host by host, and writes each outcome back into the
 * caller's targets. probe_all groups targets into one queue per host; workers take hosts in turn
 * and open lanes that drain the queue at the host's shared pace. recheck_saturation belongs after
 * it, since it reads the statuses probing left and asks failing hosts again, one URL at a time.
 * The abandon hook and the wake signal end the work early, leaving unfinished targets as they
 * were.
 */
#include "vellumkit/linkcheck/prober.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <unordered_map>

namespace vellumkit::linkcheck {

namespace {

// 503 is left out because it is treated as throttling, not as a failure to confirm.
bool is_5xx_not_503(const json& status) {
  if (!status.is_number_integer()) return false;
  const int s = status.get<int>();
  return s >= 500 && s <= 599 && s != 503;
}

// Runs `fn` on `count` threads (the calling one included) and waits for them.
template <typename Fn>
void on_threads(int count, Fn fn) {
  std::vector<std::thread> extra;
  for (int i = 1; i < count; ++i) {
    try {
      extra.emplace_back(fn);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the others share the work
    }
  }
  // The calling thread works too, so the work is still done when no extra thread could start; `fn`
  // must therefore draw its work from shared state.
  fn();
  for (auto& t : extra) t.join();
}

}  // namespace

// `size` is the number of targets queued at the start; it does not shrink as lanes empty the
// queue, and `queue_lock` guards only the queue.
struct Prober::Host {
  Host(std::string n, double rate, support::Clock& clock) : name(std::move(n)), pace(rate, clock) {}
  std::string name;
  HostPace pace;
  std::mutex queue_lock;
  std::deque<std::pair<Target*, int>> queue;  // (target, attempt)
  std::size_t size = 0;
};

Prober::Prober(support::net::HttpClient& http, support::Clock& clock, support::StopSignal& wake,
               ProberSettings settings, ProberHooks hooks)
    : http_(http),
      clock_(clock),
      wake_(wake),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)) {}

// Defined here, where Host is complete, as the unique_ptr members need that to delete it.
Prober::~Prober() = default;

// `due` points into the caller's vector, which must not be resized meanwhile, and should hold each
// target once, since lanes write to targets without a lock.
void Prober::probe_all(const std::vector<Target*>& due) {
  std::unordered_map<std::string, std::size_t> index;
  for (Target* t : due) {
    const std::string host = netloc_of(t->url);
    auto [it, fresh] = index.try_emplace(host, hosts_.size());
    if (fresh) hosts_.push_back(std::make_unique<Host>(host, settings_.rate, clock_));
    hosts_[it->second]->queue.emplace_back(t, 0);
  }
  for (auto& h : hosts_) h->size = h->queue.size();
  std::vector<Host*> order;
  for (auto& h : hosts_) order.push_back(h.get());
  // Largest first, so that a long host does not start last and run on alone.
  std::stable_sort(order.begin(), order.end(),
                   [](const Host* a, const Host* b) { return a->size > b->size; });
  {
    std::lock_guard lock(progress_lock_);
    done_ = 0;
    total_ = static_cast<int>(due.size());
    last_report_ = clock_.now();
  }
  std::atomic<std::size_t> next{0};
  // Three hosts use three workers; with the defaults, twelve large hosts of five lanes make up to
  // 60 threads.
  const int workers = std::min<int>(settings_.host_par, static_cast<int>(order.size()));
  on_threads(std::max(workers, 1), [&] {
    for (std::size_t i = next++; i < order.size(); i = next++) {
      if (hooks_.abandon()) return;
      work_host(*order[i]);
    }
  });
}

void Prober::work_host(Host& host) {
  const int lanes = host.size < static_cast<std::size_t>(LANE_THRESHOLD) ? 1 : settings_.lanes;
  on_threads(lanes, [&] { lane(host); });
}

void Prober::lane(Host& host) {
  for (;;) {
    if (hooks_.abandon()) return;
    std::pair<Target*, int> item;
    {
      std::lock_guard lock(host.queue_lock);
      // Leaving is fine even if another lane is still probing: a lane that requeues a target loops
      // again and takes it up itself.
      if (host.queue.empty()) return;
      item = host.queue.front();
      host.queue.pop_front();
    }
    auto [target, attempt] = item;
    if (host.pace.wait(wake_)) return;
    const Scope scope = target->scope == "ressource" ? Scope::resource : Scope::page;
    Probe probe = probe_target(http_, target->url, scope, &wake_.flag(), settings_.timeouts);
    if (wake_.is_set()) return;  // a cut transfer says nothing about the target
    // Attempts count from 0, so the fourth probe (attempt 3) is recorded whatever it answers. A
    // requeued target goes to the back and is not yet counted as done.
    if (slows_host(probe.status) && attempt + 1 < MAX_TRY) {
      host.pace.slow_down();
      std::lock_guard lock(host.queue_lock);
      host.queue.emplace_back(target, attempt + 1);
      continue;
    }
    const int code = probe.status.is_number_integer() ? probe.status.get<int>() : 0;
    if (code != 429 && code != 503) host.pace.speed_up();
    target->status = probe.status;
    if (probe.size) target->size = probe.size;
    target_done();
  }
}

void Prober::target_done() {
  int done = 0, total = 0;
  {
    std::lock_guard lock(progress_lock_);
    done = ++done_;
    total = total_;
    const double now = clock_.now();
    // The last target is reported regardless of the interval. The hook runs after the lock is
    // released, on whichever lane finished, so it must accept calls from several threads.
    if (done != total && now - last_report_ <= settings_.progress_every) return;
    last_report_ = now;
  }
  if (hooks_.progress) hooks_.progress(done, total);
}

// True only when the target now answers below 400; otherwise its earlier status and size are kept.
// It sleeps before each request instead of using the host's pace.
bool Prober::reprobe(Target& target) {
  if (clock_.sleep_unless(wake_, settings_.reprobe_sleep)) return false;
  const Scope scope = target.scope == "ressource" ? Scope::resource : Scope::page;
  Probe probe = probe_target(http_, target.url, scope, &wake_.flag(), settings_.timeouts);
  if (wake_.is_set() || !probe.status.is_number_integer() || probe.status.get<int>() >= 400) {
    return false;
  }
  target.status = probe.status;
  if (probe.size) target.size = probe.size;
  return true;
}

// A host counts as saturated when many of its URLs failed but most of a sample now work, which
// points to load rather than dead links. Sampled URLs that recover get their new status; the other
// failures keep their 5xx.
std::vector<std::string> Prober::recheck_saturation(std::vector<Target>& targets) {
  // Host -> (targets with a status, its 5xx targets other than 503), first seen first.
  std::vector<std::string> order;
  std::map<std::string, std::pair<int, std::vector<Target*>>> by_host;
  for (Target& t : targets) {
    if (t.status.is_null()) continue;
    const std::string host = netloc_of(t.url);
    auto [it, fresh] = by_host.try_emplace(host);
    if (fresh) order.push_back(host);
    ++it->second.first;
    if (is_5xx_not_503(t.status)) it->second.second.push_back(&t);
  }
  std::vector<std::string> saturated;
  for (const std::string& host : order) {
    auto& [with_status, failing] = by_host[host];
    const int n = static_cast<int>(failing.size());
    if (n == 0) continue;
    // Few enough to ask every one again, so each gets its own verdict and the host is not marked.
    if (n <= ECHANTILLON) {
      for (Target* t : failing) {
        if (hooks_.abandon()) return saturated;
        reprobe(*t);
      }
      continue;
    }
    // Both thresholds must hold: 40 failures among 150 targets with a status pass (the share needs
    // 30), 40 among 300 do not (it needs 60).
    if (n < SEUIL_SATURE_NB || n < SEUIL_SATURE_PART * with_status) continue;
    // The step spreads the sample over the list: 40 failures give a step of 2 and positions 0, 2,
    // up to 28.
    const int k = std::max(1, n / ECHANTILLON);
    std::vector<Target*> sample;
    for (int i = 0; i < n && static_cast<int>(sample.size()) < ECHANTILLON; i += k) {
      sample.push_back(failing[static_cast<std::size_t>(i)]);
    }
    int successes = 0;
    for (Target* t : sample) {
      if (hooks_.abandon()) return saturated;
      if (reprobe(*t)) ++successes;
    }
    // A sample of 15 needs 9 successes.
    const int needed = std::max(2, static_cast<int>(0.6 * static_cast<double>(sample.size())));
    if (successes < needed) continue;
    saturated.push_back(host);
    if (hooks_.phase) {
      hooks_.phase(host + " : serveur saturé — " + std::to_string(n) + " URLs non confirmées");
    }
  }
  std::sort(saturated.begin(), saturated.end());
  return saturated;
}

// Gives 0 for a host that was not probed, as for one that was never slowed down.
double Prober::max_delay(const std::string& host) const {
  for (const auto& h : hosts_) {
    if (h->name == host) return h->pace.max_delay();
  }
  return 0;
}

}  // namespace vellumkit::linkcheck
