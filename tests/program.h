// The real binary under the X display, for the tests that check it as a process: how it is
// started, the window it maps, what a user or a window manager sends it, and its output.
#pragma once

#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#ifndef PROGRAM
#error "PROGRAM names the binary under test"
#endif

// The launch settings of portfolio_ticker with these arguments, its output on pipes.
inline kit::ChildSpec program_launch(const std::vector<std::string> &args,
                                     const std::vector<std::string> &set_env = {},
                                     const std::vector<std::string> &unset_env = {}) {
  std::vector<std::string> argv = {PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return {.argv = argv, .set_env = set_env, .unset_env = unset_env};
}

// The environment that preloads a shim into the program, plain as the shims are built, whatever
// the program's own build.
inline std::vector<std::string> preloading(const std::string &shim) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  // The sanitizer's runtime would otherwise insist on being loaded before the shim.
  std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                             (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  return {"LD_PRELOAD=" + shim, asan_options};
}

// Whether the process has ended and its parent has reaped it: nothing of it is left.
inline bool reaped(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

// Whether the process is gone: reaped by its parent, or an orphan that came to this process (a
// subreaper) and is reaped here.
inline bool gone(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid || reaped(pid);
}

// One program of several started at once for the cases of a test, in a directory of its own
// that holds its holdings file and the fake curl's replies, so that their periods pass together.
template <class Case> struct SeparateRun {
  const Case *of;
  std::unique_ptr<kit::TempDir> dir;
  std::string holdings;
  std::unique_ptr<kit::Child> program;
};

// Starts a program for each case: prepare writes the case's replies in its directory and returns
// its holdings file's content; tune, when given, changes the launch.
template <class Case>
std::vector<SeparateRun<Case>>
start_separately(std::span<const Case> cases,
                 const std::function<std::string(const Case &, const kit::TempDir &)> &prepare,
                 const std::function<void(const Case &, kit::ChildSpec &)> &tune = nullptr) {
  std::vector<SeparateRun<Case>> runs;
  for (const Case &c : cases) {
    auto dir = std::make_unique<kit::TempDir>();
    std::string holdings = dir->write("holdings", prepare(c, *dir)).string();
    kit::ChildSpec launch = program_launch({holdings}, {"FAKE_CURL_DIR=" + dir->path().string()});
    if (tune)
      tune(c, launch);
    auto program = std::make_unique<kit::Child>(launch);
    runs.push_back({&c, std::move(dir), holdings, std::move(program)});
  }
  return runs;
}

// For a test's scope, orphans of the programs it starts come to this process, so that one left
// behind shows (gone sees it end); those watched that are still its children when it goes are
// killed and reaped, so that none outlives the test. Only its own children: a pid reaped
// elsewhere may already be another process's.
class Subreaper {
public:
  Subreaper() : taken_(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
  ~Subreaper() {
    for (pid_t pid : watched_)
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Subreaper(const Subreaper &) = delete;
  Subreaper &operator=(const Subreaper &) = delete;

  bool taken() const { return taken_; }
  void watch(pid_t pid) { watched_.push_back(pid); }

private:
  bool taken_;
  std::vector<pid_t> watched_;
};

struct DisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

// A key held down on the display until the object goes: a press that reaches the program
// without its release, and the release afterwards so that later tests find the keyboard clean.
class HeldKey {
public:
  HeldKey(Display *display, Window target, KeySym key)
      : display_(display), code_(XKeysymToKeycode(display, key)) {
    XSetInputFocus(display_, target, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display_, code_, True, CurrentTime);
    XFlush(display_);
  }
  ~HeldKey() {
    XTestFakeKeyEvent(display_, code_, False, CurrentTime);
    XFlush(display_);
  }
  HeldKey(const HeldKey &) = delete;
  HeldKey &operator=(const HeldKey &) = delete;

private:
  Display *display_;
  KeyCode code_;
};

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A display that resets after its last client (Xvfb without -noreset) refuses connections
    // meanwhile.
    kit::poll_until([&] {
      display.reset(XOpenDisplay(nullptr));
      return display != nullptr;
    });
    ASSERT_NE(display, nullptr) << "these tests need an X display";
    kit::use_fake_curl(dir);
    holdings = dir.write("holdings", "AUD-AUD,100\n").string();
  }

  // The program started as launch says, and its mapped top-level window, or 0 if it ends first or
  // none appears before the hang ceiling (no_window says what it did).
  struct Started {
    kit::Child program;
    Window window;
  };
  Started start_with_window(kit::ChildSpec launch) {
    Started started{kit::Child(std::move(launch)), 0};
    started.window = window_of(started.program);
    return started;
  }

  // The program's mapped top-level window, or 0 if it ends first or none appears before the
  // hang ceiling.
  Window window_of(kit::Child &program) {
    Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", False);
    Window found = 0;
    kit::poll_until([&] {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                 &count);
      std::unique_ptr<Window, int (*)(void *)> take_children(children, XFree);
      for (unsigned i = 0; i < count && found == 0; ++i)
        if (pid_of(children[i], pid_atom) == program.pid() && viewable(children[i]))
          found = children[i];
      return found != 0 || program.ends_within(std::chrono::seconds(0));
    });
    return found;
  }

  // A press and its release.
  void press(Window target, KeySym key) { HeldKey held(display.get(), target, key); }

  // What a window manager sends when the user closes the window.
  void close_as_window_manager(Window target) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), target, False, NoEventMask, &event);
    XFlush(display.get());
  }

  // Waits for the program to end, then checks what it printed and its status. A sanitized
  // program's leak check runs as it exits, and a leak changes its status.
  static void expect_end(kit::Child &program, const std::string &out, int status) {
    ASSERT_TRUE(ends(program));
    EXPECT_EQ(program.out(), out);
    EXPECT_EQ(program.exit_status(), status) << program.err();
    expect_no_toolkit_warning(program);
  }

  // What the program had done by the time no window was found.
  static std::string no_window(kit::Child &program) {
    bool ended = program.ends_within(std::chrono::seconds(0));
    return "no window; the program " +
           (ended ? "ended with " + std::to_string(program.exit_status()) : std::string("runs")) +
           "; its output:\n" + program.out() + "\nits errors:\n" + program.err();
  }

  // Closes the program's window as a window manager does; it must end quietly with 0. How these
  // tests end a program they have no reason to kill: a key press on this shared display could
  // reach another test's window.
  void close_and_expect_quiet_end(kit::Child &program) {
    Window target = window_of(program);
    ASSERT_NE(target, 0u) << no_window(program);
    close_as_window_manager(target);
    expect_end(program, "", 0);
  }

  static void expect_no_toolkit_warning(const kit::Child &program) {
    EXPECT_EQ(program.err().find("WARNING"), std::string::npos) << program.err();
    EXPECT_EQ(program.err().find("CRITICAL"), std::string::npos) << program.err();
  }

  // The calls the fake curl has recorded for this test's directory.
  std::vector<std::string> calls() const { return kit::fake_curl_calls(dir); }
  testing::AssertionResult calls_recorded(std::size_t count) {
    return eventually(std::to_string(count) + " curl call(s) recorded",
                      [&] { return calls().size() >= count; });
  }

  std::unique_ptr<Display, DisplayCloser> display;
  kit::TempDir dir;
  std::string holdings;

private:
  long pid_of(Window candidate, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display.get(), candidate, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) != Success ||
        data == nullptr)
      return -1;
    long pid = items == 1 ? *reinterpret_cast<long *>(data) : -1;
    XFree(data);
    return pid;
  }

  bool viewable(Window candidate) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display.get(), candidate, &attributes) &&
           attributes.map_state == IsViewable;
  }
};
