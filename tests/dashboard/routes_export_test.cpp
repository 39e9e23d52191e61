/*
 * Runs the export routes through AppServer::dispatch and compares the replies, the files on disk
 * and the stored hints with what small stored runs should give. The fixture stores two runs, one
 * per site, and the requests choose between them: a project and an id together name a stored run,
 * while a request without an id exports the active dataset, completed by the hints that
 * /api/export-prep posted earlier. That state lives in the server, so within a test the order of
 * activation, posts and exports decides the outcome. The last tests call the Exports object
 * directly instead of going through a route.
 */
#include "vellumkit/dashboard/routes_export.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "exporter/export_pages.h"
#include "exporter/run_fixture.h"
#include "support/csv_reader.h"
#include "support/fixture_server.h"
#include "support/private_tmp.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "support/xlsx_reader.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/server.h"

namespace vellumkit::dashboard {
namespace {

namespace fs = std::filesystem;
using Params = vktest::Params;

using vktest::body_of;
using vktest::make_request;

// URLs of the `url` column of a CSV export.
std::vector<std::string> csv_urls(const std::string& csv) {
  // Row 0 is the header, so the URLs start at row 1; a table with only a header gives an empty
  // list. The url column is taken by position, as the first one.
  const auto table = vktest::parse_csv(csv);
  std::vector<std::string> urls;
  for (std::size_t r = 1; r < table.rows.size(); ++r) urls.push_back(table.rows[r][0]);
  return urls;
}

// The sandbox is declared before the server so that it is built first and destroyed last, which
// keeps it in place for the server's whole life.
class ExportRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};
  std::string site_run, other_run;
  // Folders handed to the opener, in call order.
  std::vector<fs::path> opened;

  void SetUp() override {
    json a = vktest::html_page("https://exemple.fr/a"),
         b = vktest::html_page("https://exemple.fr/b");
    // An empty title gives this run a missing-title issue of its own, so the label can be found in
    // its export without any posted hint.
    b["title"] = "";
    site_run = vktest::store_run("exemple.fr", {a, b}, {"https://exemple.fr/a"});
    other_run =
        vktest::store_run("autre.fr", json::array({vktest::html_page("https://autre.fr/x")}));
    // The opener only records the path, so a test can check that a folder was opened, how many
    // times, or that none was.
    server.exports().set_folder_opener([this](const fs::path& p) { opened.push_back(p); });
  }

  Reply get(const std::string& path, const Params& query = {}) {
    return server.dispatch(make_request("GET", path, query));
  }
  Reply post(const std::string& path, const std::string& body) {
    return server.dispatch(make_request("POST", path, {}, body));
  }
  // Makes autre.fr the active dataset, with a link cache and three hints. The word "autre" occurs
  // in the pages, the cache and the hints alike, so looking for it in another run's export reveals
  // a mix-up. A failing ASSERT_TRUE leaves only this helper, and the calling test goes on.
  void activate_other_site() {
    ASSERT_TRUE(server.datasets().open_dataset("autre.fr", other_run));
    // The outer brace level makes this an array holding one link object.
    server.datasets().set_links_cache(json{{{"url", "https://autre.fr/mort"},
                                            {"status", 404},
                                            {"scope", "interne"},
                                            {"froms", {"https://autre.fr/x"}}}});
    post("/api/export-prep", R"({"issues": {"Title manquant": [{"url": "https://autre.fr/x"}]},
                                 "cocoons": {"clusters": [{"theme": "autre", "size": 1}]},
                                 "keywords": {"top_words": [["autre", 3]]}})");
  }
};

TEST_F(ExportRoutesTest, NamedRunNeverReadsTheActiveDataset) {
  activate_other_site();
  // The id is padded with a space on both sides; the 200 below requires the route to trim it.
  const Params named = {{"project", "exemple.fr"}, {"id", " " + site_run + " "}};
  const Reply csv = get("/api/csv", named);
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
  const std::string text = body_of(csv);
  // The announced length has to match the bytes streamed; size() counts UTF-8 bytes, so an
  // accented letter counts for more than one.
  EXPECT_EQ(csv.stream_length, text.size());
  EXPECT_EQ(csv_urls(text),
            (std::vector<std::string>{"https://exemple.fr/a", "https://exemple.fr/b"}));
  EXPECT_NE(text.find("Title manquant"), std::string::npos);  // computed from the named run

  vktest::TempDir dir;
  vktest::write_text(dir / "book.xlsx", body_of(get("/api/xlsx", named)));
  const auto book = vktest::read_xlsx(dir / "book.xlsx");
  for (const auto& sheet : book.sheets) {
    for (const auto& row : sheet.rows) {
      // A single cell with "autre" would mean that data of the active site had reached the named
      // run's workbook.
      for (const auto& cell : row) EXPECT_EQ(cell.find("autre"), std::string::npos) << sheet.name;
    }
  }
  // Both sheets come from posted hints, which describe the active dataset and so must not appear
  // here.
  EXPECT_EQ(book.sheet("Cocons"), nullptr);
  EXPECT_EQ(book.sheet("Mots-clés"), nullptr);

  // Without a run named, the active dataset and its hints are exported.
  EXPECT_EQ(csv_urls(body_of(get("/api/csv", {{"project", "exemple.fr"}}))),
            std::vector<std::string>{"https://autre.fr/x"});
  vktest::write_text(dir / "active.xlsx", body_of(get("/api/xlsx")));
  const auto active = vktest::read_xlsx(dir / "active.xlsx");
  EXPECT_NE(active.sheet("Cocons"), nullptr);
  EXPECT_NE(active.sheet("Liens & ressources cassés"), nullptr);
  // The sheet name ends with the number of pages: the hint lists one URL, hence "(1)". Its row 0
  // is the header.
  EXPECT_EQ(active.sheet("Title manquant (1)")->rows[1][0], "https://autre.fr/x");
}

TEST_F(ExportRoutesTest, DownloadsOfEachFormat) {
  const Params named = {{"project", "exemple.fr"}, {"id", site_run}};
  const Reply jsonl = get("/api/jsonl", named);
  EXPECT_EQ(jsonl.content_type, "application/x-ndjson; charset=utf-8");
  std::istringstream lines(body_of(jsonl));
  int n = 0;
  // Every line must be a JSON document by itself, and a blank line would be rejected. getline
  // drops the final newline, so two pages count as 2.
  for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(json::accept(line));
  EXPECT_EQ(n, 2);
  const Reply sitemap = get("/api/sitemap", named);
  EXPECT_EQ(sitemap.content_type, "application/xml; charset=utf-8");
  EXPECT_NE(body_of(sitemap).find("<loc>https://exemple.fr/b</loc>"), std::string::npos);
  EXPECT_EQ(get("/api/xlsx", named).content_type,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// These routes answer 500 for an unknown run. The download routes put "Export impossible : "
// before the reason, while /api/save returns the reason alone.
TEST_F(ExportRoutesTest, UnknownRunIsRefusedAndLeavesNothing) {
  vktest::TempDir dest;
  vktest::PrivateTmp tmp;
  for (const char* path : {"/api/csv", "/api/xlsx", "/api/jsonl", "/api/sitemap"}) {
    const Reply r = get(path, {{"project", "exemple.fr"}, {"id", "19990101_000000"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Export impossible : run introuvable : exemple.fr/19990101_000000");
  }
  const Reply save = get("/api/save", {{"project", "exemple.fr"},
                                       {"id", "19990101_000000"},
                                       {"dest", dest.path().string()},
                                       {"reveal", "0"}});
  EXPECT_EQ(save.status, 500);
  EXPECT_EQ(save.body, "run introuvable : exemple.fr/19990101_000000");
  // The refusal must come before anything is written, be it in the destination or in the temporary
  // folder.
  EXPECT_TRUE(fs::is_empty(dest.path()));
  EXPECT_TRUE(tmp.empty());
}

TEST_F(ExportRoutesTest, SaveWritesTheNamedFileAndOpensTheFolder) {
  vktest::TempDir dest;
  // No fmt is given, so the file is a CSV, and no reveal, so the folder is opened.
  const Reply r = get("/api/save", {{"name", "Rapport: client/site"},
                                    {"project", "exemple.fr"},
                                    {"id", site_run},
                                    {"dest", dest.path().string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json reply = json::parse(r.body);
  const std::string name = reply["name"];
  // Characters unfit for a file name become hyphens, with ": " giving a single one: "Rapport:
  // client/site" turns into "Rapport-client-site". Eight digits, an underscore and six digits
  // follow.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Rapport-client-site_\d{8}_\d{6}\.csv)")))
      << name;
  EXPECT_EQ(fs::path(reply["path"].get<std::string>()), dest.path() / name);
  EXPECT_EQ(csv_urls(vktest::read_text(dest.path() / name)).size(), 2u);
  // The opener receives the folder, not the file.
  EXPECT_EQ(opened, std::vector<fs::path>{dest.path()});

  // Without name and dest, the file gets a default name under exports, in the subfolder given by
  // dir.
  const Reply quiet = get("/api/save", {{"fmt", "jsonl"},
                                        {"reveal", "0"},
                                        {"dir", "exemple.fr"},
                                        {"project", "exemple.fr"},
                                        {"id", site_run}});
  ASSERT_EQ(quiet.status, 200);
  const std::string path = json::parse(quiet.body)["path"];
  EXPECT_TRUE(path.find("/exports/exemple.fr/seo_quandrelix_textes_") != std::string::npos) << path;
  // Still the one entry of the first save: reveal=0 added none.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ExportRoutesTest, UnwritableDestinationIsRefused) {
  vktest::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the destination fails
  // whatever rights the test runs with.
  vktest::write_text(dir / "fichier", "x");
  const Reply r = get("/api/save", {{"dest", (dir / "fichier" / "exports").string()},
                                    {"reveal", "0"},
                                    {"project", "exemple.fr"},
                                    {"id", site_run}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(r.body.starts_with("dossier de destination inaccessible : ")) << r.body;
  EXPECT_TRUE(opened.empty());
}

// The posts build on one another: each check depends on the hints left by the previous ones.
TEST_F(ExportRoutesTest, ExportPrepStoresTheHints) {
  Exports& exports = server.exports();
  const Reply bad = post("/api/export-prep", "{pas du json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "corps JSON malformé");

  ASSERT_EQ(
      post("/api/export-prep", R"({"issues": {"X": []}, "keywords": {"top_words": [["a", 1]]}})")
          .status,
      200);
  // A hint counts as present even when its content is empty, as with the empty list of "X".
  EXPECT_FALSE(exports.hints().issues.is_null());
  EXPECT_FALSE(exports.hints().keywords.is_null());
  // Only cocoons: the two other hints are cleared.
  post("/api/export-prep", R"({"cocoons": {"clusters": []}})");
  EXPECT_TRUE(exports.hints().issues.is_null());
  EXPECT_TRUE(exports.hints().keywords.is_null());
  EXPECT_FALSE(exports.hints().cocoons.is_null());
  // The older form: the whole body is the issue map; the others are kept.
  post("/api/export-prep", R"({"Title manquant": [{"url": "u"}]})");
  EXPECT_EQ(exports.hints().issues, (json{{"Title manquant", {{{"url", "u"}}}}}));
  EXPECT_FALSE(exports.hints().cocoons.is_null());
  // An empty body is not malformed: it acts like the older form without issues, clearing that hint
  // and keeping the cocoons.
  post("/api/export-prep", "");
  EXPECT_TRUE(exports.hints().issues.is_null());
  EXPECT_FALSE(exports.hints().cocoons.is_null());
}

TEST_F(ExportRoutesTest, NativeDialogExportsOfTheActiveDataset) {
  activate_other_site();
  vktest::PrivateTmp tmp;
  Exports& exports = server.exports();
  EXPECT_EQ(csv_urls(exports.export_bytes("csv")), std::vector<std::string>{"https://autre.fr/x"});
  EXPECT_NE(exports.export_bytes("sitemap").find("<loc>https://autre.fr/x</loc>"),
            std::string::npos);
  // Parsing the whole output as one document works only because the active dataset has a single
  // page; a second line would make parse throw.
  EXPECT_EQ(json::parse(exports.export_bytes("jsonl"))["url"], "https://autre.fr/x");
  EXPECT_TRUE(tmp.empty());  // the scratch file and its folder are gone

  vktest::TempDir dir;
  exports.export_to_path("xlsx", dir / "choisi.xlsx");
  const auto book = vktest::read_xlsx(dir / "choisi.xlsx");
  EXPECT_EQ(book.sheet("Pages")->rows.at(1).at(0), "https://autre.fr/x");
  EXPECT_NE(book.sheet("Liens & ressources cassés"), nullptr);  // the link cache
}

TEST_F(ExportRoutesTest, DashboardBundleIsCompletedFromTheActiveRun) {
  activate_other_site();
  const json bundle = server.exports()._attach_full_audit({{"domain", "autre.fr"}, {"score", 70}});
  EXPECT_EQ(bundle["domain"], "autre.fr");
  EXPECT_EQ(bundle["dataset_pages"], 1);
  // The hint goes from issue to pages and the bundle from page to issues: {"Title manquant": [x]}
  // becomes {x: ["Title manquant"]}.
  EXPECT_EQ(bundle["issues_by_page"], (json{{"https://autre.fr/x", {"Title manquant"}}}));
  EXPECT_EQ(bundle["keywords"], json::parse(R"({"top_words": [["autre", 3]]})"));
  EXPECT_TRUE(bundle.contains("meta"));
  // The pages travel as JSON lines, gzipped and then base64-encoded, so they are unpacked in the
  // reverse order.
  const std::string lines = vktest::gunzip(vktest::base64_decode(bundle["dataset_gz"]));
  EXPECT_EQ(json::parse(lines)["url"], "https://autre.fr/x");
}

}  // namespace
}  // namespace vellumkit::dashboard
