/*
 * Exercises the report and branding endpoints by handing requests straight to the server's
 * dispatch and checking the replies. A report request answers with JSON holding the path of the
 * PDF it wrote; the tests then read that file and look at it through PdfFile. Each test gets its
 * own sandbox and server, and the settings file in the sandbox steers language and branding.
 * Reading a report back depends on an earlier request to the same server having written it.
 */
#include "vellumkit/dashboard/routes_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "report/pdf_tools.h"
#include "report/report_inputs.h"
#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"

namespace vellumkit::dashboard {
namespace {

namespace fs = std::filesystem;

class ReportRoutesTest : public ::testing::Test {
 protected:
  // Declared before the server, so it is built first and destroyed last: the server never exists
  // without its sandbox.
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};

  // Runs after the server member has been constructed, so the settings written here have to be
  // picked up later than construction.
  void SetUp() override {
    // No remote branding record in these tests: the endpoint setting is off.
    vktest::write_text(sandbox.path() / "config.json", R"({"branding_url": ""})");
  }
  // Takes the body as raw text, not json, so that tests can send malformed input.
  Reply post(const std::string& path, const std::string& body) {
    return server.dispatch(vktest::make_request("POST", path, {}, body));
  }
  Reply get(const std::string& path) { return server.dispatch(vktest::make_request("GET", path)); }
};

TEST_F(ReportRoutesTest, TeaserWithoutDestGoesToTheProjectFolderUnderItsNameRule) {
  const Reply r = post("/api/report", R"({"variant": "teaser", "domain": "exemple.fr"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json reply = json::parse(r.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["pdf"], true);
  const fs::path path = reply["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), shell::project_exports_dir("exemple.fr"));
  // The whole file name has to match, with the dot of the domain escaped: an extra suffix or a
  // missing digit group fails.
  EXPECT_TRUE(std::regex_match(
      path.filename().string(),
      std::regex(R"(apercu-premier-contact_SEO-Quandrelix_exemple\.fr_\d{8}_\d{6}\.pdf)")));
  EXPECT_EQ(vktest::PdfFile(vktest::read_text(path)).check().status, 0);
}

TEST_F(ReportRoutesTest, AuditIntoAChosenFolderWithTheSafeCompanyName) {
  vktest::TempDir out;
  json body = vktest::audit_input(3);
  // Nothing in the test creates a/b, and the value is padded with blanks, so the route has to trim
  // the path and make both folder levels itself.
  body["dest"] = "  " + (out / "a" / "b").string() + "  ";
  // Colon, quotes, slash and blanks cannot all stand in a file name; each run of them is expected
  // to become one hyphen and the outer ones to vanish, giving Agence-Web-Paris.
  body["branding"] = {{"company", " Agence: \"Web\" / Paris "}};
  const Reply r = post("/api/report", body.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const fs::path path = json::parse(r.body)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), out / "a" / "b");
  // With position 0, rfind only tests the start of the name, which leaves the varying digits at
  // the end out of the comparison.
  EXPECT_EQ(path.filename().string().rfind("audit-complet_Agence-Web-Paris_exemple.fr_", 0), 0u)
      << path;
  const vktest::PdfFile pdf(vktest::read_text(path));
  EXPECT_NE(pdf.flat_text().find("PLAN D'ACTION PRIORITAIRE"), std::string::npos);
}

TEST_F(ReportRoutesTest, EnglishSettingAndBadBodies) {
  // Replaces the whole settings file, so the empty branding endpoint has to be repeated beside the
  // language.
  vktest::write_text(sandbox.path() / "config.json", R"({"branding_url": "", "lang": "en"})");
  const Reply r = post("/api/report", R"({"domain": "exemple.fr"})");
  ASSERT_EQ(r.status, 200);
  const fs::path path = json::parse(r.body)["path"].get<std::string>();
  EXPECT_NE(vktest::PdfFile(vktest::read_text(path)).flat_text().find("Audit of exemple.fr"),
            std::string::npos);
  EXPECT_EQ(post("/api/report", "{oops").status, 500);
  // Valid JSON but not an object, so it gets past the parser and must still be refused.
  EXPECT_EQ(post("/api/report", "[1]").status, 500);
  // A regular file used as the destination folder: no report can be created inside it.
  vktest::write_text(sandbox.path() / "plain", "x");
  EXPECT_EQ(post("/api/report", json{{"dest", (sandbox.path() / "plain").string()}}.dump()).status,
            500);
}

TEST_F(ReportRoutesTest, OnlyReportsThisServerWroteAreReadBack) {
  const auto read_back = [this](const std::string& path) {
    return server.dispatch(vktest::make_request("GET", "/api/report-file", {{"path", path}}));
  };
  const Reply made = post("/api/report", R"({"variant": "teaser", "domain": "exemple.fr"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string path = json::parse(made.body)["path"].get<std::string>();
  const Reply r = read_back(path);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/pdf");
  EXPECT_EQ(r.body, vktest::read_text(path));

  // A file beside it, the settings file, a path climbing out of the folder and
  // no path at all are not reports of this server.
  vktest::write_text(fs::path(path).parent_path() / "autre.pdf", "%PDF-1.4");
  // The third path goes up and back down into the same folder, so it reaches the very report that
  // was just served. Its refusal shows that the spelling returned by the server is what counts,
  // not the file it leads to.
  for (const std::string& other :
       {(fs::path(path).parent_path() / "autre.pdf").string(),
        (sandbox.path() / "config.json").string(),
        (fs::path(path).parent_path() / ".." / fs::path(path).parent_path().filename() /
         fs::path(path).filename())
            .string(),
        std::string()}) {
    const Reply refused = read_back(other);
    EXPECT_EQ(refused.status, 404) << other;
    EXPECT_TRUE(refused.body.empty());
  }
  // A refused report leaves nothing to read.
  EXPECT_EQ(post("/api/report", "[1]").status, 500);

  // A report removed since it was written answers 404.
  fs::remove(path);
  EXPECT_EQ(read_back(path).status, 404);
}

TEST_F(ReportRoutesTest, BrandingRoundTrip) {
  json first = json::parse(get("/api/branding").body);
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["saved"]["accent"], "#6d5ef5");
  const Reply saved =
      post("/api/branding", R"({"accent": "bleu", "company": "Acme", "enabled": false})");
  ASSERT_EQ(saved.status, 200);
  const json reply = json::parse(saved.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["branding"]["enabled"], false);
  // Switching branding off blanks the effective company while the saved one stays "Acme", so it
  // can be switched on again without retyping. The accent "bleu" is not taken over and the former
  // colour remains.
  EXPECT_EQ(reply["branding"]["company"], "");
  EXPECT_EQ(reply["branding"]["saved"]["company"], "Acme");
  EXPECT_EQ(reply["branding"]["saved"]["accent"], "#6d5ef5");
  EXPECT_EQ(json::parse(get("/api/branding").body), reply["branding"]);
  // An empty body is accepted here, unlike the broken JSON below, which gets 400 and a plain text
  // message.
  EXPECT_EQ(post("/api/branding", "").status, 200);
  const Reply bad = post("/api/branding", "{x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "corps JSON malformé");
}

}  // namespace
}  // namespace vellumkit::dashboard
