// The worker loop: take a URL, fetch it, deliver its record, admit its links.
#include <chrono>

#include "vellumkit/audit/indexability.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/support/memory.h"

namespace vellumkit::crawler {

namespace {
constexpr std::chrono::milliseconds kFrontierWait{300};
constexpr double kPausePoll = 0.2;  // seconds
}  // namespace

void Crawler::_worker_loop() {
  // Whichever way the worker ends, its headless browser goes with it.
  struct CloseRenderLocal {
    Crawler& crawler;
    ~CloseRenderLocal() { crawler._close_render_local(); }
  } close_render{*this};
  for (;;) {
    if (stop_->is_set()) return;
    while (_pause_event.load()) {
      if (stop_->wait_for(kPausePoll)) return;
    }
    if (nothing_pending()) return;  // every admitted URL is done: nothing can come
    auto entry = _q.pop(kFrontierWait);
    if (!entry) {
      if (nothing_pending()) return;
      continue;
    }
    if (stop_->is_set()) return;
    _process(*entry);
    _finish_one();
  }
}

bool Crawler::nothing_pending() {
  std::lock_guard lock(_pending_lock);
  return _pending == 0;
}

// One admitted URL is done: when nothing is left in process, idle workers may end.
void Crawler::_finish_one() {
  bool idle = false;
  {
    std::lock_guard lock(_pending_lock);
    idle = --_pending == 0;
  }
  if (idle) _q.wake_all();
}

void Crawler::_process(const FrontierEntry& entry) {
  // A large page keeps the gate its fetch took until it is delivered. The
  // memory its copies took is then handed back before the next large page
  // comes in: freed in another thread's arena, it would otherwise stay
  // resident beside the next one's.
  struct GateRelease {
    support::net::BodyGate& gate;
    ~GateRelease() {
      if (!gate.held()) return;
      support::release_free_memory();
      gate.release_if_held();
    }
  } release{large_body_gate_};
  try {
    // Exclusions added since admission apply; the trap cap was applied then.
    if (entry.depth > 0 && !_allowed(entry.url, entry.depth, TrapCap::counted)) return;
    auto fetched = _crawl_url(entry.url);
    if (!fetched) return;  // the stop came first: nothing was requested
    json& record = *fetched;
    record["depth"] = entry.depth;
    record.update(audit::indexability(record));
    if (opts_.image_weights && record["images"].is_array() && !record["images"].empty()) {
      _add_image_weights(record);
    }
    std::int64_t done = 0;
    {
      std::lock_guard lock(_results_lock);
      done = ++_page_count;
      if (opts_.check_external) _note_external_links(record);
    }
    if (opts_.on_page) opts_.on_page(record);
    if (opts_.on_progress) opts_.on_progress(done, static_cast<std::int64_t>(seen_count()));
    if (record["content_type_html"] == true) {
      for (const json& link : record["internal_links"]) {
        if (!link.is_object() || !link.contains("url") || !link["url"].is_string()) continue;
        if (auto norm = _normalise(link["url"].get<std::string>())) {
          _enqueue(*norm, entry.depth + 1);
        }
      }
    }
  } catch (const std::exception&) {
    std::lock_guard lock(_results_lock);
    ++_page_errors;
  }
}

// Called under the results lock.
void Crawler::_note_external_links(const json& record) {
  const json& links = record["external_links"];
  if (!links.is_array() || links.empty()) return;
  std::string source = record.value("final_url", "");
  if (source.empty()) source = record.value("url", "");
  for (const json& link : links) {
    if (_ext_seen.size() >= EXT_NOTE_CAP) return;
    if (!link.is_object() || !link.contains("url") || !link["url"].is_string()) continue;
    const std::string url = link["url"].get<std::string>();
    if (ext_seen_set_.insert(url).second) _ext_seen.emplace_back(url, source);
  }
}

}  // namespace vellumkit::crawler
