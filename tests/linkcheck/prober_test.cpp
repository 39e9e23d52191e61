// Probing hosts: requeues and slow-downs of a throttling host, and the pace of
// one host measured by the server.
#include "vellumkit/linkcheck/prober.h"

#include <gtest/gtest.h>

#include <chrono>

#include "linkcheck/check_rig.h"
#include "support/scripted_server.h"
#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/support/net/session.h"

namespace vellumkit::linkcheck {
namespace {

using vktest::Reply;

// `froms` stays empty and `status` unset: probing needs the URL, and the status is what it fills
// in.
std::vector<Target> targets_on(const vktest::ScriptedServer& site, int n) {
  std::vector<Target> out;
  for (int i = 0; i < n; ++i) {
    Target t;
    t.url = site.url("/t" + std::to_string(i));
    t.scope = "externe";
    t.count = 1;
    out.push_back(t);
  }
  return out;
}

// The prober writes its results through these pointers, so the vector must neither grow nor be
// moved from while they are in use.
std::vector<Target*> pointers(std::vector<Target>& targets) {
  std::vector<Target*> out;
  for (auto& t : targets) out.push_back(&t);
  return out;
}

TEST(LinkProber, AThrottlingHostGetsFourProbesPerTargetAndItsDelayGrowsToFourSeconds) {
  vktest::ScriptedServer site;
  for (int i = 0; i < 5; ++i) site.on("/t" + std::to_string(i), Reply::status_only(429));
  site.start();
  support::net::Session http;
  support::FakeClock clock;
  support::StopSignal wake;
  std::vector<std::pair<int, int>> reports;
  // The first hook says whether to stop, here never; the second receives the progress. The third
  // is left null.
  ProberHooks hooks{[] { return false; },
                    [&](int done, int total) { reports.emplace_back(done, total); }, nullptr};
  ProberSettings settings;
  // A high rate keeps the ordinary pace negligible, so the delay measured below comes from the
  // throttling.
  settings.rate = 1000;
  Prober prober(http, clock, wake, settings, hooks);
  auto targets = targets_on(site, 5);
  prober.probe_all(pointers(targets));

  for (int i = 0; i < 5; ++i) {
    int heads = 0;
    for (const auto& r : site.requests())
      heads += r.path == "/t" + std::to_string(i) && r.method == "HEAD";
    // A 429 puts the target back in the queue until its tries are used up; the last status is then
    // kept as its result.
    EXPECT_EQ(heads, Prober::MAX_TRY) << i;
    EXPECT_EQ(targets[static_cast<std::size_t>(i)].status, 429);
  }
  EXPECT_DOUBLE_EQ(prober.max_delay(site.url("/").substr(7, site.url("/").size() - 8)), 4.0);
  ASSERT_FALSE(reports.empty());
  // Progress counts finished targets, not probes: the requeues do not push it beyond 5.
  EXPECT_EQ(reports.back(), std::make_pair(5, 5));
}

TEST(LinkProber, HostDelayDoublesThenRelaxesAfterSuccesses) {
  support::FakeClock clock;
  HostPace pace(1000, clock);
  // The delay starts at half a second, doubles and stops at 4; the repeated 4.0 checks the
  // ceiling.
  for (double expected : {0.5, 1.0, 2.0, 4.0, 4.0}) {
    pace.slow_down();
    EXPECT_DOUBLE_EQ(pace.delay(), expected);
  }
  pace.speed_up();
  EXPECT_DOUBLE_EQ(pace.delay(), 3.0);
  pace.speed_up();
  EXPECT_DOUBLE_EQ(pace.delay(), 2.25);
  int more = 0;
  // Each success keeps three quarters of the delay. From 2.25, ten steps give about 0.127 and the
  // eleventh about 0.095; the twelfth finds it under the limit and sets it to 0. The bound of 30
  // ends the loop should the delay never clear.
  while (pace.delay() > 0 && more < 30) {
    pace.speed_up();
    ++more;
  }
  EXPECT_EQ(more, 12);  // below 0.12 s the delay clears
  // The maximum remembers the peak and does not follow the delay down.
  EXPECT_DOUBLE_EQ(pace.max_delay(), 4.0);
}

// The pace comes from the settings (`rate` per host, `workers` lanes).
TEST(LinkProber, RequestsToOneHostAreSpacedAtTheSettingsPace) {
  vktest::ScriptedServer site;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  site.server().Get(R"(/t\d+)", [&](const httplib::Request&, httplib::Response& res) {
    {
      // The server may run handlers on several threads, so the list needs a lock. The test reads
      // it without one after the check has returned.
      std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    res.status = 200;
  });
  site.start();
  vktest::CheckRig rig;
  const double rate = 10;
  rig.settings = {{"workers", 5}, {"rate", rate}};
  std::vector<std::string> links;
  for (const auto& t : targets_on(site, 30)) links.push_back(t.url);  // 25 or more: 5 lanes
  rig.set_pages(json::array({vktest::page_with_links("https://a.fr/", {}, links)}));
  // Runs on the machine's clock, since the arrivals are measured with `steady_clock` and virtual
  // waits would leave no gaps.
  const json r = rig.checker(nullptr)->_check_links("", "");

  EXPECT_EQ(r["pinged"], 30);
  ASSERT_EQ(arrivals.size(), 30u);
  const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
  // 30 arrivals make 29 gaps of 0.1 s, about 2.9 s in all, and the mean gap may be off by 0.005 s.
  // The five lanes have to share one pace: if each kept its own, the span would be far shorter.
  EXPECT_NEAR(span / 29, 1 / rate, 0.05 / rate);
}

}  // namespace
}  // namespace vellumkit::linkcheck
