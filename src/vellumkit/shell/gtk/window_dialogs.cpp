// The native window's dialogs and its hop between threads.
#include "vellumkit/shell/gtk/window_parts.h"

#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace vellumkit::shell::gtkwin {

namespace {

using Work = std::function<void()>;

// Offers file and folder choices whose result reaches the caller's Done callback later, from the
// main loop, with an empty list meaning a cancelled choice. One implementation opens native GTK
// choosers, the other replays lines read from a file; both sit behind the same Dialogs interface,
// so callers cannot tell them apart. The executor feeds that loop: it moves a function to the
// heap, lets GLib run it once and leaves its release to a separate destroy callback.
gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when it drops the source, whether or not the work ran, so run_work must not free
// the data itself.
void delete_work(gpointer data) {
  delete static_cast<Work*>(data);
}

// Carries the C++ callback through the signal's untyped data pointer, from show to
// on_chooser_response.
struct PendingChoice {
  Dialogs::Done done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back what show allocated, so the callback is freed on return; this relies on one
  // response per dialog.
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  std::vector<std::string> chosen;
  // Other responses, such as the cancel button, leave the list empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      chosen.emplace_back(static_cast<const char*>(it->data));
    }
    // The list and its strings belong to the caller, and the loop above has already copied them.
    g_slist_free_full(files, g_free);
  }
  // Drops the reference that gtk_file_chooser_native_new gave to show; GTK does not release a
  // native chooser by itself.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  void save(const SaveDialog& dialog, Done done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Enregistrer", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    for (const auto& [label, pattern] : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, label.c_str());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(fc, filter);
    }
    gtk_file_chooser_set_current_name(fc, dialog.suggested.c_str());
    show(GTK_NATIVE_DIALOG(chooser), std::move(done));
  }

  void folder(Done done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choisir un dossier", parent_,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choisir", "_Annuler");
    show(GTK_NATIVE_DIALOG(chooser), std::move(done));
  }

 private:
  static void show(GtkNativeDialog* dialog, Done done) {
    gtk_native_dialog_set_modal(dialog, TRUE);
    // The allocated choice passes to the response handler, which frees it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                     new PendingChoice{std::move(done)});
    gtk_native_dialog_show(dialog);
  }

  // Borrowed, not owned: the window must still exist when a dialog is opened.
  GtkWindow* parent_;
};

class ScriptedDialogs : public Dialogs {
 public:
  ScriptedDialogs(const std::string& answers_file, Executor& executor) : executor_(executor) {
    std::ifstream in(answers_file);
    // Blank lines are kept, because a line's position decides which request it answers.
    for (std::string line; std::getline(in, line);) answers_.push_back(line);
  }

  void save(const SaveDialog& dialog, Done done) override {
    json filters = json::array();
    for (const auto& [label, pattern] : dialog.filters) filters.push_back({label, pattern});
    answer({{"kind", "save"}, {"suggested", dialog.suggested}, {"filters", filters}},
           std::move(done));
  }

  void folder(Done done) override { answer({{"kind", "folder"}}, std::move(done)); }

 private:
  void answer(const json& request, Done done) {
    say_out("VK_WINDOW_TEST_DIALOG " + request.dump());
    std::vector<std::string> chosen;
    // With the lines "/tmp/a" and "", the first request gets /tmp/a, the second is cancelled by
    // the blank line and a third by the end of the list.
    if (next_ < answers_.size() && !answers_[next_].empty()) chosen.push_back(answers_[next_]);
    ++next_;
    // Like a real dialog, the answer comes later, from the event loop.
    executor_.to_ui([done = std::move(done), chosen] { done(chosen); });
  }

  // Borrowed; it must outlive these dialogs.
  Executor& executor_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace

void GtkExecutor::background(std::function<void()> work) {
  // A detached thread cannot be joined, so the work must own or keep alive whatever it uses.
  std::thread(std::move(work)).detach();
}

void GtkExecutor::to_ui(std::function<void()> work) {
  // Can be called from other threads. The default priority puts the work ahead of ordinary idle
  // callbacks, which could otherwise wait behind a busy page.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), delete_work);
}

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkWindow* parent) {
  return std::make_unique<GtkDialogs>(parent);
}

std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_file,
                                               Executor& executor) {
  return std::make_unique<ScriptedDialogs>(answers_file, executor);
}

void say_out(const std::string& line) {
  // One call per line: stdio keeps lines of different threads apart.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace vellumkit::shell::gtkwin
