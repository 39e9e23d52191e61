// The Debian package: its control data, lintian's verdict, and the application
// unpacked from it serving the dashboard and crawling a local site.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"

namespace {

namespace fs = std::filesystem;
using vellumkit::json;

// Takes the first .deb that the directory iteration yields, in an unspecified order, so the build
// folder should hold a single package. An empty path means none was found, and callers must test
// for it before building a command.
fs::path the_package() {
  for (const auto& entry : fs::directory_iterator(VK_PACKAGE_DIR)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  return {};
}

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // The redirection merges stderr into the captured text, so tool errors also show up in the
  // assertion messages.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // The pipe is read to its end first; closing it earlier would cut the output and could kill a
  // command that is still writing.
  const int status = ::pclose(pipe);
  // WEXITSTATUS only means something after a normal exit. A command ended by a signal gives -1, as
  // does a failed popen.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DebianPackage, DeclaresTheLibrariesItLinksAndPassesLintian) {
  const fs::path deb = the_package();
  ASSERT_FALSE(deb.empty());
  EXPECT_NE(deb.filename().string().find("seo-quandrelix_"), std::string::npos);

  const auto [info, info_rc] = run("dpkg-deb --info '" + deb.string() + "'");
  ASSERT_EQ(info_rc, 0) << info;
  // The leading space keeps a "Pre-Depends: " field from matching, since a hyphen precedes the
  // word there.
  const std::size_t at = info.find(" Depends: ");
  ASSERT_NE(at, std::string::npos) << info;
  // Keeps that one line only: with the field at 40 and the newline at 90, the slice is 50
  // characters long. A library named elsewhere, such as in the description, therefore can't
  // satisfy the checks below.
  const std::string depends = info.substr(at, info.find('\n', at) - at);
  for (const char* lib :
       {"libcurl4", "libsqlite3-0", "libxml2", "libicu72", "libxlsxwriter", "libcpp-httplib",
        "libcairo2", "libpango-1.0-0", "libsodium23", "libzip4"}) {
    // A substring search, so a version constraint after the name doesn't matter.
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from" << depends;
  }

  const auto [contents, contents_rc] = run("dpkg-deb --contents '" + deb.string() + "'");
  ASSERT_EQ(contents_rc, 0);
  for (const char* file :
       {"./usr/bin/seo-quandrelix", "./usr/share/applications/seo-quandrelix.desktop",
        "./usr/share/man/man1/seo-quandrelix.1.gz",
        "./usr/share/icons/hicolor/scalable/apps/seo-quandrelix.svg",
        "./usr/share/seo-quandrelix/vellumkit/dashboard/static/index.html"}) {
    EXPECT_NE(contents.find(file), std::string::npos) << file;
  }
#ifdef VK_HAVE_WEBKIT
  // The window's module, in the package's private folder; its libraries are
  // declared through it.
  EXPECT_NE(contents.find("./usr/lib/seo-quandrelix/modules/seo-quandrelix-window.so"),
            std::string::npos)
      << contents;
  EXPECT_NE(depends.find("libwebkit2gtk-4.1-0"), std::string::npos) << depends;
#endif

  // With --fail-on error, warnings leave the status at 0, while the output is still searched for
  // error tags.
  const auto [lint, lint_rc] =
      run("lintian --fail-on error --tag-display-limit 0 '" + deb.string() + "'");
  EXPECT_EQ(lint_rc, 0) << lint;
  EXPECT_EQ(lint.find("E: "), std::string::npos) << lint;
}

TEST(DebianPackage, UnpackedApplicationServesTheDashboardAndCrawlsASite) {
  vktest::FixtureServer site;
  // The pattern accepts "/" and "/p0" to "/p9", but only "/" carries links, to /p1 and /p2. The
  // crawl thus ends at three pages, the total awaited below.
  site.server().Get(R"(/(p\d)?)", [](const httplib::Request& req, httplib::Response& res) {
    std::string html =
        "<html lang=\"fr\"><head><title>Page " + req.path + "</title></head><body><h1>Titre</h1>";
    if (req.path == "/") html += "<a href=\"/p1\">un</a> <a href=\"/p2\">deux</a>";
    res.set_content(html + "</body></html>", "text/html; charset=utf-8");
  });
  site.start();

  vktest::TempDir home;
  const fs::path bin = fs::path(VK_PACKAGE_DIR) / "root" / "usr" / "bin" / "seo-quandrelix";
  ASSERT_TRUE(fs::exists(bin));
  // Declared after the site and the home folder, so it is destroyed before them.
  vktest::ProcessRunner app(
      {bin.string(), "--no-browser", "--port", std::to_string(vktest::free_port_range(1))},
      {{"XDG_DATA_HOME", home.path().string()}});
  ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.out() << app.err();
  // Reads the port from the address the process printed: the text after the last colon, where stoi
  // stops at the first non-digit.
  const int port = std::stoi(app.out().substr(app.out().rfind(':') + 1));

  // The dashboard comes from the package's own share folder.
  const auto page =
      vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(port) + "/", 10, 1 << 24);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);

  const std::string body = json{{"url", site.url("/")}, {"rate", 50}, {"workers", 2}}.dump();
  const std::string started =
      vktest::raw_exchange(port, "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(vktest::raw_status(started), 200) << started;

  // The run is listed once the crawl has stored it, with the site's three pages.
  json projects;
  // Declared outside the lambda, the last parsed reply remains available for the failure message.
  ASSERT_TRUE(vktest::wait_for(
      [&] {
        const auto r = vellumkit::support::http_get(
            "http://127.0.0.1:" + std::to_string(port) + "/api/projects", 10, 1 << 24);
        if (!r.ok || r.status != 200) return false;
        projects = json::parse(r.body, nullptr, false);
        // The order matters: the reply must be an object before it is indexed, and hold one
        // project with a run before element 0 is read. Unparsable JSON is no object, so it just
        // leads to another try.
        return projects.is_object() && projects["projects"].size() == 1 &&
               !projects["projects"][0]["runs"].empty() &&
               projects["projects"][0]["runs"][0].value("total_pages", 0) == 3;
      },
      std::chrono::seconds(60)))
      << projects.dump();
  EXPECT_TRUE(fs::exists(home.path() / "SEO Quandrelix" / "data"));
}

}  // namespace
