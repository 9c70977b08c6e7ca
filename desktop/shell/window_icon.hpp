#pragma once
// The program's icon as the window shows it. The build also writes it out as
// the 32 × 32 icon of the installed program; studio.larkvane.Larkvane.svg in
// desktop/package is the same drawing as a vector.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace larkvane::shell {

// A new 32 × 32 RGBA image: a lark-blue disc of radius 15 centred on the
// image, on transparency. The caller owns the reference.
GdkPixbuf* window_icon();

}  // namespace larkvane::shell
