#include "pixels.h"

#include <algorithm>

namespace kit {

namespace {

bool is_ink(std::uint32_t rgb) {
  return std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF}) < 0x80;
}

bool inside(const Box &box, int x, int y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

} // namespace

bool has_ink(const Pixels &pixels, const Box &box) {
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, pixels.height); ++y)
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, pixels.width); ++x)
      if (is_ink(pixels.rgb[static_cast<std::size_t>(y * pixels.width + x)]))
        return true;
  return false;
}

bool shows(const Pixels &frame, const Pixels &expected, const Box &changing) {
  if (frame.width != expected.width || frame.height != expected.height)
    return false;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      auto at = static_cast<std::size_t>(y * frame.width + x);
      if (frame.rgb[at] != expected.rgb[at] && !inside(changing, x, y))
        return false;
    }
  return changing.width == 0 || has_ink(frame, changing);
}

} // namespace kit
