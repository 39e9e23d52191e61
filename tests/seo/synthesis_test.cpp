// The site synthesis.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "seo/pages.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/storage/page_source.h"

namespace vellumkit::seo {
namespace {

using vktest::clean_page;

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. An unknown id is therefore reported, but the null issue still goes back to the
// caller.
LabelCount count_of(std::string_view id, std::size_t n) {
  const Issue* issue = issue_by_id(id);
  EXPECT_NE(issue, nullptr) << id;
  return {issue, n};
}

// Takes the first issues of a severity in catalogue order. The loop variable must stay a
// reference: the address kept in the result has to be that of the catalogue entry, not of a local
// copy. The check at the end fails if the catalogue holds too few issues of that severity.
std::vector<LabelCount> of_severity(Severity sev, std::size_t how_many, std::size_t n) {
  std::vector<LabelCount> out;
  for (const Issue& issue : CATALOGUE) {
    if (out.size() == how_many) break;
    if (issue.sev == sev) out.push_back({&issue, n});
  }
  EXPECT_EQ(out.size(), how_many);
  return out;
}

TEST(SynthesisScore, ExampleOfThePart) {
  // 200 pages: 20 with a high issue, 100 with a med one, all with two low ones.
  std::vector<LabelCount> counts = {count_of("notitle", 20), count_of("thin", 100)};
  // Any two low issues will do, because the score depends on severity and on the share of pages
  // hit, here 200 out of 200.
  for (const auto& c : of_severity(Severity::low, 2, 200)) counts.push_back(c);
  EXPECT_EQ(health_score(counts, 200), 93);
}

// Every count equals the 50 pages, so each issue weighs as much as it can. The three severities
// together may take at most 72 points in this setting, which leaves 28.
TEST(SynthesisScore, CapsHoldAt28) {
  std::vector<LabelCount> counts;
  for (const auto& c : of_severity(Severity::high, 2, 50)) counts.push_back(c);
  for (const auto& c : of_severity(Severity::med, 6, 50)) counts.push_back(c);
  for (const auto& c : of_severity(Severity::low, 12, 50)) counts.push_back(c);
  EXPECT_EQ(health_score(counts, 50), 28);
  // med and low are at their caps: more of them lower nothing.
  for (const auto& c : of_severity(Severity::med, 12, 50)) counts.push_back(c);
  for (const auto& c : of_severity(Severity::low, 20, 50)) counts.push_back(c);
  EXPECT_EQ(health_score(counts, 50), 28);
}

TEST(SynthesisScore, InfoLowersNothing) {
  // All ten pages carry the issue, the worst case for its share, and the score still stays at 100.
  // Issues of this severity are left out of the summary too.
  EXPECT_EQ(health_score({count_of("noindex", 10)}, 10), 100);
  EXPECT_TRUE(issue_summary({count_of("noindex", 10)}).empty());
}

TEST(Synthesis, EmptyRun) {
  const json meta = {{"cocoons", {{"metrics", {{"orphans", 3}}}}},
                     {"tech_snapshot", json::array({{{"key", "https"}, {"status", "fail"}}})}};
  // With no pages there is no share to compute, so the score is 100 and not a division by zero.
  // The plan is still filled, since orphans and failed technical points are read from the
  // metadata.
  const json s = build_synthesis(json::array(), meta, json::array());
  EXPECT_EQ(s["score"], 100);
  EXPECT_EQ(s["issues"], json::array());
  EXPECT_EQ(s["topPages"], json::array());
  ASSERT_EQ(s["plan"].size(), 2u);
  EXPECT_EQ(s["plan"][0]["label"], "Pages orphelines (aucun lien interne entrant)");
  EXPECT_EQ(s["plan"][1]["label"], "Points techniques à corriger");
  // Blocks without data are null, unlike the lists above, which are empty arrays; a reader can
  // tell "not measured" from "nothing found".
  EXPECT_TRUE(s["resources"].is_null());
  EXPECT_TRUE(s["examples"].is_null());
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // Walking the object checks the order of the members, which the JSON type keeps as inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "indexable", "errors", "plan", "issues",
                                            "maillage", "resources", "examples", "topPages"}));
}

TEST(SynthesisPlan, TiesByCatalogueRankThenMetaItems) {
  // duptitle (rank 12) before noh1 (rank 20) at equal count; a 4xx item is
  // in the plan but not in the summary.
  const std::vector<LabelCount> counts = {count_of("noh1", 5), count_of("duptitle", 5),
                                          count_of("4xx", 5), count_of("notitle", 5)};
  const json meta = {{"cocoons", {{"metrics", {{"orphans", 5}}}}},
                     {"links", {{"total", 10}, {"broken_count", 5}, {"broken", json::array()}}},
                     {"tech_snapshot", json::array({{{"status", "fail"}},
                                                    {{"status", "fail"}},
                                                    {{"status", "fail"}},
                                                    {{"status", "fail"}},
                                                    {{"status", "fail"}},
                                                    {{"status", "pass"}}})}};
  const json plan = action_plan(counts, meta);
  std::vector<std::string> labels;
  for (const json& item : plan) labels.push_back(item["label"]);
  // The items fall into two severity groups. In each, catalogue issues come first by rank and the
  // items drawn from the metadata follow, which is why orphans and broken links come before
  // duptitle.
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                std::string(issue_by_id("4xx")->label), std::string(issue_by_id("notitle")->label),
                "Pages orphelines (aucun lien interne entrant)",
                "Liens cassés (pages · images · PDF · externes)",
                std::string(issue_by_id("duptitle")->label),
                std::string(issue_by_id("noh1")->label), "Points techniques à corriger"}));
  EXPECT_EQ(plan[0].dump(), R"j({"label":"Erreur client (4xx)","n":5,"sev":"high"})j");
  const json summary = issue_summary(counts);
  for (const json& item : summary) EXPECT_NE(item["label"], "Erreur client (4xx)");
  EXPECT_EQ(summary[0]["label"], issue_by_id("notitle")->label);
  // The summary opens its items with "sev", the plan with "label"; the two member orders differ
  // and both are fixed here.
  EXPECT_EQ(summary[0].dump().substr(0, 7), R"({"sev":)");
}

TEST(SynthesisPagerank, ThreePageChain) {
  // With the usual damping of 0.85 the raw scores stand as 1, 1 + 0.85 = 1.85 and 1 + 0.85 * 1.85
  // = 2.5725. Scaled so that the best page gets 100, they give 38.9, 71.9 and 100, rounded to 39,
  // 72 and 100. The last page has no outgoing link and must not cause a division by zero.
  const std::vector<int> pr = internal_pagerank({{1}, {2}, {}});
  EXPECT_EQ(pr, (std::vector<int>{39, 72, 100}));

  json a = clean_page("https://a.fr/a"), b = clean_page("https://a.fr/b"),
       c = clean_page("https://a.fr/c");
  // The second link points back to the page itself through a trailing slash. It counts as an
  // inlink but carries no rank: if it did, half of the page's weight would return to it and the
  // scores would no longer be 39 and 72.
  a["internal_links"] = json::array({{{"url", "https://a.fr/b"}}, {{"url", "https://a.fr/a/"}}});
  b["internal_links"] = json::array({{{"url", "https://a.fr/c#top"}}});
  const json s = build_synthesis(json::array({a, b, c}), json::object(), json::array());
  ASSERT_EQ(s["topPages"].size(), 3u);
  EXPECT_EQ(s["topPages"][0].dump(), R"({"url":"https://a.fr/c","pr":100,"inlinks":1})");
  EXPECT_EQ(s["topPages"][1]["pr"], 72);
  EXPECT_EQ(s["topPages"][2]["url"], "https://a.fr/a");
  EXPECT_EQ(s["topPages"][2]["pr"], 39);
  EXPECT_EQ(s["topPages"][2]["inlinks"], 1);  // its link to itself counts
}

TEST(SynthesisExamples, AtMostSixGroupsBrokenLinksFirst) {
  ExampleGroups groups;
  const std::vector<std::string> ids = {"titlelong", "noalt", "nodesc", "noh1",
                                        "notitle",   "thin",  "slow",   "nostructured"};
  json page = clean_page("https://a.fr/p?x=1");
  page["title"] = "   Un titre   ";
  // Eight groups are opened, more than finish may return, and the order of the ids matters because
  // groups of equal severity keep the order in which they were opened.
  for (const auto& id : ids) groups.add(page, {issue_by_id(id)});
  groups.add(page, {issue_by_id("noindex"), issue_by_id("brokenlinks")});  // skipped
  // Of the three broken links just the first gives an example: the second is external, and the
  // third has neither a status nor a source page to show.
  const json meta = {
      {"links",
       {{"total", 3},
        {"broken",
         json::array({{{"url", "https://a.fr/mort%C3%A9"},
                       {"scope", "interne"},
                       {"status", 404},
                       {"froms", json::array({"https://a.fr/source"})}},
                      {{"url", "https://b.fr/x"}, {"scope", "externe"}, {"status", 404}},
                      {{"url", "https://a.fr/t"}, {"scope", "interne"}, {"status", nullptr}}})}}}};
  const json out = groups.finish(meta);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0]["label"], "Pages avec liens internes cassés");
  // This group is built from the link check rather than from a page issue, so it carries a label
  // but no id.
  EXPECT_FALSE(out[0].contains("id"));
  ASSERT_EQ(out[0]["items"].size(), 1u);
  // The detail is decoded for reading while "link" keeps the encoded URL, which must stay usable
  // as an address.
  EXPECT_EQ(
      out[0]["items"][0].dump(),
      R"({"page":"/source","page_url":"https://a.fr/source","detail":"https://a.fr/morté","link":"https://a.fr/mort%C3%A9","code":404})");
  // high first (notitle), then med in opening order (nodesc, noh1, thin), then low.
  EXPECT_EQ(out[1]["id"], "notitle");
  EXPECT_EQ(out[2]["id"], "nodesc");
  EXPECT_EQ(out[3]["id"], "noh1");
  EXPECT_EQ(out[4]["id"], "thin");
  // The broken links and four groups of higher severity leave one place, which goes to the low
  // group opened first; the remaining three are dropped.
  EXPECT_EQ(out[5]["id"], "titlelong");
  EXPECT_EQ(out[5]["items"][0]["detail"], "« Un titre »");
  EXPECT_EQ(out[5]["items"][0]["page"], "/p?x=1");
  // With nothing to show the result is null and not an empty array, as build_synthesis expects for
  // its "examples" member.
  EXPECT_TRUE(ExampleGroups().finish(json::object()).is_null());
}

TEST(SynthesisExamples, Details) {
  json page = clean_page("https://a.fr/p");
  page["title"] = std::string(80, 'e');
  // Titles over 72 characters are cut there and marked with an ellipsis: 80 letters become 72.
  EXPECT_EQ(example_detail("duptitle", page), "« " + std::string(72, 'e') + "… »");
  page["status"] = nullptr;
  // A page without an answer has a null status, shown as a question mark instead of failing on the
  // conversion to a number.
  EXPECT_EQ(example_detail("5xx", page), "statut ?");
  page["status"] = 403;
  EXPECT_EQ(example_detail("pageforbidden", page), "accès refusé (403)");
  page["response_time_ms"] = 1500.5;
  EXPECT_EQ(example_detail("slow", page), "1500 ms");
  page["canonical"] = "https://a.fr/autre";
  EXPECT_EQ(example_detail("canonicalised", page), "canonical → /autre");
  page["h1"] = json::array({"a", "b"});
  EXPECT_EQ(example_detail("multih1", page), "2 balises H1");
  // An issue that has nothing to add to its label gives an empty string.
  EXPECT_EQ(example_detail("noog", page), "");
}

TEST(SynthesisBlocks, ShortUrls) {
  // A URL with a host is reduced to its path and query, without the fragment, and a bare host
  // becomes "/". Text that has no host is returned as it is.
  EXPECT_EQ(short_url("https://a.fr"), "/");
  EXPECT_EQ(short_url("https://a.fr/x?y=1#f"), "/x?y=1");
  EXPECT_EQ(short_url("/relative"), "/relative");
  EXPECT_EQ(short_url_of(json()), "");
}

TEST(SynthesisBlocks, MaillageAndResources) {
  // Several members are left empty on purpose to bring out the fallbacks: a size of 0, an empty
  // theme, a null "rel" and an empty "orphans_ranked".
  const json meta = {
      {"cocoons",
       {{"metrics",
         {{"clusters", 2},
          {"clustered_pages", 10},
          {"unclustered", 1},
          {"orphans", 1},
          {"missing_links_total", 3},
          {"homogeneous", false}}},
        {"clusters", json::array({{{"theme", json::array({"seo", "audit", "site", "lien"})},
                                   {"size", 0},
                                   {"pages", json::array({"https://a.fr/1", "https://a.fr/2"})},
                                   {"cohesion", 0.5},
                                   {"hub", "https://a.fr/1"}},
                                  {{"theme", json::array()}, {"size", 4}, {"cohesion", 1}}})},
        {"missing_list", json::array({{{"from", "https://a.fr/1"},
                                       {"to", "https://a.fr/2"},
                                       {"rel", nullptr},
                                       {"sim", 0.435}}})},
        {"orphans_ranked", json::array()},
        {"orphan_urls", json::array({"https://a.fr/o"})}}},
      {"links",
       {{"total", 7},
        {"heavy", json::array({1, 2})},
        {"broken", json::array({{{"url", "https://a.fr/m"},
                                 {"scope", "interne"},
                                 {"status", 404},
                                 {"type", "Page"},
                                 {"count", 2}}})}}}};
  const json m = maillage_block(meta);
  // The theme keeps the first three of its four words. The size of 0 is replaced by the length of
  // the page list, 2, and a cluster without a theme is called "cocon".
  EXPECT_EQ(m["cocoons"][0]["theme"], "seo · audit · site");
  EXPECT_EQ(m["cocoons"][0]["size"], 2);
  EXPECT_EQ(m["cocoons"][0]["hub"], "/1");
  EXPECT_EQ(m["cocoons"][1]["theme"], "cocon");
  // Without "rel" the similarity is used as a percentage: 0.435 * 100 = 43.5, rounded to 44.
  EXPECT_EQ(m["missing"][0]["rel"], 44);
  // The ranked list is empty, so the plain list of orphan URLs is used instead, with each URL
  // shortened.
  EXPECT_EQ(m["orphan_urls"], json::array({"/o"}));
  EXPECT_TRUE(maillage_block(json{{"cocoons", {{"metrics", json::object()}}}}).is_null());

  json src = clean_page("https://a.fr/s");
  src["internal_links"] = json::array({{{"url", "https://a.fr/m"}}});
  src["invalid_links"] = json::array({"http://"});
  const json s = build_synthesis(json::array({src}), meta, json::array());
  const json& r = s["resources"];
  EXPECT_EQ(r["total"], 7);
  EXPECT_EQ(r["broken"], 1);
  // Just the length of the list is read, so the entries here can be plain numbers.
  EXPECT_EQ(r["heavy"], 2);
  EXPECT_EQ(r["badlinks"], 1);
  EXPECT_EQ(r["summary"]["pages_internal"], 1);
  // The stored link has no source; "/s" comes from matching it against the page's internal links.
  // "pages" counts the linking pages, 1, and is separate from the stored count of 2.
  EXPECT_EQ(r["broken_list"][0]["from"], "/s");
  EXPECT_EQ(r["broken_list"][0]["pages"], 1);
  EXPECT_EQ(s["examples"][0]["label"], "Pages avec liens internes cassés");
  // Without a link check in the metadata the whole block is null, even though the page has an
  // invalid link of its own.
  EXPECT_TRUE(
      build_synthesis(json::array({src}), json::object(), json::array())["resources"].is_null());
}

TEST(Synthesis, StreamAndListAgree) {
  auto pages = std::make_shared<json>(json::array());
  for (int i = 0; i < 30; ++i) {
    json p = clean_page("https://a.fr/p" + std::to_string(i));
    // The links form a ring, so each page has exactly one inlink and the last one points back to
    // the first.
    p["internal_links"] = json::array({{{"url", "https://a.fr/p" + std::to_string((i + 1) % 30)}}});
    if (i % 3 == 0) p["h1"] = json::array();
    // This hits pages 0, 7, 14, 21 and 28, the five dead pages expected below.
    if (i % 7 == 0) p["status"] = 404;
    std::string text;
    // Pages 0 to 3 get the same 80 words; page 0 answers 404 and drops out, which leaves 1, 2 and
    // 3 as near duplicates. From page 4 on the ranges are 100 apart and do not overlap.
    for (int w = 0; w < 80; ++w) text += "mot" + std::to_string(i < 4 ? w : w + i * 100) + " ";
    p["text"] = text;
    pages->push_back(p);
  }
  // Each call opens a fresh stream on the same list, because a stream is used up by one reading
  // and the synthesis may need the pages again.
  const storage::ReReadableSource src = [pages] { return storage::stream_list(pages); };
  for (const json& meta :
       {json::object(), json{{"links", {{"total", 2}, {"broken", json::array()}}}}}) {
    EXPECT_EQ(build_synthesis(src, meta, json::array()),
              build_synthesis(*pages, meta, json::array()));
  }
  const json listed = build_synthesis(*pages, json{{"links", {{"total", 2}}}}, json::array());
  EXPECT_EQ(listed["resources"]["broken"], 5);  // the five pages answered 404
  bool neardup = false;
  for (const json& item : listed["issues"])
    neardup = neardup || item["label"] == "Contenu quasi-dupliqué";
  // No key set is passed in, so the issue shows that build_synthesis looks for near duplicates
  // itself.
  EXPECT_TRUE(neardup);
  EXPECT_LT(listed["score"].get<int>(), 100);
}

}  // namespace
}  // namespace vellumkit::seo
