// The headless crawl: one crawl session of the dashboard's own registry, in a
// server that is never bound, followed through the events it broadcasts.
// The run is therefore stored exactly as a crawl started from the dashboard
// (pages one by one, meta record, wrap-up analyses, cached payload).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"
#include "vellumkit/semantic/embeddings.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/shell/headless_internal.h"
#include "vellumkit/shell/stop_signal.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::shell::headless {

namespace {

using Clock = std::chrono::steady_clock;

// Stop requests (Ctrl+C, SIGTERM) counted by a thread of their own; the crawl
// loop turns the first into a clean stop. Once the crawl is over, or at the
// second request, the process ends at once (the pages are already committed).
std::atomic<int> g_stop_requests{0};
std::atomic<bool> g_crawl_over{false};

void watch_stop_signals() {
  signal(SIGPIPE, SIG_IGN);
  on_each_stop([] {
    const int n = ++g_stop_requests;
    if (n >= 2 || g_crawl_over) {
      std::fputs("\n  Arrêt immédiat — les pages déjà explorées restent dans le run.\n", stderr);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  });
}

struct Event {
  std::string name;
  json data;
};

// "event: {name}\ndata: {json}\n\n"
std::optional<Event> decode(const std::string& message) {
  if (message.rfind("event: ", 0) != 0) return std::nullopt;
  const std::size_t nl = message.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  Event e;
  e.name = message.substr(7, nl - 7);
  const std::size_t data_at = message.find("data: ", nl);
  if (data_at != std::string::npos) {
    std::size_t end = message.find('\n', data_at);
    if (end == std::string::npos) end = message.size();
    e.data = json::parse(message.substr(data_at + 6, end - data_at - 6), nullptr, false);
    if (e.data.is_discarded()) e.data = json::object();
  }
  return e;
}

std::string number_text(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// The first `width` characters of a UTF-8 text.
std::string cut(const std::string& s, std::size_t width) {
  std::size_t chars = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == width) break;
      ++chars;
    }
  }
  return s.substr(0, i);
}

// The progress display: one line rewritten in place on a terminal, plain
// lines (at most one every 10 s) otherwise.
class Progress {
 public:
  Progress() : tty_(isatty(STDERR_FILENO) == 1), started_(Clock::now()) {}

  void page(const std::string& url) { last_url_ = url; }
  // Redraws (terminal) or writes a line when it is time.
  void tick(std::int64_t total, bool force = false) {
    const auto now = Clock::now();
    if (tty_) {
      if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
      drawn_ = now;
      std::string line = "  " + status(total, now);
      if (!last_url_.empty()) line += " · " + last_url_;
      std::fputs(("\r\033[K" + cut(line, columns() - 1)).c_str(), stderr);
      std::fflush(stderr);
      shown_ = true;
    } else {
      if (!force && (total == 0 || now - drawn_ < std::chrono::seconds(10))) return;
      if (total == last_total_ && !force) return;
      drawn_ = now;
      last_total_ = total;
      say("  " + status(total, now));
    }
  }
  // A message line above the progress line.
  void message(const std::string& line) {
    clear();
    say(line);
  }
  // Leaves the progress line for good.
  void finish(std::int64_t total) {
    if (tty_) {
      tick(total, true);
      std::fputs("\n", stderr);
      std::fflush(stderr);
      shown_ = false;
    } else if (total != last_total_) {
      tick(total, true);
    }
  }
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

 private:
  std::string status(std::int64_t total, Clock::time_point now) const {
    const double s = std::chrono::duration<double>(now - started_).count();
    const double pace = s > 0.5 ? static_cast<double>(total) / s : 0.0;
    return std::to_string(total) + " page(s) · " + number_text(pace, 1) + " p/s · " + clock_text(s);
  }
  void clear() {
    if (tty_ && shown_) {
      std::fputs("\r\033[K", stderr);
      shown_ = false;
    }
  }
  static std::size_t columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 100;
  }

  bool tty_;
  bool shown_ = false;
  Clock::time_point started_;
  Clock::time_point drawn_{};
  std::int64_t last_total_ = -1;
  std::string last_url_;
};

bool finished(const std::string& status) {
  return status == "done" || status == "stopped" || status == "error";
}

// Whether any stored page got an answer from the site (a status).
bool any_answer(const std::string& project, const std::string& run_id, std::string& first_error) {
  try {
    auto db = storage::open_run(project, run_id);
    if (!db) return false;
    for (const json& page : db->iter_pages()) {
      const json& status = page.contains("status") ? page["status"] : json();
      if (status.is_number()) return true;
      if (first_error.empty() && page.contains("error")) first_error = text(page["error"]);
    }
  } catch (const std::exception&) {
    return true;  // cannot tell: not the site's fault
  }
  return false;
}

}  // namespace

int crawl(const Command& cmd) {
  watch_stop_signals();
  const std::string url = cmd.positionals.at(0);  // checked by parse()
  // An unusable output folder is told before the crawl, not after it.
  if (cmd.out && (!cmd.exports.empty() || !cmd.reports.empty())) output_folder(cmd, "");
  // The analyses use the semantic pack's model whenever it is installed, as in the dashboard.
  semantic::set_dense_encoder(std::make_shared<semantic::Embeddings>());

  const double rate = cmd.rate.value_or(appconfig::crawl_rate());
  const int workers = cmd.workers.value_or(appconfig::crawl_workers());
  const int max_pages = cmd.max_pages.value_or(0);
  // The options of POST /api/start without the form's optional fields.
  json opts = {{"max_pages", max_pages},   {"max_depth", -1},
               {"include", json::array()}, {"exclude", json::array()},
               {"check_external", false},  {"extract_rules", json::array()}};

  dashboard::AppServer server;  // never bound: no port, no account poller
  // The crawl's events, as an open dashboard would receive them.
  const auto queue = server.events().open();
  dashboard::Sessions& sessions = server.sessions();
  std::string id;
  try {
    id = sessions._start_crawl(url, rate, workers, false, true, "", false, opts);
  } catch (const dashboard::ValidationError& e) {
    throw Failure(e.what());
  }
  const auto session = sessions._session(id);
  if (!session) throw Failure("le crawl n'a pas pu démarrer");
  const std::string domain = session->domain;
  const std::string project = storage::_safe(domain);

  say("SEO Quandrelix — crawl de " + session->url + " (" + number_text(rate, rate < 1 ? 1 : 0) +
      " requête(s)/s, " + std::to_string(workers) + " simultanée(s)" +
      (max_pages > 0 ? ", " + std::to_string(max_pages) + " pages au plus" : std::string()) +
      ") — Ctrl+C pour arrêter.");

  Progress progress;
  json done;
  std::string last_error;
  bool run_told = false, stop_told = false, throttle_told = false, trap_stop = false;
  const auto total_now = [&] {
    std::lock_guard l(session->lock);
    return session->total;
  };
  const auto handle = [&](const Event& e) {
    if (e.name == "page") {
      progress.page(text(e.data.value("url", json(""))));
    } else if (e.name == "phase") {
      progress.message("  " + text(e.data.value("message", json(""))));
    } else if (e.name == "sitemap") {
      const json urls = e.data.value("urls", json::array());
      if (urls.is_array() && !urls.empty()) {
        progress.message("  Sitemap : " + std::to_string(urls.size()) + " URL(s).");
      }
    } else if (e.name == "throttle") {
      if (!throttle_told) {
        throttle_told = true;
        progress.message(
            "  ⚠ Le site freine les requêtes (réponses 429/503) — la cadence s'adapte.");
      }
    } else if (e.name == "trap") {
      const std::string suggestion = text(e.data.value("suggestion", json("")));
      const std::string signature = text(e.data.value("signature", json("")));
      if (!suggestion.empty()) {
        progress.message("  ⚠ Piège à crawl détecté (" + signature +
                         ") — exclusion automatique de « " + suggestion + " », le crawl continue.");
        sessions._apply_rule({suggestion}, true, id);
      } else {
        progress.message("  ⚠ Piège à crawl détecté (" + signature +
                         ") sans règle d'exclusion possible — arrêt du crawl.");
        trap_stop = true;
        sessions._stop_crawl(id);
      }
    } else if (e.name == "error_msg") {
      last_error = text(e.data.value("message", json("")));
      progress.message("  ⚠ " + last_error);
    } else if (e.name == "done") {
      done = e.data;
    }
  };

  while (true) {
    if (!run_told) {
      if (auto rid = session->run_id()) {
        run_told = true;
        progress.message("  Run : " + project + " / " + *rid);
      }
    }
    if (g_stop_requests > 0 && !stop_told) {
      stop_told = true;
      progress.message(
          "  Arrêt demandé — fin des requêtes en cours, les pages explorées sont conservées "
          "(Ctrl+C encore pour quitter tout de suite).");
      sessions._stop_crawl(id);
    }
    if (auto message = queue->pop_wait(std::chrono::milliseconds(200))) {
      if (auto e = decode(*message)) handle(*e);
      // Drain what is already there before redrawing.
      while (auto more = queue->pop_wait(std::chrono::milliseconds(0))) {
        if (auto e2 = decode(*more)) handle(*e2);
      }
    }
    progress.tick(total_now());
    if (finished(session->status()) && done.is_null() && session->status() != "error") {
      // The status changes just before `done` is broadcast: wait for it a little.
      for (int i = 0; i < 50 && done.is_null(); ++i) {
        if (auto message = queue->pop_wait(std::chrono::milliseconds(100))) {
          if (auto e = decode(*message)) handle(*e);
        }
      }
    }
    if (finished(session->status())) break;
  }
  sessions.join_all();
  while (auto message = queue->pop_wait(std::chrono::milliseconds(0))) {
    if (auto e = decode(*message)) handle(*e);
  }
  server.events().remove(queue);
  g_crawl_over = true;
  const std::int64_t total = total_now();
  progress.finish(total);

  const std::string status = session->status();
  if (status == "error") {
    throw Failure("le crawl a échoué" + (last_error.empty() ? "." : " : " + last_error));
  }
  const json saved = done.is_object() ? done.value("saved", json()) : json();
  const std::string run_id = session->run_id().value_or("");
  if (!saved.is_object() || run_id.empty()) {
    throw Failure(total == 0 ? "aucune page n'a été explorée — aucun run enregistré."
                             : "le run n'a pas pu être enregistré" +
                                   (last_error.empty() ? "." : " : " + last_error));
  }
  const bool stopped = session->status() == "stopped";
  say("  Crawl " + std::string(stopped ? "arrêté" : "terminé") + " : " + std::to_string(total) +
      " page(s) en " + clock_text(progress.elapsed()) + ".");
  print("Projet : " + project);
  print("Run : " + run_id);
  print("Pages : " + std::to_string(total));

  const std::string where = project + " / " + run_id;
  if (stopped && stop_told) {
    throw Failure("crawl interrompu — " + std::to_string(total) +
                  " page(s) conservée(s) dans le run " + where +
                  ", reprise possible depuis le tableau de bord (Projets → Reprendre). "
                  "Aucun export ni rapport écrit.");
  }
  std::string first_error;
  if (!any_answer(project, run_id, first_error)) {
    throw Failure("le site n'a répondu à aucune requête" +
                  (first_error.empty() ? std::string() : " (" + first_error + ")") + ". Le run " +
                  where + " est enregistré quand même.");
  }
  if (!cmd.exports.empty() || !cmd.reports.empty()) {
    const fs::path folder = output_folder(cmd, domain);
    const std::string lang = lang_of(cmd);
    // Reports first: the link check they run is then in the exports too.
    for (const auto& path : write_reports(server, project, run_id, cmd.reports, folder, lang)) {
      print(path.string());
    }
    for (const auto& path : write_exports(server, project, run_id, cmd.exports, folder, lang)) {
      print(path.string());
    }
  }
  if (stopped) {
    // Stopped by a trap without rule or by the server-health governor, not by the user.
    throw Failure(std::string("crawl arrêté avant la fin (") +
                  (trap_stop ? "piège à crawl" : "le site répondait trop mal") + ") — run " +
                  where + " incomplet, reprise possible depuis le tableau de bord.");
  }
  return 0;
}

}  // namespace vellumkit::shell::headless
