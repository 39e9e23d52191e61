/*
 * Sends a table of bad or harmless requests to the crawl control routes and checks the exact
 * status and text of each answer. All cases share one server and none of them starts a crawl, so
 * the closing question about running crawls must find an empty list.
 */
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"

namespace vellumkit::dashboard {
namespace {

// The target keeps its query while the path is cut at the question mark; without one, the path is
// the whole target.
Reply post(AppServer& server, const std::string& target, const std::string& body) {
  Request req;
  req.method = "POST";
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  req.body = body;
  return server.dispatch(req);
}

TEST(CrawlRoutes, ValidationMessagesInTheirOrder) {
  vktest::AppBaseSandbox box;
  AppServer server(0);
  struct Case {
    std::string target, body;
    int status;
    std::string text;
  };
  // An empty body behaves like an empty object. With both an empty url and a bad rate, the rate
  // message wins, so the rate is checked first. A query on /api/start gives 404 although the path
  // matches.
  const Case cases[] = {
      {"/api/start", "{}", 400, "URL manquante"},
      {"/api/start", "", 400, "URL manquante"},
      {"/api/start", R"({"url": "e.fr", "rate": 0})", 400, "rate hors plage (0.1 à 100)"},
      {"/api/start", R"({"url": "", "rate": "NaN"})", 400, "rate hors plage (0.1 à 100)"},
      {"/api/start", R"({"url": "e.fr", "workers": "beaucoup"})", 400,
       "workers invalide : beaucoup (entier attendu)"},
      {"/api/start", "[1]", 400, "corps JSON : objet attendu"},
      {"/api/start", R"({"url": "https://"})", 400,
       "URL invalide : 'https://' — impossible d'en tirer un domaine."},
      {"/api/start?x=1", R"({"url": "e.fr"})", 404, ""},
      {"/api/resume-run", R"({"project": "e.fr"})", 400, "project/run_id manquant"},
      {"/api/stop", "[1]", 400, "corps JSON : objet attendu"},
      {"/api/stop", "", 200, R"({"ok":false})"},
      {"/api/drop", "{}", 200, R"({"ok":false})"},
      {"/api/pause", R"({"crawl_id": "c9"})", 200, R"({"ok":false})"},
      {"/api/apply-rule", R"({"pattern": "tag="})", 200, R"({"ok":true,"added":0})"},
      {"/api/use-live", "", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    const Reply r = post(server, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.target << " " << c.body;
  }
  Request get;
  get.method = "GET";
  get.target = get.path = "/api/crawls";
  // The whole body is compared as text, so member order and the limit of 3 are part of what is
  // checked.
  EXPECT_EQ(server.dispatch(get).body, R"({"crawls":[],"max":3})");
}

}  // namespace
}  // namespace vellumkit::dashboard
