// A curl that answers at once: one ticker line, whatever it is asked, so that a pass's own
// cost shows beside the cost of starting a process.
#include <unistd.h>

int main() {
  static const char reply[] =
      "{\"marketId\":\"BTC-AUD\",\"bestBid\":\"45010.5\",\"bestAsk\":\"45010.5\","
      "\"lastPrice\":\"45010.5\",\"volume24h\":\"12.3\",\"timestamp\":\"2026-12-01T10:00:00Z\"}\n";
  constexpr auto length = static_cast<ssize_t>(sizeof reply - 1);
  return write(STDOUT_FILENO, reply, length) == length ? 0 : 1;
}
