#pragma once
// The shell's own operations, which the page calls with "shell" messages: the
// file dialog, the Documents folder, opening a URL or a path with the system's
// program, revealing an item in the file manager, and a window of its own for
// one of the embedded pages. Each answers as a backend command does. They run
// on the main thread; the dialog waits there for the user.

#include <gtk/gtk.h>

#include <string>

#include "core/commands.hpp"
#include "shell/asset_scope.hpp"
#include "shell/web_views.hpp"

namespace larkvane::shell {

class ShellServices {
 public:
  // `parent` carries the dialogs; what the user picks is granted in `scope`.
  ShellServices(AssetScope& scope, WebViews& views, GtkWindow* parent)
      : scope_(scope), views_(views), parent_(parent) {}

  desktop::Answer run(const std::string& op, const desktop::Json& args);

 private:
  desktop::Answer open_dialog(const desktop::Json& args);
  desktop::Answer open_page(const std::string& page);

  AssetScope& scope_;
  WebViews& views_;
  GtkWindow* parent_;
};

}  // namespace larkvane::shell
