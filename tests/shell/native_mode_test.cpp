/*
 * Checks two decisions around the native window: when a startup error deserves a hint about system
 * packages, and when a running instance can take over by showing its own window. The second is
 * tested over HTTP, with a real AppServer and with fixture servers that give a fixed answer or
 * lack the route.
 */
#include "vellumkit/shell/native_mode.h"

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/window.h"

namespace vellumkit::shell {
namespace {

TEST(PackageHint, NamesTheGuiPackagesOnlyForAMissingComponent) {
  struct Case {
    std::string error;
    bool component_missing;
    bool hint;
  };
  // Either the error text or the flag can bring the hint. Display errors get none, since
  // installing packages would not provide a display.
  const Case cases[] = {
      {"You must have either QT or GTK with Python extensions installed", false, true},
      {"WebKit2 cannot be loaded", false, true},
      {"le processus web de WebKit a été arrêté au démarrage", true, true},
      {"aucun affichage graphique (DISPLAY et WAYLAND_DISPLAY sont vides)", false, false},
      {"impossible d'ouvrir l'affichage :99", false, false},
  };
  for (const auto& c : cases) {
    const std::string hint = indice_paquets_linux(c.error, c.component_missing);
    EXPECT_EQ(!hint.empty(), c.hint) << c.error;
    if (c.hint) {
      EXPECT_NE(hint.find("libgtk-3-0"), std::string::npos);
      EXPECT_NE(hint.find("libwebkit2gtk-4.1-0"), std::string::npos);
      EXPECT_NE(hint.find("recompilez"), std::string::npos);
    }
  }
}

TEST(WindowHandOver, OnlyAnInstanceShowingAWindowBringsItForward) {
  // This process shows no window: its focus route says so.
  dashboard::AppServer server(vktest::free_port_range(1));
  register_focus_route(server);
  const std::string url = server.serve_background();
  EXPECT_FALSE(present_native_window());
  // The route exists and answers, but reports no window, so reaching the server is not enough for
  // a hand-over.
  EXPECT_FALSE(_focaliser_fenetre_existante(url));

  // An instance that answers yes is believed; one without the route is not.
  vktest::FixtureServer yes;
  yes.server().Post(kFocusRoute, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\":true}", "application/json");
  });
  yes.start();
  EXPECT_TRUE(_focaliser_fenetre_existante(yes.url("")));
  vktest::FixtureServer none;
  none.start();
  EXPECT_FALSE(_focaliser_fenetre_existante("http://127.0.0.1:" + std::to_string(none.port())));
  server.shutdown();
}

}  // namespace
}  // namespace vellumkit::shell
