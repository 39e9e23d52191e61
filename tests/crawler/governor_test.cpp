/*
 * Checks how a crawl paces itself and reacts to a struggling server, almost entirely on virtual
 * time. The limiter spaces requests out, and the governor reads the status and duration of each
 * answer and acts on that limiter: it slows it, pauses the crawl, forces a gentle pace and finally
 * sets the stop signal. Tests feed answers through Rig and then look at the penalty, the pauses
 * and the French messages, whose wording is compared exactly. Virtual time moves only when
 * something waits or advances it, so answers alone never bring a pause to its end.
 */
#include "vellumkit/crawler/governor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "vellumkit/crawler/rate_limiter.h"

namespace vellumkit::crawler {
namespace {

using support::FakeClock;
using support::StopSignal;

// Each penalty multiplies the spacing by 1.4, so 0.5 s becomes 0.7 s, and the factor stops at 4,
// giving 2.0 s. Relaxing multiplies the factor by 0.8, from 4 to 3.2, and never takes it below 1.
TEST(RateLimiter, SpacingGrowsWithPenaltiesUpToFourTimes) {
  FakeClock clock;
  RateLimiter limiter(2.0, clock);
  auto gap = [&] {
    // The first acquire absorbs any wait left over from before, so the difference measures exactly
    // one interval.
    limiter.acquire();
    const double a = clock.now();
    limiter.acquire();
    return clock.now() - a;
  };
  EXPECT_DOUBLE_EQ(gap(), 0.5);
  limiter.penalize();
  EXPECT_NEAR(gap(), 0.7, 1e-9);
  for (int i = 0; i < 10; ++i) limiter.penalize();
  EXPECT_NEAR(gap(), 2.0, 1e-9);
  limiter.relax();
  EXPECT_NEAR(limiter.penalty(), 3.2, 1e-9);
  for (int i = 0; i < 20; ++i) limiter.relax();
  EXPECT_DOUBLE_EQ(limiter.penalty(), 1.0);
}

TEST(RateLimiter, NoBurstCreditAfterIdleTime) {
  FakeClock clock;
  RateLimiter limiter(1.0, clock);
  limiter.acquire();
  clock.advance(30);
  const double t0 = clock.now();
  limiter.acquire();  // starts at once
  EXPECT_DOUBLE_EQ(clock.now(), t0);
  limiter.acquire();  // but the next one waits a full interval
  EXPECT_DOUBLE_EQ(clock.now(), t0 + 1.0);
}

TEST(RateLimiter, RetryAfterHoldsEveryoneAtMostSixtySeconds) {
  FakeClock clock;
  RateLimiter limiter(10.0, clock);
  const double t0 = clock.now();
  limiter.penalize(120.0);
  limiter.acquire();
  EXPECT_NEAR(clock.now() - t0, 60.0, 1e-9);
}

TEST(RateLimiter, AStopEndsTheWaitOfAHeldBackRequest) {
  FakeClock clock;
  StopSignal stop;
  RateLimiter limiter(10.0, clock);
  limiter.penalize(30.0);
  const double t0 = clock.now();
  // The result tells whether a stop ended the wait: false after a hold served in full, true when
  // the caller must not send its request.
  EXPECT_FALSE(limiter.acquire_unless(stop));  // not stopped: the full hold
  EXPECT_NEAR(clock.now() - t0, 30.0, 1e-9);
  limiter.penalize(30.0);
  stop.set();
  const double t1 = clock.now();
  EXPECT_TRUE(limiter.acquire_unless(stop));
  EXPECT_DOUBLE_EQ(clock.now(), t1);
}

TEST(RateLimiter, ForcedRateHasAFloorAndClearsThePenalty) {
  FakeClock clock;
  RateLimiter limiter(5.0, clock);
  limiter.penalize();
  limiter.forcer_cadence(0.3);
  // The penalty of 1.4 is gone, otherwise the interval would be 1.4 / 0.3. A forced rate of 0.01
  // is raised to 0.05, or 20 s between requests, while the constructor has a higher floor of 0.1,
  // or 10 s.
  EXPECT_NEAR(limiter.interval(), 1 / 0.3, 1e-9);
  limiter.forcer_cadence(0.01);
  EXPECT_NEAR(limiter.interval(), 20.0, 1e-9);
  RateLimiter slow(0.0, clock);
  EXPECT_NEAR(slow.interval(), 10.0, 1e-9);
}

// A governor on virtual time that records its messages.
struct Rig {
  explicit Rig(std::optional<double> ref = std::nullopt)
      : limiter(3.0, clock),
        governor(
            limiter, stop, [this](const std::string& m) { said.push_back(m); }, ref, clock) {}
  void answer(int code, double ms) {
    // Latency is noted before health, so by the time the errors are judged the slowness state
    // already includes this answer.
    governor._surveiller_latence(code, ms);
    governor._surveiller_sante(code, ms);
  }
  FakeClock clock;
  StopSignal stop;
  RateLimiter limiter;
  std::vector<std::string> said;
  // Declared last because members are built in this order: the governor is given the limiter, the
  // stop signal and the clock, and its callback writes to said.
  Governor governor;
};

TEST(Governor, ReferenceIsTheMedianOfTwentyFiveHealthyAnswersCappedAtThreeSeconds) {
  Rig rig;
  // The samples are 10, 20 up to 240, and then 250 from the redirect, which counts as healthy. The
  // 13th of the 25 is 130. Had the 500 been sampled, the reference would already exist before the
  // redirect.
  for (int i = 1; i <= 24; ++i) rig.answer(200, i * 10.0);
  rig.answer(500, 10000);  // errors are not sampled
  EXPECT_FALSE(rig.governor.reference_ms());
  rig.answer(301, 250);
  EXPECT_EQ(rig.governor.reference_ms(), 130.0);

  Rig slow_site;
  for (int i = 0; i < 25; ++i) slow_site.answer(200, 5000);
  EXPECT_EQ(slow_site.governor.reference_ms(), 3000.0);
}

TEST(Governor, SlownessBrakesAndRecoversWithRoundedNumbers) {
  Rig rig(200.0);
  // Slowness needs 12 answers: eleven at 280.5 ms change nothing and the twelfth triggers it. The
  // penalty of 1.96 is 1.4 applied twice. Halves round to the even number in the messages, so
  // 280.5 reads 280 and 229.5 reads 230.
  for (int i = 0; i < 11; ++i) rig.answer(200, 280.5);
  EXPECT_FALSE(rig.governor.is_slow());
  rig.answer(200, 280.5);  // mean 280.5 = 1.4025 × reference
  ASSERT_TRUE(rig.governor.is_slow());
  EXPECT_NEAR(rig.limiter.penalty(), 1.96, 1e-9);
  ASSERT_EQ(rig.said.size(), 1u);
  EXPECT_EQ(rig.said[0],
            "Le site répond de plus en plus lentement (280 ms contre 200 ms au départ) — cadence "
            "réduite avant qu'il ne commence à renvoyer des erreurs.");
  for (int i = 0; i < 12; ++i) rig.answer(200, 229.5);
  EXPECT_FALSE(rig.governor.is_slow());
  EXPECT_EQ(rig.said.back(), "Le site a retrouvé son rythme (230 ms) — cadence rétablie.");
}

TEST(Governor, AbsoluteFloorMakesASiteSlowWhateverItsReference) {
  Rig rig(3000.0);
  // 4100 is only about 1.37 times the reference, less than the 1.4 that counts as slow elsewhere,
  // so the absolute limit decides here. Once the site is slow, even a 10 ms answer is judged to
  // come from a struggling server.
  for (int i = 0; i < 12; ++i) rig.answer(200, 4100);
  EXPECT_TRUE(rig.governor.is_slow());
  EXPECT_TRUE(rig.governor._serveur_en_souffrance(10));
  Rig healthy(250.0);
  // Against a reference of 250, 300 ms is a ratio of 1.2 and passes, while 350 ms is 1.4 and
  // counts as struggling.
  EXPECT_FALSE(healthy.governor._serveur_en_souffrance(300));
  EXPECT_TRUE(healthy.governor._serveur_en_souffrance(350));
  EXPECT_TRUE(healthy.governor._serveur_en_souffrance(4000));
}

TEST(Governor, FastErrorsPauseOnlyAfterFortyEvaluationsAtFullFailure) {
  Rig rig(250.0);
  // Evaluation begins at the 40th response, so 78 responses make 39 evaluations and the 79th makes
  // the 40th. Until then the errors are too fast to brake the pace.
  for (int i = 1; i <= 78; ++i) rig.answer(500, 200);
  EXPECT_TRUE(rig.said.empty());
  EXPECT_EQ(rig.governor.pauses_taken(), 0);
  EXPECT_DOUBLE_EQ(rig.limiter.penalty(), 1.0);
  const double now = rig.clock.now();
  rig.answer(500, 200);  // the 79th response: 40th evaluation
  EXPECT_EQ(rig.governor.pauses_taken(), 1);
  EXPECT_DOUBLE_EQ(rig.governor.pause_end(), now + 60);
  ASSERT_EQ(rig.said.size(), 1u);
  EXPECT_EQ(rig.said[0],
            "Le site ne répond plus (erreurs serveur en série) — pause de 60 s pour le laisser se "
            "relever, puis reprise.");
}

TEST(Governor, BrokenPagesServedFastAreReportedOnceAndLeftAlone) {
  Rig rig(250.0);
  for (int round = 0; round < 10; ++round) {
    // Seven errors in every ten answers, so 28 in any 40 in a row. The share stays at 70 % through
    // all 400 answers, and the message must still appear only once.
    for (int i = 0; i < 40; ++i) rig.answer(i % 10 < 7 ? 500 : 200, 200);
  }
  EXPECT_EQ(rig.governor.pauses_taken(), 0);
  EXPECT_FALSE(rig.governor.is_braked());
  EXPECT_DOUBLE_EQ(rig.limiter.penalty(), 1.0);
  ASSERT_EQ(rig.said.size(), 1u);
  EXPECT_EQ(rig.said[0],
            "70 % d'erreurs serveur sur les dernières pages, mais servies rapidement : des pages "
            "cassées plutôt qu'un serveur saturé — le crawl continue normalement.");
}

TEST(Governor, SlowErrorsBrakeAndPauseAtTheFortiethResponse) {
  Rig rig(250.0);
  for (int i = 1; i <= 39; ++i) rig.answer(500, 5000);
  EXPECT_TRUE(rig.governor.is_slow());  // from the 12th response
  EXPECT_EQ(rig.governor.pauses_taken(), 0);
  rig.answer(500, 5000);
  EXPECT_TRUE(rig.governor.is_braked());
  EXPECT_EQ(rig.governor.pauses_taken(), 1);
  EXPECT_NEAR(rig.limiter.penalty(), 4.0, 1e-9);  // 1.4^6 capped
  // In order: the slowness notice, the brake and the pause.
  ASSERT_EQ(rig.said.size(), 3u);
  EXPECT_EQ(rig.said[1],
            "Le site répond en erreur sur 100 % des dernières requêtes — cadence réduite pour le "
            "laisser respirer.");
}

TEST(Governor, ThreePausesThenGentleModeThenTheStop) {
  Rig rig(250.0);
  const double expected[] = {60, 150, 300};
  for (int pause = 0; pause < 3; ++pause) {
    // Forty slow errors are enough each time, so the count starts afresh after a pause.
    for (int i = 0; i < 40; ++i) rig.answer(500, 5000);
    ASSERT_EQ(rig.governor.pauses_taken(), pause + 1);
    EXPECT_DOUBLE_EQ(rig.governor.pause_end() - rig.clock.now(), expected[pause]);
    // The wait must be served before the next round, as answers alone do not move the virtual
    // clock.
    rig.governor._attendre_respiration();  // virtual time runs through the pause
    EXPECT_GE(rig.clock.now(), rig.governor.pause_end());
  }
  for (int i = 0; i < 40; ++i) rig.answer(500, 5000);
  EXPECT_TRUE(rig.governor.in_gentle_mode());
  EXPECT_NEAR(rig.limiter.interval(), 1 / 0.3, 1e-9);
  EXPECT_EQ(rig.said.back().rfind("Le site ne tient pas la cadence malgré les pauses", 0), 0u);
  EXPECT_FALSE(rig.stop.is_set());
  rig.governor._attendre_respiration();
  for (int i = 0; i < 40; ++i) rig.answer(500, 5000);
  EXPECT_TRUE(rig.stop.is_set());
  EXPECT_EQ(rig.said.back(),
            "Le site tombe même à une requête toutes les 3 secondes — crawl interrompu. Ses pages "
            "ne sont pas mortes : c'est son serveur qui ne suit pas. À relancer plus tard, ou voir "
            "avec l'hébergeur.");
}

TEST(Governor, HealthyAnswersReleaseTheBrake) {
  Rig rig(250.0);
  // 14 errors in 40 is 35 %: with slow answers that is enough to brake, but not to pause. The 40
  // answers that follow, at the reference time, push all the errors out.
  for (int i = 0; i < 40; ++i) rig.answer(i < 14 ? 500 : 200, 5000);
  ASSERT_TRUE(rig.governor.is_braked());
  EXPECT_EQ(rig.governor.pauses_taken(), 0);
  for (int i = 0; i < 40; ++i) rig.answer(200, 250);
  EXPECT_FALSE(rig.governor.is_braked());
  EXPECT_NE(std::find(rig.said.begin(), rig.said.end(), "Le site répond de nouveau normalement."),
            rig.said.end());
}

TEST(Governor, AStopEndsABreathingPauseAtOnce) {
  StopSignal stop;
  RateLimiter limiter(3.0);
  Governor governor(limiter, stop, nullptr, 250.0);
  governor._respirer();  // a real 60 s pause
  std::thread waiter([&] { governor._attendre_respiration(); });
  // The waiter may or may not have begun to wait by now. The pause has to end in both cases, so no
  // synchronisation is needed before the stop.
  stop.set();
  waiter.join();
  EXPECT_LT(support::real_clock().now(), governor.pause_end());
}

}  // namespace
}  // namespace vellumkit::crawler
