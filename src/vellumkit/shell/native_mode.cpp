#include "vellumkit/shell/native_mode.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "vellumkit/dashboard/crawl_poller.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/shell/browser.h"
#include "vellumkit/shell/cli.h"
#include "vellumkit/shell/stop_signal.h"
#include "vellumkit/shell/window.h"
#include "vellumkit/support/http_call.h"
#include "vellumkit/support/json.h"

namespace vellumkit::shell {

namespace {

// Set once the window failed and the process only serves the browser.
std::atomic<bool> g_browser_fallback{false};

// Ctrl+C and termination requests end the process by the exit sequence,
// window or not.
void quit_on_stop_signal(dashboard::AppServer& server) {
  when_stopped([&server] {
    if (g_browser_fallback) {
      _dire("  Arrêt…");
    } else if (close_native_window()) {
      // The window's own close path runs the exit sequence; this one stands
      // in for it should the window's loop not answer.
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    _quitter(server);
  });
}

[[noreturn]] void browser_fallback(const std::string& url, const WindowFailure& failure) {
  g_browser_fallback = true;
  _fermer_splash();
  _dire("");
  _dire("  Fenêtre native indisponible — SEO Quandrelix s'ouvre dans votre navigateur.");
  _dire("  Raison : " + failure.error);
  if (const std::string hint = indice_paquets_linux(failure.error, failure.component_missing);
      !hint.empty()) {
    _dire(hint);
  }
  if (const auto browser = _fenetre_via_navigateur(url)) {
    _dire("  Fenêtre ouverte via " + *browser + " — mode application, sans barre d'adresse.");
  }
  _dire("  Adresse : " + url);
  _dire("  Laissez cette fenêtre ouverte ; Ctrl+C pour quitter.");
  _dire("");
  // The signal thread ends the process.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void _fermer_splash() {
  // This packaging shows no splash screen: nothing to close.
}

bool _focaliser_fenetre_existante(const std::string& url) {
  support::HttpCall call;
  call.method = "POST";
  call.url = url + kFocusRoute;
  call.timeout_s = 1.0;
  call.total_timeout_s = 2.0;
  call.max_bytes = 4096;
  const auto answer = support::http_call(call);
  if (!answer.ok || answer.status != 200) return false;
  const json reply = json::parse(answer.body, nullptr, false);
  return reply.is_object() && reply.value("ok", false) == true;
}

void register_focus_route(dashboard::AppServer& server) {
  server.add_post(kFocusRoute, [](const dashboard::Request&) {
    return dashboard::Reply::json({{"ok", present_native_window()}});
  });
}

[[noreturn]] void _quitter(dashboard::AppServer& server) {
  try {
    server.links().set_arret();
  } catch (...) {
  }
  try {
    server._poller().stop();
  } catch (...) {
  }
  try {
    server.interrupt();  // stops serving and closes the listening socket
  } catch (...) {
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

std::string indice_paquets_linux(const std::string& error, bool component_missing) {
#ifdef __linux__
  std::string lowered = error;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (component_missing || lowered.find("qt or gtk") != std::string::npos ||
      lowered.find("cannot be loaded") != std::string::npos) {
    return "  Sous Linux, installez GTK 3 et WebKit2GTK 4.1 (Debian/Ubuntu : libgtk-3-0 et "
           "libwebkit2gtk-4.1-0 ; pour compiler : libgtk-3-dev et libwebkit2gtk-4.1-dev), puis "
           "recompilez SEO Quandrelix.";
  }
#else
  (void)error;
  (void)component_missing;
#endif
  return {};
}

int mode_fenetre(dashboard::AppServer& server, int port,
                 const std::function<int()>& serve_in_browser) {
  if (const std::string running = _instance_deja_lancee(port); !running.empty()) {
    _fermer_splash();
    _dire("");
    if (_focaliser_fenetre_existante(running)) {
      _dire("  SEO Quandrelix est déjà lancé — sa fenêtre est remise au premier plan.");
      return 0;
    }
    _dire("  SEO Quandrelix est déjà lancé (sans fenêtre) — ouverture dans le navigateur (" +
          running + ").");
    _fenetre_via_navigateur(running);
    return 0;
  }
  if (!webview_disponible()) {
    _fermer_splash();
    _dire(
        "  Fenêtre native absente de cette version — le tableau de bord s'ouvre dans votre "
        "navigateur.");
    return serve_in_browser();
  }
  if (const auto missing = webview_component_error()) {
    _fermer_splash();
    _dire("  Fenêtre native introuvable (" + *missing +
          ") — le tableau de bord s'ouvre dans votre navigateur.");
    return serve_in_browser();
  }
  register_focus_route(server);
  std::string url;
  try {
    url = server.serve_background();
  } catch (const std::exception& e) {
    _dire(std::string("  ") + e.what());
    return 1;
  }
  quit_on_stop_signal(server);
  _wait_until_up(url);
  WindowParams params;
  params.url = url;
  const auto failure = run_native_window(server, params, _fermer_splash);
  if (!failure) _quitter(server);
  browser_fallback(url, *failure);
}

}  // namespace vellumkit::shell
