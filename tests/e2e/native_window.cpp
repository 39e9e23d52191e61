// The installed application's native window, under a virtual X server (the
// test runs through xvfb-run): the dashboard opens in it, a run made by a real
// crawl is opened and its tabs switched from a script run in the page, the
// bridge exports through a scripted save dialog, a second launch hands over to
// the window, local storage survives a restart, and closing the window ends the
// process with status 0. Exits 77 (skipped) without WebKit or a display.
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"

#ifdef VK_HAVE_WEBKIT
#include <X11/Xlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using vellumkit::json;
using namespace std::chrono_literals;

#ifdef VK_HAVE_WEBKIT

// ----- the X side: what a window manager's close button does

Window find_titled(Display* d, Window w, const std::string& title, int depth) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  if (depth == 0) return 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i)
    found = find_titled(d, children[i], title, depth - 1);
  if (children) XFree(children);
  return found;
}

// Sends WM_DELETE_WINDOW to the top-level window titled `title`.
bool ask_window_to_close(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window target = find_titled(d, DefaultRootWindow(d), title, 2);
  if (target) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &ev);
    XFlush(d);
  }
  XCloseDisplay(d);
  return target != 0;
}

// ----- a small site, crawled for real by a server-only instance

class Site {
 public:
  Site() {
    server_.server().Get(R"(/(p\d)?)", [](const httplib::Request& req, httplib::Response& res) {
      std::string html = "<html lang=\"fr\"><head><title>Page " + req.path +
                         "</title></head><body><h1>Titre</h1><p>Du texte pour la page.</p>";
      if (req.path == "/") {
        for (int i = 0; i < 3; ++i) html += "<a href=\"/p" + std::to_string(i) + "\">page</a> ";
      } else {
        html += "<a href=\"/\">accueil</a>";
      }
      res.set_content(html + "</body></html>", "text/html; charset=utf-8");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/"); }
  int port() const { return server_.port(); }

 private:
  vktest::FixtureServer server_;
};

std::string post(int port, const std::string& path, const std::string& body) {
  return vktest::raw_exchange(port, "POST " + path +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

json get_json(int port, const std::string& target) {
  auto r = vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(port) + target, 10);
  return r.ok && r.status == 200 ? json::parse(r.body, nullptr, false) : json();
}

// The lines of `text` starting with `marker` + " ", without the marker.
std::vector<std::string> marked(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const std::string prefix = marker + " ";
  while ((pos = text.find(prefix, pos)) != std::string::npos) {
    if (pos == 0 || text[pos - 1] == '\n') {
      const std::size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos + prefix.size(), end - pos - prefix.size()));
    }
    pos += prefix.size();
  }
  return out;
}

// A value of the page's local storage as WebKit keeps it (UTF-16 text), read
// back as UTF-8; empty when absent.
std::string stored_item(const fs::path& file, const std::string& key) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char16_t*>(sqlite3_column_blob(st, 0));
        const std::u16string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)) / 2);
        for (char16_t c : text) {  // the test's values stay within Latin-1
          if (c < 0x80) {
            value += static_cast<char>(c);
          } else {
            value += static_cast<char>(0xC0 | (c >> 6));
            value += static_cast<char>(0x80 | (c & 0x3F));
          }
        }
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

class NativeWindow : public ::testing::Test {
 protected:
  // A home whose data folder holds one run of the site, made by a real crawl.
  void crawl_site() {
    vktest::ProcessRunner app({VK_E2E_BIN, "--no-browser", "--port", std::to_string(port_)}, env());
    ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.err();
    const std::string started = post(
        port_, "/api/start", json({{"url", site_.url()}, {"rate", 50}, {"workers", 2}}).dump());
    ASSERT_EQ(vktest::raw_status(started), 200) << started;
    ASSERT_TRUE(vktest::wait_for(
        [&] {
          const json crawls = get_json(port_, "/api/crawls");
          return crawls.is_object() && !crawls["crawls"].empty() &&
                 crawls["crawls"][0].value("status", "") == "done";
        },
        60s));
    EXPECT_EQ(vktest::raw_status(post(port_, "/api/quit", "")), 200);
    ASSERT_EQ(app.wait(), 0);
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra["XDG_DATA_HOME"] = home_.path().string();
    // No browser or opener can be started from here.
    extra["PATH"] = no_commands_.path().string();
    return extra;
  }

  // The window's process with a test script, its screenshot and dialog answers.
  std::unique_ptr<vktest::ProcessRunner> open_window(const std::string& script,
                                                     const std::vector<std::string>& answers,
                                                     const fs::path& snapshot) {
    vktest::write_text(work_ / "script.js", script);
    std::string lines;
    for (const auto& a : answers) lines += a + "\n";
    vktest::write_text(work_ / "answers.txt", lines);
    return std::make_unique<vktest::ProcessRunner>(
        std::vector<std::string>{VK_E2E_BIN, "--port", std::to_string(port_)},
        env({{"VK_WINDOW_TEST_SCRIPT", (work_ / "script.js").string()},
             {"VK_WINDOW_TEST_DIALOG", (work_ / "answers.txt").string()},
             {"VK_WINDOW_TEST_SNAPSHOT", snapshot.string()}}));
  }

  // The port the process bound (the first of the range may still be held by
  // the connections of a previous instance).
  static int bound_port(vktest::ProcessRunner& app) {
    const std::string marker = "SEO Quandrelix → http://127.0.0.1:";
    if (!app.wait_for_output(marker, 30s)) return 0;
    const std::string out = app.out();
    return std::atoi(out.c_str() + out.find(marker) + marker.size());
  }

  // Waits for the script's result line and returns it parsed.
  json result_of(vktest::ProcessRunner& app) {
    const bool done = vktest::wait_for(
        [&] {
          return !marked(app.out(), "VK_WINDOW_TEST_RESULT").empty() ||
                 !marked(app.out(), "VK_WINDOW_TEST_ERROR").empty();
        },
        90s);
    EXPECT_TRUE(done) << app.out() << app.err();
    const auto results = marked(app.out(), "VK_WINDOW_TEST_RESULT");
    EXPECT_EQ(results.size(), 1u) << app.out() << app.err();
    return results.empty() ? json() : json::parse(results[0], nullptr, false);
  }

  // Closes the window as its close button would and expects a clean exit.
  void close_and_expect_status_zero(vktest::ProcessRunner& app) {
    ASSERT_TRUE(vktest::wait_for([] { return ask_window_to_close("SEO Quandrelix"); }, 20s));
    const auto status = app.wait(30s);
    ASSERT_TRUE(status.has_value()) << "the process did not end when its window closed";
    EXPECT_EQ(*status, 0) << app.err();
  }

  Site site_;
  vktest::TempDir home_, work_, no_commands_;
  int port_ = vktest::free_port_range(3);
};

// The page script: waits for the dashboard, opens the crawled run, switches
// tabs, uses the bridge, then tries to leave for another origin.
std::string dashboard_script(const std::string& other_origin) {
  return R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, f, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) throw new Error("attente trop longue : " + what);
    await sleep(50);
  }
};
const out = {};
out.title = document.title;
out.bridge = Object.keys(window.nativeBridge || {}).sort();
out.frozen = Object.isFrozen(window.nativeBridge);
out.storedBefore = localStorage.getItem("vk-window-test");
localStorage.setItem("vk-window-test", "conservé");
const open = await until("run button", () =>
  [...document.querySelectorAll("button[aria-label]")].find((b) => b.getAttribute("aria-label").startsWith("Ouvrir ")));
out.openLabel = open.getAttribute("aria-label");
open.click();
await until("tabs", () => document.querySelector("#tab-issues"));
out.tabs = [];
for (const key of ["overview", "issues", "audit", "exports", "pages"]) {
  document.querySelector("#tab-" + key).click();
  await until("tab " + key, () =>
    document.querySelector("#tab-" + key).getAttribute("aria-selected") === "true" &&
    !document.querySelector("#panel-" + key).hidden);
  out.tabs.push(key);
}
out.counter = (await until("counter", () => {
  const c = document.querySelector("#panel-pages .counter");
  return c && /pages/.test(c.textContent) ? c : null;
})).textContent;
// The dashboard's own export button goes through the window's save dialog.
document.querySelector("#tab-exports").click();
const csvButton = await until("export button", () => document.querySelector("#export-csv"));
csvButton.click();
out.dashboardExport = (await until("dashboard export", () => {
  const area = csvButton.closest(".export-card").querySelector(".status-area");
  return area && /tableau\.csv/.test(area.textContent) ? area : null;
})).textContent;
document.querySelector("#tab-pages").click();
out.exported = await window.nativeBridge.export("csv");
out.cancelled = await window.nativeBridge.export("xlsx");
out.folder = await window.nativeBridge.pick_folder();
out.copyOfMissing = await window.nativeBridge.save_copy("/nulle/part/rapport.pdf");
out.notify = await window.nativeBridge.notify("Crawl terminé");
try {
  await window.nativeBridge.export("xlsx");
  out.failure = null;
} catch (e) {
  out.failure = String(e.message);
}
out.raw = await window.webkit.messageHandlers.vkbridge.postMessage({ op: "fenetre" });
location.href = ")JS" +
         other_origin + R"JS(/";
await sleep(800);
out.stayedOn = location.origin;
// A link the page offers as a file goes through a save dialog too.
const link = document.createElement("a");
link.href = "/api/jsonl";
link.download = "donnees.jsonl";
document.body.appendChild(link);
link.click();
return out;
)JS";
}

TEST_F(NativeWindow, DashboardRunTabsBridgeExportHandOverAndClose) {
  crawl_site();
  const fs::path shots = VK_SHOTS_DIR;
  fs::create_directories(shots);
  const fs::path snapshot = shots / "native-window.png";
  fs::remove(snapshot);
  const std::string other = "http://127.0.0.1:" + std::to_string(site_.port());
  // Answers: the dashboard's CSV button, the CSV export (a name without extension), a cancelled XLSX
  // export, the folder, an XLSX export into a folder that does not exist, then
  // the download of a link.
  auto app = open_window(dashboard_script(other),
                         {(work_ / "tableau").string(), (work_ / "sortie").string(), "", work_.path().string(),
                          (work_ / "absent" / "x.xlsx").string(), (work_ / "lien.jsonl").string()},
                         snapshot);
  const int port = bound_port(*app);
  ASSERT_NE(port, 0) << app->err();
  const json r = result_of(*app);
  ASSERT_TRUE(r.is_object()) << app->out() << app->err();

  EXPECT_EQ(r["title"], "SEO Quandrelix");
  EXPECT_EQ(r["bridge"], json({"export", "notify", "pick_folder", "save_copy"}));
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["storedBefore"], nullptr);
  EXPECT_NE(r["openLabel"].get<std::string>().find("127.0.0.1"), std::string::npos) << r;
  EXPECT_EQ(r["counter"].get<std::string>().rfind("4 / 4 pages", 0), 0u) << r;
  EXPECT_EQ(r["tabs"], json({"overview", "issues", "audit", "exports", "pages"}));
  EXPECT_EQ(r["exported"], (work_ / "sortie.csv").string());
  EXPECT_EQ(r["cancelled"], nullptr);
  EXPECT_EQ(r["folder"], work_.path().string());
  EXPECT_EQ(r["copyOfMissing"], nullptr);
  EXPECT_EQ(r["notify"], false);
  EXPECT_TRUE(r["failure"].is_string() && !r["failure"].get<std::string>().empty()) << r;
  EXPECT_EQ(r["raw"]["ok"], false);
  EXPECT_EQ(r["stayedOn"], "http://127.0.0.1:" + std::to_string(port));

  // The CSV holds the crawled run, opened in the window.
  EXPECT_NE(r["dashboardExport"].get<std::string>().find((work_ / "tableau.csv").string()),
            std::string::npos)
      << r;
  EXPECT_EQ(vktest::read_text(work_ / "tableau.csv"), vktest::read_text(work_ / "sortie.csv"));
  const std::string csv = vktest::read_text(work_ / "sortie.csv");
  for (const std::string path : {"/", "/p0", "/p1", "/p2"}) {
    EXPECT_NE(csv.find(site_.url().substr(0, site_.url().size() - 1) + path), std::string::npos)
        << path << "\n"
        << csv;
  }
  EXPECT_FALSE(fs::exists(work_ / "absent"));

  // The link's download holds the run's four pages.
  ASSERT_TRUE(vktest::wait_for(
      [&] {
        if (!fs::exists(work_ / "lien.jsonl")) return false;
        const std::string lines = vktest::read_text(work_ / "lien.jsonl");
        return std::count(lines.begin(), lines.end(), '\n') >= 3;
      },
      20s))
      << app->out();

  // What the dialogs were asked: the CSV one, the XLSX one, the folder, the
  // failing XLSX, the download; none for the missing source of save_copy.
  const auto all_dialogs = marked(app->out(), "VK_WINDOW_TEST_DIALOG");
  ASSERT_EQ(all_dialogs.size(), 6u) << app->out();
  // The first was the dashboard's button: same dialog as the bridge's CSV export.
  EXPECT_EQ(json::parse(all_dialogs[0])["filters"], json::parse(all_dialogs[1])["filters"]);
  const std::vector<std::string> dialogs(all_dialogs.begin() + 1, all_dialogs.end());
  EXPECT_EQ(json::parse(dialogs[4])["suggested"], "donnees.jsonl");
  const json first = json::parse(dialogs[0]);
  EXPECT_TRUE(std::regex_match(first["suggested"].get<std::string>(),
                               std::regex(R"(seo_quandrelix_\d{8}_\d{6}\.csv)")))
      << first;
  EXPECT_EQ(first["filters"], json::array({json::array({"Fichier CSV (*.csv)", "*.csv"}),
                                           json::array({"Tous les fichiers (*.*)", "*"})}));
  EXPECT_EQ(json::parse(dialogs[1])["filters"][0][0], "Classeur Excel (*.xlsx)");
  EXPECT_EQ(json::parse(dialogs[2])["kind"], "folder");

  // The screenshot shows something (not one flat colour) at the window's size.
  ASSERT_TRUE(
      vktest::wait_for([&] { return !marked(app->out(), "VK_WINDOW_TEST_SNAPSHOT").empty(); }, 30s))
      << app->out();
  cairo_surface_t* png = cairo_image_surface_create_from_png(snapshot.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  EXPECT_GE(w, 900);
  EXPECT_GE(h, 600);
  cairo_surface_flush(png);
  const auto* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  std::map<std::uint32_t, int> colours;
  for (int y = 0; y < h; y += 7) {
    for (int x = 0; x < w; x += 7) {
      ++colours[*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4)];
    }
  }
  cairo_surface_destroy(png);
  EXPECT_GT(colours.size(), 8u) << "the screenshot looks blank";

  // A second default launch finds the running window and starts no server.
  vktest::ProcessRunner second({VK_E2E_BIN, "--port", std::to_string(port_)}, env());
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_NE(
      second.err().find("SEO Quandrelix est déjà lancé — sa fenêtre est remise au premier plan."),
      std::string::npos)
      << second.err();
  EXPECT_EQ(second.out().find("SEO Quandrelix →"), std::string::npos);

  close_and_expect_status_zero(*app);

  // Web storage is kept on disk in the "webview" folder, per origin.
  const fs::path stored = home_.path() / "SEO Quandrelix" / "webview" / "localstorage" /
                          ("http_127.0.0.1_" + std::to_string(port) + ".localstorage");
  EXPECT_EQ(stored_item(stored, "vk-window-test"), "conservé");

  // Ctrl+C or a termination request ends a window's process by the same
  // exit sequence.
  auto again = open_window("return location.origin;", {}, work_ / "b.png");
  EXPECT_TRUE(result_of(*again).is_string());
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(30s), 0) << again->err();
}

#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef VK_HAVE_WEBKIT
  std::fprintf(stderr,
               "skipped: this build has no native window (GTK 3 / WebKit2GTK 4.1 absent)\n");
  return 77;
#else
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "skipped: no X server (run under xvfb-run; package xvfb)\n");
    return 77;
  }
  return RUN_ALL_TESTS();
#endif
}
