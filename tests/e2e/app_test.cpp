// The installed application, started as a process on a private data folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"

namespace {

using vellumkit::json;
using vktest::ProcessRunner;

// Runs the real binary as a child process and judges it from outside, by exit status, text on its
// two output streams, HTTP answers, files on disk and the libraries in its memory map. The
// launches of one test share the fixture's data folder, while separate tests get a fresh one.
// Tests that talk to a server first wait for its address line on standard output, since a request
// or signal sent earlier would race with startup. Expected texts are compared in French, accents
// and spacing included, so a change of wording in the application has to be made here too.
class InstalledApp : public ::testing::Test {
 protected:
  // The program path goes in front as the first argument. XDG_DATA_HOME is set after the caller's
  // variables are in, so a test can add to the environment but cannot point the application at the
  // user's real data.
  ProcessRunner launch(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), VK_E2E_BIN);
    env["XDG_DATA_HOME"] = home_.path().string();
    return ProcessRunner(args, env);
  }
  std::filesystem::path data_home() const { return home_.path() / "SEO Quandrelix"; }

  // A member rather than a local, so the folder outlives the runners declared in the test bodies.
  vktest::TempDir home_;
};

// Content-Length counts bytes, so an accented body is still framed correctly, and an empty body is
// sent with a length of 0.
std::string post(int port, const std::string& path, const std::string& body) {
  return vktest::raw_exchange(port, "POST " + path +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(InstalledApp, InvalidPortsEndWithStatusTwo) {
  {
    // 70000 parses as an integer but lies above 65535, which gives the range message. The value
    // abc below fails earlier, at parsing, and gets a message of its own.
    auto app = launch({"--port", "70000"});
    EXPECT_EQ(app.finish(), 2);
    EXPECT_NE(app.err().find("port invalide : 70000 (attendu entre 1 et 65535)"), std::string::npos)
        << app.err();
  }
  auto app = launch({"--port", "abc"});
  EXPECT_EQ(app.finish(), 2);
  EXPECT_NE(app.err().find("port invalide : 'abc' (entier attendu)"), std::string::npos)
      << app.err();
}

TEST_F(InstalledApp, UpdateHandOffIsRefusedWithoutStartingAServer) {
  auto app = launch({"--no-browser", "--appliquer-maj"});
  EXPECT_EQ(app.finish(), 2);
  // The arrow line announces a listening server, so its absence shows that the process ended
  // before serving.
  EXPECT_EQ(app.out().find("SEO Quandrelix →"), std::string::npos);
}

TEST_F(InstalledApp, ServesFromItsPrefixKeepsDataInTheUserFolderAndQuits) {
  // The second server must find the next port free too: with a base of 41000 the two announce
  // 41000 and 41001.
  const int base = vktest::free_port_range(3);
  auto first = launch({"--no-browser", "--port", std::to_string(base)});
  // Waiting here also fixes who gets which port. Without it the second process could bind the base
  // port first.
  ASSERT_TRUE(first.wait_for_output("  SEO Quandrelix → http://127.0.0.1:" + std::to_string(base)))
      << first.out() << first.err();

  // A second server-only launch does no probe and takes the next free port.
  auto second = launch({"--no-browser", "--port", std::to_string(base)});
  ASSERT_TRUE(
      second.wait_for_output("  SEO Quandrelix → http://127.0.0.1:" + std::to_string(base + 1)))
      << second.out() << second.err();

  auto page = vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(base) + "/", 5.0);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("SEO Quandrelix"), std::string::npos);

  const std::string saved = post(base, "/api/config", R"({"lang":"en"})");
  EXPECT_EQ(vktest::raw_status(saved), 200);
  // The file is looked for as soon as the answer is in, so the settings must be on disk before the
  // server replies.
  EXPECT_TRUE(std::filesystem::exists(data_home() / "config.json"));

  // The answer has to arrive whole before the process goes down, hence the check of the body as
  // well as the status.
  const std::string quit = post(base, "/api/quit", "");
  EXPECT_EQ(vktest::raw_status(quit), 200);
  EXPECT_NE(quit.find("{\"ok\":true}"), std::string::npos);
  // No signal is sent to this process: its exit comes from the quit request alone.
  EXPECT_EQ(first.wait(), 0);

  // Quitting the first instance must leave this one running, so it is ended separately, by the
  // interrupt a terminal sends on Ctrl+C.
  second.signal(SIGINT);
  EXPECT_EQ(second.finish(), 0);
  EXPECT_NE(second.out().find("  Arrêt."), std::string::npos);
}

TEST_F(InstalledApp, DefaultLaunchHandsOverToTheRunningInstance) {
  const int base = vktest::free_port_range(2);
  auto first = launch({"--no-browser", "--port", std::to_string(base)});
  // The first instance must be serving before the second starts, or the second would find nobody
  // to hand over to.
  ASSERT_TRUE(first.wait_for_output("SEO Quandrelix →"));
  // An empty PATH: no browser can be started by the hand-over.
  vktest::TempDir empty_path;
  auto second = launch({"--port", std::to_string(base)}, {{"PATH", empty_path.path().string()}});
  EXPECT_EQ(second.finish(), 0);  // exit and the whole of its output
  EXPECT_NE(second.err().find("SEO Quandrelix est déjà lancé (sans fenêtre) — ouverture dans le "
                              "navigateur (http://127.0.0.1:" +
                              std::to_string(base) + ")."),
            std::string::npos)
      << second.err();
  // No address line from the second process: it left the serving to the first, which is still
  // there to receive the signal below.
  EXPECT_EQ(second.out().find("SEO Quandrelix →"), std::string::npos);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(InstalledApp, WithoutADisplayTheDefaultLaunchServesTheBrowser) {
  const int base = vktest::free_port_range(1);
  vktest::TempDir empty_path;
  auto app =
      launch({"--port", std::to_string(base)},
             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"PATH", empty_path.path().string()}});
  ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.err();
#ifdef VK_HAVE_WEBKIT
  // The notice travels on the error pipe, which may lag behind the output pipe, so the test waits
  // for its closing phrase before comparing the text.
  ASSERT_TRUE(vktest::wait_for([&] {
    return app.err().find("Ctrl+C pour quitter.") != std::string::npos;
  })) << app.err();
  // One literal for the whole notice, so the order of its lines and their indentation are checked
  // along with the words.
  const std::string expected =
      "\n  Fenêtre native indisponible — SEO Quandrelix s'ouvre dans votre navigateur.\n"
      "  Raison : aucun affichage graphique (DISPLAY et WAYLAND_DISPLAY sont vides)\n"
      "  Adresse : http://127.0.0.1:" +
      std::to_string(base) +
      "\n"
      "  Laissez cette fenêtre ouverte ; Ctrl+C pour quitter.\n\n";
  EXPECT_NE(app.err().find(expected), std::string::npos) << app.err();
  // No package advice: nothing is missing but a display.
  EXPECT_EQ(app.err().find("libwebkit2gtk"), std::string::npos);
#else
  EXPECT_NE(app.err().find("Fenêtre native absente de cette version"), std::string::npos)
      << app.err();
#endif
  // The server answers while the process waits for Ctrl+C.
  auto page = vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(base) + "/", 5.0);
  EXPECT_EQ(page.status, 200);
  app.signal(SIGINT);
  EXPECT_EQ(app.finish(), 0);
#ifdef VK_HAVE_WEBKIT
  EXPECT_NE(app.err().find("  Arrêt…"), std::string::npos) << app.err();
#endif
}

// Modes that show no window map none of its libraries: the window's module is
// loaded only when the window is about to be shown.
TEST_F(InstalledApp, ServerOnlyModeMapsNoWindowLibrary) {
  const int base = vktest::free_port_range(1);
  auto app = launch({"--no-browser", "--port", std::to_string(base)});
  ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.err();
  // Read while the process is still serving, because its entry under /proc goes away when it ends.
  const std::string maps = vktest::read_text("/proc/" + std::to_string(app.pid()) + "/maps");
  // Guards the loop below: with an empty or unread map, the searches for window libraries would
  // find nothing and pass for the wrong reason.
  ASSERT_NE(maps.find("libc.so"), std::string::npos);
  for (const char* lib :
       {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "seo-quandrelix-window"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

#ifdef VK_HAVE_WEBKIT
TEST_F(InstalledApp, TheWindowModuleIsInstalledInThePackagesOwnLibraryFolder) {
  // Two steps up from the binary give the installation prefix: /opt/x/bin/app leads to /opt/x.
  const std::filesystem::path prefix =
      std::filesystem::path(VK_E2E_BIN).parent_path().parent_path();
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "lib" / "seo-quandrelix" / "modules" /
                                               "seo-quandrelix-window.so"));
}

// A window module that cannot be loaded leaves no window to try: the dashboard
// opens in the browser at once, with the reason on one line.
TEST_F(InstalledApp, WithoutItsWindowModuleTheDefaultLaunchFallsBackToTheBrowser) {
  const int base = vktest::free_port_range(1);
  vktest::TempDir empty_path;
  // The path points into a folder just created and left empty, so the loader reports a missing
  // file and names this very path in its message.
  const std::string module = (empty_path.path() / "seo-quandrelix-window.so").string();
  auto app = launch({"--port", std::to_string(base)},
                    {{"VK_WINDOW_MODULE", module}, {"PATH", empty_path.path().string()}});
  ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.err();
  // The component cannot be loaded at all: one line, and the dashboard is
  // served for the browser as with --browser (no window is tried).
  const std::string expected =
      "  Fenêtre native introuvable (impossible de charger la fenêtre native : " + module +
      ": cannot open shared object file: No such file or directory) — le tableau de bord "
      "s'ouvre dans votre navigateur.\n";
  // Written before the address, but read from another pipe.
  EXPECT_TRUE(vktest::wait_for([&] { return app.err().find(expected) != std::string::npos; }))
      << app.err();
  // That other text belongs to a window that was tried and failed. Here the window is given up
  // earlier, so the two notices must not both appear.
  EXPECT_EQ(app.err().find("Fenêtre native indisponible"), std::string::npos) << app.err();
  auto page = vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(base) + "/", 5.0);
  EXPECT_EQ(page.status, 200);
  const std::string maps = vktest::read_text("/proc/" + std::to_string(app.pid()) + "/maps");
  EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
  app.signal(SIGINT);
  EXPECT_EQ(app.wait(), 0);
}
#endif

}  // namespace
