// Preloaded into the launcher: close_range fails as on kernels before 5.9, which lack it. The
// preload ends with the launcher, so that the program it becomes starts as it would anywhere.
#include <cerrno>
#include <cstdlib>

extern "C" int close_range(unsigned int, unsigned int, int) {
  errno = ENOSYS;
  return -1;
}

__attribute__((constructor)) static void leave_no_preload() {
  unsetenv("LD_PRELOAD");
}
