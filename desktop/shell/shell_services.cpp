/*
 * Carries out the desktop operations that the page asks for by name: dialogs, opening files and
 * addresses, revealing a file and opening further pages. run checks the arguments and gives the
 * reply exactly one answer, at once for everything but an accepted dialog. A dialog keeps its
 * request and reply in members until on_dialog_response collects them, and what the user picks is
 * added to the asset scope before the page learns of it. Refusals are ordinary answers with a
 * text, not exceptions.
 */
#include "shell/shell_services.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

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
  // GLib returns null when no documents folder is configured; the usual name under the home folder
  // then stands in.
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs && *docs) return docs;
  return fs::path(g_get_home_dir()) / "Documents";
}

// Gives an empty text when the path cannot be turned into a URI, as for a relative one.
std::string file_uri(const fs::path& path) {
  const GCharRef uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

// Takes over the error and frees it on return, so callers must not touch it afterwards. A null
// error still gives a readable text.
Answer launch_failure(GError* failure) {
  const GErrorRef error(failure);
  return refusal(std::string("could not open: ") + (error ? error->message : "unknown error"));
}

Answer launch_uri(const std::string& uri) {
  GError* failure = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) return launch_failure(failure);
  return ok();
}

// The system's program for the type the file's content shows, not the one its
// name would choose.
Answer launch_for_type(const PathToOpen& target) {
  // Folders take the URI route, where the desktop picks the handler, and skip the lookup by file
  // type.
  if (target.type == "inode/directory") return launch_uri(file_uri(target.path));
  const GObjectRef<GAppInfo> program(g_app_info_get_default_for_type(target.type.c_str(), FALSE));
  if (!program) return refusal("could not open: no program for this file");
  const GObjectRef<GFile> file(g_file_new_for_path(target.path.c_str()));
  // A list of one node on the stack is enough for the length of the launch call, and leaves
  // nothing to free.
  GList files{file.get(), nullptr, nullptr};
  GError* failure = nullptr;
  if (!g_app_info_launch(program.get(), &files, nullptr, &failure)) return launch_failure(failure);
  return ok();
}

// The file manager's ShowItems selects the item in its folder.
bool show_in_file_manager(const std::string& uri) {
  const GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  GError* failure = nullptr;
  // The call waits for the reply, at most 3000 ms. A timeout or a missing service both give false,
  // and reveal then opens the folder instead.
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
  // A relative path would depend on the working directory and has no file URI, so it is refused
  // along with missing ones.
  if (path.empty() || !fs::path(path).is_absolute() || !fs::exists(path, ec)) return refusal("file not found");
  const std::string uri = file_uri(path);
  if (uri.empty()) return refusal("file not found");
  if (show_in_file_manager(uri)) return ok();
  // For a file /a/b.png this opens /a; a folder is opened itself rather than its parent.
  const fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
  return launch_uri(file_uri(folder));
}

// A text argument; none when it is missing, not a text, or holds a NUL.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  // The rules look at the whole text, while C functions stop at the first NUL, so with one inside
  // they would act on a different text from the one checked.
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

}  // namespace

ShellServices::~ShellServices() {
  if (!dialog_) return;
  // The handler is disconnected before the dialog is destroyed, so no response can reach an object
  // that is going away. The waiting reply is not called.
  g_signal_handlers_disconnect_by_data(dialog_.get(), this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_.get()));
}

void ShellServices::run(const std::string& op, const Json& args, desktop::Reply reply) {
  if (op == "open_dialog") return open_dialog(args, std::move(reply));
  if (op == "documents_dir") return reply(ok(documents_dir().string()));
  if (op == "open_url") {
    const auto url = text_arg(args, "url");
    if (!url || !url_allowed(*url)) return reply(refusal("url not allowed"));
    return reply(launch_uri(*url));
  }
  if (op == "open_path") {
    const auto path = text_arg(args, "path");
    // This text stands when the argument is missing; otherwise path_to_open may replace it with a
    // reason of its own.
    std::string error = "path not allowed";
    const auto target = path ? path_to_open(*path, documents_dir(), g_get_home_dir(), error) : std::nullopt;
    if (!target) return reply(refusal(error));
    return reply(launch_for_type(*target));
  }
  if (op == "reveal") {
    const auto path = text_arg(args, "path");
    if (!path) return reply(refusal("file not found"));
    return reply(reveal(*path));
  }
  if (op == "open_page") {
    const auto page = text_arg(args, "page");
    if (!page) return reply(refusal("page not found"));
    return reply(open_page(*page));
  }
  reply(refusal("shell operation " + op + " not allowed"));
}

// The dialog does not run a loop of its own: the main loop goes on serving the
// page while it is open, and a second request is refused rather than stacked.
void ShellServices::open_dialog(const Json& args, desktop::Reply reply) {
  if (dialog_) return reply(refusal("a file dialog is already open"));
  // The request is kept in a member because the response arrives after this function has returned
  // and needs its directory and multiple settings.
  dialog_request_ = dialog_request(args);
  const DialogRequest& request = dialog_request_;
  dialog_.reset(gtk_file_chooser_native_new(
      request.directory ? "Choose a folder" : "Choose files", parent_,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_.get());
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const FileFilter& given : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, given.name.c_str());
    for (const std::string& pattern : given.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Stored only after the check for an open dialog, so a refused second request cannot overwrite
  // the reply that the first is waiting for.
  dialog_reply_ = std::move(reply);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  g_signal_connect(dialog_.get(), "response", G_CALLBACK(on_dialog_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void ShellServices::on_dialog_response(GtkNativeDialog*, gint response, gpointer self) {
  auto& services = *static_cast<ShellServices*>(self);
  // The dialog is moved out of the member first, so that a new one can be requested as soon as the
  // reply runs. The local reference releases the old one on every return path.
  const GObjectRef<GtkFileChooserNative> dialog(std::exchange(services.dialog_, {}));
  const desktop::Reply reply = std::move(services.dialog_reply_);
  const DialogRequest& request = services.dialog_request_;
  g_signal_handlers_disconnect_by_data(dialog.get(), self);
  // Cancelling is a success with a null value, not an error.
  if (response != GTK_RESPONSE_ACCEPT) return reply(ok());

  Json chosen = Json::array();
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog.get()));
  for (GSList* it = files; it; it = it->next) {
    // Each name is freed with its own holder at the end of the pass; g_slist_free then releases
    // just the list nodes.
    const GCharRef name(static_cast<gchar*>(it->data));
    const std::string path = name.get();
    // What the user picked may be shown by the page.
    if (request.directory)
      services.scope_.allow_folder(path, false);
    else
      services.scope_.allow_file(path);
    chosen.push_back(path);
  }
  g_slist_free(files);
  // The page gets the shape it asked for: a single choice of /a is the text "/a", or null if
  // nothing was chosen, while a multiple one is an array even for one file.
  if (!request.multiple) return reply(ok(chosen.empty() ? Json(nullptr) : chosen[0]));
  reply(ok(std::move(chosen)));
}

Answer ShellServices::open_page(const std::string& page) {
  // The page must be embedded and of an HTML type, so an image or a script that exists is refused
  // just like a missing name.
  if (!find_asset(page) || content_type_for(page).rfind("text/html", 0) != 0) return refusal("page not found");
  views_.open_page_window(page);
  return ok();
}

}  // namespace larkvane::shell
