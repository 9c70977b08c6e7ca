#include "shell/drops.hpp"

#include <string>
#include <vector>

#include "shell/gobject_ref.hpp"
#include "shell/page_messages.hpp"

namespace larkvane::shell {

void DropTarget::attach(GtkWidget* view) {
  static const GtkTargetEntry uri_target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(view, GTK_DEST_DEFAULT_ALL, &uri_target, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
}

void DropTarget::on_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
  auto& target = *static_cast<DropTarget*>(self);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    const GCharRef path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (!path) continue;
    target.scope_.allow_path(path.get());
    paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  gtk_drag_finish(drag, TRUE, FALSE, time);
  target.bridge_.post(drag_message(false));
  if (!paths.empty()) target.bridge_.post(drop_message(paths));
}

// Handled here, so the web view's own handler never runs: it would ask for the
// dragged data while the pointer merely passes over the view, and that data
// would arrive as if dropped, ending the drag there. The drag's status is
// already set (GTK_DEST_DEFAULT_MOTION).
gboolean DropTarget::on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  static_cast<DropTarget*>(self)->bridge_.post(drag_message(true));
  return TRUE;
}

void DropTarget::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  static_cast<DropTarget*>(self)->bridge_.post(drag_message(false));
}

}  // namespace larkvane::shell
