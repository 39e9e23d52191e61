/*
 * Follows a window module from the choice of its path, through loading, to running it against a
 * dashboard server. Loading yields either a module or an error text, and running takes the server,
 * the window parameters and a callback for when the window appears. A fake module takes the place
 * of the real window and sends back what it was given as JSON in the failure text. The module path
 * depends on the process environment, so tests that change it do so through a scoped object that
 * restores it.
 */
#include "vellumkit/shell/window_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/native_mode.h"
#include "vellumkit/shell/window.h"

namespace vellumkit::shell {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed rather than left empty, because getenv tells
  // the two apart.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowModuleLoad, EveryUnusableModuleIsRefusedWithItsReason) {
  vktest::TempDir dir;
  vktest::write_text(dir / "texte.so", "ceci n'est pas une bibliothèque");
  struct Case {
    fs::path path;
    std::string reason;
  };
  // Each reason is a fragment that the error must contain besides its fixed prefix. The first is
  // the dynamic loader's own wording, while the last two come after a successful open, when the
  // entry point or the interface number is checked.
  const Case cases[] = {
      {dir / "absent.so", "cannot open shared object file"},
      {dir / "texte.so", "texte.so"},
      // A real library without the window's entry point.
      {"libz.so.1", "n'a pas de point d'entrée vk_window_module"},
      {VK_FAKE_WINDOW_MODULE_OTHER, "vient d'une autre version (interface 0, attendue " +
                                        std::to_string(kWindowModuleAbi) + ")"},
  };
  for (const auto& [path, reason] : cases) {
    const ModuleLoad load = load_window_module(path);
    EXPECT_EQ(load.module, nullptr) << path;
    EXPECT_EQ(load.error.rfind("impossible de charger la fenêtre native : ", 0), 0u) << load.error;
    EXPECT_NE(load.error.find(reason), std::string::npos) << load.error;
    // The user is told which packages bring the window.
    EXPECT_NE(indice_paquets_linux(load.error, true).find("libwebkit2gtk-4.1-0"),
              std::string::npos);
  }
}

TEST(WindowModuleLoad, TheEnvironmentNamesTheModuleElseThePackagesOwnFolderDoes) {
  {
    // The inner block ends this override before the next one begins. The file does not exist,
    // which is fine because only its path is computed.
    ScopedEnv forced("VK_WINDOW_MODULE", "/nulle/part/fenetre.so");
    EXPECT_EQ(window_module_path(), fs::path("/nulle/part/fenetre.so"));
  }
  // An empty value counts as no choice, so the default applies: the module file sits two levels
  // below the folder named seo-quandrelix.
  ScopedEnv unset("VK_WINDOW_MODULE", "");
  EXPECT_EQ(window_module_path().filename(), kWindowModuleFile);
  EXPECT_EQ(window_module_path().parent_path().parent_path().filename(), "seo-quandrelix");
}

TEST(WindowModuleLoad, AMissingModuleIsAMissingComponentOfTheWindow) {
  ScopedEnv forced("VK_WINDOW_MODULE", "/nulle/part/seo-quandrelix-window.so");
  dashboard::AppServer server(vktest::free_port_range(1));
  bool shown = false;
  const auto failure = run_native_window(server, WindowParams{}, [&] { shown = true; });
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->component_missing);
  EXPECT_FALSE(shown);
  // The module path is expected in the error only where webview_disponible() holds; otherwise the
  // test asks just for a missing component.
  if (webview_disponible()) {
    EXPECT_NE(failure->error.find("/nulle/part/seo-quandrelix-window.so"), std::string::npos)
        << failure->error;
  }
  // With no window running, both requests answer false instead of failing.
  EXPECT_FALSE(present_native_window());
  EXPECT_FALSE(close_native_window());
}

TEST(WindowHost, LendsTheWindowTheDashboardBridgeAndItsPlaces) {
  // The sandbox comes before the run because the expected profile folder lies under its path.
  vktest::AppBaseSandbox base;
  const ModuleLoad load = load_window_module(VK_FAKE_WINDOW_MODULE);
  ASSERT_NE(load.module, nullptr) << load.error;
  dashboard::AppServer server(vktest::free_port_range(1));
  WindowParams params;
  // The fake only echoes this address, so it need not match the port the server was given.
  params.url = "http://127.0.0.1:8765";
  int shown = 0;
  const auto failure = run_window_module(*load.module, server, params, [&] { ++shown; });
  ASSERT_TRUE(failure.has_value());
  // With exceptions turned off, a text that is not JSON gives a discarded value, and the next
  // check then prints the raw failure.
  const json seen = json::parse(failure->error, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << failure->error;

  EXPECT_EQ(seen["url"], "http://127.0.0.1:8765");
  EXPECT_EQ(seen["title"], "SEO Quandrelix");
  EXPECT_EQ(seen["script_posts_to_handler"], true);
  EXPECT_EQ(seen["profile"], (base.path() / "webview").string());
  EXPECT_EQ(seen["icon"], "icon.ico");
  // The page's messages reach the bridge and its answers come back as JSON.
  const json& replies = seen["replies"];
  ASSERT_EQ(replies.size(), 4u) << replies.dump();
  EXPECT_EQ(replies[0], (json{{"ok", true}, {"value", (base.path() / "webview").string()}}));
  EXPECT_EQ(replies[1], (json{{"ok", true}, {"value", false}}));
  // No run is open: the export's failure reaches the page as an error.
  EXPECT_EQ(replies[2].value("ok", true), false) << replies[2].dump();
  EXPECT_FALSE(replies[2].value("error", "").empty());
  EXPECT_EQ(replies[3], (json{{"ok", false}, {"error", "opération inconnue : "}}));
  ASSERT_EQ(seen["dialogs"].size(), 1u);
  EXPECT_NE(seen["dialogs"][0].get<std::string>().find(".xlsx"), std::string::npos);
  // A refused origin gets an answer of the same shape as a failed operation.
  EXPECT_EQ(seen["refusal"], (json{{"ok", false}, {"error", "origine non autorisée"}}));
  // The splash closes once, however often the window says it appeared.
  EXPECT_EQ(shown, 1);
  // The running window answers the focus route and the close request.
  EXPECT_TRUE(present_native_window());
  EXPECT_TRUE(close_native_window());
  // The order matters: the same call returned true before the close request and must now find no
  // window.
  EXPECT_FALSE(present_native_window());
}

#ifdef VK_BUILT_WINDOW_MODULE
TEST(WindowModuleLoad, TheBuiltModuleOpensWithoutShowingAnything) {
  const ModuleLoad load = load_window_module(VK_BUILT_WINDOW_MODULE);
  ASSERT_NE(load.module, nullptr) << load.error;
  EXPECT_EQ(load.module->abi, kWindowModuleAbi);
  // Loading alone starts no window, so there is none to present or close.
  EXPECT_FALSE(load.module->present());
  EXPECT_FALSE(load.module->close());
}
#endif

}  // namespace
}  // namespace vellumkit::shell
