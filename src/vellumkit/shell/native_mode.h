// The default start-up mode: hand-over to a running instance, else the
// native window with the server in the background, else the browser.
#pragma once

#include <functional>
#include <string>

namespace vellumkit::dashboard {
class AppServer;
}

namespace vellumkit::shell {

// Route of a running instance that brings its native window forward.
inline constexpr const char* kFocusRoute = "/api/window/focus";

// Runs the native-window mode on a server that is not bound yet: hand-over to
// a running instance, else the window (the process ends when it closes), else
// the browser. `serve_in_browser` serves in the calling thread when this build
// has no window. Returns the process status of the paths that return.
int mode_fenetre(dashboard::AppServer& server, int port,
                 const std::function<int()>& serve_in_browser);

// Asks the instance at `url` to bring its window forward; true when it did.
bool _focaliser_fenetre_existante(const std::string& url);

// Closes the start-up splash screen; this packaging shows none.
void _fermer_splash();

// Window-close exit sequence: link checks give up, the poller and the HTTP
// server stop (each failure ignored), then the process ends with status 0.
[[noreturn]] void _quitter(dashboard::AppServer& server);

// The line advising the GUI packages, for a failed window whose error text or
// kind points at a missing library; empty otherwise.
std::string indice_paquets_linux(const std::string& error, bool component_missing);

// Registers the route that brings this process's window forward.
void register_focus_route(dashboard::AppServer& server);

}  // namespace vellumkit::shell
