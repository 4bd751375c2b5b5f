// The real curl against the local HTTPS stand-in of the exchange: the request path as the
// server sees it, its replies, and a whole refresh.
#include "portfolio_ticker.h"
#include "support.h"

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
  EXPECT_EQ(exchange.requests(), (std::vector<std::string>{
                                     "/v3/markets/A%20B/ticker",
                                     "/v3/markets/BTC%2FAUD/ticker",
                                     "/v3/markets/x%3Fy%23z/ticker",
                                     "/v3/markets/.../ticker",
                                 }));
}

TEST_F(ExchangeTest, UnreachableExchangeIsAFailure) {
  kit::TempDir nowhere;
  // Port 9 on the loopback: nothing listens there.
  nowhere.write(".curlrc", "connect-to = api.btcmarkets.net:443:127.0.0.1:9\nnoproxy = *\n");
  g_setenv("CURL_HOME", nowhere.path().c_str(), TRUE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_crypto_price("BTC-AUD"), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ExchangeTest, WholeRefreshThroughRealCurl) {
  kit::TempDir dir;
  std::filesystem::path holdings = dir.write("holdings", "BTC-AUD,0.5\nAUD-AUD,1\n");
  file_address = holdings.c_str();
  update(nullptr);
  std::string report = gtk_label_get_text(GTK_LABEL(output));
  EXPECT_NE(report.find(" BTC-AUD : $  45010.5000\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Total:                   $    22506.25"), std::string::npos) << report;
}

} // namespace
