// A curl that answers at once: one ticker line, whatever it is asked, so that a pass's own
// cost shows beside the cost of starting a process.
#include <unistd.h>

// FAST_REPLY: the exchange's reply for BTC-AUD, its best ask FAST_ASK_TEXT, with its line break.
#include "fast_reply.h"

int main() {
  constexpr auto length = static_cast<ssize_t>(sizeof FAST_REPLY - 1);
  return write(STDOUT_FILENO, FAST_REPLY, length) == length ? 0 : 1;
}
