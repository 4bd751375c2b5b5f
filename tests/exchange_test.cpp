// The real curl against the local HTTPS stand-in of the exchange: the request path as the
// server sees it, its replies, and a whole refresh of the example file.
#include "portfolio_ticker.h"
#include "support.h"

#ifndef EXAMPLE_HOLDINGS
#error "EXAMPLE_HOLDINGS names the example holdings file"
#endif
#ifndef EXAMPLE_REPORT
#error "EXAMPLE_REPORT names the example's expected report at the stand-in's prices"
#endif

namespace {

class ExchangeTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    g_setenv("CURL_HOME", exchange.curl_home().c_str(), TRUE);
  }

  // Every fetch of these tests goes to the stand-in, so one guard covers the test.
  CurlWatchdog watchdog{"answer from the stand-in through curl"};
  kit::ExchangeStandin exchange;
};

TEST_F(ExchangeTest, RealCurlBringsTheBestAsk) {
  for (const char *locale : {"C", "de_DE.UTF-8"}) {
    ScopedLocale scoped(locale);
    EXPECT_EQ(get_crypto_price("BTC-AUD"), 45010.5) << locale;
    EXPECT_EQ(get_crypto_price("ETH-AUD"), 3000.25) << locale;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_crypto_price("NOPE-AUD"), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "curl must stay silent";
}

// "." and ".." reach the exchange as no segment through any curl (8.13 and later remove them
// percent-encoded too), so they are never asked for.
TEST_F(ExchangeTest, IdentifierArrivesAsOneSegment) {
  EXPECT_EQ(get_crypto_price("A B"), 7.5);
  EXPECT_EQ(get_crypto_price(".."), -1.0);
  EXPECT_EQ(get_crypto_price("."), -1.0);
  get_crypto_price("BTC/AUD");
  get_crypto_price("x?y#z");
  get_crypto_price("...");
  EXPECT_EQ(exchange.requests(),
            (std::vector<std::string>{kit::ticker_path("A B"), kit::ticker_path("BTC/AUD"),
                                      kit::ticker_path("x?y#z"), kit::ticker_path("...")}));
}

TEST_F(ExchangeTest, UnreachableExchangeIsAFailure) {
  kit::TempDir nowhere;
  // Port 9 on the loopback: nothing listens there.
  nowhere.write(".curlrc", kit::exchange_curl_config(9));
  g_setenv("CURL_HOME", nowhere.path().c_str(), TRUE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_crypto_price("BTC-AUD"), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The report that the package's test and the screenshot expect too.
TEST_F(ExchangeTest, WholeRefreshOfTheExampleThroughRealCurl) {
  file_address = EXAMPLE_HOLDINGS;
  update(nullptr);
  EXPECT_EQ(live_as_stored(gtk_label_get_text(GTK_LABEL(output))), kit::file_text(EXAMPLE_REPORT));
}

} // namespace
