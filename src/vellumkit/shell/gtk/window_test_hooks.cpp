// Test runs of the native window: a script run in the page once the dashboard
// has loaded, and a screenshot of the view. Only the environment of the
// process turns them on, never anything a page can do.
#include "vellumkit/shell/gtk/window_parts.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace vellumkit::shell::gtkwin {

namespace {

// Runs a script in the web view and then writes a screenshot, reporting each outcome as a line on
// the standard output. Both WebKit calls are asynchronous, so one heap-allocated HookRun travels
// along the chain: it is released into each call and taken back by the matching callback, which
// frees it or passes it on. A script that fails or cannot be read still leads to the screenshot
// step.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An unset variable and an empty one give the same result; the test also keeps a null pointer out
// of std::string.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Holds its own copy of the hooks, so the callbacks do not depend on the caller's object; the view
// is borrowed.
struct HookRun {
  TestHooks hooks;
  WebKitWebView* view;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HookRun> run(static_cast<HookRun*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    say_out(std::string("VK_WINDOW_TEST_SNAPSHOT_ERROR ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    return;
  }
  const cairo_status_t status =
      cairo_surface_write_to_png(surface, run->hooks.snapshot_file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    say_out(std::string("VK_WINDOW_TEST_SNAPSHOT_ERROR ") + cairo_status_to_string(status));
  } else {
    say_out("VK_WINDOW_TEST_SNAPSHOT " + run->hooks.snapshot_file);
  }
}

void take_snapshot(std::unique_ptr<HookRun> run) {
  // With no screenshot asked for, the chain ends here and the run is freed.
  if (run->hooks.snapshot_file.empty()) return;
  // Read before the call below: the order in which arguments are evaluated is not fixed, and
  // run->view after run.release() would go through a null pointer.
  WebKitWebView* view = run->view;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, run.release());
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HookRun> run(static_cast<HookRun*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    say_out(std::string("VK_WINDOW_TEST_ERROR ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
  } else {
    // A script that returns nothing yields undefined, which has no JSON form, so it is reported as
    // null.
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    say_out(std::string("VK_WINDOW_TEST_RESULT ") + (text ? text : "null"));
    g_free(text);
    g_object_unref(value);
  }
  // Reached after success and failure alike, so a failing script can still be seen in its
  // screenshot.
  take_snapshot(std::move(run));
}

}  // namespace

TestHooks TestHooks::from_environment() {
  TestHooks hooks;
  hooks.script_file = env_or_empty("VK_WINDOW_TEST_SCRIPT");
  hooks.snapshot_file = env_or_empty("VK_WINDOW_TEST_SNAPSHOT");
  hooks.dialog_file = env_or_empty("VK_WINDOW_TEST_DIALOG");
  return hooks;
}

void run_test_hooks(WebKitWebView* view, const TestHooks& hooks) {
  auto run = std::make_unique<HookRun>(HookRun{hooks, view});
  if (hooks.script_file.empty()) return take_snapshot(std::move(run));
  const auto body = read_text(hooks.script_file);
  if (!body) {
    say_out("VK_WINDOW_TEST_ERROR script illisible : " + hooks.script_file);
    return take_snapshot(std::move(run));
  }
  // The body's length is passed explicitly, and the run now belongs to on_script_done.
  webkit_web_view_call_async_javascript_function(
      view, body->c_str(), static_cast<gssize>(body->size()), nullptr, nullptr, nullptr, nullptr,
      on_script_done, run.release());
}

}  // namespace vellumkit::shell::gtkwin
