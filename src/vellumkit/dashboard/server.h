// AppServer: the application's only HTTP server, on 127.0.0.1. It serves the
// dashboard's static files, the JSON API and the event stream "/api/stream".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vellumkit/dashboard/event_stream.h"
#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/support/json.h"

namespace httplib {
class Server;
}

namespace vellumkit::linkcheck {
class LinkChecker;
}

namespace vellumkit::dashboard {

class Account;
class CrawlPoller;
class Datasets;
class Exports;
class Sessions;
class Updates;

enum class OpenBrowser { No, Yes };

// Marker of the identification route, looked for by the single-instance probe.
inline constexpr const char* kIdentifyRoute = "/api/hello";
inline constexpr const char* kIdentifyMarker = "seo-quandrelix-instance-7f3c";

class AppServer {
 public:
  explicit AppServer(int port = 8765);
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // Binds the first free port of 25 from the configured one; later calls
  // return the bound URL. Throws std::runtime_error "Aucun port libre entre …".
  std::string _bind();
  // Serves until stopped, unless a Ctrl+C came first.
  void _listen();
  // Binds, prints the address, serves in the calling thread until shutdown().
  void start(OpenBrowser open_browser = OpenBrowser::Yes);
  // Binds in the calling thread, serves in a background thread; returns the URL.
  std::string serve_background();
  // Stops serving, ends open event streams and waits (up to 10 s) for request
  // threads. Safe to call more than once.
  void shutdown();
  // Ctrl+C: makes start() stop serving, say "Arrêt." and return.
  void interrupt();

  int port() const { return _port.load(); }
  // Bytes of request bodies being read or handled right now.
  std::uint64_t body_bytes_in_flight() const;
  std::string url() const;

  // Queues one event for every open stream; never blocks. A record payload gets
  // `crawl_id` when one is given.
  void _broadcast(const std::string& event, const vellumkit::json& data,
                  const std::string& crawl_id = "");
  // Copy of a page record without server-only fields and link contexts.
  static vellumkit::json _light(const vellumkit::json& rec);
  // The JSON text of _light(rec), written straight from the record (a page of
  // many links is not copied first).
  static std::string _light_text(const vellumkit::json& rec);
  // _broadcast("page", _light(rec), crawl_id) without the copy.
  void _broadcast_page(const vellumkit::json& rec, const std::string& crawl_id);
  // The machine's public address (echo services of the settings), "" if none.
  std::string _public_ip();
  // Quit sequence of the quit route: does not return.
  [[noreturn]] void _quitter_processus();
  // Steps run by the quit sequence before the server shuts down (stop flags,
  // crawl stops, pollers), in the order they were added.
  void add_quit_hook(std::function<void()> hook);
  void run_quit_hooks();

  // Silence after which an idle event stream gets ": ping" (15 s).
  void set_ping_interval(std::chrono::milliseconds interval) { ping_interval_ = interval; }

  // Route table. GET routes match the path without query; POST routes match
  // the whole target; a POST prefix route matches the target's beginning.
  void add_get(std::string path, Handler handler);
  void add_post(std::string path, Handler handler);
  void add_post_prefix(std::string prefix, Handler handler);

  // Dispatch of one request that passed the frame checks (used by the HTTP
  // layer and by tests that call routes without a socket).
  Reply dispatch(const Request& req);

  EventHub& events() { return events_; }
  // The active dataset and passes over runs.
  Datasets& datasets() { return *datasets_; }
  // The crawl sessions.
  Sessions& sessions() { return *sessions_; }
  // Exports and their hints.
  Exports& exports() { return *exports_; }
  // The link checker of the runs (`links` set in tests with collaborators of their own).
  linkcheck::LinkChecker& links() { return *links_; }
  // The account service, its poller, promotions and updates.
  Account& account() { return *account_; }
  CrawlPoller& _poller() { return *poller_; }
  Updates& updates() { return *updates_; }
  void set_links(std::unique_ptr<linkcheck::LinkChecker> checker);
  std::size_t open_streams() const { return events_.client_count(); }

 private:
  struct Route {
    std::string key;
    Handler handler;
    bool whole_target = false;  // match the target with its query, not the path
  };

  void install_frame();
  Reply serve_static(const Request& req) const;
  Reply serve_stream();

  std::atomic<int> _port;
  int first_port_;
  std::unique_ptr<httplib::Server> _httpd;
  bool bound_ = false;
  std::mutex bind_mutex_;

  EventHub events_;
  std::unique_ptr<Datasets> datasets_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<Exports> exports_;
  std::unique_ptr<linkcheck::LinkChecker> links_;
  std::unique_ptr<Account> account_;
  std::unique_ptr<Updates> updates_;
  std::unique_ptr<CrawlPoller> poller_;

  std::mutex ip_mutex_;
  std::optional<std::string> _ip_cache;

  std::vector<Route> get_routes_, post_routes_, post_prefix_routes_;
  std::vector<std::function<void()>> quit_hooks_;
  std::mutex quit_mutex_;

  std::chrono::milliseconds ping_interval_{15000};
  std::atomic<bool> interrupted_{false};
  // Set once start() or serve_background() is about to serve.
  std::atomic<bool> listen_asked_{false};
  std::thread serve_thread_;
  std::shared_ptr<struct ConnectionCounter> connections_;
};

}  // namespace vellumkit::dashboard
