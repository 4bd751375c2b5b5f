#include "portfolio_ticker.h"

int main(int argc, char *argv[]) {
  if (argc != 2) {
    g_print("fuck you\n");
    return -1;
  }
  file_address = argv[1];
  gtk_init(&argc, &argv);
  builder();
  connect_signals();
  if (initial_update() == -1)
    return -1;
  g_timeout_add(10, update, nullptr);
  gtk_main();
  return 0;
}
