// The life of one crawl session, in its own thread: open the run, drive the
// engine with the six callbacks, then write the run's description.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/dashboard/payload.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/memory.h"

namespace vellumkit::dashboard {

namespace {

constexpr const char* kNoRunFile =
    "Impossible de créer le fichier du run — ce crawl va tourner mais NE SERA PAS sauvegardé.";
constexpr const char* kPushFailed =
    "La remontée du run au Back Office a échoué — nouvel essai automatique dans ~45 s.";

std::string utc_stamp() {
  return support::utc_time_text("%Y-%m-%d %H:%M UTC");
}

std::vector<std::string> text_list(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

int int_opt(const json& opts, const char* key, int fallback) {
  auto it = opts.find(key);
  if (it == opts.end() || !it->is_number()) return fallback;
  return static_cast<int>(it->get<double>());
}

bool bool_opt(const json& opts, const char* key) {
  auto it = opts.find(key);
  return it != opts.end() && it->is_boolean() && it->get<bool>();
}

// What a resumed run tells the engine: the URLs already crawled, the links
// they found, and the site's usual response time.
struct ResumeState {
  std::vector<std::string> visited;
  std::vector<std::string> frontier;
  std::optional<double> latence_ref;
  std::int64_t pages = 0;
};

ResumeState read_resumed(storage::RunDB& db) {
  ResumeState st;
  std::vector<double> times;
  for (const json& page : db.iter_pages()) {
    st.visited.push_back(crawler::field_text(page, "url"));
    for (const auto& link : crawler::field_list(page, "internal_links")) {
      if (link.is_object() && link.contains("url") && link["url"].is_string()) {
        st.frontier.push_back(link["url"].get<std::string>());
      }
    }
    if (st.pages < 60) {
      const double ms = crawler::field_number(page, "response_time_ms");
      const auto status = crawler::field_status(page);
      if (ms > 0 && status && *status >= 200 && *status <= 399) times.push_back(ms);
    }
    ++st.pages;
  }
  if (times.size() >= 10) {
    std::sort(times.begin(), times.end());
    st.latence_ref = times[times.size() / 2];
  }
  return st;
}

constexpr std::string_view kOutlineSkip[] = {"text", "content_text", "external_links"};

template <typename Fn>
json guarded(Fn&& fn, json fallback) {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

void Sessions::_run_session(std::shared_ptr<CrawlSession> s) {
  const auto started = std::chrono::steady_clock::now();
  const std::string cid = s->id;
  std::optional<ResumeState> resume;

  // Open the run.
  try {
    if (s->params.resume_run) {
      const auto& [project, run_id] = *s->params.resume_run;
      std::unique_ptr<storage::RunDB> db = storage::open_run(project, run_id);
      if (!db) throw std::runtime_error("run absent");
      resume = read_resumed(*db);
      {
        std::lock_guard l(s->lock);
        s->total = resume->pages;
      }
      s->run_db_ = std::move(db);
    } else {
      storage::NewRun run = storage::create_run(s->domain);
      {
        std::lock_guard l(s->state_mutex_);
        s->run_id_ = run.run_id;
      }
      // Written now, not at the end: a run interrupted by a crash is resumed
      // from its own start address (scheme and port included).
      try {
        run.db->update_kv("meta", [&](json& meta) {
          if (!meta.is_object()) meta = json::object();
          meta["start_url"] = s->url;
          meta["options"] = s->params.opts;
        });
      } catch (...) {
        // the pages are still stored; only a resume after a crash guesses more
      }
      s->run_db_ = std::move(run.db);
    }
  } catch (...) {
    s->run_db_.reset();
    resume.reset();  // a run that cannot be reopened is crawled afresh, unsaved
    server_._broadcast("error_msg", {{"message", kNoRunFile}}, cid);
  }
  {
    std::lock_guard l(s->payload_mutex_);
    try {
      s->payload_ = std::make_shared<PayloadBuilder>();
    } catch (const std::exception&) {
      s->payload_.reset();  // the payload is then computed at the run's first load
    }
  }

  CrawlSession* raw = s.get();
  const json& opts = s->params.opts;
  crawler::CrawlerOptions o;
  o.start_url = s->url;
  o.rate = s->params.rate;
  o.workers = s->params.workers;
  o.render = s->params.render;
  o.seed_sitemap = s->params.seed_sitemap;
  o.image_weights = s->params.image_weights;
  o.check_external = bool_opt(opts, "check_external");
  o.max_pages = int_opt(opts, "max_pages", 0);
  o.max_depth = int_opt(opts, "max_depth", -1);
  o.include = text_list(opts.value("include", json::array()));
  o.exclude = text_list(opts.value("exclude", json::array()));
  o.extract_rules = opts.value("extract_rules", json::array());
  o.user_agent = s->params.user_agent;
  o.trap_threshold = int_opt(opts, "trap_threshold", 30);
  o.stop_event = s->stop_event;
  if (resume) {
    o.resume_visited = std::move(resume->visited);
    o.resume_frontier = std::move(resume->frontier);
    o.latence_ref = resume->latence_ref;
  }

  o.on_page = [this, raw, cid](const json& page) {
    if (raw->stop_event->is_set()) return;  // pages after a stop are ignored entirely
    if (auto db = raw->run_db_) {
      try {
        db->insert_page(page);
      } catch (...) {
        const int n = ++raw->write_failures_;
        if (n == 1 || n == 100 || n == 1000) {
          server_._broadcast(
              "error_msg",
              {{"message", std::to_string(n) + " page(s) n'ont pas pu être écrites dans la base du "
                                               "run (disque plein ou base verrouillée) — le run "
                                               "sera incomplet."}},
              cid);
        }
      }
    }
    std::shared_ptr<PayloadBuilder> builder;
    {
      std::lock_guard l(raw->payload_mutex_);
      builder = raw->payload_;
    }
    if (builder) {
      try {
        builder->add_record(page);
      } catch (...) {
        std::lock_guard l(raw->payload_mutex_);
        raw->payload_.reset();
      }
    }
    {
      std::lock_guard l(raw->lock);
      ++raw->total;
    }
    server_._broadcast_page(page, cid);
  };
  o.on_sitemap = [this, raw, cid](const std::vector<std::string>& urls) {
    {
      std::lock_guard l(raw->lock);
      raw->sitemap_urls = urls;
    }
    if (auto db = raw->run_db_) {
      try {
        db->set_kv("sitemap", urls);
      } catch (...) {
      }
    }
    server_._broadcast("sitemap", {{"urls", urls}}, cid);
  };
  o.on_siteinfo = [this, raw, cid](const json& info) {
    {
      std::lock_guard l(raw->lock);
      raw->siteinfo = info;
    }
    server_._broadcast("siteinfo", info, cid);
  };
  o.on_throttle = [this, raw, cid](int count) {
    raw->throttled = count;
    server_._broadcast("throttle", {{"count", count}}, cid);
  };
  o.on_trap = [this, raw, cid](const json& info) {
    if (auto engine = raw->engine()) {
      try {
        engine->pause();
      } catch (...) {
      }
    }
    raw->set_status("paused");
    raw->set_trap(info);
    server_._broadcast("trap", info, cid);
  };
  o.on_phase = [this, cid](const std::string& message) {
    server_._broadcast("phase", {{"message", message}}, cid);
  };

  std::shared_ptr<CrawlEngine> engine;
  try {
    engine = engine_factory_(std::move(o));
    s->set_engine(engine);
    engine->run();
  } catch (const std::exception& e) {
    s->set_engine(nullptr);
    s->set_status("error");
    server_._broadcast("error_msg", {{"message", e.what()}}, cid);
    if (s->run_db_) s->run_db_->close();
    s->run_db_.reset();
    return;
  }
  s->set_engine(nullptr);
  json external = nullptr;
  // Only a check that ran gives a verdict: a stopped crawl checked nothing.
  if (bool_opt(s->params.opts, "check_external") && engine->ext_ran()) {
    external = {{"checked", engine->ext_checked()}, {"broken", engine->ext_broken()}};
  }
  // The engine's visited set, frontier and connections go before the
  // wrap-up's passes over the run, not after them.
  engine.reset();
  wrap_up(s, std::move(external), started);
}

void Sessions::wrap_up(const std::shared_ptr<CrawlSession>& s, json external,
                       std::chrono::steady_clock::time_point started) {
  const std::string cid = s->id;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double elapsed = std::nearbyint(seconds * 10.0) / 10.0;
  s->elapsed = elapsed;
  const bool stopped = s->stop_event->is_set();

  std::shared_ptr<storage::RunDB> db = s->run_db_;
  std::int64_t total, rows = 0;
  std::vector<std::string> sitemap;
  json siteinfo;
  {
    std::lock_guard l(s->lock);
    total = s->total;
    sitemap = s->sitemap_urls;
    siteinfo = s->siteinfo;
  }
  if (db) rows = guarded([&] { return json(db->count()); }, json(0)).get<std::int64_t>();
  const auto path = db ? std::optional(db->path()) : std::nullopt;
  storage::ReReadableSource pages = [path]() -> storage::PageSourcePtr {
    return path ? storage::stream_database(*path) : storage::empty_source();
  };
  // The snapshot and the audit read statuses, tags and internal links: the
  // texts and external links of a page (tens of MB on a long or link-stuffed
  // one) are skipped while decoding instead of being built and dropped.
  storage::ReReadableSource outline = [path]() -> storage::PageSourcePtr {
    return path ? storage::stream_database(*path, kOutlineSkip) : storage::empty_source();
  };

  const json tech = siteinfo.is_object() ? siteinfo.value("tech", json::object()) : json::object();
  json snapshot = json::array(), audit = json::array(), cocoons = json::object();
  if (analyses_.outline) {
    const json both = guarded(
        [&] { return analyses_.outline(outline, tech, sitemap, external); }, json::object());
    if (both.is_object()) {
      snapshot = both.value("tech_snapshot", json::array());
      audit = both.value("crawl_audit", json::array());
    }
  }
  if (analyses_.cocoons && total >= 3 && !stopped && rows > 0) {
    server_._broadcast("phase", {{"message", "Déduction des cocons sémantiques…"}}, cid);
    cocoons = guarded([&] { return analyses_.cocoons(pages); }, json::object());
  }

  json saved = nullptr;
  if (db && total > 0) {
    const std::string run_id = s->run_id().value_or("");
    json meta = {{"run_id", run_id},          {"domain", s->domain},  {"start_url", s->url},
                 {"crawled_at", utc_stamp()}, {"total_pages", total}, {"elapsed_s", elapsed},
                 {"stopped", stopped},        {"siteinfo", siteinfo}, {"tech_snapshot", snapshot},
                 {"crawl_audit", audit},      {"cocoons", cocoons}};
    try {
      db->set_kv("meta", meta);
      saved = {{"run_id", run_id}, {"domain", s->domain}, {"total_pages", total}};
      std::shared_ptr<PayloadBuilder> builder;
      {
        std::lock_guard l(s->payload_mutex_);
        builder = s->payload_;
      }
      const auto count = static_cast<std::size_t>(db->count());
      if (builder && builder->complet_pour(count)) {
        try {
          builder->store(*db, count);
        } catch (...) {
          // Not cached: computed at the first load.
        }
      }
    } catch (...) {
      // The meta could not be written: no saved summary. A missing cache is rebuilt at load.
    }
  }
  {
    std::lock_guard l(s->payload_mutex_);
    s->payload_.reset();
  }
  if (db) db->close();
  s->run_db_.reset();

  // The wrap-up's passes over the run leave freed pages behind in every
  // allocator arena; an idle application gives them back.
  support::release_free_memory();
  s->set_status(stopped ? "stopped" : "done");
  server_._broadcast("done",
                     {{"total", total},
                      {"elapsed_s", elapsed},
                      {"stopped", stopped},
                      {"saved", saved},
                      {"crawl_audit", audit},
                      {"cocoons", cocoons}},
                     cid);

  if (s->auto_push && !saved.is_null() && !stopped) {
    bool ok = false;
    if (push_run) {
      ok = guarded([&] { return push_run(s->domain, saved["run_id"].get<std::string>()); },
                   json::object())
               .value("ok", false);
    }
    s->set_push_ok(ok);
    if (!ok) server_._broadcast("error_msg", {{"message", kPushFailed}}, cid);
  }
}

}  // namespace vellumkit::dashboard
