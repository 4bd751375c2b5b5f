// The frame watcher: an X client that registers DAMAGE on every new top-level window and, at
// each report, reads the window back from the server. A frame is on the screen once its pixels
// are, so this sees it within a round trip, far finer than any screenshot poll.
#include "bench.h"
#include "window_pixels.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>

#include <optional>
#include <poll.h>

namespace bench {

namespace {

// How long a window must go undrawn to count as settled.
constexpr auto SETTLED = std::chrono::milliseconds(300);

struct DisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

double field_kib(const std::optional<std::string> &text, const char *name) {
  std::optional<long> kib = text ? kit::proc_field(*text, name) : std::nullopt;
  if (!kib)
    fail(std::string("no ") + name + " for a process");
  return static_cast<double>(*kib);
}

double ms_since(kit::Clock::time_point start, kit::Clock::time_point then) {
  return std::chrono::duration<double, std::milli>(then - start).count();
}

} // namespace

Memory memory_of(pid_t pid) {
  std::optional<std::string> status = kit::proc_text(pid, "status");
  std::optional<std::string> rollup = kit::proc_text(pid, "smaps_rollup");
  return {field_kib(status, "VmHWM"), field_kib(rollup, "Pss"), field_kib(status, "RssAnon"),
          field_kib(status, "VmRSS")};
}

struct FrameWatcher::State {
  std::unique_ptr<Display, DisplayCloser> display;
  Window root;
  int damage_event_base;

  // Waits for the next event for at most 20 ms; the window it reports damage to, or None.
  Window next_damaged() {
    Display *d = display.get();
    if (XPending(d) == 0) {
      pollfd connection{ConnectionNumber(d), POLLIN, 0};
      poll(&connection, 1, 20);
      if (XPending(d) == 0)
        return None;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      // The server frees the damage object with its window.
      XDamageCreate(d, event.xcreatewindow.window, XDamageReportNonEmpty);
      return event.xcreatewindow.window;
    }
    if (event.type != damage_event_base + XDamageNotify)
      return None;
    auto &damage = reinterpret_cast<XDamageNotifyEvent &>(event);
    XDamageSubtract(d, damage.damage, None, None);
    return damage.drawable;
  }

  // Whether the window has been drawn to since its last report was taken, as seen once the
  // server has answered a round trip made now. Leaves the queue as it was.
  bool drawn_again(Window window) {
    XSync(display.get(), False);
    struct Search {
      int damage_type;
      Window window;
      bool found = false;
    } search{damage_event_base + XDamageNotify, window};
    XEvent ignored;
    XCheckIfEvent(
        display.get(), &ignored,
        [](Display *, XEvent *event, XPointer arg) -> Bool {
          auto *s = reinterpret_cast<Search *>(arg);
          if (event->type == s->damage_type &&
              reinterpret_cast<XDamageNotifyEvent *>(event)->drawable == s->window)
            s->found = true;
          return False;
        },
        reinterpret_cast<XPointer>(&search));
    return search.found;
  }
};

FrameWatcher::FrameWatcher() : state_(new State) {
  // A window may go between its report and the request that reads it: nothing to stop for.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  state_->display.reset(XOpenDisplay(nullptr));
  if (!state_->display)
    fail("cannot open the display");
  int error_base;
  if (!XDamageQueryExtension(state_->display.get(), &state_->damage_event_base, &error_base))
    fail("the display has no DAMAGE extension");
  state_->root = DefaultRootWindow(state_->display.get());
  XSelectInput(state_->display.get(), state_->root, SubstructureNotifyMask);
}

FrameWatcher::~FrameWatcher() = default;

Frame FrameWatcher::frame_showing(const kit::ChildSpec &launch, const Wanted &wanted,
                                  Rejected &rejected) {
  // What earlier processes' windows reported is not this one's.
  XSync(state_->display.get(), True);
  auto start = kit::Clock::now();
  kit::Child child(launch);
  auto deadline = start + kit::hang_ceiling();
  while (kit::Clock::now() < deadline) {
    Window window = state_->next_damaged();
    if (window == None)
      continue;
    auto reported = kit::Clock::now();
    std::optional<kit::Pixels> frame = kit::window_pixels(state_->display.get(), window);
    if (!frame)
      continue;
    ++rejected.read;
    if (!kit::shows(*frame, wanted.expected, wanted.changing)) {
      bool earlier = wanted.earlier != nullptr && kit::shows(*frame, *wanted.earlier);
      ++(earlier ? rejected.earlier : rejected.other);
      continue;
    }
    // Taken at its last report only: the same pixels read at an earlier one were not finished.
    if (state_->drawn_again(window)) {
      ++rejected.mid_draw;
      continue;
    }
    std::optional<double> cpu = kit::cpu_ms(child.pid());
    if (!cpu)
      fail(launch.argv[0] + " ended at its frame");
    return {ms_since(start, reported), *cpu, memory_of(child.pid()), std::move(*frame)};
  }
  fail("no such frame from " + launch.argv[0]);
}

kit::Pixels FrameWatcher::settled(const kit::ChildSpec &launch) {
  XSync(state_->display.get(), True);
  kit::Child child(launch);
  auto deadline = kit::Clock::now() + kit::hang_ceiling();
  Window drawn = None;
  auto last = kit::Clock::now();
  while (kit::Clock::now() < deadline) {
    if (Window window = state_->next_damaged(); window != None) {
      drawn = window;
      last = kit::Clock::now();
    } else if (drawn != None && kit::Clock::now() - last >= SETTLED) {
      if (std::optional<kit::Pixels> frame = kit::window_pixels(state_->display.get(), drawn))
        return std::move(*frame);
      drawn = None;
    }
  }
  fail("no settled window from " + launch.argv[0]);
}

kit::Pixels FrameWatcher::own(GtkWidget *window) {
  gdk_display_sync(gtk_widget_get_display(window));
  Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  std::optional<kit::Pixels> frame = kit::window_pixels(state_->display.get(), xid);
  if (!frame)
    fail("this process's window cannot be read");
  return std::move(*frame);
}

} // namespace bench
