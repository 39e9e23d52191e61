// The crawl engine: crawls one site breadth-first, same site only, and delivers
// one page record per URL through `on_page`.
//
// run() settles the canonical host, reads the sitemaps and the site information,
// seeds the frontier and starts the workers. Each worker paces its requests
// through the rate limiter and the health governor, follows same-site redirects
// by hand, builds the record (extraction and indexability verdict included) and
// admits the page's internal links under the URL rules and trap detection.
// See README.md in this folder for the threads and locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellumkit/crawler/frontier.h"
#include "vellumkit/crawler/governor.h"
#include "vellumkit/crawler/rate_limiter.h"
#include "vellumkit/crawler/render/renderer.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/net/body_gate.h"
#include "vellumkit/support/net/http.h"
#include "vellumkit/support/string_pool.h"

namespace vellumkit::support::net {
class Session;
}

namespace vellumkit::crawler {

struct CrawlerOptions {
  std::string start_url;  // completed by normaliser_url_depart
  double rate = 3.0;      // requests per second
  int workers = 5;        // clamped to 1..16; 1 when rendering
  bool render = false;
  bool seed_sitemap = true;
  bool image_weights = false;
  bool check_external = false;
  int max_pages = 0;   // visited-set cap, start URL included; 0 or less: none
  int max_depth = -1;  // negative: no limit
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::string user_agent;  // replaces the default User-Agent when not blank

  std::function<void(const json& record)> on_page;
  std::function<void(std::int64_t done, std::int64_t seen)> on_progress;
  std::function<void(const std::vector<std::string>& urls)> on_sitemap;
  std::function<void(const json& info)> on_siteinfo;
  std::function<void(int count)> on_throttle;
  std::function<void(const json& trap)> on_trap;  // when given, a trap also pauses
  std::function<void(const std::string& message)> on_phase;

  int trap_threshold = 30;  // 0 or less: no trap detection
  std::shared_ptr<support::StopSignal> stop_event;
  // Resume mode when `resume_visited` is given, even empty.
  std::optional<std::vector<std::string>> resume_visited;
  std::optional<std::vector<std::string>> resume_frontier;
  json extract_rules;                 // list of custom rules, or null
  std::optional<double> latence_ref;  // reference latency of a resumed run, ms

  // Collaborators. Without them the crawler opens its own HTTP session and uses
  // the machine's steady clock. A given client must outlive the crawler.
  support::net::HttpClient* http_client = nullptr;
  support::Clock* clock = nullptr;
  // Headless browsers for rendering; Chromium when none is given. A given
  // factory must outlive the crawler.
  render::RendererFactory* renderers = nullptr;
};

class Crawler {
 public:
  static constexpr double TIMEOUT = 15.0;  // seconds, connect and read
  static constexpr int MAX_REDIRECTS = 10;
  static constexpr int MAX_WORKERS = 16;
  static constexpr std::size_t EXT_NOTE_CAP = 9000;
  static constexpr std::size_t IMG_SIZE_CAP = 26214400;  // bytes counted at most per image
  static constexpr std::size_t EXT_CAP = 3000;           // external URLs checked at most
  static constexpr int EXT_WORKERS = 10;
  static constexpr double EXT_TIMEOUT = 8.0;
  static constexpr std::size_t EXT_BROKEN_CAP = 50;

  explicit Crawler(CrawlerOptions options);
  ~Crawler();
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  // The whole crawl, in the calling thread; the number of records delivered.
  std::int64_t run();
  void pause() { _pause_event = true; }
  void resume() { _pause_event = false; }
  bool is_paused() const { return _pause_event.load(); }
  // Trimmed, lower-cased; ignored when empty or already present.
  void add_exclude(std::string_view pattern);

  // The health governor, by its own names.
  void _attendre_respiration() { governor_._attendre_respiration(); }
  void _surveiller_latence(int code, double ms) { governor_._surveiller_latence(code, ms); }
  void _surveiller_sante(int code, double ms) { governor_._surveiller_sante(code, ms); }
  bool _serveur_en_souffrance(double ms) { return governor_._serveur_en_souffrance(ms); }
  void _respirer() { governor_._respirer(); }
  Governor& governor() { return governor_; }
  RateLimiter& rate_limiter() { return limiter_; }

  // The crawl's normal form of a URL (null when off-site or not HTTP).
  std::optional<std::string> _normalise(std::string_view url) const;

  // Read-outs.
  int throttle_count() const { return _throttle_count.load(); }
  std::int64_t page_count() const;
  std::int64_t page_errors() const;
  std::size_t seen_count() const;  // URLs admitted (visited set)
  const std::string& domain() const { return _domain; }
  const std::string& scheme() const { return _scheme; }
  const std::string& start_url() const { return _start_url; }
  int worker_count() const { return workers_; }

  // External link check results, read after run(); `_ext_ran` tells whether
  // the check ran to its end (not when the option is off or the crawl stopped).
  int _ext_checked = 0;
  json _ext_broken = json::array();
  bool _ext_ran = false;

  // The size of one image in bytes (0 when unknown), measured once per crawl.
  std::int64_t _image_size(const std::string& url);
  // The status of one external URL; null when nothing answered or the crawl stopped.
  json _head_status(support::net::HttpClient& session, const std::string& url);

 private:
  // Start of the run.
  void _adopter_domaine_canonique();
  json _read_site_info();
  void _seed(const std::vector<std::string>& sitemap_urls);

  // Admission (admission.cpp).
  bool _enqueue(const std::string& url, int depth);
  // `TrapCap::counted` for a URL already admitted: its signature count includes
  // it, so the cap it was admitted under must not refuse it now.
  enum class TrapCap { apply, counted };
  bool _allowed(const std::string& url, int depth, TrapCap trap_cap = TrapCap::apply);
  void _check_trap(const std::string& url);
  bool _excluded(const std::string& lowered);

  // Workers (worker.cpp).
  void _worker_loop();
  void _process(const FrontierEntry& entry);
  void _finish_one();
  bool nothing_pending();
  void _note_external_links(const json& record);

  // Fetching (fetch.cpp).
  // Nothing when the stop cut a wait short before any request went out (a
  // retry's previous answer otherwise). `server_ms` adds each attempt's time
  // from sending to the end of its body.
  std::optional<support::net::Response> _get_with_retry(const std::string& url, double& server_ms);
  // The URL's record; nothing when the stop came before it was fully requested.
  std::optional<json> _crawl_url(const std::string& url);
  // Extracts the page into `record`; the answer's raw body is dropped once decoded.
  void _extract_into(json& record, support::net::Response& answer);

  // Rendering (render.cpp): each worker's own browser, started on its first
  // rendered page and closed when the worker ends.
  std::optional<std::string> _render_html(const std::string& url);
  void _close_render_local();

  // Heavier optional tasks; their work is done elsewhere (see crawler.cpp).
  void _add_image_weights(json& record);
  void _check_external_links();

  // A HEAD following redirects, body skipped, ended by the crawl's stop.
  support::net::Request head_request(const std::string& url, double timeout) const;
  void say(const std::string& message);
  double elapsed_ms(double since) const;

  CrawlerOptions opts_;
  support::Clock& clock_;
  std::unique_ptr<support::net::Session> own_session_;  // when none was given
  support::net::HttpClient* _session;
  std::shared_ptr<support::StopSignal> stop_;
  RateLimiter limiter_;
  // One page at a time with a body over LARGE_BODY bytes, from its fetch to
  // its delivery: a site of huge pages costs the memory of one, not one per worker.
  static constexpr std::size_t LARGE_BODY = 2u << 20;
  support::net::BodyGate large_body_gate_{LARGE_BODY};
  Governor governor_;
  int workers_;
  json rules_;  // kept extraction rules, or null

  std::string _domain;
  std::string _scheme;
  std::string _start_url;
  std::string _start;  // normal form of the start URL, "" when it has none

  Frontier _q;

  mutable std::mutex _visited_lock;
  support::StringPool _visited;  // normalised URLs admitted (exact, compact)

  std::mutex _pending_lock;
  std::int64_t _pending = 0;

  mutable std::mutex _results_lock;
  std::int64_t _page_count = 0;
  std::int64_t _page_errors = 0;
  std::vector<std::pair<std::string, std::string>> _ext_seen;  // (url, source page)
  std::unordered_set<std::string> ext_seen_set_;

  std::mutex _img_lock;
  std::unordered_map<std::string, std::int64_t> _img_size_cache;

  std::mutex _sig_lock;
  std::unordered_map<std::string, int> _sig_counts;
  std::unordered_set<std::string> _sig_reported;

  std::mutex exclude_lock_;
  std::vector<std::string> exclude_;  // lower-cased
  std::vector<std::string> include_;  // lower-cased, fixed

  std::atomic<int> _throttle_count{0};
  std::string _cms;
  bool _cms_dup_filter = false;
  bool _seed_is_cms_dup = false;
  std::atomic<bool> _pause_event{false};

  std::mutex render_lock_;  // guards the map, never held while a browser works
  std::unordered_map<std::thread::id, std::unique_ptr<render::PageRenderer>> _render_local;
};

}  // namespace vellumkit::crawler
