// A curl that answers at once: one ticker line, whatever it is asked, so that a pass's own
// cost shows beside the cost of starting a process.
#include <unistd.h>

#ifndef FAST_ASK_TEXT
#error "FAST_ASK_TEXT is the best ask of the reply"
#endif

int main() {
  static const char reply[] = "{\"marketId\":\"BTC-AUD\",\"bestBid\":\"" FAST_ASK_TEXT
                              "\",\"bestAsk\":\"" FAST_ASK_TEXT "\",\"lastPrice\":\"" FAST_ASK_TEXT
                              "\",\"volume24h\":\"12.3\",\"timestamp\":\"2026-12-01T10:00:00Z\"}\n";
  constexpr auto length = static_cast<ssize_t>(sizeof reply - 1);
  return write(STDOUT_FILENO, reply, length) == length ? 0 : 1;
}
