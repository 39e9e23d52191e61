// Pieces of the GTK window shared by the module's source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "vellumkit/shell/bridge.h"

namespace vellumkit::shell::gtkwin {

// Background work on detached threads; results back on the GTK thread
// through the default main context.
class GtkExecutor : public Executor {
 public:
  void background(std::function<void()> work) override;
  void to_ui(std::function<void()> work) override;
};

// GTK's file choosers, modal to `parent`.
std::unique_ptr<Dialogs> make_gtk_dialogs(GtkWindow* parent);

// Dialogs answered from a file, one chosen path per line in call order (an
// empty line or the end of the file cancels). Each request is written to the
// standard output as one line "VK_WINDOW_TEST_DIALOG {json}". Test runs only.
std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_file, Executor& executor);

// Test runs only: the script and screenshot asked for by the environment.
struct TestHooks {
  std::string script_file;    // VK_WINDOW_TEST_SCRIPT: body of an async function
  std::string snapshot_file;  // VK_WINDOW_TEST_SNAPSHOT: PNG written after the script
  std::string dialog_file;    // VK_WINDOW_TEST_DIALOG: answers of the scripted dialogs
  static TestHooks from_environment();
  bool any() const { return !script_file.empty() || !snapshot_file.empty(); }
};

// Runs the test script in the page, then takes the screenshot; reports both
// on the standard output.
void run_test_hooks(WebKitWebView* view, const TestHooks& hooks);

// One line on the standard output, flushed.
void say_out(const std::string& line);

}  // namespace vellumkit::shell::gtkwin
