#include "shell/shell_app.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

#include "core/version.hpp"
#include "shell/asset_request.hpp"
#include "shell/asset_scope.hpp"
#include "shell/backend.hpp"
#include "shell/bridge_script.hpp"
#include "shell/content_policy.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/opener_rules.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* APP_SCHEME = "larkvane";
constexpr const char* APP_ORIGIN = "larkvane://localhost";
constexpr const char* ASSET_SCHEME = "asset";

struct App {
  GtkApplication* gtk = nullptr;
  ShellOptions options;
  std::string program;
  fs::path cache_dir, data_dir, resources;
  AssetScope scope;
  std::unique_ptr<Backend> backend;
  SoupServer* asset_server = nullptr;
  std::string asset_base;     // "http://127.0.0.1:<port>/<token>/"
  std::string asset_origin;   // "http://127.0.0.1:<port>"
  std::string asset_token;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;

  // Messages to the page, in the order they were queued, from any thread.
  std::mutex queue_mutex;
  std::deque<std::string> queue;
  bool drain_scheduled = false;
};

App* the_app = nullptr;

// ---- messages to the page -------------------------------------------------

gboolean drain_queue(gpointer) {
  App& app = *the_app;
  std::deque<std::string> batch;
  {
    std::lock_guard lock(app.queue_mutex);
    batch.swap(app.queue);
    app.drain_scheduled = false;
  }
  if (!app.view) return G_SOURCE_REMOVE;
  for (const std::string& message : batch) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(app.view, RECEIVE_BODY, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Thread-safe: channel messages and answers of one call keep their order.
void post_to_page(const json& message) {
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(the_app->queue_mutex);
  the_app->queue.push_back(std::move(text));
  if (!the_app->drain_scheduled) {
    the_app->drain_scheduled = true;
    g_idle_add(drain_queue, nullptr);
  }
}

void answer_ok(long id, json value) { post_to_page({{"kind", "answer"}, {"id", id}, {"ok", true}, {"value", std::move(value)}}); }
void answer_error(long id, const std::string& error) {
  post_to_page({{"kind", "answer"}, {"id", id}, {"ok", false}, {"error", error}});
}

// ---- the embedded pages ---------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, int code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type, int status,
                  const char* reason, const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  // The header map replaces the response's own fields, so it carries the type too.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path = "/";
  auto found = find_asset(path);
  if (!found) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  std::string type = content_type_for(found->path);
  std::vector<std::pair<std::string, std::string>> headers;
  GBytes* bytes = nullptr;
  if (type.rfind("text/html", 0) == 0) {
    std::string html(found->bytes);
    std::string nonce = random_nonce();
    bool styled = fill_style_nonce(html, nonce);
    headers.emplace_back("Content-Security-Policy", content_policy(styled ? nonce : "", the_app->asset_origin));
    bytes = g_bytes_new(html.data(), html.size());
  } else {
    bytes = g_bytes_new_static(found->bytes.data(), found->bytes.size());
  }
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Vite marks the bundle's script and stylesheet crossorigin; without this the
  // stylesheet arrives with no rules.
  headers.emplace_back("Access-Control-Allow-Origin", APP_ORIGIN);
  finish_bytes(request, bytes, type, 200, "OK", headers);
  g_bytes_unref(bytes);
}

// ---- the asset protocol ---------------------------------------------------

// Serves a local file inside the asset scope, answering Range requests with
// 206 so that <video> and <audio> can seek.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  App& app = *the_app;
  auto path = asset_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  std::optional<fs::path> file = path ? app.scope.check(*path) : std::nullopt;
  if (!file) return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "asset not allowed");

  std::error_code ec;
  std::uint64_t size = fs::file_size(*file, ec);
  if (ec) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "asset not found");
  std::string range_header;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) range_header = r;
  RangeAnswer range = parse_range(range_header, size);
  std::string type = content_type_for(file->string());

  GFile* gfile = g_file_new_for_path(file->c_str());
  GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (!stream) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "asset not found");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
  WebKitURISchemeResponse* response = nullptr;
  if (range.kind == RangeKind::Unsatisfiable) {
    g_object_unref(stream);
    GInputStream* empty = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_status(response, 416, "Range Not Satisfiable");
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
  } else if (range.kind == RangeKind::Partial) {
    g_seekable_seek(G_SEEKABLE(stream), goffset(range.range.first), G_SEEK_SET, nullptr, nullptr);
    response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), gint64(range.range.length()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 206, "Partial Content");
    std::string content_range = "bytes " + std::to_string(range.range.first) + "-" + std::to_string(range.range.last) +
                                "/" + std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  } else {
    response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  }
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The asset protocol's localhost form: a loopback HTTP server. WebKit's media
// player cannot read custom schemes, so <video> and <audio> (and, for one
// mechanism, every asset) come from here. Requests must carry this run's random
// token as their first path component and name the server's own address.
void serve_local_asset(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  App& app = *the_app;
  const char* method = soup_server_message_get_method(msg);
  bool head = std::strcmp(method, "HEAD") == 0;
  if (!head && std::strcmp(method, "GET") != 0) return soup_server_message_set_status(msg, 405, nullptr);
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(request_headers, "Host");
  if (!host || app.asset_origin != std::string("http://") + host) return soup_server_message_set_status(msg, 421, nullptr);

  GUri* uri = soup_server_message_get_uri(msg);
  std::string raw = g_uri_get_path(uri);
  std::string prefix = "/" + app.asset_token + "/";
  if (raw.compare(0, prefix.size(), prefix) != 0) return soup_server_message_set_status(msg, 404, nullptr);
  auto path = percent_decode(raw.substr(prefix.size()));
  if (path && !path->empty() && (*path)[0] != '/') path->insert(path->begin(), '/');
  std::optional<fs::path> file = path ? app.scope.check(*path) : std::nullopt;
  if (!file) return soup_server_message_set_status(msg, 403, nullptr);

  GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, nullptr);
  if (!mapped) return soup_server_message_set_status(msg, 404, nullptr);
  GBytes* whole = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  std::uint64_t size = g_bytes_get_size(whole);

  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  RangeAnswer range = parse_range(range_header ? range_header : "", size);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Content-Type", content_type_for(file->string()).c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", APP_ORIGIN);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  GBytes* part = nullptr;
  if (range.kind == RangeKind::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    soup_server_message_set_status(msg, 416, nullptr);
  } else if (range.kind == RangeKind::Partial) {
    part = g_bytes_new_from_bytes(whole, gsize(range.range.first), gsize(range.range.length()));
    std::string content_range = "bytes " + std::to_string(range.range.first) + "-" +
                                std::to_string(range.range.last) + "/" + std::to_string(size);
    soup_message_headers_replace(headers, "Content-Range", content_range.c_str());
    soup_server_message_set_status(msg, 206, nullptr);
  } else {
    part = g_bytes_ref(whole);
    soup_server_message_set_status(msg, 200, nullptr);
  }
  if (part) {
    if (head)
      soup_message_headers_set_content_length(headers, goffset(g_bytes_get_size(part)));
    else
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), part);
    g_bytes_unref(part);
  }
  g_bytes_unref(whole);
}

void start_asset_server() {
  App& app = *the_app;
  guint8 random[16];
  for (auto& b : random) b = guint8(g_random_int_range(0, 256));
  static const char* hex = "0123456789abcdef";
  for (guint8 b : random) {
    app.asset_token += hex[b >> 4];
    app.asset_token += hex[b & 15];
  }
  app.asset_server = soup_server_new("server-header", "", nullptr);
  soup_server_add_handler(app.asset_server, nullptr, serve_local_asset, nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(app.asset_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    g_printerr("larkvane: the local asset server could not start: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(app.asset_server);
  if (uris) {
    GUri* uri = static_cast<GUri*>(uris->data);
    app.asset_origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
    app.asset_base = app.asset_origin + "/" + app.asset_token + "/";
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// ---- shell services -------------------------------------------------------

fs::path documents_dir() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs && *docs) return docs;
  return fs::path(g_get_home_dir()) / "Documents";
}

void open_dialog(long id, const json& args) {
  bool directory = args.value("directory", false);
  bool multiple = args.value("multiple", false);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      directory ? "Choose a folder" : "Choose files", the_app->window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        std::string pattern = "*." + ext.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        // GTK matches patterns with case; add the upper-case spelling too.
        std::string upper = pattern;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  gint result = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  json chosen = json::array();
  if (result == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      std::string path = static_cast<char*>(it->data);
      g_free(it->data);
      // What the user picked may be shown by the page.
      if (directory)
        the_app->scope.allow_folder(path, false);
      else
        the_app->scope.allow_file(path);
      chosen.push_back(path);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  if (result != GTK_RESPONSE_ACCEPT) return answer_ok(id, nullptr);
  if (!multiple) return answer_ok(id, chosen.empty() ? json(nullptr) : chosen[0]);
  answer_ok(id, chosen);
}

void launch_uri(long id, const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = std::string("could not open: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return answer_error(id, text);
  }
  answer_ok(id, nullptr);
}

void reveal(long id, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::path(path).is_absolute() || !fs::exists(path, ec)) return answer_error(id, "file not found");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return answer_error(id, "file not found");
  // The file manager's ShowItems selects the item in its folder; without a
  // file manager service the folder itself is opened.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    if (error) g_clear_error(&error);
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return answer_ok(id, nullptr);
  fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  std::string f = folder_uri ? folder_uri : "";
  g_free(folder_uri);
  launch_uri(id, f);
}

void open_page_window(const std::string& page);

void shell_op(long id, const std::string& op, const json& args) {
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
    std::string value = args[key].get<std::string>();
    if (value.find('\0') != std::string::npos) return std::nullopt;
    return value;
  };
  if (op == "open_dialog") return open_dialog(id, args);
  if (op == "documents_dir") return answer_ok(id, documents_dir().string());
  if (op == "open_url") {
    auto url = text_arg("url");
    if (!url || !url_allowed(*url)) return answer_error(id, "url not allowed");
    return launch_uri(id, *url);
  }
  if (op == "open_path") {
    auto path = text_arg("path");
    std::string error = "path not allowed";
    auto allowed = path ? path_to_open(*path, documents_dir(), g_get_home_dir(), error) : std::nullopt;
    if (!allowed) return answer_error(id, error);
    gchar* uri = g_filename_to_uri(allowed->c_str(), nullptr, nullptr);
    std::string u = uri ? uri : "";
    g_free(uri);
    return launch_uri(id, u);
  }
  if (op == "reveal") {
    auto path = text_arg("path");
    if (!path) return answer_error(id, "file not found");
    return reveal(id, *path);
  }
  if (op == "open_page") {
    auto page = text_arg("page");
    if (!page || !find_asset(*page) || content_type_for(*page).rfind("text/html", 0) != 0)
      return answer_error(id, "page not found");
    open_page_window(*page);
    return answer_ok(id, nullptr);
  }
  answer_error(id, "shell operation " + op + " not allowed");
}

// ---- the page's calls -----------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_json(value, 0);
  json message = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) return;
  long id = message["id"].get<long>();
  std::string kind = message.value("kind", std::string());
  json args = message.contains("args") && message["args"].is_object() ? message["args"] : json::object();
  if (kind == "shell") return shell_op(id, message.value("op", std::string()), args);
  if (kind != "invoke") return answer_error(id, "unknown message");
  std::string command = message.value("command", std::string());
  bool handled = the_app->backend->dispatch(
      command, args.dump(), [id](bool ok, const std::string& payload) {
        if (ok)
          answer_ok(id, json::parse(payload, nullptr, false));
        else
          answer_error(id, payload);
      });
  if (!handled) answer_error(id, "command " + command + " not found");
}

// ---- navigation, new windows and drops ------------------------------------

bool own_page(const char* uri) { return uri && g_str_has_prefix(uri, "larkvane://localhost/"); }

void open_externally(const std::string& uri) {
  if (!url_allowed(uri)) return;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (user_link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
    if (!own_page(uri)) {
      if (uri) open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (own_page(uri) || (uri && g_str_has_prefix(uri, "about:"))) return FALSE;
  // Any other address leaves the app: hand web links to the system, drop the rest.
  if (uri && user_link) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* new_page_window(WebKitWebView* related);

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!own_page(uri)) {
    if (uri) open_externally(uri);
    return nullptr;
  }
  return new_page_window(view);
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  // The page gets the dropped paths; the web view never navigates to them.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  json paths = json::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (!path) continue;
    the_app->scope.allow_path(path);
    paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  gtk_drag_finish(drag, TRUE, FALSE, time);
  post_to_page({{"kind", "drag"}, {"over", false}});
  if (!paths.empty()) post_to_page({{"kind", "drop"}, {"paths", paths}});
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
  post_to_page({{"kind", "drag"}, {"over", true}});
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) { post_to_page({{"kind", "drag"}, {"over", false}}); }

WebKitWebView* make_view(WebKitWebView* related) {
  App& app = *the_app;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GObject* object = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                     "user-content-manager", app.content, nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings", settings,
                                                     "user-content-manager", app.content, "is-controlled-by-automation",
                                                     app.options.automation, nullptr));
  g_object_unref(settings);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

gboolean on_page_ready(WebKitWebView* view, gpointer window) {
  gtk_widget_show_all(GTK_WIDGET(window));
  (void)view;
  return FALSE;
}

GtkWidget* new_page_window(WebKitWebView* related) {
  WebKitWebView* view = make_view(related);
  GtkWidget* window = gtk_application_window_new(the_app->gtk);
  gtk_window_set_title(GTK_WINDOW(window), APP_NAME);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 760);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_page_ready), window);
  return GTK_WIDGET(view);
}

void open_page_window(const std::string& page) {
  GtkWidget* view = new_page_window(the_app->view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(APP_ORIGIN) + page).c_str());
  gtk_widget_show_all(gtk_widget_get_toplevel(view));
}

// ---- automation -----------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return the_app->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, APP_NAME);
  webkit_application_info_set_version(info, desktop::VERSION_MAJOR, desktop::VERSION_MINOR, desktop::VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- the window -----------------------------------------------------------

GdkPixbuf* window_icon() {
  // A 32 × 32 RGBA mark: a lark-blue disc on transparency.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      double dx = x - 15.5, dy = y - 15.5;
      bool inside = dx * dx + dy * dy <= 15.0 * 15.0;
      p[0] = 0x4f;
      p[1] = 0x46;
      p[2] = 0xe5;
      p[3] = inside ? 255 : 0;
    }
  }
  return icon;
}

void build_context() {
  App& app = *the_app;
  std::error_code ec;
  fs::create_directories(app.data_dir, ec);
  fs::create_directories(app.cache_dir, ec);
  // Local storage lives in the user's data folder and survives restarts.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (app.data_dir / "webview").c_str(), "base-cache-directory",
      (app.data_dir / "webview-cache").c_str(), nullptr);
  app.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_automation_allowed(app.context, app.options.automation);
  if (app.options.automation) g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  // Secure schemes give the page a secure context (crypto.randomUUID and friends).
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
  webkit_web_context_register_uri_scheme(app.context, APP_SCHEME, serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(app.context, ASSET_SCHEME, serve_asset, nullptr, nullptr);

  app.content = webkit_user_content_manager_new();
  start_asset_server();
  std::string bridge = bridge_script(app.asset_base.empty() ? "asset://localhost/" : app.asset_base);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(app.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(app.content, "script-message-received::larkvane", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(app.content, "larkvane");
}

void create_main_window(GtkApplication* gtk) {
  App& app = *the_app;
  build_context();
  app.view = make_view(nullptr);
  g_object_ref_sink(app.view);

  GtkWidget* window = gtk_application_window_new(gtk);
  app.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(app.window, APP_NAME);
  gtk_window_set_default_size(app.window, 1100, 760);
  GdkGeometry geometry{};
  geometry.min_width = 820;
  geometry.min_height = 600;
  gtk_window_set_geometry_hints(app.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(app.window, icon);
  g_object_unref(icon);

  GtkWidget* view_widget = GTK_WIDGET(app.view);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  static const GtkTargetEntry uri_target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(view_widget, GTK_DEST_DEFAULT_ALL, &uri_target, 1, GDK_ACTION_COPY);
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);

  BackendConfig config;
  config.cache_dir = app.cache_dir;
  config.resource_dir = app.resources;
  config.scope = &app.scope;
  app.backend = make_backend(config, [](long channel, const std::string& payload) {
    post_to_page({{"kind", "channel"}, {"channel", channel}, {"message", json::parse(payload, nullptr, false)}});
  });

  webkit_web_view_load_uri(app.view, "larkvane://localhost/desktop.html");
  gtk_widget_show_all(window);
}

void on_activate(GtkApplication* gtk, gpointer) {
  App& app = *the_app;
  if (!app.window) return create_main_window(gtk);
  // A second launch: bring the window forward.
  gtk_window_deiconify(app.window);
  gtk_window_present(app.window);
}

void on_shutdown(GApplication*, gpointer) {
  if (the_app->backend) the_app->backend->kill_all();
}

gboolean on_quit_signal(gpointer) {
  g_application_quit(G_APPLICATION(the_app->gtk));
  return G_SOURCE_CONTINUE;
}

}  // namespace

fs::path app_cache_dir() { return fs::path(g_get_user_cache_dir()) / APP_ID; }
fs::path app_data_dir() { return fs::path(g_get_user_data_dir()) / APP_ID; }

fs::path resource_dir(const std::string& program) {
  std::error_code ec;
  if (const char* env = std::getenv("LARKVANE_RESOURCES"); env && *env) return env;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(program, ec);
  fs::path beside = exe.parent_path() / "resources";
  if (fs::is_directory(beside, ec)) return beside;
  return {};
}

int run_window(const std::string& program, const ShellOptions& options) {
  App app;
  the_app = &app;
  app.options = options;
  app.program = program;
  app.cache_dir = app_cache_dir();
  app.data_dir = app_data_dir();
  app.resources = resource_dir(program);
  app.scope.allow_tree(app.cache_dir);

  // Under automation every session gets its own process, never handed over.
  GApplicationFlags flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  app.gtk = gtk_application_new(APP_ID, flags);
  g_signal_connect(app.gtk, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(app.gtk, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);

  char* argv0[] = {const_cast<char*>(program.c_str()), nullptr};
  int status = g_application_run(G_APPLICATION(app.gtk), 1, argv0);
  if (app.backend) app.backend->kill_all();
  if (app.view) g_object_unref(app.view);
  if (app.asset_server) g_object_unref(app.asset_server);
  g_object_unref(app.gtk);
  the_app = nullptr;
  return status;
}

}  // namespace larkvane::shell
