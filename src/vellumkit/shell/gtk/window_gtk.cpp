// The native window: GTK 3 and WebKit2GTK 4.1, built as the module the
// application loads when it shows the window. Only the main thread runs this
// code; the bridge's long work runs on threads of its own and comes back
// through the main context. Everything about the application's data goes
// through the WindowHost it is lent.
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "vellumkit/shell/bridge_script.h"
#include "vellumkit/shell/gtk/window_parts.h"
#include "vellumkit/shell/window_module.h"

namespace vellumkit::shell {

namespace {

using namespace gtkwin;

struct NativeWindow {
  WindowHost* host = nullptr;
  WindowLaunch launch;
  std::string origin;  // "http://127.0.0.1:{port}": the only origin the view shows
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkExecutor executor;
  std::unique_ptr<Dialogs> dialogs;
  bool shown = false;
  TestHooks hooks;
  bool loaded = false;
  std::optional<WindowFailure> failure;
};

// Longest delay between a change of the page's local storage and its commit
// by WebKit's storage process (500 ms), with a margin.
constexpr guint kStorageSettleMs = 700;

// The window lives until the process ends (the exit sequence never returns),
// so that work queued on the main context never outlives it.
std::unique_ptr<NativeWindow> g_window_owner;
std::atomic<NativeWindow*> g_window{nullptr};

std::string origin_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return end == std::string::npos ? url : url.substr(0, end);
}

bool same_origin(const std::string& uri, const std::string& origin) {
  return origin_of(uri) == origin;
}

bool is_web_address(const std::string& uri) {
  return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The web view's own chatter stays out of the console; critical errors remain.
void silence_webview_logging() {
  const auto below_critical = static_cast<GLogLevelFlags>(
      G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
  for (const char* domain : {"WebKit", "WebKit2", "WebKitGTK"}) {
    g_log_set_handler(domain, below_critical, ignore_log, nullptr);
  }
}

// ----- the bridge: messages of the page, answered through promises

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  auto respond = [reply, context](const std::string& text) {
    JSCValue* result = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  };
  // The bridge answers the dashboard only: whatever else the view might show
  // gets a refusal.
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !same_origin(uri, w->origin)) {
    respond(w->host->refusal("origine non autorisée"));
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  const std::string message = text ? text : "null";
  g_free(text);
  w->host->message(message, respond);
  return TRUE;
}

// ----- where the view may go

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // A file the server sends as an attachment (an export) is saved, never
    // shown in place of the dashboard.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
        webkit_response_policy_decision_get_response(response));
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (same_origin(uri, w->origin) || uri == "about:blank")) {
    return FALSE;
  }
  // Other sites (links to crawled pages, new windows) never load inside the
  // window, where the bridge lives: the user's browser shows them.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && is_web_address(uri)) {
    w->host->open_externally(uri);
  }
  return TRUE;
}

// ----- downloads (links the page offers as files): saved where the user says

struct PendingDownload {
  WebKitDownload* download;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  const std::string name = suggested && *suggested ? suggested : "telechargement";
  SaveDialog dialog{"", {{"Tous les fichiers (*.*)", "*"}}, name};
  g_object_ref(download);
  w->dialogs->save(dialog, [download](std::vector<std::string> chosen) {
    if (chosen.empty() || chosen.front().empty()) {
      webkit_download_cancel(download);
    } else {
      gchar* uri = g_filename_to_uri(chosen.front().c_str(), nullptr, nullptr);
      if (uri) {
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
      } else {
        webkit_download_cancel(download);
      }
      g_free(uri);
    }
    g_object_unref(download);
  });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

// ----- life of the window

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
  w->loaded = true;
  if (w->hooks.any()) run_test_hooks(view, w->hooks);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (w->loaded) {
    // A crash after the dashboard was shown: show it again.
    webkit_web_view_reload(view);
    return;
  }
  w->failure =
      WindowFailure{reason == WEBKIT_WEB_PROCESS_CRASHED
                        ? "le processus web de WebKit s'est arrêté brutalement au démarrage"
                        : "le processus web de WebKit a été arrêté au démarrage",
                    true};
  gtk_widget_destroy(w->window);
}

void on_shown(GtkWidget*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (!std::exchange(w->shown, true)) w->host->shown();
}

gboolean leave_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  g_window = nullptr;
  w->window = nullptr;
  if (w->failure) {
    gtk_main_quit();
    return;
  }
  // The window is gone for the user; WebKit's storage process commits the
  // page's local storage within half a second of a change and dies with this
  // process, so the exit waits that long once.
  g_timeout_add(kStorageSettleMs, leave_loop, nullptr);
}

gboolean close_now(gpointer) {
  if (NativeWindow* w = g_window.load(); w && w->window) gtk_widget_destroy(w->window);
  return G_SOURCE_REMOVE;
}

gboolean present_now(gpointer) {
  if (NativeWindow* w = g_window.load(); w && w->window) {
    gtk_window_present(GTK_WINDOW(w->window));
  }
  return G_SOURCE_REMOVE;
}

WebKitWebContext* make_context(const std::filesystem::path& profile) {
  // Web storage persists in the profile folder, so the dashboard's local
  // storage survives restarts.
  std::error_code ignored;
  std::filesystem::create_directories(profile, ignored);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", profile.c_str(),
                                      "base-cache-directory", (profile / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

WebKitUserContentManager* make_content_manager(NativeWindow* w) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                         nullptr);
  // Match patterns name no port: the navigation policy keeps the view on the
  // server's own port, and each message is checked against the full origin.
  const std::string allowed = "http://127.0.0.1/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(w->launch.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

void build_window(NativeWindow* w) {
  const WindowParams& p = w->launch.params;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, p.title.c_str());
  gtk_window_set_default_size(window, p.width, p.height);
  GdkGeometry geometry{};
  geometry.min_width = p.min_width;
  geometry.min_height = p.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GError* icon_error = nullptr;  // an icon that cannot be read is no reason to complain
  if (!gtk_window_set_icon_from_file(window, w->launch.icon.c_str(), &icon_error)) {
    g_clear_error(&icon_error);
  }

  w->dialogs = w->hooks.dialog_file.empty()
                   ? make_gtk_dialogs(window)
                   : make_scripted_dialogs(w->hooks.dialog_file, w->executor);
  w->host->attach(*w->dialogs, w->executor);

  WebKitWebContext* context = make_context(w->launch.profile);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), w);
  WebKitUserContentManager* manager = make_content_manager(w);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->window, "show", G_CALLBACK(on_shown), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
}

std::optional<WindowFailure> run_window(WindowHost& host, const WindowLaunch& launch) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
      return WindowFailure{"aucun affichage graphique (DISPLAY et WAYLAND_DISPLAY sont vides)",
                           false};
    }
    return WindowFailure{
        std::string("impossible d'ouvrir l'affichage ") + (display && *display ? display : wayland),
        false};
  }
  silence_webview_logging();
  g_window_owner = std::make_unique<NativeWindow>();
  NativeWindow* w = g_window_owner.get();
  w->host = &host;
  w->launch = launch;
  w->origin = origin_of(launch.params.url);
  w->hooks = TestHooks::from_environment();
  build_window(w);
  g_window = w;
  webkit_web_view_load_uri(w->view, launch.params.url.c_str());
  gtk_widget_show_all(w->window);
  gtk_main();
  return w->failure;
}

bool present_window() {
  if (!g_window.load()) return false;
  g_idle_add(present_now, nullptr);
  return true;
}

bool close_window() {
  if (!g_window.load()) return false;
  g_idle_add(close_now, nullptr);
  return true;
}

}  // namespace

}  // namespace vellumkit::shell

extern "C" __attribute__((visibility("default"))) const vellumkit::shell::WindowModule*
vk_window_module() {
  using namespace vellumkit::shell;
  static const WindowModule table{kWindowModuleAbi, &run_window, &present_window, &close_window};
  return &table;
}
