#include "vellumkit/dashboard/server.h"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "vellumkit/dashboard/account.h"
#include "vellumkit/dashboard/connection_threads.h"
#include "vellumkit/dashboard/crawl_poller.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/routes_account.h"
#include "vellumkit/dashboard/routes_analysis.h"
#include "vellumkit/dashboard/routes_app.h"
#include "vellumkit/dashboard/routes_crawl.h"
#include "vellumkit/dashboard/routes_datasets.h"
#include "vellumkit/dashboard/routes_export.h"
#include "vellumkit/dashboard/routes_issues.h"
#include "vellumkit/dashboard/routes_links.h"
#include "vellumkit/dashboard/routes_report.h"
#include "vellumkit/dashboard/routes_text.h"
#include "vellumkit/dashboard/session.h"
#include "vellumkit/dashboard/updates.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/shell/browser.h"
#include "vellumkit/support/http_get.h"

namespace vellumkit::dashboard {

namespace {

std::string localhost_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

PollerHost account_poller_host(AppServer& server) {
  PollerHost host;
  host.configured = [&server] { return server.account().configured(); };
  host.fetch_crawl_requests = [&server] { return server.account().fetch_crawl_requests(); };
  host.sessions = [&server] { return server.sessions().snapshot(); };
  host.launch = [&server](const std::string& domain) {
    server.sessions()._launch_auto_crawl(domain);
  };
  host.push = [&server](const std::string& domain, const std::string& run_id) {
    return _push_run_headless(server, domain, run_id);
  };
  return host;
}

}  // namespace

AppServer::AppServer(int port)
    : _port(port),
      first_port_(port),
      _httpd(std::make_unique<httplib::Server>()),
      datasets_(std::make_unique<Datasets>(*this)),
      sessions_(std::make_unique<Sessions>(*this)),
      exports_(std::make_unique<Exports>(*datasets_)),
      links_(make_link_checker(*this)),
      account_(std::make_unique<Account>(lazy_default_store())),
      updates_(std::make_unique<Updates>()),
      poller_(std::make_unique<CrawlPoller>(account_poller_host(*this))),
      connections_(std::make_shared<ConnectionCounter>()) {
  install_frame();
  // The event stream matches the whole target: "/api/stream?x" is not the stream.
  get_routes_.push_back({"/api/stream", [this](const Request&) { return serve_stream(); }, true});
  register_app_routes(*this);
  register_dataset_routes(*this);
  register_crawl_routes(*this);
  register_issue_routes(*this);
  register_text_routes(*this);
  register_export_routes(*this);
  register_link_routes(*this);
  register_report_routes(*this);
  // Link checks give up before the crawls are asked to stop.
  add_quit_hook([this] { links_->set_arret(); });
  register_analysis_routes(*this);
  add_quit_hook([this] { sessions_->_stop_all(); });
  register_account_routes(*this);
  register_update_routes(*this, *updates_);
  sessions_->push_run = [this](const std::string& domain, const std::string& run_id) {
    return _push_run_headless(*this, domain, run_id);
  };
  add_quit_hook([this] { poller_->stop(); });
}

AppServer::~AppServer() {
  poller_.reset();  // its poll uses the sessions and the account
  shutdown();
}

void AppServer::set_links(std::unique_ptr<linkcheck::LinkChecker> checker) {
  links_ = std::move(checker);
}

std::string AppServer::url() const {
  return localhost_url(_port.load());
}

std::string AppServer::_bind() {
  std::lock_guard lock(bind_mutex_);
  if (bound_) return url();
  const int last = std::min(first_port_ + 24, 65535);
  std::string last_error = "port hors plage";
  for (int p = std::max(first_port_, 1); p <= last; ++p) {
    errno = 0;
    if (_httpd->bind_to_port("127.0.0.1", p)) {
      _port = p;
      bound_ = true;
      poller_->start();
      return url();
    }
    last_error = errno ? std::strerror(errno) : "bind impossible";
  }
  throw std::runtime_error("Aucun port libre entre " + std::to_string(first_port_) + " et " +
                           std::to_string(first_port_ + 24) + " (" + last_error + ")");
}

void AppServer::start(OpenBrowser open_browser) {
  const std::string address = _bind();
  std::cout << "\n  SEO Quandrelix → " << address << "\n  Ctrl+C pour quitter.\n" << std::endl;
  if (open_browser == OpenBrowser::Yes) {
    std::thread([address] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      shell::open_in_system_browser(address);
    }).detach();
  }
  _listen();
  if (interrupted_) std::cout << "\n  Arrêt." << std::endl;
}

void AppServer::_listen() {
  listen_asked_ = true;
  if (interrupted_) return;  // Ctrl+C came before the serving loop
  _httpd->listen_after_bind();
}

std::string AppServer::serve_background() {
  const std::string address = _bind();
  std::cout << "\n  SEO Quandrelix → " << address << "\n" << std::endl;
  listen_asked_ = true;
  serve_thread_ = std::thread([this] { _listen(); });
  return address;
}

void AppServer::interrupt() {
  interrupted_ = true;
  // The library's stop does nothing until its serving loop runs: a Ctrl+C
  // between the bind and that loop would be lost and the process would serve
  // on. Either _listen() sees the flag and does not serve, or the loop is
  // about to run and the stop waits for it.
  if (listen_asked_) {
    for (int i = 0; i < 400 && !_httpd->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  _httpd->stop();
}

void AppServer::shutdown() {
  // Running link checks give up at once: their request threads must end
  // before the server goes away.
  links_->set_arret();
  if (serve_thread_.joinable()) {
    // The library's stop does nothing until its serving loop runs: a shutdown
    // right after the start would leave that loop waiting in accept for good.
    for (int i = 0; i < 200 && !_httpd->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  _httpd->stop();
  if (serve_thread_.joinable()) serve_thread_.join();
  events_.close_all();
  std::unique_lock lock(connections_->mutex);
  connections_->cv.wait_for(lock, std::chrono::seconds(10),
                            [this] { return connections_->active == 0; });
}

void AppServer::add_quit_hook(std::function<void()> hook) {
  std::lock_guard lock(quit_mutex_);
  quit_hooks_.push_back(std::move(hook));
}

void AppServer::run_quit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(quit_mutex_);
    hooks = quit_hooks_;
  }
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
      // Each step of the quit sequence may fail on its own.
    }
  }
}

void AppServer::_quitter_processus() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run_quit_hooks();
  try {
    _httpd->stop();
  } catch (...) {
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void AppServer::_broadcast(const std::string& event, const vellumkit::json& data,
                           const std::string& crawl_id) {
  if (events_.client_count() == 0) return;  // nobody listens: nothing to encode
  std::string message;
  if (!crawl_id.empty() && data.is_object() && !data.empty() && !data.contains("crawl_id")) {
    // The key would be appended last: add it to the text instead of copying the record.
    message = encode_event(event, data);
    const std::size_t brace = message.rfind('}');
    message.insert(brace, ",\"crawl_id\":" + support::dump_json(vellumkit::json(crawl_id)));
  } else if (!crawl_id.empty() && data.is_object()) {
    vellumkit::json copy = data;
    copy["crawl_id"] = crawl_id;
    message = encode_event(event, copy);
  } else {
    message = encode_event(event, data);
  }
  events_.broadcast(message);
}

std::string AppServer::_public_ip() {
  {
    std::lock_guard lock(ip_mutex_);
    if (_ip_cache) return *_ip_cache;
  }
  for (const auto& service : appconfig::ip_services()) {
    auto answer = support::http_get(service, 5.0, 4096);
    if (!answer.ok || answer.status < 200 || answer.status >= 300) continue;
    std::string ip = answer.body;
    const char* blanks = " \t\r\n\f\v";
    ip.erase(0, ip.find_first_not_of(blanks));
    ip.erase(ip.find_last_not_of(blanks) + 1);
    if (ip.empty()) continue;
    std::lock_guard lock(ip_mutex_);
    _ip_cache = ip;
    return ip;
  }
  return {};
}

Reply AppServer::serve_stream() {
  Reply r;
  r.content_type = "text/event-stream";
  r.headers = {{"Cache-Control", "no-cache"}};
  // The queue leaves the hub when the reply is dropped, whether or not the
  // stream ever started (a client may vanish before the headers go out).
  struct Registration {
    Registration(EventHub& h) : hub(h), queue(h.open()) {}
    ~Registration() { hub.remove(queue); }
    EventHub& hub;
    std::shared_ptr<ClientQueue> queue;
  };
  auto reg = std::make_shared<Registration>(events_);
  const auto interval = ping_interval_;
  r.stream = [reg, interval](const StreamWriter& write) {
    for (;;) {
      auto message = reg->queue->pop_wait(interval);
      if (reg->queue->closed()) break;
      if (!write(message ? std::string_view(*message) : std::string_view(": ping\n\n"))) break;
    }
    reg->hub.remove(reg->queue);
  };
  return r;
}

std::uint64_t AppServer::body_bytes_in_flight() const {
  return connections_->body_bytes.load();
}

}  // namespace vellumkit::dashboard
