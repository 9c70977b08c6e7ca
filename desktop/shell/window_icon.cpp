/*
 * Paints the window icon in memory, pixel by pixel.
 */
#include "shell/window_icon.hpp"

namespace larkvane::shell {

GdkPixbuf* window_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      double dx = x - 15.5, dy = y - 15.5;
      // The centre lies between pixels 15 and 16. In row 15, x = 0 gives 240.5, over 225, and x =
      // 1 gives 210.5, inside.
      bool inside = dx * dx + dy * dy <= 15.0 * 15.0;
      p[0] = 0x4f;
      p[1] = 0x46;
      p[2] = 0xe5;
      p[3] = inside ? 255 : 0;
    }
  }
  return icon;
}

}  // namespace larkvane::shell
