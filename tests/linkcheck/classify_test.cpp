// Sorting checked targets into the link classes, and the result record.
#include "vellumkit/linkcheck/classify.h"

#include <gtest/gtest.h>

#include "linkcheck/check_rig.h"

namespace vellumkit::linkcheck {
namespace {

// Builds a target as it stands after probing, with one occurrence and one source. A null `status`
// means that no answer was obtained.
Target target(std::string url, std::string scope, json status,
              std::optional<std::int64_t> size = std::nullopt, Category category = Category::none) {
  Target t;
  t.url = std::move(url);
  t.scope = std::move(scope);
  t.status = std::move(status);
  t.size = size;
  t.category = category;
  t.count = 1;
  t.froms = {"https://a.fr/"};
  return t;
}

TEST(LinkClassify, EachTargetGoesToTheFirstMatchingClass) {
  // The cases are chosen so that the status alone does not decide. The first two have no status,
  // yet their category keeps them out of `unreachable`. A 403 counts as `antibot` on the LinkedIn
  // host, while a 401 elsewhere is `forbidden`. The 502 counts as saturated because its host is in
  // the set passed below.
  const std::vector<Target> targets = {
      target("https://a.fr/wp-json/x", "interne", nullptr, {}, Category::technical),
      target("https://a.fr/panier?add-to-cart=1", "interne", nullptr, {}, Category::functional),
      target("https://ext.com/slow", "externe", 429),
      target("https://ext.com/busy", "externe", 503),
      target("https://ext.com/dead", "externe", nullptr),
      target("https://www.linkedin.com/in/x", "externe", 999),
      target("https://www.linkedin.com/in/y", "externe", 403),
      target("https://ext.com/private", "externe", 401),
      target("https://sat.com/a", "externe", 502),
      target("https://a.fr/missing", "interne", 404),
      target("https://a.fr/ok", "interne", 200),
      target("https://a.fr/big.pdf", "ressource", 200, 6 * 1024 * 1024),
  };
  // The flags run parallel to `targets` and mark those left out by the cap, none here. The
  // saturated hosts are handed in, not worked out from the statuses.
  const auto c =
      classify(targets, std::vector<bool>(targets.size(), false), {"sat.com"}, {.pinged = 10});
  const json& r = c.result;
  EXPECT_EQ(vktest::urls_of(r["technical"]), std::vector<std::string>{targets[0].url});
  EXPECT_EQ(vktest::urls_of(r["functional"]), std::vector<std::string>{targets[1].url});
  // 429 and 503 ask the client to come back later, so these links are kept apart from the broken
  // ones.
  EXPECT_EQ(vktest::urls_of(r["throttled"]),
            (std::vector<std::string>{targets[2].url, targets[3].url}));
  // A saturated target is also unreachable.
  EXPECT_EQ(vktest::urls_of(r["unreachable"]),
            (std::vector<std::string>{targets[4].url, targets[8].url}));
  EXPECT_EQ(vktest::urls_of(r["antibot"]),
            (std::vector<std::string>{targets[5].url, targets[6].url}));
  EXPECT_EQ(vktest::urls_of(r["forbidden"]), std::vector<std::string>{targets[7].url});
  EXPECT_EQ(vktest::urls_of(r["saturated"]), std::vector<std::string>{targets[8].url});
  // Just the 404 is left once the other classes have taken theirs; the 502 must not turn up here a
  // second time.
  EXPECT_EQ(vktest::urls_of(r["broken"]), std::vector<std::string>{targets[9].url});
  // The PDF answers 200 and is still listed because of its 6 MiB. The plain 200 above has no known
  // size and stays out.
  EXPECT_EQ(vktest::urls_of(r["heavy"]), std::vector<std::string>{targets[11].url});
  EXPECT_EQ(r["saturated_hosts"], json({"sat.com"}));
  // The scopes count all targets whatever their class: 4 + 7 + 1 gives the 12 of the list. Scopes
  // without a broken link are left out of `broken_by_scope` instead of standing at 0.
  EXPECT_EQ(r["by_scope"], (json{{"interne", 4}, {"externe", 7}, {"ressource", 1}}));
  EXPECT_EQ(r["broken_by_scope"], (json{{"interne", 1}}));
  EXPECT_EQ(r["resources_by_type"], (json{{"pdf", 1}}));
  EXPECT_EQ(r["heavy"][0], (json{{"url", "https://a.fr/big.pdf"},
                                 {"scope", "ressource"},
                                 {"type", "pdf"},
                                 {"status", 200},
                                 {"size", 6 * 1024 * 1024},
                                 {"from", "https://a.fr/"},
                                 {"froms", {"https://a.fr/"}},
                                 {"count", 1}}));

  // Checks the order of the keys as well as their presence. This works because the JSON type keeps
  // insertion order; "total" before "capped" is not alphabetical. A new field in the record has to
  // be added here at its place.
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total",
                                            "pinged",
                                            "capped",
                                            "skipped",
                                            "v",
                                            "by_scope",
                                            "broken_by_scope",
                                            "broken_count",
                                            "broken",
                                            "throttled_count",
                                            "throttled",
                                            "saturated_count",
                                            "saturated",
                                            "saturated_hosts",
                                            "unreachable_count",
                                            "unreachable",
                                            "functional_count",
                                            "functional",
                                            "technical_count",
                                            "technical",
                                            "forbidden_count",
                                            "forbidden",
                                            "antibot_count",
                                            "antibot",
                                            "resources_by_type",
                                            "heavy"}));
}

TEST(LinkClassify, BrokenIsSortedByScopeThenStatusAndCappedWhileCountsStayWhole) {
  std::vector<Target> targets;
  // The external links go in first, so the order expected below cannot come from the input by
  // chance.
  for (int i = 0; i < 450; ++i) {
    targets.push_back(target("https://ext.com/" + std::to_string(i), "externe", 404));
  }
  targets.push_back(target("https://a.fr/gone", "interne", 410));
  targets.push_back(target("https://a.fr/err", "interne", 500));
  targets.push_back(target("https://a.fr/f.pdf", "ressource", 404));
  const auto c = classify(targets, std::vector<bool>(targets.size(), false), {}, {});
  // 450 + 3 targets are broken. The record lists 400 of them and still gives the count of 453,
  // while `c.broken` keeps the whole list for callers that need more than the record.
  EXPECT_EQ(c.result["broken_count"], 453);
  EXPECT_EQ(c.result["broken"].size(), 400u);
  ASSERT_EQ(c.broken.size(), 453u);
  // Resources come first, then internal links, then external ones, and within a scope the lower
  // status leads: 410 before 500. Among the equal 404s the first one given is still in front.
  EXPECT_EQ(c.broken[0]["url"], "https://a.fr/f.pdf");
  EXPECT_EQ(c.broken[1]["url"], "https://a.fr/gone");
  EXPECT_EQ(c.broken[2]["url"], "https://a.fr/err");
  EXPECT_EQ(c.broken[3]["url"], "https://ext.com/0");
}

TEST(LinkClassify, TargetsBeyondTheCapAreSkippedNotUnreachable) {
  const std::vector<Target> targets = {target("https://ext.com/a", "externe", 200),
                                       target("https://ext.com/b", "externe", nullptr)};
  // The second flag marks `b` as never probed. Its null status then means "not tried" and not "no
  // answer", so it counts in `skipped` and in `total` but not in `unreachable`.
  const auto c = classify(targets, {false, true}, {}, {.pinged = 1, .capped = true, .skipped = 1});
  EXPECT_EQ(c.result["capped"], true);
  EXPECT_EQ(c.result["skipped"], 1);
  EXPECT_EQ(c.result["unreachable_count"], 0);
  EXPECT_EQ(c.result["total"], 2);
}

}  // namespace
}  // namespace vellumkit::linkcheck
