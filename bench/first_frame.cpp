// The frame watcher: an X client that registers DAMAGE on every new top-level window and, at
// each report, reads the window's top rows back from the server. A frame is on the screen once
// its pixels are, so this sees it within a round trip, far finer than any screenshot poll.
#include "bench.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <poll.h>

namespace bench {

namespace {

// Two lines of the report and the border: where its first text is.
constexpr int STRIP_HEIGHT = 40;

struct DisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage *image) const { XDestroyImage(image); }
};

// CPU time of every thread of pid so far, from the scheduler's own count in nanoseconds.
double cpu_ms_of(pid_t pid) {
  double ns = 0;
  std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    schedstat >> on_cpu;
    ns += on_cpu;
  }
  return ns / 1e6;
}

} // namespace

long status_kib(const std::string &pid, const std::string &field) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":"))
      return std::stol(line.substr(field.size() + 1));
  fail("no " + field + " in /proc/" + pid + "/status");
}

bool has_text(const Pixels &strip) {
  return std::ranges::any_of(strip.rgb, [](std::uint32_t rgb) {
    return std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF}) < 0x80;
  });
}

struct FrameWatcher::State {
  std::unique_ptr<Display, DisplayCloser> display;
  Window root;
  int damage_event_base;

  // The window's top max_height rows, as far as they are on the screen; nothing for a window
  // that is not viewable or is gone.
  std::optional<Pixels> grab(Window window, int max_height) {
    XWindowAttributes seen;
    if (XGetWindowAttributes(display.get(), window, &seen) == 0 || seen.map_state != IsViewable ||
        seen.c_class != InputOutput)
      return std::nullopt;
    int width = std::min(seen.width, WidthOfScreen(seen.screen) - seen.x);
    int height = std::min({seen.height, HeightOfScreen(seen.screen) - seen.y, max_height});
    if (width <= 0 || height <= 0)
      return std::nullopt;
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display.get(), window, 0, 0, width, height, AllPlanes, ZPixmap));
    if (!image)
      return std::nullopt;
    Pixels pixels{width, height, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image.get(), x, y) & 0xFFFFFF));
    return pixels;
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

FirstFrame FrameWatcher::first_frame(const kit::ChildSpec &launch,
                                     const std::function<bool(const Pixels &)> &wanted) {
  Display *display = state_->display.get();
  // What earlier processes' windows reported is not this one's.
  XSync(display, True);
  auto start = kit::Clock::now();
  kit::Child child(launch);
  auto deadline = start + kit::hang_ceiling();
  while (kit::Clock::now() < deadline) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0)
      poll(&connection, 1, 20);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      Window window = None;
      if (event.type == CreateNotify && event.xcreatewindow.parent == state_->root) {
        // The server frees the damage object with its window.
        XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        window = event.xcreatewindow.window;
      } else if (event.type == state_->damage_event_base + XDamageNotify) {
        auto &damage = reinterpret_cast<XDamageNotifyEvent &>(event);
        XDamageSubtract(display, damage.damage, None, None);
        window = damage.drawable;
      }
      if (window == None)
        continue;
      auto reported = kit::Clock::now();
      std::optional<Pixels> strip = state_->grab(window, STRIP_HEIGHT);
      if (!strip || !wanted(*strip))
        continue;
      double wall_ms = std::chrono::duration<double, std::milli>(reported - start).count();
      FirstFrame frame{wall_ms, cpu_ms_of(child.pid()),
                       status_kib(std::to_string(child.pid()), "VmHWM"), std::move(*strip),
                       state_->grab(window, INT_MAX).value_or(Pixels{})};
      return frame;
    }
  }
  fail("no such frame from " + launch.argv[0]);
}

} // namespace bench
