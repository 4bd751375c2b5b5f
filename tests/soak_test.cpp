// Many fetches in one process: whatever a fetch opens or starts must be gone after it, or a
// program that refreshes every 10 seconds runs out of descriptors or fills with zombies.
#include "portfolio_ticker.h"
#include "support.h"

namespace {

constexpr int FETCHES = 10000;

TEST(SoakTest, TenThousandFetchesLeaveNoDescriptorOrChild) {
  kit::TempDir curl_dir;
  kit::use_fake_curl(curl_dir);
  curl_dir.write("GOOD", kit::ticker_reply("GOOD", "1.25"));
  // A reply that is not a ticker, and one that goes on after its first line until the pipe
  // breaks: the ways a fetch ends other than the plain good reply and the missing one.
  curl_dir.write("ERROR", "{\"code\":\"MarketNotFound\",\"message\":\"market not found\"}\n");
  curl_dir.write("LOUD.sh", "exec yes '{\"bestAsk\":\"2.5\"}' 2>/dev/null\n");

  struct Market {
    const char *name;
    double price;
  };
  // The good reply most often, as in use; the others often enough to count.
  const Market cycle[] = {{"GOOD", 1.25}, {"GOOD", 1.25}, {"GOOD", 1.25}, {"GOOD", 1.25},
                          {"GOOD", 1.25}, {"GOOD", 1.25}, {"NONE", -1.0}, {"ERROR", -1.0},
                          {"GOOD", 1.25}, {"LOUD", 2.5}};

  int fds = kit::open_fd_count();
  int wrong = 0;
  for (int i = 0; i < FETCHES; ++i) {
    const Market &market = cycle[i % std::size(cycle)];
    if (get_crypto_price(market.name) != market.price && ++wrong <= 5)
      ADD_FAILURE() << "fetch " << i << " of " << market.name;
    // Checked as it goes, so that a slow leak shows where it starts.
    if (i % 1000 == 999) {
      ASSERT_EQ(kit::open_fd_count(), fds) << "after " << i + 1 << " fetches";
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(kit::open_fd_count(), fds);
  EXPECT_FALSE(kit::has_child_processes());
  EXPECT_EQ(kit::fake_curl_calls(curl_dir).size(), std::size_t(FETCHES));
}

} // namespace
