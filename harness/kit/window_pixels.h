// A window's pixels as an X server has them, for the rules of pixels.h.
#pragma once

#include "pixels.h"

#include <X11/Xlib.h>

#include <optional>

namespace kit {

// The part of a top-level window that lies on the screen, read from the server; nothing for a
// window that is not viewable, takes no output or is gone. Its place is the one its attributes
// give, which is on the root window where no window manager reparents it, as on the displays of
// the tests and the benchmark.
std::optional<Pixels> window_pixels(Display *display, Window window);

} // namespace kit
