/*
 * Builds the desktop window and ties the page to the backend. run_window starts the GTK
 * application, whose first activation makes the web context, the view, the services and the
 * backend, and loads the page last. Calls from the page then arrive through the bridge at
 * answer_call, which routes them to the shell services or the backend and posts each answer under
 * the call's id. All parts live in one Shell, whose address is passed to every callback, so it
 * must outlive the event loop.
 */
#include "shell/shell_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/commands.hpp"
#include "core/placement.hpp"
#include "core/smoke.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drops.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_scheme.hpp"
#include "shell/resource_contents.hpp"
#include "shell/resource_dir.hpp"
#include "shell/shell_services.hpp"
#include "shell/web_views.hpp"
#include "shell/window_host.hpp"
#include "shell/window_icon.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;
namespace {

// Everything one run of the window owns. The parts are made as the main window
// comes up and are destroyed in reverse order: the backend first, so that the
// calls it still has in flight answer into a bridge that exists.
struct Shell {
  // The body runs after all members are initialised, so cache_dir and scope are both ready when
  // the cache tree is allowed.
  Shell(const std::string& program, const ShellOptions& options)
      : options(options), resources(resource_dir(program)) {
    scope.allow_tree(cache_dir);
  }

  ShellOptions options;
  fs::path resources;
  fs::path cache_dir = app_cache_dir();
  fs::path data_dir = app_data_dir();
  AssetScope scope;
  PageBridge bridge;
  // Holds on to the scope declared above it, so the order of these two members matters.
  AssetServer assets{scope};
  std::optional<PageScheme> pages;
  GObjectRef<GtkApplication> gtk;
  GObjectRef<WebKitWebContext> context;
  GObjectRef<WebKitUserContentManager> content;
  std::optional<WebViews> views;
  GObjectRef<WebKitWebView> view;  // the main window's
  // Not owned here. Null means the window has not been built yet, which is how on_activate tells a
  // first launch from a later one.
  GtkWindow* window = nullptr;
  std::optional<DropTarget> drops;
  std::optional<ShellServices> services;
  std::optional<WindowHost> host;
  std::optional<desktop::Backend> backend;
};

// The replies capture the id by value because call ends with this function, while an answer may
// come much later, for example when a file dialog closes. They refer to the bridge, which must
// therefore outlive the services and the backend.
void answer_call(Shell& shell, PageCall call) {
  PageBridge& bridge = shell.bridge;
  const long id = call.id;
  switch (call.kind) {
    case PageCall::Kind::Shell:
      return shell.services->run(call.name, call.args,
                                 [&bridge, id](Answer answer) { bridge.post(answer_message(id, answer)); });
    case PageCall::Kind::Invoke:
      // A false result means that the backend took no such command, so the refusal is posted here
      // and the page is not left waiting.
      if (!shell.backend->dispatch(call.name, call.args,
                                   [&bridge, id](Answer answer) { bridge.post(answer_message(id, answer)); }))
        bridge.post(answer_message(id, Answer{false, nullptr, "command " + call.name + " not found"}));
      return;
    case PageCall::Kind::Unknown:
      return bridge.post(answer_message(id, Answer{false, nullptr, "unknown message"}));
    case PageCall::Kind::TooLarge:
      return bridge.post(answer_message(id, Answer{false, nullptr, "the message is too large"}));
  }
}

void build_context(Shell& shell) {
  // Failures to make the folders are ignored, and the window still comes up.
  std::error_code ec;
  fs::create_directories(shell.data_dir, ec);
  fs::create_directories(shell.cache_dir, ec);
  // Local storage lives in the user's data folder and survives restarts.
  const GObjectRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (shell.data_dir / "webview").c_str(), "base-cache-directory",
      (shell.data_dir / "webview-cache").c_str(), nullptr));
  shell.context.reset(webkit_web_context_new_with_website_data_manager(data.get()));

  // The server starts first because its origin goes into the page policy and its base address into
  // the bridge script. If it did not start, the base is empty and the script uses the asset scheme
  // instead.
  shell.assets.start();
  shell.pages.emplace(shell.assets.origin());
  shell.pages->serve_on(shell.context.get());
  shell.assets.serve_scheme_on(shell.context.get());

  shell.content.reset(webkit_user_content_manager_new());
  const std::string bridge = bridge_script(shell.assets.base().empty() ? "asset://localhost/" : shell.assets.base(),
                                           shell.assets.embedded_base());
  // Injected at document start, the script is in place before the page's own scripts run, and in
  // the top frame only.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.content.get(), script);
  // The manager keeps its own reference, so this one is given up.
  webkit_user_script_unref(script);
  // The handler uses services and backend, which do not exist yet; that holds because no page is
  // loaded before create_main_window has made them.
  shell.bridge.listen(shell.content.get(), [&shell](PageCall call) { answer_call(shell, std::move(call)); });

  shell.views.emplace(shell.gtk.get(), shell.context.get(), shell.content.get(), shell.options.automation);
  shell.views->offer_automation();
}

void create_main_window(Shell& shell) {
  build_context(shell);
  // A new widget has a floating reference. Sinking it gives the Shell a reference of its own,
  // beside the one the window's container takes.
  shell.view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(shell.views->make_main_view())));
  shell.bridge.deliver_to(shell.view.get());

  GtkWidget* window = gtk_application_window_new(shell.gtk.get());
  shell.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(shell.window, APP_NAME);
  gtk_window_set_default_size(shell.window, 1100, 760);
  GdkGeometry geometry{};
  geometry.min_width = 820;
  geometry.min_height = 600;
  gtk_window_set_geometry_hints(shell.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  const GObjectRef<GdkPixbuf> icon(window_icon());
  gtk_window_set_icon(shell.window, icon.get());

  GtkWidget* view_widget = GTK_WIDGET(shell.view.get());
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  shell.drops.emplace(shell.scope, shell.bridge);
  shell.drops->attach(view_widget);
  shell.services.emplace(shell.scope, *shell.views, shell.window);

  // Leftovers are cleared before the backend exists, so no folder of a job from this run can be
  // among them.
  desktop::remove_stale_job_folders(shell.cache_dir);
  desktop::remove_stale_smoke_folders();
  shell.host.emplace(shell.cache_dir, shell.scope, shell.bridge);
  // The backend works through *shell.host, so the host is made first and destroyed after it.
  shell.backend.emplace(*shell.host, engine_in(shell.resources), addon_dir_in(shell.resources));

  // Loading comes after all the parts are made, since the page may call any of them as soon as its
  // scripts run.
  webkit_web_view_load_uri(shell.view.get(), (std::string(APP_ORIGIN) + "/desktop.html").c_str());
  gtk_widget_show_all(window);
}

void on_activate(GtkApplication*, gpointer self) {
  Shell& shell = *static_cast<Shell*>(self);
  if (!shell.window) return create_main_window(shell);
  // A second launch: bring the window forward.
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

void on_shutdown(GApplication*, gpointer self) {
  Shell& shell = *static_cast<Shell*>(self);
  // There is no backend when the application ends without ever being activated in this process.
  if (shell.backend) shell.backend->kill_all();
}

gboolean on_quit_signal(gpointer self) {
  g_application_quit(G_APPLICATION(static_cast<Shell*>(self)->gtk.get()));
  // Keeping the source alive leaves its id valid for the g_source_remove calls in run_window. The
  // handler runs from the main loop, not inside the signal itself, so it may call GLib freely.
  return G_SOURCE_CONTINUE;
}

}  // namespace

fs::path app_cache_dir() { return fs::path(g_get_user_cache_dir()) / APP_ID; }
fs::path app_data_dir() { return fs::path(g_get_user_data_dir()) / APP_ID; }

int run_window(const std::string& program, const ShellOptions& options) {
  Shell shell(program, options);
  // Under automation every session gets its own process, never handed over.
  const GApplicationFlags flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  shell.gtk.reset(gtk_application_new(APP_ID, flags));
  g_signal_connect(shell.gtk.get(), "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(shell.gtk.get(), "shutdown", G_CALLBACK(on_shutdown), &shell);
  const guint on_term = g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
  const guint on_int = g_unix_signal_add(SIGINT, on_quit_signal, &shell);

  // Just the program name is passed on, so GApplication sees no command-line options to interpret.
  char* argv0[] = {const_cast<char*>(program.c_str()), nullptr};
  // Blocks until the application quits. When another instance already runs, activation goes to
  // that one and this call returns without a window here.
  const int status = g_application_run(G_APPLICATION(shell.gtk.get()), 1, argv0);
  g_source_remove(on_term);
  g_source_remove(on_int);
  // Running work is stopped before the bridge closes, and both happen before the Shell's members
  // are destroyed.
  if (shell.backend) shell.backend->kill_all();
  shell.bridge.close();
  return status;
}

}  // namespace larkvane::shell
