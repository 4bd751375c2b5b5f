// Preloaded into the real program: appends "INTERVAL_MS PRIORITY" to the file that TIMEOUT_LOG
// names for every timeout whose callback is the program's own code, then registers it as asked,
// and appends "gtk_main" when the program enters its main loop, by which time start-up has
// registered all it will.
// The in-process tests check the sources that initial_update and schedule_first_refresh make;
// main is not in the library they link, so only this shows what main wires up and nothing more.
// The callback tells the program's timeouts from the toolkit's; the caller could not, as a call
// made last in a function may return straight to the toolkit.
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

void gtk_main() {
  static const char line[] = "gtk_main\n";
  append(line, sizeof line - 1);
  static auto real = next<decltype(&gtk_main)>("gtk_main");
  real();
}

} // extern "C"
