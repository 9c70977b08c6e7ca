#include "shell/shell_services.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "shell/dialog_request.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/opener_rules.hpp"

namespace larkvane::shell {
namespace fs = std::filesystem;
using desktop::Answer;
using desktop::Json;

namespace {

Answer ok(Json value = nullptr) { return Answer{true, std::move(value), {}}; }
Answer refusal(std::string text) { return Answer{false, nullptr, std::move(text)}; }

fs::path documents_dir() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs && *docs) return docs;
  return fs::path(g_get_home_dir()) / "Documents";
}

std::string file_uri(const fs::path& path) {
  const GCharRef uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

Answer launch_uri(const std::string& uri) {
  GError* failure = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) {
    const GErrorRef error(failure);
    return refusal(std::string("could not open: ") + (error ? error->message : "unknown error"));
  }
  return ok();
}

// The file manager's ShowItems selects the item in its folder.
bool show_in_file_manager(const std::string& uri) {
  const GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &failure);
  const GErrorRef error(failure);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Without a file manager service the folder itself is opened.
Answer reveal(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::path(path).is_absolute() || !fs::exists(path, ec)) return refusal("file not found");
  const std::string uri = file_uri(path);
  if (uri.empty()) return refusal("file not found");
  if (show_in_file_manager(uri)) return ok();
  const fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
  return launch_uri(file_uri(folder));
}

// A text argument; none when it is missing, not a text, or holds a NUL.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

}  // namespace

Answer ShellServices::run(const std::string& op, const Json& args) {
  if (op == "open_dialog") return open_dialog(args);
  if (op == "documents_dir") return ok(documents_dir().string());
  if (op == "open_url") {
    const auto url = text_arg(args, "url");
    if (!url || !url_allowed(*url)) return refusal("url not allowed");
    return launch_uri(*url);
  }
  if (op == "open_path") {
    const auto path = text_arg(args, "path");
    std::string error = "path not allowed";
    const auto allowed = path ? path_to_open(*path, documents_dir(), g_get_home_dir(), error) : std::nullopt;
    if (!allowed) return refusal(error);
    return launch_uri(file_uri(*allowed));
  }
  if (op == "reveal") {
    const auto path = text_arg(args, "path");
    if (!path) return refusal("file not found");
    return reveal(*path);
  }
  if (op == "open_page") {
    const auto page = text_arg(args, "page");
    if (!page) return refusal("page not found");
    return open_page(*page);
  }
  return refusal("shell operation " + op + " not allowed");
}

Answer ShellServices::open_dialog(const Json& args) {
  const DialogRequest request = dialog_request(args);
  const GObjectRef<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      request.directory ? "Choose a folder" : "Choose files", parent_,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const FileFilter& given : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, given.name.c_str());
    for (const std::string& pattern : given.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return ok();

  Json chosen = Json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it; it = it->next) {
    const GCharRef name(static_cast<gchar*>(it->data));
    const std::string path = name.get();
    // What the user picked may be shown by the page.
    if (request.directory)
      scope_.allow_folder(path, false);
    else
      scope_.allow_file(path);
    chosen.push_back(path);
  }
  g_slist_free(files);
  if (!request.multiple) return ok(chosen.empty() ? Json(nullptr) : chosen[0]);
  return ok(std::move(chosen));
}

Answer ShellServices::open_page(const std::string& page) {
  if (!find_asset(page) || content_type_for(page).rfind("text/html", 0) != 0) return refusal("page not found");
  views_.open_page_window(page);
  return ok();
}

}  // namespace larkvane::shell
