// A block of a window's pixels and the rules that tell what it shows. Free of any display
// connection, so that whatever reads a window's pixels judges them by the same rules.
#pragma once

#include <cstdint>
#include <vector>

namespace kit {

// 0xRRGGBB, rows from the top.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  bool operator==(const Pixels &) const = default;
};

// A rectangle of a block, from its top left corner.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether a pixel of the box is ink: darker than mid-grey, as text on the light background.
bool has_ink(const Pixels &pixels, const Box &box);

// How many lines of text the box shows: the bands of rows with ink in them, when the box is a
// light background, four pixels in five not ink, with dark text on it; 0 otherwise, as for a
// window not drawn yet, black, or the root window's pattern. The whole block when box is empty.
int text_lines(const Pixels &pixels, Box box = {});

// Whether frame shows what expected shows: the same size and the same pixels, except inside
// changing, where any ink will do (a clock's digits, which differ from one frame to the next).
bool shows(const Pixels &frame, const Pixels &expected, const Box &changing = {});

} // namespace kit
