// Our headless Chromium driver against pages served on 127.0.0.1, with the real
// browser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "crawler/render_rig.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "vellumkit/crawler/render/chromium.h"
#include "vellumkit/crawler/render/render_error.h"

namespace vellumkit::crawler::render {
namespace {

using vktest::Reply;

// Everything the page's own script can see of its setting, written into the
// document; its main text and a late fragment come from scripts.
constexpr const char* kProbe = R"(<!doctype html><html><head><title>Sonde</title></head>
<body><main id="main">vide</main><p id="late">en attente</p><script>
alert('bonjour');
const b = document.body.dataset;
document.getElementById('main').textContent = 'Texte inséré par le script';
b.webdriver = String(navigator.webdriver);
b.languages = navigator.languages.join(',');
b.chrome = typeof window.chrome + '/' + typeof (window.chrome && window.chrome.runtime);
b.viewport = innerWidth + 'x' + innerHeight;
b.locale = Intl.DateTimeFormat().resolvedOptions().locale;
fetch('/data').then(r => r.text()).then(t => { document.getElementById('late').textContent = t; });
</script></body></html>)";

struct Site {
  vktest::ScriptedServer server;
  vktest::HeldAnswers held;  // after the server: released before it stops
  Site() {
    server.on("/probe", Reply::html(kProbe));
    Reply data = Reply::text("fragment arrivé tard", "text/plain");
    data.delay = std::chrono::milliseconds(300);
    server.on("/data", data);
    vktest::serve_stuck_page(server, held);
    server.start();
  }
};

std::unique_ptr<HeadlessChromium> open_browser(const std::atomic<bool>* cancel = nullptr) {
  LaunchOptions launch;
  launch.executable = vktest::test_browser();
  launch.cancel = cancel;
  auto browser = std::make_unique<HeadlessChromium>(launch);
  browser->open_page({.user_agent = "Mozilla/5.0 (Agent de test)"});
  return browser;
}

vktest::Launched launched(const HeadlessChromium& b) {
  return {b.pid(), b.profile()};
}

TEST(HeadlessChromium, APageIsRenderedInTheSettingAskedForOnceItsNetworkIsIdle) {
  Site site;
  auto browser = open_browser();
  const auto process = launched(*browser);
  browser->navigate(site.server.url("/probe"));
  const std::string html = browser->content();
  EXPECT_NE(html.find("Texte inséré par le script"), std::string::npos) << html;
  EXPECT_NE(html.find("fragment arrivé tard"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-webdriver="undefined")"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-languages="fr-FR,fr,en")"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-chrome="object/object")"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-viewport="1366x768")"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(data-locale="fr-FR")"), std::string::npos) << html;
  bool seen = false;
  for (const auto& r : site.server.requests()) {
    if (r.path != "/probe") continue;
    seen = true;
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Agent de test)");
    EXPECT_EQ(r.header("Accept-Language").rfind("fr-FR", 0), 0u) << r.header("Accept-Language");
  }
  EXPECT_TRUE(seen);

  browser->set_content("<p id=x></p><script>x.textContent = 'JS_OK_' + (2 + 2)</script>");
  EXPECT_NE(browser->content().find("JS_OK_4"), std::string::npos);
  browser->close();
  EXPECT_TRUE(vktest::browser_gone(process));
}

TEST(HeadlessChromium, AFailedLoadLeavesTheBrowserReadyForTheNextPage) {
  Site site;
  auto browser = open_browser();
  try {
    browser->navigate(site.server.url("/stuck"), 1500);  // its image never arrives
    ADD_FAILURE() << "no time-out";
  } catch (const RenderError& e) {
    EXPECT_EQ(e.failure(), Failure::timeout) << e.what();
    EXPECT_TRUE(e.browser_usable());
  }
  try {
    browser->navigate("http://127.0.0.1:" + std::to_string(vktest::free_port_range(1)) + "/");
    ADD_FAILURE() << "no navigation error";
  } catch (const RenderError& e) {
    EXPECT_EQ(e.failure(), Failure::navigation) << e.what();
    EXPECT_NE(std::string(e.what()).find("ERR_CONNECTION_REFUSED"), std::string::npos) << e.what();
  }
  browser->navigate(site.server.url("/probe"));
  EXPECT_NE(browser->content().find("Texte inséré par le script"), std::string::npos);
}

TEST(HeadlessChromium, ACrashedPageIsAFailureAndLeavesNoProcessBehind) {
  Site site;
  auto browser = open_browser();
  const auto process = launched(*browser);
  browser->navigate(site.server.url("/probe"));
  try {
    browser->page_command("Page.crash", json::object(), 2.0);
  } catch (const RenderError&) {
    // The crash may cut the answer short.
  }
  try {
    browser->navigate(site.server.url("/probe"));
    ADD_FAILURE() << "the crashed page still loads";
  } catch (const RenderError& e) {
    EXPECT_FALSE(e.browser_usable()) << e.type() << " " << e.what();
  }
  browser.reset();
  EXPECT_TRUE(vktest::browser_gone(process));
}

TEST(HeadlessChromium, AStopEndsAWaitForTheNetwork) {
  Site site;
  std::atomic<bool> stop{false};
  auto browser = open_browser(&stop);
  const auto process = launched(*browser);
  std::thread stopper([&] {
    vktest::wait_for([&] { return site.held.waiting.load() > 0; }, std::chrono::seconds(30));
    stop = true;
  });
  try {
    browser->navigate(site.server.url("/stuck"));
    ADD_FAILURE() << "the load ended by itself";
  } catch (const RenderError& e) {
    EXPECT_EQ(e.failure(), Failure::cancelled) << e.what();
  }
  stopper.join();
  browser->close();
  EXPECT_TRUE(vktest::browser_gone(process));
}

// The browser follows its pipe: when the application dies without closing it,
// the browser ends too.
TEST(HeadlessChromium, NoBrowserOutlivesACrashOfTheApplication) {
  const auto executable = vktest::test_browser();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    try {
      LaunchOptions launch;
      launch.executable = executable;
      auto* browser = new HeadlessChromium(launch);  // never closed: the process dies
      const std::string line = std::to_string(browser->pid()) + " " + browser->profile().string();
      (void)!::write(report[1], line.data(), line.size());
    } catch (...) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line(4096, '\0');
  const ssize_t n = ::read(report[0], line.data(), line.size());
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0) << "the browser did not start in the child";
  line.resize(static_cast<std::size_t>(n));
  const auto space = line.find(' ');
  const vktest::Launched process{static_cast<pid_t>(std::stol(line.substr(0, space))),
                                 line.substr(space + 1)};
  EXPECT_TRUE(
      vktest::wait_for([&] { return live_browser_processes(process.pid, process.profile).empty(); },
                       std::chrono::seconds(20)));
  std::error_code ec;
  std::filesystem::remove_all(process.profile, ec);  // a crash cannot tidy up
}

TEST(HeadlessChromium, ABrowserThatCannotStartIsALaunchFailure) {
  vktest::TempDir dir;
  const auto quitter = dir / "quitter";
  vktest::write_script(quitter, "#!/bin/sh\necho 'profil refusé' >&2\nexit 3\n");
  const struct {
    std::filesystem::path executable;
    Failure expected;
    const char* says;
  } cases[] = {
      {dir / "absent", Failure::browser_not_found, "navigateur introuvable"},
      {"", Failure::browser_not_found, "aucun navigateur trouvé"},
      {quitter, Failure::launch, "profil refusé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    try {
      HeadlessChromium browser({.executable = c.executable});
      ADD_FAILURE() << "it started";
    } catch (const RenderError& e) {
      EXPECT_EQ(e.failure(), c.expected) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vellumkit::crawler::render
