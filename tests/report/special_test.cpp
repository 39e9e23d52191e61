/*
 * Checks the shorter, specialised PDF reports: teaser, broken resources, before/after hygiene and
 * semantic clusters, together with the drawings they use. Most tests build JSON with the small
 * helpers below, render it to PDF bytes, and search the text that the command-line tools extract
 * through PdfFile. Payload, map plan and bar heights are checked directly as data, without a PDF.
 * The last fixture stores crawl runs first and then posts their ids to the routes, so it covers
 * the way from storage to the finished file.
 */
#include "vellumkit/report/special.h"

#include <gtest/gtest.h>

#include <regex>

#include "report/pdf_tools.h"
#include "report/report_inputs.h"
#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/report/drawings.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::report {
namespace {

// Spaces are left out of the comparison: the text tool drops some beside the
// symbols drawn with the fallback font ("0 → 5" reads "0→5").
std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Only the plain space is dropped. Line breaks stay, which matters for text that has not been
    // through flat_text, such as the qdf form.
    if (c != ' ') out += c;
  }
  return out;
}

// Both sides are squeezed, so spacing never decides a match. The part may sit anywhere, even
// inside a longer word or number: "10" is found in "100". Choose parts long enough to be unique.
// Case does count.
bool has(const std::string& text, const std::string& part) {
  return squeezed(text).find(squeezed(part)) != std::string::npos;
}

// The status is a json value so that a test can pass a number or null, the latter for a link that
// gave no answer code. The count of 2 and the source page are the same for each entry.
json broken(const std::string& url, json status, int pages = 1) {
  return {{"url", url},
          {"status", status},
          {"count", 2},
          {"pages", pages},
          {"from", "https://exemple.fr/source"}};
}

// Builds the list form shared by "crawl_audit" and "tech_snapshot". Order is kept as given, and
// the label is derived from the key, so "old" is later searched for as "Contrôle old".
json audit_checks(std::initializer_list<std::tuple<const char*, const char*, int>> checks) {
  json out = json::array();
  for (const auto& [key, status, count] : checks) {
    out.push_back({{"key", key},
                   {"label", std::string("Contrôle ") + key},
                   {"status", status},
                   {"count", count}});
  }
  return out;
}

TEST(Teaser, FiveFirstItemsOfThePlanWithoutSiteWideOnes) {
  json data = vktest::audit_input();
  // The plan now holds ten entries: two from the shared input and eight points. Without the
  // viewport entry the first five are Title manquant and Point 0 to Point 3, so Point 2 must carry
  // number 4 and no number 6 may appear.
  for (int i = 0; i < 8; ++i) {
    data["plan"].push_back({{"label", "Point " + std::to_string(i)}, {"sev", "low"}, {"n", 1}});
  }
  const vktest::PdfFile pdf(render_teaser(data, "fr"));
  EXPECT_EQ(pdf.check().status, 0);
  const std::string t = pdf.flat_text();
  for (const char* part :
       {"Aperçu SEO express", "exemple.fr · 2026-12-14 10:00 UTC · 100 pages analysées",
        "CE QUI RESSORT EN PRIORITÉ", "1. Title manquant — 12 page(s).", "4. Point 2",
        "…et d'autres points dans l'audit complet.", "EXEMPLES DE PAGES CONCERNÉES"}) {
    EXPECT_TRUE(has(t, part)) << part;
  }
  EXPECT_FALSE(has(t, "6. "));
  // The dash ties this to the form of a plan line, label then count, rather than to the bare
  // label.
  EXPECT_FALSE(has(t, "Meta viewport manquant —"));
  EXPECT_TRUE(has(vktest::PdfFile(render_teaser(data, "en")).flat_text(), "pages analysed") ||
              !has(vktest::PdfFile(render_teaser(data, "en")).flat_text(), "pages analysées"));
}

TEST(ResourcesReport, SectionsTableOfContentsAndTheirRows) {
  json urls = json::array();
  // Five more than the section lists: 65 - 60 = 5 gives the "+5 autres" line, while the headings
  // still show the full 65.
  for (int i = 0; i < 65; ++i) {
    // Only the first URL is found on 3 pages: one is shown as its source, which leaves "+2 autres
    // pages".
    json b = broken("https://exemple.fr/mort-" + std::to_string(i), 404, i == 0 ? 3 : 1);
    b["scope"] = "interne";
    urls.push_back(b);
  }
  // The "bypage" links mix an object with a null status and a bare string, and the renderer has to
  // take both forms.
  json r = {{"total", 900},
            {"broken_count", 65},
            {"heavy_count", 0},
            {"by_scope", {{"ressource", 0}, {"externe", 0}}},
            {"badlinks", 2},
            {"summary", {{"broken", 65}, {"internal", 65}, {"external", 0}, {"pages_total", 9}}},
            {"broken", urls},
            {"functional", json::array({broken("https://resa.fr/panier", 200)})},
            {"antibot", json::array({broken("https://linkedin.com/x", 999)})},
            {"bypage", json::array({{{"page", "https://exemple.fr/p"},
                                     {"links", json::array({broken("https://exemple.fr/z", nullptr),
                                                            "javascript:void(0)"})}}})}};
  const vktest::PdfFile pdf(render_resources({{"domain", "exemple.fr"}, {"resources", r}}, "fr"));
  EXPECT_EQ(pdf.check().status, 0);
  const std::string t = pdf.flat_text();
  // Matching is case-sensitive, so "URLs internes mortes" proves the contents line and the
  // capitals prove the section heading.
  for (const char* part :
       {"Rapport liens & ressources cassés", "SOMMAIRE", "Par page (1)",
        "URLs internes mortes (65)", "URLS INTERNES MORTES (65)", "✖ 2 liens malformés",
        "(+2 autres pages)", "… +5 autres (liste complète", "FONCTIONNELS",
        "Ces plateformes refusent", "javascript:void(0)"}) {
    EXPECT_TRUE(has(t, part)) << part;
  }
  // Functional URLs are not checked: their code reads "—", never the status.
  const std::string functional = t.substr(t.find("FONCTIONNELS (RÉSERVATION"));
  EXPECT_TRUE(has(functional, "—"));
  EXPECT_FALSE(has(functional, "200"));
  // The contents lines are internal links to the sections' destinations.
  const std::string qdf = pdf.qdf();
  // One anchor for each of the four sections that the data fills.
  for (const char* anchor : {"s_bypage", "s_int", "s_func", "s_bot"}) {
    EXPECT_TRUE(has(qdf, anchor)) << anchor;
  }
  EXPECT_TRUE(has(qdf, "/Dest"));
  // With a total and no broken links the report shrinks to one sentence, and the contents list is
  // left out as well.
  const std::string none =
      vktest::PdfFile(render_resources({{"resources", {{"total", 12}}}}, "fr")).flat_text();
  EXPECT_TRUE(has(none, "✓ Aucun lien cassé sur 12 liens vérifiés."));
  EXPECT_FALSE(has(none, "SOMMAIRE"));
}

TEST(Hygiene, PayloadComparesCountsAndStatuses) {
  const json before = {
      {"run_id", "20260101_100000"},
      {"domain", "exemple.fr"},
      {"crawl_audit", audit_checks({{"a", "fail", 30}, {"b", "warn", 10}, {"z", "pass", 0}})},
      {"tech_snapshot",
       audit_checks({{"https", "warn", 0}, {"hsts", "info", 0}, {"old", "fail", 0}})}};
  // Lists b before a, the reverse of the earlier run, and lacks "old", so entries have to be
  // paired by key and not by position.
  const json after = {
      {"crawled_at", "2026-02-01 10:00 UTC"},
      {"total_pages", 50},
      {"crawl_audit", audit_checks({{"b", "pass", 0}, {"a", "warn", 10}, {"z", "pass", 0}})},
      {"tech_snapshot", audit_checks({{"https", "pass", 0}, {"hsts", "pass", 0}})}};
  const json p = _hygiene_payload(before, after);
  EXPECT_EQ(p["domain"], "exemple.fr");
  EXPECT_EQ(p["pages"], 50);
  // The earlier run has no "crawled_at", so its run id stands in as the date; the later run has
  // one and uses it.
  EXPECT_EQ(p["date_before"], "20260101_100000");
  EXPECT_EQ(p["date_after"], "2026-02-01 10:00 UTC");
  // Sums of the crawl counts: 30 + 10 + 0 = 40 before, 0 + 10 + 0 = 10 after.
  EXPECT_EQ(p["problems_before"], 40);
  EXPECT_EQ(p["problems_after"], 10);
  ASSERT_EQ(p["metrics"].size(), 2u);  // z: 0 and 0, skipped
  EXPECT_EQ(p["metrics"][0], json({{"label", "Contrôle a"}, {"before", 30}, {"after", 10}}));
  // A check absent from the later run is kept, with the status "unknown", and comes after the
  // paired ones. The PDF prints that status as a dash.
  EXPECT_EQ(p["checks"].back(),
            json({{"label", "Contrôle old"}, {"before", "fail"}, {"after", "unknown"}}));
  // The move of a from fail to warn is not counted either: a fix has to end in pass.
  EXPECT_EQ(p["checks_fixed"],
            2);  // https warn→pass and b warn→pass; hsts info→pass does not count
  const std::string t = vktest::PdfFile(render_hygiene(p, "fr")).flat_text();
  // The headline figures follow from the payload: 40 - 10 = 30 problems fewer, and 30 / 40 = 75%.
  for (const char* part : {"40 → 10", "30", "75%", "ÉVOLUTION DES PROBLÈMES", "30 → 10",
                           "CHECK-LIST TECHNIQUE", "Contrôle old ● Problème ● —"}) {
    EXPECT_TRUE(has(t, part)) << part;
  }
  // Zero problems before would be the divisor of the percentage, and the change is for the worse.
  // Both figures are expected to read 0, neither negative nor the result of a division by zero.
  const std::string worse =
      vktest::PdfFile(render_hygiene({{"problems_before", 0}, {"problems_after", 5}}, "fr"))
          .flat_text();
  EXPECT_TRUE(has(worse, "0 → 5 PROBLÈMES (AVANT → APRÈS) 0 0%"));
  const vktest::PdfFile empty(render_hygiene(_hygiene_payload({}, {}), "fr"));
  EXPECT_EQ(empty.check().status, 0);
}

// Sizes rise with the index, 10 for cluster 0 and 11 for cluster 1, and the first theme word and
// the URLs carry the index, so found text can be traced to its cluster. With no links the missing
// list is empty, not null.
json cluster(int i, int links) {
  json missing = json::array();
  for (int k = 0; k < links; ++k) {
    missing.push_back(
        {{"from", "https://exemple.fr/c" + std::to_string(i) + "/a" + std::to_string(k)},
         {"to", "https://exemple.fr/c" + std::to_string(i) + "/b"},
         {"sim", 0.5}});
  }
  return {{"theme", json::array({"thème" + std::to_string(i), "mot", "autre"})},
          {"size", 10 + i},
          {"cohesion", 0.5},
          {"hub", "https://exemple.fr/c" + std::to_string(i)},
          {"missing_links", missing}};
}

TEST(Semantic, WorkListsAreCappedAndTheMapFollowsTheGraph) {
  json clusters = json::array();
  // 7 clusters with 6 missing links each make 42 rows. The first six fill 6 × 6 = 36, so /c5/a5 is
  // the last row printed and /c6/a0 the first left out.
  for (int i = 0; i < 7; ++i) clusters.push_back(cluster(i, 6));
  json orphans = json::array();
  // Five more than the 25 orphans listed; the heading still gives all 30.
  for (int i = 0; i < 30; ++i)
    orphans.push_back({{"url", "https://exemple.fr/o" + std::to_string(i)}, {"cocon", ""}});
  json cocoons = {{"clusters", clusters},
                  {"metrics", {{"clusters", 7}, {"orphans", 30}}},
                  {"orphans_ranked", orphans},
                  {"analyzed", 80}};
  const std::string ring =
      vktest::PdfFile(render_semantic({{"domain", "exemple.fr"}, {"cocoons", cocoons}}, "fr"))
          .flat_text();
  EXPECT_TRUE(has(ring, "CARTE DES COCONS SÉMANTIQUES"));
  EXPECT_TRUE(has(ring, "moteur tfidf · 80 pages analysées"));
  EXPECT_TRUE(has(ring, "PAGES ORPHELINES (30)"));
  EXPECT_TRUE(has(ring, "… +5 autres (liste complète dans l'Excel)."));
  EXPECT_TRUE(has(ring, "/c5/a5"));
  EXPECT_FALSE(has(ring, "/c6/a0"));  // 36 rows reached after the sixth cluster
  EXPECT_TRUE(has(ring, "50%"));
  // Adding a graph to the same data replaces the cluster map with the link map. The single node is
  // a hub with "pr" 1.0, hence the star and 100%, and its URL is shortened to the path.
  cocoons["graph"] = {{"nodes", json::array({{{"x", 0.5},
                                              {"y", 0.5},
                                              {"c", 0},
                                              {"pr", 1.0},
                                              {"hub", true},
                                              {"url", "https://exemple.fr/c0"}}})},
                      {"edges", json::array()}};
  const std::string web =
      vktest::PdfFile(render_semantic({{"cocoons", cocoons}}, "fr")).flat_text();
  EXPECT_TRUE(has(web, "CARTOGRAPHIE DU MAILLAGE INTERNE"));
  EXPECT_TRUE(has(web, "★ /c0 100%"));
  // An empty object has to render as a valid PDF with a message, so no member may be taken for
  // granted.
  const vktest::PdfFile none(render_semantic(json::object(), "fr"));
  EXPECT_EQ(none.check().status, 0);
  EXPECT_TRUE(has(none.flat_text(), "Aucun cocon détecté (contenu insuffisant)."));
}

TEST(Drawings, WebMapPlanSkipsNavigationEdgesCapsTheRestAndPlacesLabels) {
  json nodes = json::array();
  // All nodes share one point, so both clusters have the same centroid and their labels would
  // collide. Six nodes belong to cluster 0 and four to cluster 1.
  for (int i = 0; i < 10; ++i) nodes.push_back({{"x", 0.5}, {"y", 0.5}, {"c", i < 6 ? 0 : 1}});
  json edges = json::array();
  // Each seventh edge carries 1 as its fourth member: 1000 of the 7000, which leaves 6000 that may
  // be drawn. The cap must stay at or below that number for the size check to hold.
  for (int i = 0; i < 7000; ++i) edges.push_back({i % 10, (i + 1) % 10, 1, i % 7 == 0 ? 1 : 0});
  edges.push_back({0, 99, 0, 0});  // out of range
  edges.push_back({0, 1, 0});      // too short
  const json clusters = json::array({cluster(0, 0), cluster(1, 0)});
  const ToilePlan plan = toile_plan({{"nodes", nodes}, {"edges", edges}}, clusters, 500, 500);
  EXPECT_EQ(plan.edges.size(), TOILE_EDGE_CAP);
  // The plan holds positions in the input edge list, not copies of the edges, so the list must
  // stay unchanged while the plan is in use.
  for (std::size_t k : plan.edges) EXPECT_NE(edges[k][3], 1);
  ASSERT_EQ(plan.labels.size(), 1u);  // same centroid: only the larger cluster
  // Cluster 0 wins with its six nodes, although its "size" member is 10 against 11 for cluster 1.
  EXPECT_EQ(plan.labels[0].cluster, 0);
  EXPECT_EQ(plan.labels[0].text, "thème0");
  // The index -1 puts a node in no cluster, so there is nothing to label. This call also leaves
  // out the edges altogether.
  for (json& n : nodes) n["c"] = -1;
  EXPECT_TRUE(toile_plan({{"nodes", nodes}}, clusters, 500, 500).labels.empty());
}

TEST(Drawings, BarsHeightsAndTexts) {
  // An empty list still takes up height. Plain numbers are enough as entries, since only how many
  // there are matters here.
  EXPECT_EQ(bars_height(json::array()), 27);
  EXPECT_EQ(bars_height(json::array({1, 2, 3})), 73);
  layout::Document doc({400, 300, 10, 10, 380, 280}, "t", "a");
  // The first row has zero on both sides and the second gets worse, the two cases where scaling or
  // colouring bars by improvement could go wrong. Both drawings share one document.
  const vktest::PdfFile pdf(
      doc.build({BarsCompare(json::array({{{"label", "Zéro"}, {"before", 0}, {"after", 0}},
                                          {{"label", "Pire"}, {"before", 4}, {"after", 6}}}),
                             "fr"),
                 CocoonMap(json::array({cluster(0, 0)}))}));
  EXPECT_EQ(pdf.check().status, 0);
  const std::string t = pdf.flat_text();
  EXPECT_TRUE(has(t, "0 → 0"));
  EXPECT_TRUE(has(t, "4 → 6"));
  EXPECT_TRUE(has(t, "thème0 (10)"));
}

class SpecialRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  dashboard::AppServer server{vktest::free_port_range(1)};
  void SetUp() override {
    vktest::write_text(sandbox.path() / "config.json", R"({"branding_url": ""})");
  }
  // Stores a minimal run of one page and writes each given member into its metadata. The database
  // is closed before the id is returned, so the routes open a run that is complete.
  std::string store(const json& meta_members) {
    auto run = storage::create_run("exemple.fr");
    run.db->insert_page({{"url", "https://exemple.fr/"}, {"status", 200}});
    for (const auto& [k, v] : meta_members.items()) run.db->set_meta_member(k, v);
    run.db->close();
    return run.run_id;
  }
  // Takes json and serialises it, so requests from this fixture are always well-formed.
  dashboard::Reply post(const std::string& path, const json& body) {
    return server.dispatch(vktest::make_request("POST", path, {}, body.dump()));
  }
};

TEST_F(SpecialRoutesTest, HygieneAndSemanticFilesFromStoredRuns) {
  const std::string a = store({{"crawl_audit", audit_checks({{"a", "fail", 40}})}});
  // Needs an id of its own even though it is created right after the first run; with a shared id
  // the comparison could not show 40 → 10.
  const std::string b = store({{"crawl_audit", audit_checks({{"a", "warn", 10}})}});
  const json promo = {{"title", "Promo du moment"}, {"body", "x"}};
  auto r = post("/api/report-hygiene", {{"project", "exemple.fr"},
                                        {"before", a},
                                        {"after", b},
                                        {"promo", promo},
                                        {"branding", {{"hide_ads", true}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  json reply = json::parse(r.body);
  EXPECT_EQ(reply["pdf"], true);
  const std::filesystem::path path = reply["path"].get<std::string>();
  EXPECT_TRUE(std::regex_match(
      path.filename().string(),
      std::regex(R"(hygiene-avant-apres_SEO-Quandrelix_exemple\.fr_\d{8}_\d{6}\.pdf)")));
  const std::string t = vktest::PdfFile(vktest::read_text(path)).flat_text();
  EXPECT_TRUE(has(t, "40 → 10"));
  EXPECT_FALSE(has(t, "Promo du moment"));  // hide_ads: no box
  // Sends the same promo without the branding member, and the box appears: hiding it applied to
  // the earlier request only and was not saved.
  r = post("/api/report-semantic", {{"project", "exemple.fr"}, {"run", b}, {"promo", promo}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string s =
      vktest::PdfFile(vktest::read_text(json::parse(r.body)["path"].get<std::string>()))
          .flat_text();
  EXPECT_TRUE(has(s, "Promo du moment"));
  EXPECT_TRUE(has(s, "Rapport sémantique"));
  // Unknown runs compare nothing with nothing.
  r = post("/api/report-hygiene", {{"project", "inconnu"}, {"before", "x"}, {"after", "y"}});
  EXPECT_EQ(r.status, 200);
  // The destination is an existing regular file, so no folder can be made there and the route
  // answers 500.
  EXPECT_EQ(
      post("/api/report-semantic", {{"dest", (sandbox.path() / "config.json").string()}}).status,
      500);
}

}  // namespace
}  // namespace vellumkit::report
