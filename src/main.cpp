#include "portfolio_ticker.h"

#include <fcntl.h>

namespace {

// A launcher may start us with a standard stream closed; the display's connection would then
// take its number and receive what is printed. /dev/null stands in for any that is closed.
void fill_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is fd itself, the ones below it being open.
    Fd null(open("/dev/null", O_RDWR));
    if (null.get() == fd)
      null.release();
  }
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    // The usage text is fixed by contract.
    g_print("fuck you\n");
    return -1;
  }
  file_address = argv[1];
  fill_standard_streams();
  gtk_init(&argc, &argv);
  builder();
  connect_signals();
  int period = initial_update();
  if (period == -1)
    return -1;
  schedule_first_refresh(static_cast<guint>(period));
  gtk_main();
  return 0;
}
