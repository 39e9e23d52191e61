// The headless command line of the installed application (crawl, runs,
// export, compare) against a dashboard-started crawl of the same local site:
// same page records, same exports as the dashboard's routes, Ctrl+C keeping a
// resumable run, usage errors with status 2.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "support/xlsx_reader.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"

namespace {

namespace fs = std::filesystem;
using vellumkit::json;
using vktest::ProcessRunner;

// A small site: a home page linking to N pages, each linking back and to the
// next one, with a broken link, an image and a sitemap; enough for issues, link rows and the
// sitemap export to have content.
class Site {
 public:
  explicit Site(int pages, int delay_ms = 0) {
    server_.server().Get(
        R"(/(p\d+)?)", [pages, delay_ms](const httplib::Request& req, httplib::Response& res) {
          if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          std::string html = "<html lang=\"fr\"><head><title>Page " + req.path +
                             "</title><meta name=\"description\" content=\"Une page du site de "
                             "test.\"></head><body><h1>Titre " +
                             req.path + "</h1><p>Du texte pour la page " + req.path +
                             ", avec quelques mots de plus sur le jardinage et les outils.</p>"
                             "<img src=\"/logo.png\">";
          // The home page links to every numbered page and to /disparue, which has no handler and
          // so provides the broken link.
          if (req.path == "/") {
            for (int i = 0; i < pages; ++i)
              html += "<a href=\"/p" + std::to_string(i) + "\">page " + std::to_string(i) + "</a> ";
            html += "<a href=\"/disparue\">ancienne page</a>";
          } else {
            // Dropping the first two characters leaves the number: /p7 gives 7. With 8 pages its
            // next link is (7 + 1) % 8, that is /p0, so the chain closes on itself and leads to no
            // page outside the site.
            const int n = std::stoi(req.path.substr(2));
            html += "<a href=\"/\">accueil</a> <a href=\"/p" + std::to_string((n + 1) % pages) +
                    "\">suivante</a>";
          }
          res.set_content(html + "</body></html>", "text/html; charset=utf-8");
        });
    server_.server().Get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64, 'x'), "image/png");
    });
    // Lists the home page and the even numbers, so for 8 pages p0, p2, p4 and p6. The odd ones are
    // reachable by links but absent from the sitemap. Addresses are built when the request comes,
    // once the port is known.
    server_.server().Get("/sitemap.xml", [this, pages](const httplib::Request&,
                                                       httplib::Response& res) {
      std::string xml =
          "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
      xml += "<url><loc>" + url() + "</loc></url>";
      for (int i = 0; i < pages; i += 2)
        xml += "<url><loc>" + server_.url("/p" + std::to_string(i)) + "</loc></url>";
      res.set_content(xml + "</urlset>", "application/xml");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/"); }

 private:
  vktest::FixtureServer server_;
};

// The application's server on the same data folder as the headless commands.
class Headless : public ::testing::Test {
 protected:
  // Shared by the server and the commands, so a run written by one process can be read by the
  // other.
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", home_.path().string()}};
  }
  ProcessRunner run(std::vector<std::string> args) {
    args.insert(args.begin(), VK_E2E_BIN);
    return ProcessRunner(args, env());
  }
  // Returns void because ASSERT_TRUE leaves the function with a bare return.
  void start_server() {
    const int port = vktest::free_port_range(1);
    server_ = std::make_unique<ProcessRunner>(
        std::vector<std::string>{VK_E2E_BIN, "--no-browser", "--port", std::to_string(port)},
        env());
    ASSERT_TRUE(server_->wait_for_output("SEO Quandrelix →")) << server_->err();
    // Read from the announced address, as the server may have taken a later port than the one
    // asked for.
    port_ = std::stoi(server_->out().substr(server_->out().rfind(':') + 1));
  }
  // Runs after a failed assertion too, so the server does not outlive its test. Tests that never
  // called start_server have a null pointer and nothing to stop.
  void TearDown() override {
    if (server_) {
      post("/api/quit", json::object());
      server_->wait(std::chrono::seconds(10));
    }
  }
  // Keeps the status and the exact bytes, which the export comparisons need. JSON answers go
  // through get.
  vellumkit::support::HttpGetResult get_raw(const std::string& target) {
    return vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(port_) + target, 60,
                                        1 << 28);
  }
  // Gives null for a failed request or a status other than 200, and a discarded value for invalid
  // JSON, so polling code can check is_object and try again.
  json get(const std::string& target) {
    auto r = get_raw(target);
    if (!r.ok || r.status != 200) return nullptr;
    return json::parse(r.body, nullptr, false);
  }
  std::string post(const std::string& path, const json& body) {
    const std::string b = body.dump();
    return vktest::raw_exchange(port_,
                                "POST " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(b.size()) + "\r\n\r\n" + b,
                                30000);
  }
  // The run id of the dashboard's crawl of `url`, once done.
  std::string dashboard_crawl(const std::string& url, int max_pages = 0) {
    json body = {{"url", url}, {"rate", 50}, {"workers", 2}};
    // With 0 the field is left out of the request, so the application's own default applies.
    if (max_pages) body["max_pages"] = max_pages;
    const std::string started = post("/api/start", body);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(vktest::raw_status(started), 200) << started;
    std::string run_id;
    EXPECT_TRUE(vktest::wait_for(
        [&] {
          const json c = get("/api/crawls");
          if (!c.is_object() || c["crawls"].empty()) return false;
          const json& crawl = c["crawls"][0];
          if (crawl["status"] != "done") return false;
          // Filled in once the crawl is done. After a timeout the id stays empty, which the caller
          // has to check.
          run_id = crawl["run_id"];
          return true;
        },
        std::chrono::seconds(120)));
    return run_id;
  }
  // Takes the first project listed, which is enough where a test crawls a single site. An empty
  // string means there is none.
  std::string project() {
    const json projects = get("/api/projects");
    if (!projects.is_object() || projects["projects"].empty()) return "";
    return projects["projects"][0]["project"];
  }

  vktest::TempDir home_;
  std::unique_ptr<ProcessRunner> server_;
  int port_ = 0;
};

// The 3 is the length of the separator. For the line Projet : exemple.fr and the key Projet, the
// value starts 9 characters after the match and runs to the line break, or to the end of the text
// if there is none.
std::string line_value(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key + " : ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 3;
  return out.substr(from, out.find('\n', from) - from);
}

// Picks out the lines that start with a slash, which is how absolute paths of written files appear
// among the other output. A relative path would be missed.
std::vector<fs::path> listed_files(const std::string& out) {
  std::vector<fs::path> files;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '/') files.emplace_back(line);
  }
  return files;
}

// Binary mode keeps line endings as they are. A file that cannot be opened gives an empty string,
// so callers compare it with content known not to be empty.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the first match as a pointer into the caller's vector, so it is valid while that vector
// lives unchanged. Null means no such file.
const fs::path* with_extension(const std::vector<fs::path>& files, const std::string& ext) {
  for (const auto& f : files) {
    if (f.extension() == ext) return &f;
  }
  return nullptr;
}

// Page records by URL, without what depends on the moment of the fetch.
std::map<std::string, json> records(const json& run) {
  // Keyed by address, so two runs compare equal even when their workers stored the pages in a
  // different order.
  std::map<std::string, json> out;
  // Taken by copy on purpose: the fields are erased from the copy and the run passed in stays
  // whole.
  for (json page : run["pages"]) {
    for (const char* timing : {"response_time_ms", "fetched_at", "crawled_at", "elapsed_ms"}) {
      page.erase(timing);
    }
    out[page["url"].get<std::string>()] = page;
  }
  return out;
}

TEST_F(Headless, CrawlStoresTheDashboardsRecordsAndWritesTheRoutesExports) {
  Site site(8);
  start_server();
  // This crawl is finished before the command starts, so the two do not compete for the site or
  // the data folder.
  const std::string dashboard_run = dashboard_crawl(site.url());
  ASSERT_FALSE(dashboard_run.empty());
  const std::string proj = project();
  ASSERT_FALSE(proj.empty());

  vktest::TempDir out;
  // Same rate and worker count as dashboard_crawl, so that the two runs differ in how they were
  // started and not in their settings.
  auto crawl = run({"crawl", site.url(), "--rate", "50", "--workers", "2", "--export",
                    "csv,xlsx,jsonl,sitemap", "--out", out.path().string()});
  ASSERT_EQ(crawl.finish(std::chrono::seconds(180)), 0) << crawl.out() << crawl.err();
  EXPECT_NE(crawl.err().find("crawl de " + site.url()), std::string::npos) << crawl.err();
  EXPECT_NE(crawl.err().find("Crawl terminé : 10 page(s)"), std::string::npos) << crawl.err();
  // Both crawls of one address must land in the same project, since the queries below look for the
  // two run ids under it.
  EXPECT_EQ(line_value(crawl.out(), "Projet"), proj) << crawl.out();
  const std::string headless_run = line_value(crawl.out(), "Run");
  ASSERT_FALSE(headless_run.empty()) << crawl.out();
  ASSERT_NE(headless_run, dashboard_run);

  // The same page records, field by field, timings aside.
  const json a = get("/api/run?project=" + proj + "&id=" + dashboard_run);
  const json b = get("/api/run?project=" + proj + "&id=" + headless_run);
  ASSERT_TRUE(a.is_object());
  ASSERT_TRUE(b.is_object());
  const auto ra = records(a), rb = records(b);
  ASSERT_EQ(ra.size(), 10u);  // home, 8 pages and the broken link; the image is no page
  ASSERT_EQ(ra.size(), rb.size());
  for (const auto& [url, page] : ra) {
    ASSERT_TRUE(rb.count(url)) << url;
    const json& other = rb.at(url);
    // The union of both key sets, so a field present on one side alone is compared too. A missing
    // field reads as null and therefore equals an explicit null.
    std::set<std::string> keys;
    for (const auto& [k, v] : page.items()) keys.insert(k);
    for (const auto& [k, v] : other.items()) keys.insert(k);
    for (const auto& k : keys) {
      EXPECT_EQ(page.value(k, json()), other.value(k, json())) << url << " field " << k;
    }
  }
  // The same run description, apart from its identity, its moment and what
  // follows the order in which concurrent workers stored the pages (audit
  // samples are compared as sets, the clusters by their presence).
  const auto described = [](json meta) {
    for (const char* k : {"run_id", "crawled_at", "elapsed_s"}) meta.erase(k);
    for (auto& check : meta["crawl_audit"]) {
      if (check.contains("sample") && check["sample"].is_array()) {
        std::vector<std::string> items;
        // Items are compared by their JSON text after sorting, so samples holding b, a and a, b
        // count as equal.
        for (const auto& item : check["sample"]) items.push_back(item.dump());
        std::sort(items.begin(), items.end());
        check["sample"] = items;
      }
    }
    // Reduced to whether there are any clusters, which is stable between the runs while their
    // make-up may not be.
    meta["cocoons"] = meta["cocoons"].is_object() && !meta["cocoons"].empty();
    return meta;
  };
  const json ma = described(a["meta"]), mb = described(b["meta"]);
  for (const auto& [k, v] : ma.items()) EXPECT_EQ(v, mb.value(k, json())) << "meta " << k;
  // The loop above walks the keys of the first description. Equal sizes rule out extra keys in the
  // second.
  EXPECT_EQ(ma.size(), mb.size());
  // Equality alone would also hold if neither run had clusters, so their presence is checked
  // separately.
  EXPECT_EQ(ma["cocoons"], true);
  EXPECT_EQ(b["meta"]["stopped"], false);
  EXPECT_EQ(b["meta"]["total_pages"], 10);

  // The exports equal the dashboard's routes for that run.
  const auto files = listed_files(crawl.out());
  // One file for each of the four formats asked for.
  ASSERT_EQ(files.size(), 4u) << crawl.out();
  const std::string q = "?project=" + proj + "&id=" + headless_run;
  for (const auto& [route, ext] : std::vector<std::pair<std::string, std::string>>{
           {"/api/csv", ".csv"}, {"/api/jsonl", ".jsonl"}, {"/api/sitemap", ".xml"}}) {
    const fs::path* file = with_extension(files, ext);
    ASSERT_NE(file, nullptr) << ext;
    EXPECT_EQ(file->parent_path(), out.path());
    const auto reply = get_raw(route + q);
    ASSERT_EQ(reply.status, 200) << route;
    // A minimum size, because two empty results would pass the byte comparison below.
    EXPECT_GT(reply.body.size(), 100u) << route;
    EXPECT_EQ(read_bytes(*file), reply.body) << route;
  }
  const fs::path* xlsx = with_extension(files, ".xlsx");
  ASSERT_NE(xlsx, nullptr);
  const auto reply = get_raw("/api/xlsx" + q);
  ASSERT_EQ(reply.status, 200);
  vktest::TempDir scratch;
  const fs::path from_route = scratch.path() / "route.xlsx";
  // The stream is a temporary that is closed at the end of this statement, so the workbook is
  // complete on disk before it is read back.
  std::ofstream(from_route, std::ios::binary) << reply.body;
  // A workbook is a zip archive whose entries can carry times, so equal content does not imply
  // equal bytes. The sheets are read and their rows compared instead.
  const auto mine = vktest::read_xlsx(*xlsx), theirs = vktest::read_xlsx(from_route);
  // Fatal, because the loop looks up each sheet by name and uses the result without a null check.
  ASSERT_EQ(mine.names(), theirs.names());
  for (const auto& sheet : theirs.sheets) {
    EXPECT_EQ(mine.sheet(sheet.name)->rows, sheet.rows) << sheet.name;
  }

  // runs lists both; export writes the route's bytes; compare prints and writes its PDF.
  auto runs = run({"runs", proj});
  ASSERT_EQ(runs.finish(), 0) << runs.err();
  EXPECT_NE(runs.out().find(dashboard_run), std::string::npos) << runs.out();
  EXPECT_NE(runs.out().find(headless_run), std::string::npos) << runs.out();
  EXPECT_NE(runs.out().find("complet"), std::string::npos) << runs.out();

  vktest::TempDir out2;
  auto exported =
      run({"export", proj, dashboard_run, "--format", "csv", "--out", out2.path().string()});
  ASSERT_EQ(exported.finish(), 0) << exported.err();
  const auto csv = listed_files(exported.out());
  ASSERT_EQ(csv.size(), 1u) << exported.out();
  // The reverse of the case above: a run crawled by the dashboard is exported by the command, and
  // must still match the route.
  EXPECT_EQ(read_bytes(csv[0]), get_raw("/api/csv?project=" + proj + "&id=" + dashboard_run).body);

  // The order of the two ids matters: the first is the state before, the second the state after.
  auto compared =
      run({"compare", proj, dashboard_run, headless_run, "--pdf", "--out", out2.path().string()});
  ASSERT_EQ(compared.finish(std::chrono::seconds(60)), 0) << compared.err();
  EXPECT_NE(compared.out().find("Rapport d'hygiène technique"), std::string::npos)
      << compared.out();
  EXPECT_NE(compared.out().find("Problèmes (avant → après)"), std::string::npos);
  const auto pdf = listed_files(compared.out());
  ASSERT_EQ(pdf.size(), 1u) << compared.out();
  // Searching backwards from position 0 is a test for a prefix, so the signature must be the first
  // bytes of the file.
  EXPECT_EQ(read_bytes(pdf[0]).rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf[0].filename().string().find("hygiene-avant-apres"), std::string::npos);

  auto missing = run({"export", proj, "20000101_000000", "--format", "csv"});
  // A well-formed request for something that does not exist ends with 1. Status 2 is kept for
  // mistakes in the command line.
  EXPECT_EQ(missing.finish(), 1);
  EXPECT_NE(missing.err().find("Run introuvable"), std::string::npos) << missing.err();
}

TEST_F(Headless, CrawlWritesTheReportsAsked) {
  Site site(5);
  vktest::TempDir out;
  // No server is started in this test: the command crawls, stores and writes its reports on its
  // own.
  auto crawl =
      run({"crawl", site.url(), "--rate", "50", "--report", "audit,teaser,resources,semantic",
           "--export", "csv", "--out", out.path().string(), "--lang", "en"});
  ASSERT_EQ(crawl.finish(std::chrono::seconds(240)), 0) << crawl.out() << crawl.err();
  const auto files = listed_files(crawl.out());
  // Four reports and the CSV file.
  ASSERT_EQ(files.size(), 5u) << crawl.out();
  for (const char* prefix :
       {"audit-complet", "apercu-premier-contact", "ressources-liens", "cartographie-semantique"}) {
    // Matched by prefix, so whatever follows in the file name is free to vary.
    const auto it = std::find_if(files.begin(), files.end(), [&](const fs::path& f) {
      return f.filename().string().rfind(prefix, 0) == 0;
    });
    // Fatal, since the next line reads through the iterator.
    ASSERT_NE(it, files.end()) << prefix << "\n" << crawl.out();
    EXPECT_EQ(read_bytes(*it).rfind("%PDF", 0), 0u) << prefix;
  }
  const fs::path* csv = with_extension(files, ".csv");
  ASSERT_NE(csv, nullptr);
  EXPECT_GT(fs::file_size(*csv), 100u);
}

TEST_F(Headless, CtrlCKeepsAResumableRun) {
  // With one worker and 150 ms for each page, 40 pages take at least 6 seconds, which leaves room
  // to interrupt the crawl midway.
  Site site(40, 150);
  start_server();
  auto crawl = run({"crawl", site.url(), "--rate", "20", "--workers", "1"});
  // The server watches the run that another process is writing, through the shared data folder.
  // Three stored pages are awaited so that the interrupt has something to keep.
  ASSERT_TRUE(vktest::wait_for(
      [&] {
        const json projects = get("/api/projects");
        return projects.is_object() && !projects["projects"].empty() &&
               projects["projects"][0]["runs"][0]["total_pages"].get<int>() >= 3;
      },
      std::chrono::seconds(60)));
  crawl.signal(SIGINT);
  // An interrupted crawl ends with 1, so a script can tell it from a complete one, which ends with
  // 0.
  ASSERT_EQ(crawl.finish(std::chrono::seconds(60)), 1) << crawl.err();
  EXPECT_NE(crawl.err().find("Arrêt demandé"), std::string::npos) << crawl.err();
  EXPECT_NE(crawl.err().find("crawl interrompu"), std::string::npos) << crawl.err();
  EXPECT_NE(crawl.err().find("reprise possible depuis le tableau de bord"), std::string::npos);

  const json projects = get("/api/projects");
  const json stored = projects["projects"][0]["runs"][0];
  EXPECT_EQ(stored["stopped"], true);
  const int kept = stored["total_pages"];
  EXPECT_GE(kept, 3);
  // 42 is the count of the whole site, so a smaller number proves that the signal arrived before
  // the crawl was over.
  EXPECT_LT(kept, 42);

  // Resumed from the dashboard, the run is completed.
  const std::string resumed =
      post("/api/resume-run", {{"project", projects["projects"][0]["project"]},
                               {"run_id", stored["run_id"]},
                               {"rate", 50}});
  ASSERT_EQ(vktest::raw_status(resumed), 200) << resumed;
  // The resume request is answered while the crawl is still going, so the test polls for the final
  // status before counting pages.
  ASSERT_TRUE(vktest::wait_for(
      [&] {
        const json c = get("/api/crawls");
        return c.is_object() && !c["crawls"].empty() && c["crawls"][0]["status"] == "done";
      },
      std::chrono::seconds(120)));
  const json after = get("/api/projects");
  EXPECT_EQ(after["projects"][0]["runs"][0]["total_pages"], 42);  // home, 40 pages, the broken link
  // Completing the run must also clear the mark left by the interruption, or it would still be
  // offered for resuming.
  EXPECT_EQ(after["projects"][0]["runs"][0]["stopped"], false);
}

TEST_F(Headless, HelpAndUsageErrors) {
  for (const char* cmd : {"crawl", "runs", "export", "compare"}) {
    auto help = run({cmd, "--help"});
    EXPECT_EQ(help.finish(), 0) << cmd;
    // The usage line has to open the output, and it goes to standard output since help was asked
    // for. For errors it is looked for on standard error instead.
    EXPECT_EQ(help.out().rfind(std::string("usage: seo-quandrelix ") + cmd, 0), 0u) << help.out();
  }
  auto top = run({"--help"});
  EXPECT_EQ(top.finish(), 0);
  EXPECT_NE(top.out().find("crawl URL"), std::string::npos) << top.out();
  EXPECT_NE(top.out().find("--no-browser"), std::string::npos);

  // Each row pairs a command line with a piece of the message it must produce. The rows cover
  // missing and surplus arguments, values out of range, unknown names and an option without its
  // value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"crawl"}, "arguments requis manquants : URL"},
      {{"crawl", "https://exemple.fr", "--rate", "500"}, "argument --rate : cadence invalide"},
      {{"crawl", "https://exemple.fr", "--workers", "0"}, "argument --workers"},
      {{"crawl", "https://exemple.fr", "--export", "pdf"}, "format inconnu : 'pdf'"},
      {{"crawl", "https://exemple.fr", "--report", "tout"}, "rapport inconnu : 'tout'"},
      {{"crawl", "https://exemple.fr", "--lang", "de"}, "langue invalide"},
      {{"crawl", "https://exemple.fr", "--max-pages"}, "argument --max-pages : valeur attendue"},
      {{"crawl", "https://"}, "URL invalide"},
      {{"export", "p", "r"}, "l'argument --format est requis"},
      {{"compare", "p", "a"}, "arguments requis manquants : RUN_B"},
      {{"runs", "a", "b"}, "arguments non reconnus : b"},
      {{"runs", "--pdf"}, "arguments non reconnus : --pdf"},
  };
  for (const auto& [args, message] : errors) {
    auto p = run(args);
    // The command and message are added to the failure text, as the rows share this one loop.
    EXPECT_EQ(p.finish(), 2) << args[0] << " " << message << "\n" << p.err();
    // The usage shown must be that of the subcommand typed, the first element of the row, and not
    // the general one.
    EXPECT_NE(p.err().find("usage: seo-quandrelix " + args[0]), std::string::npos) << p.err();
    EXPECT_NE(p.err().find(message), std::string::npos) << p.err();
  }
  // An output folder that cannot be made stops before any request.
  auto bad_out = run({"crawl", "http://127.0.0.1:9/", "--export", "csv", "--out", "/proc/x/y"});
  // Status 1 and not 2: the command line is correct and it is the system that refuses the folder.
  EXPECT_EQ(bad_out.finish(), 1);
  EXPECT_NE(bad_out.err().find("Dossier de sortie inaccessible : /proc/x/y"), std::string::npos)
      << bad_out.err();
  // A crawl announces itself with this text, so its absence shows that the folder was checked
  // before the crawl began.
  EXPECT_EQ(bad_out.err().find("crawl de"), std::string::npos) << bad_out.err();

  // A site that does not answer: status 1 and a clear message.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(vktest::free_port_range(1)) + "/";
  // The port was found free and nothing listens on it, so the connection fails at once instead of
  // waiting for an answer.
  auto down = run({"crawl", nobody, "--export", "csv"});
  EXPECT_EQ(down.finish(std::chrono::seconds(60)), 1) << down.err();
  EXPECT_NE(down.err().find("le site n'a répondu à aucune requête"), std::string::npos)
      << down.err();
  // An export was asked for, but with no page fetched there must be no file listed.
  EXPECT_EQ(listed_files(down.out()).size(), 0u) << down.out();
  // Clears what the commands above may have stored, so that the next one starts without projects.
  // The temporary home itself stays, as the environment still points to it.
  std::filesystem::remove_all(home_.path() / "SEO Quandrelix");

  auto none = run({"runs"});
  // Having no runs is a normal answer and ends with 0. Naming a project that does not exist, as
  // below, is a failure and ends with 1.
  EXPECT_EQ(none.finish(), 0);
  EXPECT_NE(none.err().find("Aucun run enregistré"), std::string::npos) << none.err();
  auto unknown = run({"runs", "inconnu.fr"});
  EXPECT_EQ(unknown.finish(), 1);
  EXPECT_NE(unknown.err().find("Projet introuvable"), std::string::npos) << unknown.err();
}

}  // namespace
