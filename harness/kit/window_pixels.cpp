/*
 * Checks that the window can be read, clips its rectangle to the screen, fetches that part as one
 * server image and copies it row by row into 24-bit pixels.
 */
#include "window_pixels.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace kit {

namespace {

struct ImageDestroyer {
  void operator()(XImage *image) const { XDestroyImage(image); }
};

} // namespace

std::optional<Pixels> window_pixels(Display *display, Window window) {
  XWindowAttributes seen;
  if (XGetWindowAttributes(display, window, &seen) == 0 || seen.map_state != IsViewable ||
      seen.c_class != InputOutput)
    return std::nullopt;
  // XGetImage can fail with BadMatch for a rectangle that leaves the screen, so it is clipped
  // first: a window 100 wide at x = -10 on a screen 80 wide gives left 10 and width 80.
  int left = std::max(0, -seen.x), top = std::max(0, -seen.y);
  int width = std::min(seen.width, WidthOfScreen(seen.screen) - seen.x) - left;
  int height = std::min(seen.height, HeightOfScreen(seen.screen) - seen.y) - top;
  if (width <= 0 || height <= 0)
    return std::nullopt;
  std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(display, window, left, top, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap));
  if (!image)
    return std::nullopt;
  Pixels pixels{width, height, {}};
  pixels.rgb.reserve(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image.get(), x, y) & 0xFFFFFF));
  return pixels;
}

} // namespace kit
