// Preloaded into the real program: appends "INTERVAL_MS PRIORITY" to the file that TIMEOUT_LOG
// names for every timeout whose callback is the program's own code, then registers it as asked,
// and appends "gtk_main" when the program enters its main loop, by which time start-up has
// registered all it will.
// The in-process tests check the sources that initial_update and schedule_first_refresh make;
// main is not in the library they link, so only this shows what main wires up and nothing more.
// The callback tells the program's timeouts from the toolkit's; the caller could not, as a call
// made last in a function may return straight to the toolkit.
// With LATE_MAP_MS, the first toplevel window is mapped that many milliseconds into the main
// loop, and after any refresh then due: its first frame comes late, as on a slow machine. The
// file that FIRST_DRAW_MARK names is made when it is first drawn.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

// Whether the code at this address belongs to the main executable, whose link map has no name.
bool from_program(void *code) {
  Dl_info info;
  link_map *object = nullptr;
  return dladdr1(code, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) != 0 &&
         object != nullptr && object->l_name[0] == '\0';
}

void append(const char *line, std::size_t length) {
  const char *log = std::getenv("TIMEOUT_LOG");
  if (log == nullptr)
    return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  if (write(fd, line, length) != static_cast<ssize_t>(length))
    std::abort();
  close(fd);
}

void record(GSourceFunc function, guint interval_ms, gint priority) {
  if (!from_program(reinterpret_cast<void *>(function)))
    return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "%u %d\n", interval_ms, priority);
  append(line, static_cast<std::size_t>(length));
}

template <typename Function> Function next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The toolkit's own functions, found when called: the shim is also preloaded into every curl,
// which has no toolkit to bind them to.
template <typename Function> Function toolkit(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

gboolean mark_drawn(GtkWidget *, cairo_t *, gpointer) {
  static bool marked = false;
  const char *mark = std::getenv("FIRST_DRAW_MARK");
  if (!marked && mark != nullptr) {
    marked = true;
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
      close(fd);
  }
  return FALSE;
}

void show_now(GdkWindow *window) {
  gpointer widget = nullptr;
  toolkit<decltype(&gdk_window_get_user_data)>("gdk_window_get_user_data")(window, &widget);
  if (widget != nullptr)
    toolkit<decltype(&g_signal_connect_data)>("g_signal_connect_data")(
        widget, "draw", G_CALLBACK(mark_drawn), nullptr, nullptr, G_CONNECT_AFTER);
  static auto real = next<decltype(&gdk_window_show)>("gdk_window_show");
  real(window);
}

// The toplevel window lives as long as the program.
gboolean show_late(gpointer window) {
  show_now(static_cast<GdkWindow *>(window));
  return G_SOURCE_REMOVE;
}

} // namespace

extern "C" {

guint g_timeout_add(guint interval, GSourceFunc function, gpointer data) {
  record(function, interval, G_PRIORITY_DEFAULT);
  static auto real = next<decltype(&g_timeout_add)>("g_timeout_add");
  return real(interval, function, data);
}

guint g_timeout_add_full(gint priority, guint interval, GSourceFunc function, gpointer data,
                         GDestroyNotify notify) {
  record(function, interval, priority);
  static auto real = next<decltype(&g_timeout_add_full)>("g_timeout_add_full");
  return real(priority, interval, function, data, notify);
}

guint g_timeout_add_seconds(guint interval, GSourceFunc function, gpointer data) {
  record(function, interval * 1000, G_PRIORITY_DEFAULT);
  static auto real = next<decltype(&g_timeout_add_seconds)>("g_timeout_add_seconds");
  return real(interval, function, data);
}

guint g_timeout_add_seconds_full(gint priority, guint interval, GSourceFunc function, gpointer data,
                                 GDestroyNotify notify) {
  record(function, interval * 1000, priority);
  static auto real = next<decltype(&g_timeout_add_seconds_full)>("g_timeout_add_seconds_full");
  return real(priority, interval, function, data, notify);
}

void gdk_window_show(GdkWindow *window) {
  static bool first = true;
  const char *late = std::getenv("LATE_MAP_MS");
  auto type = toolkit<decltype(&gdk_window_get_window_type)>("gdk_window_get_window_type");
  if (!first || late == nullptr || type(window) != GDK_WINDOW_TOPLEVEL) {
    show_now(window);
    return;
  }
  first = false;
  // Below the program's refreshes (G_PRIORITY_LOW), so that one due as well goes first.
  static auto add = next<decltype(&g_timeout_add_full)>("g_timeout_add_full");
  add(G_PRIORITY_LOW + 1, static_cast<guint>(std::atoi(late)), show_late, window, nullptr);
}

void gtk_main() {
  static const char line[] = "gtk_main\n";
  append(line, sizeof line - 1);
  static auto real = next<decltype(&gtk_main)>("gtk_main");
  real();
}

} // extern "C"
