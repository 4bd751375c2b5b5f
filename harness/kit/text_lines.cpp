// Prints how many lines of text a picture shows, by the kit's rule (pixels.h), for the scripts
// that take pictures of a window: a binary PPM (P6, 8 bits a channel), as grim -t ppm and
// pnmtopnm write, with EDGE pixels of each side left out, as a compositor's border is.
// Usage: text_lines PICTURE.ppm [EDGE]
#include "pixels.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The next number of the header, past white space and comments; -1 when there is none.
long header_number(std::istream &in) {
  for (int c = in.peek(); c != EOF; c = in.peek()) {
    if (c == '#')
      in.ignore(1 << 20, '\n');
    else if (std::isspace(c))
      in.get();
    else
      break;
  }
  long number = -1;
  in >> number;
  return number;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: text_lines PICTURE.ppm [EDGE]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  long width = header_number(in), height = header_number(in), maximum = header_number(in);
  // One white-space character ends the header.
  in.get();
  if (!in || magic[0] != 'P' || magic[1] != '6' || width <= 0 || height <= 0 || maximum != 255) {
    std::fprintf(stderr, "text_lines: %s is not an 8-bit binary PPM picture\n", argv[1]);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() != static_cast<std::size_t>(width * height * 3)) {
    std::fprintf(stderr, "text_lines: %s is cut short\n", argv[1]);
    return 1;
  }
  kit::Pixels pixels{static_cast<int>(width), static_cast<int>(height), {}};
  for (std::size_t i = 0; i < data.size(); i += 3)
    pixels.rgb.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                         static_cast<unsigned char>(data[i + 2]));
  int edge = argc == 3 ? std::atoi(argv[2]) : 0;
  std::printf("%d\n", kit::text_lines(
                          pixels, {edge, edge, pixels.width - 2 * edge, pixels.height - 2 * edge}));
  return 0;
}
