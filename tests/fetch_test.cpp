// The ticker fetch through the fake curl: what a reply yields, what the request looks like, and
// that no child or descriptor outlives a call.
#include "portfolio_ticker.h"
#include "support.h"

#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A function of libc's taken away, as a kernel before 5.9 (close_range) or 5.3 (pidfd_open) or
// a sandbox takes it; how many calls it refused shows that the code under test reached it.
struct TakenAway {
  bool gone = false;
  int refused = 0;
};
TakenAway close_range_taken, pidfd_open_taken;

int refuse(TakenAway &taken) {
  ++taken.refused;
  errno = ENOSYS;
  return -1;
}

// Takes a function away for its scope.
class Without {
public:
  explicit Without(TakenAway &taken) : taken_(taken) { taken_ = {true, 0}; }
  ~Without() { taken_.gone = false; }
  Without(const Without &) = delete;
  Without &operator=(const Without &) = delete;
  int refused() const { return taken_.refused; }

private:
  TakenAway &taken_;
};

} // namespace

// Linked into this test in place of libc's, so that a case can take them away. close_range runs
// in curl's vfork child, which shares this memory: it only makes the system call.
extern "C" int close_range(unsigned int first, unsigned int last, int flags) noexcept {
  if (close_range_taken.gone)
    return refuse(close_range_taken);
  return static_cast<int>(syscall(SYS_close_range, first, last, flags));
}

extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept {
  if (pidfd_open_taken.gone)
    return refuse(pidfd_open_taken);
  return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

namespace {

class FetchTest : public ::testing::Test {
protected:
  void SetUp() override { kit::use_fake_curl(curl_dir); }

  // Makes the fake answer every BTC-AUD request with this reply, then end with this status.
  void reply(std::string_view text, int status = 0) {
    curl_dir.write("BTC-AUD", text);
    if (status != 0)
      curl_dir.write("BTC-AUD.status", std::to_string(status));
    else
      std::filesystem::remove(curl_dir.path() / "BTC-AUD.status");
  }
  void reply_by_script(std::string_view script) { curl_dir.write("BTC-AUD.sh", script); }

  kit::TempDir curl_dir;
};

struct ReplyCase {
  const char *name;
  std::string reply;
  double price;
  // curl's exit status after the reply: 18 is a transfer cut short.
  int status = 0;
};

// NaN is a price too, and equal to itself here.
testing::AssertionResult same_price(double got, double wanted) {
  if (got == wanted || (std::isnan(got) && std::isnan(wanted)))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << got << ", wanted " << wanted;
}

std::string padded_member(std::size_t value_at, std::string_view value) {
  std::string head = "{\"pad\":\"";
  std::string tail = "\",\"bestAsk\":\"";
  std::string pad(value_at - head.size() - tail.size(), 'x');
  return head + pad + tail + std::string(value) + "\"}\n";
}

TEST_F(FetchTest, ReplyYieldsBestAskOrFailure) {
  const std::string exchange = kit::ticker_reply("BTC-AUD", "45010.5");
  const std::string cut_in_ask = exchange.substr(0, exchange.find("bestAsk") + 13);
  const ReplyCase cases[] = {
      {"exchange shape", exchange, 45010.5},
      {"exchange shape cut inside the ask, then an error", cut_in_ask, -1.0, 18},
      {"member first", "{\"bestAsk\":\"2.25\",\"marketId\":\"BTC-AUD\"}\n", 2.25},
      {"member late in the line", padded_member(400, "2.25"), 2.25},
      {"closing quote is the 511th character", padded_member(506, "2.25"), 2.25},
      {"closing quote past the 511th character", padded_member(507, "2.25"), -1.0},
      {"number cut at the 511th character", padded_member(505, "1234567890"), -1.0},
      {"whole value, then an error", "{\"bestAsk\":\"2.25\"", 2.25, 18},
      {"bare number keeps its first digit", "{\"bestAsk\":12.5}\n", 12.5},
      {"bare number ended by a comma", "{\"bestAsk\":12.5,\"bestBid\":12}\n", 12.5},
      {"bare number ended by the line break", "{\"bestAsk\":12.5\n", 12.5},
      {"bare number cut by the reply's end, then an error", "{\"bestAsk\":12.5", -1.0, 18},
      {"space after colon", "{\"bestAsk\": \"2.25\"}\n", 2.25},
      {"spaces around colon, bare", "{\"bestAsk\" :\t12.5 }\n", 12.5},
      {"CRLF line end", "{\"bestAsk\":\"2.25\"}\r\n", 2.25},
      {"no line break at all", "{\"bestAsk\":\"2.25\"}", 2.25},
      {"thousands separator", "{\"bestAsk\":\"45,000.12\"}\n", -1.0},
      {"trailing junk, quoted", "{\"bestAsk\":\"2.25x\"}\n", -1.0},
      {"trailing junk, bare", "{\"bestAsk\":2.25x}\n", -1.0},
      {"white space inside the quotes", "{\"bestAsk\":\" 2.25\"}\n", -1.0},
      {"negative value is a price", "{\"bestAsk\":\"-3.5\"}\n", -3.5},
      {"NaN is a price", "{\"bestAsk\":\"nan\"}\n", NAN},
      {"no member", "{\"bestBid\":\"2.25\"}\n", -1.0},
      {"error object", "{\"code\":\"MarketNotFound\",\"message\":\"market not found\"}\n", -1.0},
      {"empty reply", "", -1.0},
      {"bare line break", "\n", -1.0},
      {"value not a number", "{\"bestAsk\":\"abc\"}\n", -1.0},
      {"empty value", "{\"bestAsk\":\"\"}\n", -1.0},
      {"line ends after the key", "{\"bestAsk", -1.0},
      {"line ends after the colon", "{\"bestAsk\":", -1.0},
      {"no colon", "{\"bestAsk\" \"2.25\"}\n", -1.0},
      {"only the first occurrence counts", "{\"bestAskSize\":\"7\",\"bestAsk\":\"5\"}\n", -1.0},
      {"only the first line counts", "{\"marketId\":\"BTC-AUD\"}\n{\"bestAsk\":\"5\"}\n", -1.0},
      {"member past the 511th character", padded_member(520, "2.25"), -1.0},
      {"NUL bytes before the member", std::string("{\"a\":\"\0\0\",\"bestAsk\":\"4\"}\n", 23), 4},
  };
  for (const char *locale : {"C", "de_DE.UTF-8"}) {
    ScopedLocale scoped(locale);
    testing::internal::CaptureStdout();
    for (const ReplyCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " under " + locale);
      reply(c.reply, c.status);
      CurlWatchdog watchdog;
      EXPECT_TRUE(same_price(get_crypto_price("BTC-AUD"), c.price));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// "" stands for no URL: curl takes "." and ".." for steps along the path however they are
// spelt, so that their fetch fails without starting it.
TEST_F(FetchTest, IdentifierIsOneLiteralPathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"BTC-AUD", "BTC-AUD"},
      {"RLUSD-AUD", "RLUSD-AUD"},
      {"az09-._~", "az09-._~"},
      {"A B", "A%20B"},
      {"BTC/AUD", "BTC%2FAUD"},
      {"50%", "50%25"},
      {"a?b#c", "a%3Fb%23c"},
      {"{x}[y]", "%7Bx%7D%5By%5D"},
      {"\xC3\x89TH", "%C3%89TH"},
      {"x\n", "x%0A"},
      {".", ""},
      {"..", ""},
      {"...", "..."},
      {"%2E", "%252E"},
  };
  std::vector<std::string> expected_calls;
  for (const auto &[market, encoded] : cases) {
    SCOPED_TRACE(market);
    CurlWatchdog watchdog;
    double price = get_crypto_price(market.c_str());
    g_autoptr(GString) url = ticker_url(market);
    if (encoded.empty()) {
      EXPECT_STREQ(url->str, "");
      EXPECT_EQ(price, -1.0);
      continue;
    }
    EXPECT_EQ(url->str, "https://api.btcmarkets.net/v3/markets/" + encoded + "/ticker");
    expected_calls.push_back(kit::expected_call(market));
  }
  EXPECT_EQ(kit::fake_curl_calls(curl_dir), expected_calls);
}

TEST_F(FetchTest, CurlThatFailsOrMisbehaves) {
  struct ScriptCase {
    const char *name;
    const char *script;
    double price;
  };
  const ScriptCase cases[] = {
      {"good line, then an error status", "printf '{\"bestAsk\":\"3.5\"}\\n'; exit 22\n", 3.5},
      {"killed by a signal", "kill -9 $$\n", -1.0},
      {"killed after a good line", "printf '{\"bestAsk\":\"3.5\"}\\n'; kill -9 $$\n", 3.5},
      {"endless lines", "exec yes '{\"bestAsk\":\"1.5\"}'\n", 1.5},
      {"10 MB without a line break", "head -c 10000000 /dev/zero | tr '\\0' x\n", -1.0},
      {"closes its output, then lingers", "exec >&-; sleep 0.2\n", -1.0},
  };
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.name);
    reply_by_script(c.script);
    CurlWatchdog watchdog;
    EXPECT_EQ(get_crypto_price("BTC-AUD"), c.price);
    EXPECT_FALSE(kit::has_child_processes());
  }
}

// A script that writes these pieces of a reply one after another, each only once the reader has
// taken the one before it (the pipe is empty) or has gone, so that every piece comes in a read
// of its own however busy the machine.
std::string in_pieces(const std::vector<std::string> &pieces) {
  std::string script =
      "exec python3 -c '\n"
      "import fcntl, os, select, struct, sys, termios\n"
      "gone = select.poll()\n"
      "gone.register(1, 0)\n"
      "for piece in sys.argv[1:]:\n"
      "    try:\n"
      "        os.write(1, piece.encode())\n"
      "    except BrokenPipeError:\n"
      "        break\n"
      "    while struct.unpack(\"i\", fcntl.ioctl(1, termios.FIONREAD, bytes(4)))[0]:\n"
      "        if gone.poll(1):\n"
      "            break\n"
      "'";
  for (const std::string &piece : pieces)
    script += " '" + piece + "'";
  return script + "\n";
}

TEST_F(FetchTest, ReplyThatComesInPieces) {
  const std::string member = "{\"bestAsk\":\"2.25\"}";
  // 511 bytes: the padding, then the number's first six digits at the very end.
  const std::string padded = padded_member(505, "1234567890");
  const std::string first_511 = padded.substr(0, 511);
  const ReplyCase cases[] = {
      {"line break in the third read", in_pieces({"{\"best", "Ask\":\"2.", "25\"}\n"}), 2.25},
      {"line break alone in a later read", in_pieces({member, "\n"}), 2.25},
      {"first line without the member, its line break in a later read",
       in_pieces({"{\"marketId\":\"BTC-AUD\"", "}\n{\"bestAsk\":\"5\"}\n"}), -1.0},
      {"second line after the pause", in_pieces({member + "\n{\"x", "\"}\n"}), 2.25},
      {"511 bytes in pieces, no line break",
       in_pieces({first_511.substr(0, 200), first_511.substr(200, 305), first_511.substr(505)}),
       -1.0},
      // Read past its 511th character, the line would give 1234567890.
      {"511 bytes in pieces, then more of the number",
       in_pieces({first_511.substr(0, 300), first_511.substr(300), "7890\"}\n"}), -1.0},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    reply_by_script(c.reply);
    CurlWatchdog watchdog;
    EXPECT_EQ(get_crypto_price("BTC-AUD"), c.price);
  }
}

// A curl that has not ended by the time limit is killed and the fetch fails, even after a whole
// line; one that ends within it is waited for as ever. Without a pidfd, its end is asked for.
TEST_F(FetchTest, StalledCurlIsEndedAtTheTimeLimit) {
  struct StallCase {
    const char *name;
    const char *script;
    bool pidfd;
    double price;
  };
  const char *lingers = "printf '{\"bestAsk\":\"3.5\"}\\n'; exec sleep 1000 >&-\n";
  const StallCase cases[] = {
      {"says nothing", "exec sleep 1000\n", true, -1.0},
      {"a whole line, then lingers with its output closed", lingers, true, -1.0},
      {"a whole line, then lingers, without a pidfd", lingers, false, -1.0},
      {"a whole line, then ends a second later, without a pidfd",
       "printf '{\"bestAsk\":\"3.5\"}\\n'; exec sleep 1 >&-\n", false, 3.5},
  };
  for (const StallCase &c : cases) {
    SCOPED_TRACE(c.name);
    reply_by_script(c.script);
    std::optional<Without> no_pidfd;
    if (!c.pidfd)
      no_pidfd.emplace(pidfd_open_taken);
    CurlWatchdog watchdog;
    auto start = kit::Clock::now();
    EXPECT_EQ(get_crypto_price("BTC-AUD"), c.price);
    auto took = kit::Clock::now() - start;
    if (c.price == -1.0) {
      EXPECT_GE(took, FETCH_TIME_LIMIT);
      EXPECT_LE(took, FETCH_TIME_LIMIT + kit::hang_ceiling(std::chrono::seconds(1)));
    } else {
      EXPECT_LT(took, FETCH_TIME_LIMIT);
    }
    if (no_pidfd) {
      EXPECT_GT(no_pidfd->refused(), 0);
    }
    EXPECT_FALSE(kit::has_child_processes());
  }
}

// Whatever this process has open, here a file open for writing and a descriptor at a high
// number, neither close-on-exec, curl gets the standard streams and nothing else; also where
// close_range is missing.
TEST_F(FetchTest, CurlGetsOnlyTheStandardStreams) {
  Fd written(open((curl_dir.path() / "written").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_NE(written.get(), -1);
  Fd high(fcntl(written.get(), F_DUPFD, 200));
  ASSERT_NE(high.get(), -1);
  // ls itself adds 3, the directory it lists.
  reply_by_script("ls /proc/self/fd > \"$FAKE_CURL_DIR/fds\"\n");
  for (bool has_close_range : {true, false}) {
    SCOPED_TRACE(has_close_range ? "close_range" : "without close_range");
    std::optional<Without> no_close_range;
    if (!has_close_range)
      no_close_range.emplace(close_range_taken);
    std::filesystem::remove(curl_dir.path() / "fds");
    CurlWatchdog watchdog;
    get_crypto_price("BTC-AUD");
    EXPECT_EQ(curl_dir.read("fds"), "0\n1\n2\n3\n");
    if (no_close_range) {
      EXPECT_GT(no_close_range->refused(), 0);
    }
  }
}

TEST_F(FetchTest, CurlMissingFromPath) {
  kit::TempDir empty;
  g_setenv("PATH", empty.path().c_str(), TRUE);
  int fds = kit::open_fd_count();
  EXPECT_EQ(get_crypto_price("BTC-AUD"), -1.0);
  EXPECT_EQ(kit::open_fd_count(), fds);
  EXPECT_FALSE(kit::has_child_processes());
}

TEST_F(FetchTest, NoChildOrDescriptorOutlivesCalls) {
  curl_dir.write("GOOD", kit::ticker_reply("GOOD", "1.25"));
  curl_dir.write("LOUD.sh", "exec yes x\n");
  int fds = kit::open_fd_count();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(get_crypto_price("GOOD"), 1.25);
    EXPECT_EQ(get_crypto_price("NONE"), -1.0);
    EXPECT_EQ(get_crypto_price("LOUD"), -1.0);
  }
  EXPECT_EQ(kit::open_fd_count(), fds);
  EXPECT_FALSE(kit::has_child_processes());
}

} // namespace
