/*
 * Tests the list of technical checks built from page records, the site facts in tech and a count
 * of sitemap addresses. Each call to tech_snapshot returns an array of checks with a key, label,
 * status and detail, and by_key picks out the one a test is about. The tests vary one input at a
 * time: first nothing known, then site facts without pages, then pages without site facts. Details
 * are compared as full French texts, so wording and rounding are fixed here too.
 */
#include "vellumkit/audit/tech_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seo/pages.h"

namespace vellumkit::audit {
namespace {

using vktest::clean_page;

json by_key(const json& checks, const std::string& key) {
  for (const json& c : checks) {
    if (c["key"] == key) return c;
  }
  // Becomes JSON null, which no real check equals.
  return nullptr;
}

std::vector<std::string> keys_of(const json& checks) {
  std::vector<std::string> keys;
  // Keeps the array's order, so comparing the keys also fixes the order of the checks.
  for (const json& c : checks) keys.push_back(c["key"]);
  return keys;
}

TEST(TechSnapshot, WithoutTechSiteChecksAreUnknown) {
  const json checks = tech_snapshot(json::array(), nullptr, 0);
  EXPECT_EQ(keys_of(checks),
            (std::vector<std::string>{"https", "http_redirect", "mixed", "robots", "robots_sitemap",
                                      "sitemap", "trailing_slash", "jsonld", "ai_bots", "llms",
                                      "agents", "security"}));
  // sitemap is left out because a count of 0 is a known fact and gives "warn", not "unknown".
  // mixed and trailing_slash are not asserted here; both are computed from the pages.
  for (const char* key : {"https", "http_redirect", "robots", "robots_sitemap", "jsonld", "ai_bots",
                          "llms", "agents", "security"}) {
    EXPECT_EQ(by_key(checks, key)["status"], "unknown") << key;
  }
  EXPECT_EQ(by_key(checks, "https")["detail"], "Aucune page 2xx à vérifier");
  EXPECT_EQ(by_key(checks, "robots")["detail"], "Non vérifié (accès bloqué ?)");
  EXPECT_EQ(by_key(checks, "llms")["detail"], "Non vérifié");
  EXPECT_EQ(by_key(checks, "sitemap"), (json{{"key", "sitemap"},
                                             {"label", "sitemap.xml"},
                                             {"status", "warn"},
                                             {"detail", "Aucun sitemap trouvé"}}));
  // An empty object must act just like null: a missing fact is unknown, not false.
  EXPECT_EQ(tech_snapshot(json::array(), json::object(), 0), checks);
}

TEST(TechSnapshot, SiteFactsFromTech) {
  const json tech = {{"https", true},
                     {"http_to_https", "no"},
                     {"robots_txt", "present"},
                     {"robots_sitemap_directive", false},
                     {"robots_disallow_count", 4},
                     {"ai_blocked", json{"GPTBot", "CCBot"}},
                     {"llms_txt", "absent"},
                     {"agents_md", "unknown"},
                     {"security_txt", "present"}};
  const json checks = tech_snapshot(json::array(), tech, 12);
  struct Case {
    const char* key;
    const char* status;
    const char* detail;
  };
  // An absent llms.txt is only "info", whereas a robots.txt without a Sitemap line is a "warn".
  // The value "unknown" has its own detail text, so it is never shown as absent.
  const std::vector<Case> cases = {
      {"http_redirect", "warn", "Le http ne redirige pas vers https"},
      {"robots", "pass", "Présent (4 règles Disallow)"},
      {"robots_sitemap", "warn", "Aucune directive Sitemap"},
      {"sitemap", "pass", "12 URL(s) dans le sitemap"},
      {"ai_bots", "warn", "Bloqués : GPTBot, CCBot"},
      {"llms", "info", "Absent (recommandé pour les LLM)"},
      {"agents", "unknown", "Non vérifié (accès au fichier impossible)"},
      {"security", "pass", "Présent"},
  };
  for (const auto& [key, status, detail] : cases) {
    const json c = by_key(checks, key);
    EXPECT_EQ(c["status"], status) << key;
    EXPECT_EQ(c["detail"], detail) << key;
  }
  // Without a robots.txt, the question of its Sitemap line stays "unknown". An empty ai_blocked
  // list means that nothing is blocked, unlike a missing list, which is unknown.
  const json absent =
      tech_snapshot(json::array(), {{"robots_txt", "absent"}, {"ai_blocked", json::array()}}, 0);
  EXPECT_EQ(by_key(absent, "robots")["detail"], "Absent (404)");
  EXPECT_EQ(by_key(absent, "robots_sitemap")["status"], "unknown");
  EXPECT_EQ(by_key(absent, "ai_bots")["detail"], "Non bloqués (crawl IA autorisé)");
}

TEST(TechSnapshot, JsonLdShareRoundsHalvesToEven) {
  struct Case {
    int with, served;
    const char* status;
    const char* detail;
  };
  // Rounding half up would give 13% for 1/8 and 63% for 5/8, while 1.5 goes to 2 under either
  // rule. The status is "pass" at 50%, "warn" at 43% and "fail" at 0%.
  const std::vector<Case> cases = {
      {3, 7, "warn", "43% des pages (3/7)"},    {1, 8, "warn", "12% des pages (1/8)"},  // 12.5
      {5, 8, "pass", "62% des pages (5/8)"},                                            // 62.5
      {3, 200, "warn", "2% des pages (3/200)"},                                         // 1.5
      {1, 2, "pass", "50% des pages (1/2)"},    {0, 3, "fail", "0% des pages (0/3)"},
  };
  for (const auto& [with, served, status, detail] : cases) {
    json pages = json::array();
    for (int i = 0; i < served; ++i) {
      json p = clean_page("https://exemple.fr/p" + std::to_string(i));
      // The first pages keep the structured data of clean_page; emptying it on the others gives
      // the wanted share.
      if (i >= with) p["json_ld"] = json::array();
      pages.push_back(p);
    }
    json other = clean_page("https://exemple.fr/pdf");  // not served HTML: not counted
    other["content_type_html"] = false;
    // If this record were counted, 3/7 would turn into 3/8 and the detail would no longer match.
    pages.push_back(other);
    const json c = by_key(tech_snapshot(pages, nullptr, 0), "jsonld");
    EXPECT_EQ(c["status"], status) << detail;
    EXPECT_EQ(c["detail"], detail);
  }
}

TEST(TechSnapshot, PageChecks) {
  json http_page = clean_page("http://exemple.fr/h");
  json mixed = clean_page("https://exemple.fr/m");
  mixed["insecure_resources"] = json{"http://cdn.fr/a.js"};
  mixed["status"] = 404;  // mixed content counts on any record
  // /a and /a/ form the one pair that is reported, and it counts as one, not two. /b/ has no twin
  // without the slash, and the root's own slash is not a duplicate.
  const json pages = json{clean_page("https://exemple.fr/a"),
                          clean_page("https://exemple.fr/a/"),
                          clean_page("https://exemple.fr/b/"),
                          clean_page("https://exemple.fr/"),
                          http_page,
                          mixed};
  const json checks = tech_snapshot(pages, nullptr, 0);
  // Only the /h record has an http address; the one with insecure resources is itself on https and
  // is reported under "mixed" instead.
  EXPECT_EQ(by_key(checks, "https")["detail"], "1 page(s) en http");
  EXPECT_EQ(by_key(checks, "https")["status"], "fail");
  EXPECT_EQ(by_key(checks, "mixed")["detail"], "1 page(s) avec ressources http");
  EXPECT_EQ(by_key(checks, "trailing_slash")["detail"], "1 page(s) joignables avec ET sans /");
  EXPECT_EQ(by_key(checks, "trailing_slash")["status"], "warn");
}

}  // namespace
}  // namespace vellumkit::audit
