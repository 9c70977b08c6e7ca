#pragma once
// The shell's own operations, which the page of the main window calls with
// "shell" messages: the file dialog, the Documents folder, opening a URL or a
// path with the system's program, revealing an item in the file manager, and a
// window of its own for one of the embedded pages. Each answers as a backend
// command does. They run on the main thread; the file dialog answers when the
// user closes it, and there is one at a time.

#include <gtk/gtk.h>

#include <string>

#include "core/commands.hpp"
#include "shell/asset_scope.hpp"
#include "shell/dialog_request.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/web_views.hpp"

namespace larkvane::shell {

class ShellServices {
 public:
  // `parent` carries the dialogs; what the user picks is granted in `scope`.
  ShellServices(AssetScope& scope, WebViews& views, GtkWindow* parent)
      : scope_(scope), views_(views), parent_(parent) {}
  ~ShellServices();
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // Calls `reply` once, now or (for the dialog) later on the main thread.
  void run(const std::string& op, const desktop::Json& args, desktop::Reply reply);

 private:
  void open_dialog(const desktop::Json& args, desktop::Reply reply);
  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer self);
  desktop::Answer open_page(const std::string& page);

  AssetScope& scope_;
  WebViews& views_;
  GtkWindow* parent_;
  // The open file dialog, what it was asked for, and its call's reply.
  GObjectRef<GtkFileChooserNative> dialog_;
  DialogRequest dialog_request_;
  desktop::Reply dialog_reply_;
};

}  // namespace larkvane::shell
