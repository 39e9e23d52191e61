/*
 * Turns the command line into one kind of run: update step, headless command, render self-test, or
 * the server with no window, a browser or a native window. main() tests them in that order, and
 * parse_args() sees only what the first two did not take. parse_args() neither prints nor exits;
 * it returns texts and a status that main() writes out. The server modes share one AppServer,
 * created after the stop signals are blocked.
 */
#include "vellumkit/shell/cli.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "vellumkit/dashboard/crawl_poller.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/semantic/embeddings.h"
#include "vellumkit/shell/browser.h"
#include "vellumkit/shell/headless.h"
#include "vellumkit/shell/native_mode.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/shell/render_selftest.h"
#include "vellumkit/shell/stop_signal.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/text.h"
#include "vellumkit/update/relay.h"

namespace vellumkit::shell {

namespace {

constexpr const char* kProg = "seo-quandrelix";
constexpr const char* kUsage =
    "usage: seo-quandrelix [-h] [--port PORT] [--browser] [--no-browser] [--render-selftest]\n";

std::string help_text() {
  return std::string(kUsage) +
         "\n"
         "SEO Quandrelix — application d'audit SEO locale.\n"
         "\n"
         "options:\n"
         "  -h, --help         afficher cette aide et quitter\n"
         "  --port PORT        Port (défaut: 8765)\n"
         "  --browser          Ouvrir dans le navigateur au lieu d'une fenêtre native\n"
         "  --no-browser       Démarrer le serveur sans ouvrir de fenêtre\n"
         "  --render-selftest  Diagnostic : teste le rendu JS (Chromium embarqué) et écrit le "
         "résultat dans un fichier.\n"
         "\n"
         "commandes sans fenêtre (cron, scripts ; « seo-quandrelix COMMANDE --help ») :\n"
         "  crawl URL          explorer un site, enregistrer le run, écrire exports et rapports\n"
         "  runs [PROJET]      lister les runs enregistrés\n"
         "  export PROJET RUN  exporter un run enregistré (--format csv,xlsx,jsonl,sitemap)\n"
         "  compare PROJET RUN_A RUN_B\n"
         "                     comparer deux runs (hygiène avant → après ; --pdf)\n";
}

// Leaves `options` unset, which is how main() knows that there is nothing to run.
ParsedArgs usage_error(const std::string& message) {
  ParsedArgs out;
  out.exit_status = 2;
  out.err = std::string(kUsage) + kProg + ": erreur : " + message + "\n";
  return out;
}

std::string trim(const std::string& s) { return std::string(support::trim_space(s)); }

}  // namespace

int _port_valide(const std::string& raw) {
  const std::string text = trim(raw);
  // Skips one leading sign. "-5" therefore passes the digit test and is refused later for its
  // range, while an empty text or a lone "+" fails here because no digit follows.
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  const bool digits =
      i < text.size() &&
      std::all_of(text.begin() + i, text.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digits) throw std::invalid_argument("port invalide : '" + raw + "' (entier attendu)");
  // Long values are out of range whatever their digits.
  const std::string shown = text[0] == '+' ? text.substr(1) : text;
  // At most nine digits go on to stol, so it cannot overflow even where long has 32 bits. Leading
  // zeros count: "0000008080" has ten digits and is refused.
  if (text.size() - i > 9) {
    throw std::invalid_argument("port invalide : " + shown + " (attendu entre 1 et 65535)");
  }
  const long port = std::stol(text);
  if (port < 1 || port > 65535) {
    throw std::invalid_argument("port invalide : " + std::to_string(port) +
                                " (attendu entre 1 et 65535)");
  }
  return static_cast<int>(port);
}

// Help and a bad --port end the scan at once, while unknown arguments are gathered and reported
// together at the end. So "foo --help" prints the help, and a repeated --port keeps the last
// value.
ParsedArgs parse_args(const std::vector<std::string>& args) {
  Options opts;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      ParsedArgs out;
      out.out = help_text();
      return out;
    }
    if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string value;
      if (a == "--port") {
        if (i + 1 >= args.size()) return usage_error("argument --port : valeur attendue");
        // Takes the next argument whatever it looks like: "--port --browser" reports "--browser"
        // as an invalid port.
        value = args[++i];
      } else {
        // 7 is the length of "--port="; with nothing after it the value is empty and
        // _port_valide() refuses it.
        value = a.substr(7);
      }
      try {
        opts.port = _port_valide(value);
      } catch (const std::invalid_argument& e) {
        return usage_error(std::string("argument --port : ") + e.what());
      }
    } else if (a == "--browser") {
      opts.browser = true;
    } else if (a == "--no-browser") {
      opts.no_browser = true;
    } else if (a == "--render-selftest") {
      opts.render_selftest = true;
    } else {
      unknown.push_back(a);
    }
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& u : unknown) list += (list.empty() ? "" : " ") + u;
    return usage_error("arguments non reconnus : " + list);
  }
  ParsedArgs out;
  out.options = opts;
  return out;
}

void _dire(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string _instance_deja_lancee(int base) {
  // Covers 25 ports, base included, cut off at the highest valid one: 8765 gives 8765 to 8789, and
  // 65530 gives only six.
  const int last = std::min(base + 24, 65535);
  for (int port = base; port <= last; ++port) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto answer = support::http_get(url + dashboard::kIdentifyRoute, 1.0, 4096);
    // Status 200 is not enough, since another program may hold the port; the body must also carry
    // the application's marker.
    if (answer.ok && answer.status == 200 &&
        answer.body.find(dashboard::kIdentifyMarker) != std::string::npos) {
      return url;
    }
  }
  return {};
}

// Returns silently both when the URL answers and when time runs out, so the caller cannot tell
// which. The deadline is checked only between tries, so the last request may end after it.
void _wait_until_up(const std::string& url, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = support::http_get(url, 1.0, 4096);
    if (answer.ok && answer.status < 400) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

namespace {

// Ctrl+C and termination requests reach a dedicated thread instead of
// interrupting whatever thread happens to run.
void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit this mask from the one that creates them, so the call must come before other
  // threads start; one started earlier could still be interrupted by these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the other side has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

void on_stop_signal(dashboard::AppServer& server) {
  // The callback holds a reference, so the server must stay alive for as long as a stop can still
  // arrive.
  when_stopped([&server] { server.interrupt(); });
}

int serve(dashboard::AppServer& server, dashboard::OpenBrowser open) {
  try {
    // Registered before start(), so that a stop request during start-up already has a receiver.
    on_stop_signal(server);
    server.start(open);
    // Reached once start() returns normally; an exception goes to the handler below, which prints
    // it and gives status 1.
    server._poller().stop();
    return 0;
  } catch (const std::exception& e) {
    _dire(std::string("  ") + e.what());
    return 1;
  }
}

}  // namespace

int main(const std::vector<std::string>& args) {
  // Looked for anywhere in the list and before normal parsing, which would refuse it as an unknown
  // argument.
  if (std::find(args.begin(), args.end(), "--appliquer-maj") != args.end()) {
    return update::appliquer_maj(args);
  }
  // Headless commands (crawl, runs, export, compare): no window, no server.
  if (headless::is_command(args)) return headless::main(args);
  ParsedArgs parsed = parse_args(args);
  if (!parsed.options) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    // A null argument flushes every open output stream, here both stdout and stderr.
    std::fflush(nullptr);
    return parsed.exit_status;
  }
  const Options opts = *parsed.options;
  if (opts.render_selftest) {
    _render_selftest();
    // The status is 0 whatever the self-test found.
    return 0;
  }
  // Placed before the update module and the server are used, so that threads they start inherit
  // the mask.
  block_stop_signals();
  // The semantic pack's model, used by the analyses whenever it is installed.
  semantic::set_dense_encoder(std::make_shared<semantic::Embeddings>());
  update::nettoyer_residus_en_fond();
  dashboard::AppServer server(opts.port);
  // Tested first, so --no-browser wins when --browser is given as well.
  if (opts.no_browser) return serve(server, dashboard::OpenBrowser::No);
  if (opts.browser) return serve(server, dashboard::OpenBrowser::Yes);

  // The callback does the same as --browser, which lets mode_fenetre() serve through a browser
  // instead of a native window.
  return mode_fenetre(server, opts.port,
                      [&server] { return serve(server, dashboard::OpenBrowser::Yes); });
}

}  // namespace vellumkit::shell
