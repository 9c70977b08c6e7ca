#pragma once
// The program's icon as the window shows it.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace larkvane::shell {

// A new 32 × 32 RGBA image: a lark-blue disc on transparency. The caller owns
// the reference.
GdkPixbuf* window_icon();

}  // namespace larkvane::shell
