#pragma once
// Files dropped on the main view: the page gets their paths (and the asset
// scope grants them); the web view never navigates to them. While a drag is
// over the view the page is told so, for its drop highlight.

#include <gtk/gtk.h>

#include "shell/asset_scope.hpp"
#include "shell/page_bridge.hpp"

namespace larkvane::shell {

class DropTarget {
 public:
  DropTarget(AssetScope& scope, PageBridge& bridge) : scope_(scope), bridge_(bridge) {}

  // Takes file drops (text/uri-list) on `view`.
  void attach(GtkWidget* view);

 private:
  static void on_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                               guint time, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);

  AssetScope& scope_;
  PageBridge& bridge_;
};

}  // namespace larkvane::shell
