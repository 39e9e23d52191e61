// One-shot requests (probes and the maker's services): what a body past the cap
// gives, headers sent, statuses and the certificate check shared with the crawl.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "support/test_ca.h"
#include "vellumkit/support/http_call.h"
#include "vellumkit/support/http_get.h"

namespace {

using vellumkit::support::http_call;
using vellumkit::support::http_get;
using vellumkit::support::HttpCall;

// Registers the routes the tests share: a body of exactly 100 bytes to measure caps against, an
// echo of the X-Probe request header, and a 404 that still carries a body. Each test calls it
// before site.start().
void serve(vktest::FixtureServer& site) {
  site.server().Get("/hundred", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100, 'x'), "text/plain");
  });
  site.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("X-Probe"), "text/plain");
  });
  site.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("absent", "text/plain");
  });
}

TEST(OneShotRequest, ProbeCutsALongBodyWhereServiceCallRefusesIt) {
  vktest::FixtureServer site;
  serve(site);
  site.start();

  // The third argument is the cap: of the 100 bytes served, the first 10 are kept and the probe
  // still counts as ok.
  const auto probe = http_get(site.url("/hundred"), 10, 10);
  EXPECT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.body, std::string(10, 'x'));

  HttpCall call;
  call.url = site.url("/hundred");
  call.max_bytes = 10;
  // The same cap of 10 on the same 100 bytes is an error here; capped tells this refusal apart
  // from other failures.
  const auto refused = http_call(call);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.capped);
  EXPECT_EQ(refused.error, "réponse trop volumineuse");

  call.max_bytes = 100;  // exactly the body: not capped
  const auto whole = http_call(call);
  EXPECT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(whole.body.size(), 100u);
}

TEST(OneShotRequest, SendsHeaderLinesAndReportsStatuses) {
  vktest::FixtureServer site;
  serve(site);
  site.start();
  // The value has two leading spaces and a colon of its own, so the line has to split at the first
  // colon only.
  const auto echoed = http_get(site.url("/echo"), 10, 1024, {"X-Probe:  valeur: avec deux-points"});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.body, "valeur: avec deux-points");

  const auto gone = http_get(site.url("/gone"), 10);
  EXPECT_TRUE(gone.ok);  // a complete answer, whatever its status
  EXPECT_EQ(gone.status, 404);

  HttpCall call;
  call.url = site.url("/gone");
  const auto answer = http_call(call);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.reason, "Not Found");

  // The port is read before stop(), so the address belongs to a listener that has just gone.
  const int closed = site.port();
  site.stop();
  const auto down = http_get("http://127.0.0.1:" + std::to_string(closed) + "/", 2);
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.status, 0);
  EXPECT_FALSE(down.error.empty());
}

// Service calls trust the same extra authorities as the crawl, and no others.
TEST(OneShotRequest, ServiceCallsVerifyCertificatesLikeTheCrawl) {
  vktest::TempDir dir;
  const vktest::TestCa ca(dir.path());
  vktest::FixtureServer site(ca.server());
  serve(site);
  site.start();
  HttpCall call;
  call.url = site.url("/hundred");
  // The variable belongs to the whole process. Clearing it first shows that the later success
  // comes from the authority file.
  unsetenv(vellumkit::support::EXTRA_CA_ENV);
  EXPECT_FALSE(http_call(call).ok);
  setenv(vellumkit::support::EXTRA_CA_ENV, ca.ca_file().string().c_str(), 1);
  const auto trusted = http_call(call);
  // Unset before the assertions, so later tests in this process start without the extra authority.
  unsetenv(vellumkit::support::EXTRA_CA_ENV);
  EXPECT_TRUE(trusted.ok) << trusted.error;
  EXPECT_EQ(trusted.body.size(), 100u);
}

}  // namespace
