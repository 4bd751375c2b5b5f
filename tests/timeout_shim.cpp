// Preloaded into the real program: appends "INTERVAL_MS PRIORITY" to the file that TIMEOUT_LOG
// names for every timeout that the program's own code registers, then registers it as asked.
// The toolkit's own timeouts are let through unrecorded.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

// Whether the code at this address belongs to the main executable, whose link map has no name.
bool from_program(void *caller) {
  Dl_info info;
  link_map *object = nullptr;
  return dladdr1(caller, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) != 0 &&
         object != nullptr && object->l_name[0] == '\0';
}

void record(void *caller, guint interval_ms, gint priority) {
  const char *log = std::getenv("TIMEOUT_LOG");
  if (log == nullptr || !from_program(caller))
    return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "%u %d\n", interval_ms, priority);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  if (write(fd, line, static_cast<std::size_t>(length)) != length)
    std::abort();
  close(fd);
}

template <typename Function> Function next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

guint g_timeout_add(guint interval, GSourceFunc function, gpointer data) {
  record(__builtin_return_address(0), interval, G_PRIORITY_DEFAULT);
  static auto real = next<decltype(&g_timeout_add)>("g_timeout_add");
  return real(interval, function, data);
}

guint g_timeout_add_full(gint priority, guint interval, GSourceFunc function, gpointer data,
                         GDestroyNotify notify) {
  record(__builtin_return_address(0), interval, priority);
  static auto real = next<decltype(&g_timeout_add_full)>("g_timeout_add_full");
  return real(priority, interval, function, data, notify);
}

guint g_timeout_add_seconds(guint interval, GSourceFunc function, gpointer data) {
  record(__builtin_return_address(0), interval * 1000, G_PRIORITY_DEFAULT);
  static auto real = next<decltype(&g_timeout_add_seconds)>("g_timeout_add_seconds");
  return real(interval, function, data);
}

guint g_timeout_add_seconds_full(gint priority, guint interval, GSourceFunc function, gpointer data,
                                 GDestroyNotify notify) {
  record(__builtin_return_address(0), interval * 1000, priority);
  static auto real = next<decltype(&g_timeout_add_seconds_full)>("g_timeout_add_seconds_full");
  return real(priority, interval, function, data, notify);
}

} // extern "C"
