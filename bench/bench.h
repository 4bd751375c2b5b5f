// What the benchmark's driver and its frame watcher share.
#pragma once

#include "kit.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] inline void fail(const std::string &what) {
  throw std::runtime_error(what);
}

// Runs the main loop until widget has been drawn once more.
inline void draw(GtkWidget *widget) {
  if (!kit::draw_once(widget))
    fail("the label was not drawn");
}

// A field of /proc/PID/status in KiB, such as VmHWM (the peak resident set) or VmRSS.
long status_kib(const std::string &pid, const std::string &field);

// The visible part of a window's pixels, 0xRRGGBB, rows from the top.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  bool operator==(const Pixels &) const = default;
};
// Whether a strip shows text: dark pixels on the light background.
bool has_text(const Pixels &strip);

struct FirstFrame {
  double wall_ms; // from just before the exec
  double cpu_ms;  // all the process's threads, to that frame
  long peak_kib;  // VmHWM at that frame
  Pixels strip;   // the window's top rows
  Pixels window;  // all of it that is on the screen
};

// Sees, through the X server's DAMAGE reports, each frame of the top-level windows that the
// processes it starts put on the screen. Needs the screen to itself.
class FrameWatcher {
public:
  FrameWatcher();
  ~FrameWatcher();
  FrameWatcher(const FrameWatcher &) = delete;
  FrameWatcher &operator=(const FrameWatcher &) = delete;
  // Starts launch and times its first frame whose top strip passes wanted; the process is
  // killed once the frame is seen.
  FirstFrame first_frame(const kit::ChildSpec &launch,
                         const std::function<bool(const Pixels &)> &wanted);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace bench
