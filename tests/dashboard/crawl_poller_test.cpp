// The account-service poller's decisions, with the sessions, the service and
// the push played by the test.
#include "vellumkit/dashboard/crawl_poller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/wait_for.h"
#include "vellumkit/dashboard/session.h"

namespace {

using namespace vellumkit::dashboard;
using vellumkit::json;

// The poller's whole outside world is these members: tests set the flags and lists, call
// _poll_once() on their own thread, then look at what was launched and pushed. No poller thread
// runs in this fixture, so nothing is locked.
class PollerTest : public ::testing::Test {
 protected:
  PollerTest() : poller_(host()) {}

  PollerHost host() {
    PollerHost h;
    h.configured = [this] { return configured_; };
    h.fetch_crawl_requests = [this] {
      ++fetches_;
      return requested_;
    };
    h.sessions = [this] { return sessions_; };
    h.launch = [this](const std::string& domain) {
      // A refusal throws before anything is recorded, so launched_ holds accepted starts only.
      if (refuse_launch_) throw std::runtime_error("Un crawl est déjà en cours");
      launched_.push_back(domain);
      auto s = std::make_shared<CrawlSession>();
      s->domain = domain;
      s->auto_push = true;
      s->set_status("running");
      // The session joins the list that the poller reads back through h.sessions, so setting its
      // status in a test plays the crawl's progress.
      sessions_.push_back(s);
    };
    h.push = [this](const std::string& domain, const std::string& run_id) {
      // The attempt is noted whatever the answer will be, so pushes_ counts failed tries too.
      pushes_.push_back(domain + "/" + run_id);
      return json{{"ok", push_ok_}};
    };
    return h;
  }

  std::shared_ptr<CrawlSession> last() { return sessions_.back(); }
  std::string etat(const std::string& domain) { return poller_.suivi()[domain].etat; }

  bool configured_ = true;
  bool refuse_launch_ = false;
  bool push_ok_ = false;
  int fetches_ = 0;
  std::vector<std::string> requested_;
  std::vector<std::shared_ptr<CrawlSession>> sessions_;
  std::vector<std::string> launched_, pushes_;
  // Declared last, so that everything its callbacks reach through this is built before it and
  // destroyed after it.
  CrawlPoller poller_;
};

TEST_F(PollerTest, WithoutCredentialNothingIsAsked) {
  configured_ = false;
  requested_ = {"a.fr"};
  poller_._poll_once();
  // Zero fetches shows that the credential is checked before the service is asked.
  EXPECT_EQ(fetches_, 0);
  EXPECT_TRUE(launched_.empty());
}

TEST_F(PollerTest, OneCrawlPerPollEachDomainOnce) {
  requested_ = {"a.fr", "a.fr", "b.fr"};
  poller_._poll_once();
  EXPECT_EQ(launched_, std::vector<std::string>{"a.fr"});
  poller_._poll_once();  // a.fr still runs: nothing more
  EXPECT_EQ(launched_.size(), 1u);
  last()->set_status("done");
  // One poll does two things here: it first settles a.fr as finished, then, with nothing running
  // any more, launches b.fr.
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "fini");
  EXPECT_EQ(launched_, (std::vector<std::string>{"a.fr", "b.fr"}));
  last()->set_status("done");
  poller_._poll_once();
  poller_._poll_once();
  EXPECT_EQ(launched_.size(), 2u);  // both finished: the service's repeats are skipped
}

TEST_F(PollerTest, AManualCrawlKeepsThePollerIdle) {
  auto manual = std::make_shared<CrawlSession>();
  manual->domain = "manuel.fr";
  // A paused crawl still counts as under way, and it was not launched by the poller. The poll ends
  // before the fetch, so the service is not even asked.
  manual->set_status("paused");
  sessions_.push_back(manual);
  requested_ = {"a.fr"};
  poller_._poll_once();
  EXPECT_EQ(fetches_, 0);
  EXPECT_TRUE(launched_.empty());
}

TEST_F(PollerTest, AUserStopOrAClosedCardGivesTheDomainUp) {
  requested_ = {"a.fr"};
  poller_._poll_once();
  // A stop is treated as the user's decision, unlike an error: the domain is given up and not
  // launched again, although the service keeps asking for it.
  last()->set_status("stopped");
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "abandonne");
  poller_._poll_once();
  EXPECT_EQ(launched_.size(), 1u);

  requested_ = {"b.fr"};
  poller_._poll_once();
  ASSERT_EQ(launched_.size(), 2u);
  // The session disappears while the poller still has b.fr down as launched; a missing session is
  // taken like a stop.
  sessions_.pop_back();  // the user closed its card
  poller_._poll_once();
  EXPECT_EQ(etat("b.fr"), "abandonne");
  EXPECT_EQ(launched_.size(), 2u);
}

TEST_F(PollerTest, AFailedCrawlIsRelaunchedOnceThenGivenUp) {
  requested_ = {"a.fr"};
  poller_._poll_once();
  // Counted through: the first launch and one relaunch make two entries and relances 1. The second
  // error then changes the state to "abandonne" and launches nothing.
  last()->set_status("error");
  poller_._poll_once();  // housekeeping: retry, then relaunched in the same poll
  EXPECT_EQ(launched_.size(), 2u);
  EXPECT_EQ(poller_.suivi()["a.fr"].relances, 1);
  last()->set_status("error");
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "abandonne");
  EXPECT_EQ(launched_.size(), 2u);
}

TEST_F(PollerTest, ARefusedStartIsRetriedAtTheNextPoll) {
  requested_ = {"a.fr"};
  refuse_launch_ = true;
  poller_._poll_once();
  // A start that throws does not use up the domain. It stays to be retried, and the next poll
  // launches it for the first recorded time.
  EXPECT_EQ(etat("a.fr"), "retenter");
  refuse_launch_ = false;
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "lance");
  EXPECT_EQ(launched_.size(), 1u);
}

TEST_F(PollerTest, AFailedPushIsRetriedThreeTimesThenGivenUp) {
  requested_ = {"a.fr"};
  poller_._poll_once();
  // The retry needs both parts: a finished session whose push is marked as failed, and a run id
  // that says what to send again.
  last()->set_run_id("20260101_101010");
  last()->set_push_ok(false);
  last()->set_status("done");
  for (int i = 0; i < 3; ++i) poller_._poll_once();
  EXPECT_EQ(pushes_.size(), 3u);
  EXPECT_EQ(pushes_[0], "a.fr/20260101_101010");
  // After the third failed push the domain is still "lance"; the limit is noticed by the fourth
  // poll, which gives up without pushing. The crawl itself succeeded, so it is never launched
  // again.
  EXPECT_EQ(etat("a.fr"), "lance");
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "abandonne");
  EXPECT_EQ(pushes_.size(), 3u);
  EXPECT_EQ(launched_.size(), 1u);
}

TEST_F(PollerTest, ASuccessfulRetryFinishesTheDomain) {
  requested_ = {"a.fr"};
  poller_._poll_once();
  last()->set_run_id("r1");
  last()->set_push_ok(false);
  last()->set_status("done");
  push_ok_ = true;
  poller_._poll_once();
  EXPECT_EQ(etat("a.fr"), "fini");
  // The poller writes the result back to the session, so the session no longer shows a failed
  // push.
  EXPECT_EQ(last()->push_ok(), true);
  // Without a run id there is nothing to push again.
  requested_ = {"b.fr"};
  poller_._poll_once();
  last()->set_push_ok(false);
  last()->set_status("done");
  poller_._poll_once();
  EXPECT_EQ(etat("b.fr"), "abandonne");
}

TEST(PollerThread, StartsOnceAndStopsAtItsWait) {
  std::atomic<int> polls{0};
  PollerHost h;
  // Only this callback is set. Returning false keeps each poll away from the others, which are
  // empty functions and would throw if called. The counter is atomic because the poller's thread
  // increments it while the test reads it.
  h.configured = [&] {
    ++polls;
    return false;
  };
  auto poller = std::make_unique<CrawlPoller>(h, std::chrono::milliseconds(20));
  poller->start();
  // The second call, on a poller already running, must not get in the way of the polls, of stop()
  // or of the destruction below.
  poller->start();
  // Reaching three polls shows that the thread goes round again after its wait and does not stop
  // at the first "not configured".
  ASSERT_TRUE(vktest::wait_for([&] { return polls >= 3; }));
  poller->stop();
  poller.reset();  // joins: the thread never outlives what its host refers to
}

}  // namespace
