// What the benchmark's driver and its frame watcher share.
#pragma once

#include "kit.h"
#include "pixels.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace bench {

[[noreturn]] inline void fail(const std::string &what) {
  throw std::runtime_error(what);
}

// Runs the main loop until widget has been drawn once more.
inline void draw(GtkWidget *widget) {
  if (!kit::draw_once(widget))
    fail("the label was not drawn");
}

// A process's memory in KiB: its peak resident set (VmHWM), its proportional set (Pss: each
// shared page divided among the processes that map it), its resident anonymous memory and its
// resident set now.
struct Memory {
  double peak, proportional, anonymous, resident;
};
Memory memory_of(pid_t pid);

// What the frame waited for must show: the side's own drawing of the expected text, except in
// the box that changes from one frame to the next (the time of day), where ink will do. Frames
// that show earlier (what the window shows before it) are counted apart when turned away.
struct Wanted {
  kit::Pixels expected;
  kit::Box changing = {};
  const kit::Pixels *earlier = nullptr;
};

// The frames the watcher read and did not take, by the rule that turned each away.
struct Rejected {
  int earlier = 0;  // showed Wanted::earlier
  int other = 0;    // showed neither: another size, or pixels of neither
  int mid_draw = 0; // showed what was wanted, but the window was drawn again during the read
  int read = 0;     // every frame read, the ones taken too
};

struct Frame {
  double wall_ms;     // from just before the exec to the report of the frame
  double cpu_ms;      // all the process's threads, to that frame
  Memory memory;      // at that frame
  kit::Pixels window; // all of the window that is on the screen
};

// Sees, through the X server's DAMAGE reports, each frame of the top-level windows that the
// processes it starts put on the screen. Needs the screen to itself.
class FrameWatcher {
public:
  FrameWatcher();
  ~FrameWatcher();
  FrameWatcher(const FrameWatcher &) = delete;
  FrameWatcher &operator=(const FrameWatcher &) = delete;
  // Starts launch and times the first frame of its window that shows what is wanted, adding the
  // frames it turned away to rejected; the process is killed once the frame is seen.
  Frame frame_showing(const kit::ChildSpec &launch, const Wanted &wanted, Rejected &rejected);
  // Starts launch and reads its window once nothing has been drawn in it for a while: what the
  // process's own code draws, untimed.
  kit::Pixels settled(const kit::ChildSpec &launch);
  // A window of this process's own, as the server has it once the toolkit's requests are in.
  kit::Pixels own(GtkWidget *window);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace bench
