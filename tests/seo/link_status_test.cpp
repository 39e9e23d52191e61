/*
 * Checks how link-check results are sorted into classes and turned into the lists shown to the
 * reader. The first tests settle the two rules on a single status, broken or anti-bot refusal, and
 * the table of class keys and labels. The later ones build on them: buckets_liens reshapes a
 * stored link check, unified_broken joins its broken entries with dead crawled pages, and
 * link_rows flattens the classes into rows. Input is built in memory as JSON from the records of
 * seo/pages.h, so nothing is fetched, and the tests share no state.
 */
#include "vellumkit/seo/link_status.h"
#include "vellumkit/shell/i18n.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "seo/pages.h"

namespace vellumkit::seo {
namespace {

TEST(LinkStatus, BrokenStatuses) {
  // Broken means an integer from 400 to 599, less 401, 403, 429 and 503, which belong to other
  // classes. The type counts as much as the value: true, null, the string "404" and the float
  // 404.0 are all rejected, so a stored status must stay an integer.
  const std::vector<std::pair<json, bool>> cases = {
      {400, true},  {404, true},   {410, true},      {500, true},    {502, true},    {599, true},
      {401, false}, {403, false},  {429, false},     {503, false},   {399, false},   {600, false},
      {999, false}, {true, false}, {nullptr, false}, {"404", false}, {404.0, false}, {-404, false},
  };
  for (const auto& [status, broken] : cases) EXPECT_EQ(statut_casse(status), broken) << status;
}

TEST(LinkStatus, AntibotRefusals) {
  struct Case {
    json status;
    std::string url;
    bool antibot;
  };
  // Two rules are mixed here. A status of 600 or more is a refusal whatever the URL, even an empty
  // one, while 401 and 403 are refusals just for certain hosts. Those hosts match with their
  // subdomains, in either case and with a port, so fr.linkedin.com and X.COM:443 pass, but the
  // name must end the host after a dot or be the whole of it.
  const std::vector<Case> cases = {
      {999, "", true},
      {999, "https://exemple.fr/", true},
      {600, "https://exemple.fr/", true},
      {403, "https://fr.linkedin.com/in/x", true},
      {403, "https://www.facebook.com/page", true},
      {401, "https://X.COM:443/status/1", true},
      {403, "https://t.co/abc", true},
      {403, "https://notlinkedin.com/in/x", false},  // look-alike host
      {403, "https://linkedin.com.exemple.fr/", false},
      {403, "https://exemple.fr/", false},
      {403, "", false},
      {404, "https://www.linkedin.com/in/x", false},
      {true, "https://www.linkedin.com/in/x", false},
  };
  for (const auto& [status, url, antibot] : cases) {
    EXPECT_EQ(statut_antibot(status, url), antibot) << status << " " << url;
  }
  // The two predicates must not claim the same status: a 404 on one of the listed hosts stays a
  // plain broken link.
  EXPECT_TRUE(statut_casse(json(404)));
  EXPECT_TRUE(statut_casse(json(404)) && !statut_antibot(404, "https://www.reddit.com/r/x"));
}

TEST(LinkStatus, ClassTable) {
  ASSERT_EQ(LINK_CLASSES.size(), 9u);
  EXPECT_EQ(LINK_CLASSES.front().key, "technical");
  EXPECT_EQ(link_class("antibot")->label, "bloqué anti-bot (site cible)");
  EXPECT_EQ(vellumkit::shell::t(link_class("antibot")->label, "en"),
            "anti-bot block (target site)");
  // A label without an English entry comes back from t unchanged, so the French text is what gets
  // shown.
  EXPECT_EQ(vellumkit::shell::t(link_class("saturated")->label, "en"),
            link_class("saturated")->label);
  EXPECT_EQ(link_class("heavy")->label, "ressource lourde");
  // An unknown key gives a null pointer, so a caller that takes the key from data has to test it
  // before reading the label.
  EXPECT_EQ(link_class("nope"), nullptr);
}

// A stored result with no "antibot" key gets that bucket built from its other two. The 999 leaves
// "broken" and the Instagram 403 leaves "forbidden", in that order, and each stored count drops by
// the number moved: 2 - 1 = 1 for broken, while forbidden starts at 0 and is held at 0.
TEST(BucketsLiens, StoredResultWithoutAntibotIsNormalised) {
  const json meta = {
      {"links",
       {{"broken", json{{{"url", "https://exemple.fr/a"}, {"status", 404}},
                        {{"url", "https://www.linkedin.com/company/x"}, {"status", 999}}}},
        {"broken_count", 2},
        {"forbidden", json{{{"url", "https://www.instagram.com/x"}, {"status", 403}},
                           {{"url", "https://exemple.fr/admin"}, {"status", 403}}}},
        {"forbidden_count", 0},
        {"total", 12}}}};
  const json copy = meta;
  const json b = buckets_liens(meta);
  EXPECT_EQ(meta, copy);  // the caller's record is untouched
  ASSERT_EQ(b["antibot"].size(), 2u);
  EXPECT_EQ(b["antibot"][0]["status"], 999);
  EXPECT_EQ(b["antibot"][1]["url"], "https://www.instagram.com/x");
  EXPECT_EQ(b["antibot_count"], 2);
  EXPECT_EQ(b["broken"].size(), 1u);
  EXPECT_EQ(b["broken_count"], 1);
  EXPECT_EQ(b["forbidden"].size(), 1u);
  EXPECT_EQ(b["forbidden_count"], 0);  // never below 0
  EXPECT_EQ(b["total"], 12);
}

TEST(BucketsLiens, CurrentResultAndMissingResult) {
  // The mere presence of "antibot", even empty, marks the result as already sorted. The 999
  // therefore stays in "broken" and the links come back as they are.
  const json meta = {{"links",
                      {{"broken", json{{{"url", "https://x.com/a"}, {"status", 999}}}},
                       {"antibot", json::array()}}}};
  EXPECT_EQ(buckets_liens(meta), meta["links"]);
  // Metadata without links, or null metadata, gives an empty object, so callers can look up
  // buckets without a check of their own.
  EXPECT_EQ(buckets_liens(json::object()), json::object());
  EXPECT_EQ(buckets_liens(nullptr), json::object());
}

// Only the status changes; the record keeps the other fields of a clean page, including indexable
// set to true.
json dead_page(const std::string& url, int status) {
  json p = vktest::clean_page(url);
  p["status"] = status;
  return p;
}

TEST(UnifiedBroken, ProvenanceOfEachEntry) {
  json redirecting = vktest::clean_page("https://exemple.fr/ancien");
  redirecting["final_url"] = "https://exemple.fr/cible";
  redirecting["redirect_chain"] =
      json{vktest::hop("https://exemple.fr/ancien", "https://exemple.fr/cible")};
  json linking = vktest::clean_page("https://exemple.fr/a");
  // The first two links differ by a trailing slash and the third carries a fragment. All three
  // must still match the crawled pages, so URLs are compared in a normalised form.
  linking["internal_links"] =
      json{vktest::link("https://exemple.fr/liee/"), vktest::link("https://exemple.fr/liee"),
           vktest::link("https://exemple.fr/checked#x")};
  const json pages =
      json{redirecting, linking, dead_page("https://exemple.fr/cible", 404),
           dead_page("https://exemple.fr/liee", 410), dead_page("https://exemple.fr/checked", 404)};
  const json meta = {{"links",
                      {{"broken", json{{{"url", "https://exemple.fr/checked"},
                                        {"scope", "interne"},
                                        {"type", "page"},
                                        {"status", 404},
                                        {"count", 3}}}}}},
                     {"sitemap", json{"https://exemple.fr/liee"}}};

  const json list = unified_broken(pages, meta);
  // The same from a stream of the run.
  const auto stream = storage::stream_list(std::make_shared<const json>(pages));
  EXPECT_EQ(unified_broken(*stream, meta), list);
  ASSERT_EQ(list.size(), 3u);
  // The link-check entry comes first and takes the linking pages as sources.
  EXPECT_EQ(list[0]["url"], "https://exemple.fr/checked");
  // The stored entry names no source, so this one is filled in from the crawled page that links to
  // it, while its count of 3 is kept from the link check.
  EXPECT_EQ(list[0]["froms"], json{"https://exemple.fr/a"});
  EXPECT_EQ(list[0]["via"], "lien interne");
  EXPECT_EQ(list[0]["count"], 3);
  // Dead crawled pages follow in page order; the checked one is not repeated.
  EXPECT_EQ(list[1], (json{{"type", "Page"},
                           {"url", "https://exemple.fr/cible"},
                           {"scope", "interne"},
                           {"status", 404},
                           {"count", 0},
                           {"size", nullptr},
                           {"froms", json::array()},
                           {"via", "redirection"}}));
  EXPECT_EQ(list[2]["via"], "sitemap · lien interne");
  EXPECT_EQ(list[2]["froms"], json{"https://exemple.fr/a"});  // two links from one page: once

  // Without pages, the list is the link check's entries alone.
  const json alone = unified_broken(json::array(), meta, json{"https://exemple.fr/x"});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]["via"], "");
}

TEST(LinkRows, EveryClassInOrder) {
  // The same URL stands in both "saturated" and "unreachable" and must give two rows, since rows
  // are not merged across classes. The empty "antibot" list adds no row, and its presence keeps
  // the buckets from being sorted again.
  const json meta = {
      {"links",
       {{"broken", json{{{"url", "https://exemple.fr/b"},
                         {"scope", "interne"},
                         {"status", 404},
                         {"from", "https://exemple.fr/"}}}},
        {"forbidden", json{{{"url", "https://exemple.fr/admin"},
                            {"status", 403},
                            {"froms", json{"https://exemple.fr/1", "https://exemple.fr/2"}}}}},
        {"antibot", json::array()},
        {"saturated", json{{{"url", "https://lent.fr/"}, {"status", 502}}}},
        {"unreachable", json{{{"url", "https://lent.fr/"}, {"status", 502}}}},
        {"heavy", json{{{"url", "https://exemple.fr/v.mp4"}, {"size", 9000000}, {"count", 2}}}}}}};
  const json rows = link_rows(json::array(), meta);
  std::vector<std::string> labels;
  for (const json& r : rows) labels.push_back(r["probleme"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"cassé", "accès refusé (401/403)",
                                              "serveur saturé (5xx non confirmé)", "injoignable",
                                              "ressource lourde"}));
  // A stored entry may hold one source under "from" or several under "froms"; rows expose both
  // forms as the list "froms".
  EXPECT_EQ(rows[0]["froms"], json{"https://exemple.fr/"});
  EXPECT_EQ(rows[1]["froms"].size(), 2u);
  EXPECT_EQ(rows[1]["via"], "");
  EXPECT_EQ(rows[4]["count"], 2);
  EXPECT_EQ(rows[4]["size"], 9000000);
}

}  // namespace
}  // namespace vellumkit::seo
