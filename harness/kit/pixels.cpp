/*
 * Decides what a block of pixels shows by counting dark pixels or comparing two blocks. Boxes are
 * clipped to the block before their pixels are read, because at() checks no bounds.
 */
#include "pixels.h"

#include <algorithm>

namespace kit {

namespace {

// The brightest channel decides: 0x7F7F7F is ink, while pure red, 0xFF0000, is not.
bool is_ink(std::uint32_t rgb) {
  return std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF}) < 0x80;
}

bool inside(const Box &box, int x, int y) {
  return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

// The part of the box that lies in the block.
Box clipped(const Pixels &pixels, const Box &box) {
  int left = std::max(box.x, 0), top = std::max(box.y, 0);
  int right = std::min(box.x + box.width, pixels.width);
  int bottom = std::min(box.y + box.height, pixels.height);
  // A box wholly outside gets a zero size, so loops over it do nothing.
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

std::uint32_t at(const Pixels &pixels, int x, int y) {
  return pixels.rgb[static_cast<std::size_t>(y * pixels.width + x)];
}

} // namespace

bool has_ink(const Pixels &pixels, const Box &box) {
  Box in = clipped(pixels, box);
  for (int y = in.y; y < in.y + in.height; ++y)
    for (int x = in.x; x < in.x + in.width; ++x)
      if (is_ink(at(pixels, x, y)))
        return true;
  return false;
}

int text_lines(const Pixels &pixels, Box box) {
  if (box.width == 0 && box.height == 0)
    box = {0, 0, pixels.width, pixels.height};
  Box in = clipped(pixels, box);
  long inked = 0;
  int bands = 0;
  bool last_row_inked = false;
  for (int y = in.y; y < in.y + in.height; ++y) {
    bool row_inked = false;
    for (int x = in.x; x < in.x + in.width; ++x)
      if (is_ink(at(pixels, x, y))) {
        ++inked;
        row_inked = true;
      }
    // A band counts at its first inked row: rows 0, 1, 1, 0, 1 make two.
    bands += row_inked && !last_row_inked;
    last_row_inked = row_inked;
  }
  long all = static_cast<long>(in.width) * in.height;
  // Of 100 pixels 20 may be ink; 21 give 0.
  return all > 0 && inked * 5 <= all ? bands : 0;
}

bool shows(const Pixels &frame, const Pixels &expected, const Box &changing) {
  if (frame.width != expected.width || frame.height != expected.height)
    return false;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      if (at(frame, x, y) != at(expected, x, y) && !inside(changing, x, y))
        return false;
    }
  // A blank changing area fails, even when everything around it matches.
  return changing.width == 0 || has_ink(frame, changing);
}

} // namespace kit
