// Writes the window's icon to a PNG file, the installed program's 32 × 32 icon,
// so that the menu shows the same picture as the window.

#include <cstdio>

#include "shell/window_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_icon <icon.png>\n", stderr);
    return 2;
  }
  GdkPixbuf* icon = larkvane::shell::window_icon();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(icon, argv[1], "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::fprintf(stderr, "write_icon: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
