// The window's report, in-process with real GTK: the placeholder, the refresh passes and their
// schedule, against the fake curl.
#include "portfolio_ticker.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>

namespace {

const char *label_text() {
  return gtk_label_get_text(GTK_LABEL(output));
}

const std::string TOTAL = "Total:" + std::string(19, ' ') + "$ ";
const std::regex LIVE_HEADER(" {17}Last update: \\d\\d:\\d\\d:\\d\\d \n");

std::string header_of(const std::string &report) {
  return report.substr(0, report.find('\n') + 1);
}

std::string after_header(const std::string &report) {
  std::size_t end = report.find('\n');
  return end == std::string::npos ? "" : report.substr(end + 1);
}

// A live report's text after its header line, checking the header's form on the way.
std::string live_body(const std::string &report) {
  EXPECT_TRUE(std::regex_match(header_of(report), LIVE_HEADER)) << header_of(report);
  return after_header(report);
}

// One of update's timeout sources, as the main loop's context holds it.
struct RefreshSource {
  guint id;
  gint priority;
  // When it falls due, on the monotonic clock; -1 while it is held.
  gint64 ready_time;
};

// Removes and describes every timeout source that carries no data: update's, as the toolkit's
// own timeouts all carry theirs. Sources of one priority come in the order of their registration.
std::vector<RefreshSource> take_refresh_sources() {
  std::vector<RefreshSource> found;
  while (GSource *source =
             g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs, nullptr)) {
    found.push_back(
        {g_source_get_id(source), g_source_get_priority(source), g_source_get_ready_time(source)});
    g_source_destroy(source);
  }
  return found;
}

class ReportTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    kit::use_fake_curl(curl_dir);
    holdings = curl_dir.path() / "holdings";
    file_address = holdings.c_str();
  }

  void write_holdings(std::string_view content) { curl_dir.write("holdings", content); }
  void reply(const std::string &market, std::string_view best_ask) {
    curl_dir.write(market, kit::ticker_reply(market, best_ask));
  }
  // One refresh pass whose file opens; only the passes that cannot open it need a main loop.
  gboolean refresh() {
    CurlWatchdog watchdog;
    return update(nullptr);
  }
  std::vector<std::string> fetched() { return kit::fake_curl_calls(curl_dir); }

  kit::TempDir curl_dir;
  std::filesystem::path holdings;
};

// One folder of report_cases a case: its holdings file, the replies ("MARKET BEST_ASK" lines),
// the reports expected as placeholder and live (time masked), and the markets fetched, one a
// line. Adding a case is adding a folder.
class ReportCaseTest : public ReportTest,
                       public testing::WithParamInterface<std::filesystem::path> {};

std::vector<std::filesystem::path> report_cases() {
  std::vector<std::filesystem::path> folders;
  for (const auto &entry : std::filesystem::directory_iterator(REPORT_CASES))
    folders.push_back(entry.path());
  std::ranges::sort(folders);
  return folders;
}

TEST_P(ReportCaseTest, ShowsItsPlaceholderThenItsLiveReport) {
  const std::filesystem::path &folder = GetParam();
  write_holdings(kit::file_text(folder / "holdings"));
  for (const std::string &line : kit::file_lines(folder / "replies")) {
    std::size_t space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << "a reply without its best ask: " << line;
    reply(line.substr(0, space), line.substr(space + 1));
  }
  std::vector<std::string> calls;
  for (const std::string &market : kit::file_lines(folder / "fetched"))
    calls.push_back(kit::expected_call(market));

  initial_update();
  EXPECT_EQ(label_text() + std::string("\n"), kit::file_text(folder / "placeholder"));
  EXPECT_TRUE(fetched().empty());
  refresh();
  EXPECT_EQ(live_as_stored(label_text()), kit::file_text(folder / "live"));
  EXPECT_EQ(fetched(), calls);
}

INSTANTIATE_TEST_SUITE_P(Folders, ReportCaseTest, testing::ValuesIn(report_cases()),
                         [](const testing::TestParamInfo<std::filesystem::path> &info) {
                           std::string name = info.param.filename().string();
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

// "HH:MM:SS" of a moment at a whole-hour offset from UTC, worked out without the C library's
// idea of the local zone.
std::string clock_at(std::time_t moment, int offset_hours) {
  std::time_t shifted = moment + offset_hours * 3600;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

TEST_F(ReportTest, HeaderShowsTheLocalTimeOnA24HourClock) {
  write_holdings("AUD-AUD,1\n");
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The clock GLib reads: time() may lag it by a tick, across a second's edge.
    std::time_t before = g_get_real_time() / G_USEC_PER_SEC;
    std::tm utc{};
    gmtime_r(&before, &utc);
    // A local hour in the afternoon, other than UTC's: 12-hour or UTC text cannot match it.
    int local_hour = 13 + (utc.tm_hour + 5) % 11;
    if (local_hour == utc.tm_hour)
      local_hour = local_hour == 23 ? 13 : local_hour + 1;
    int offset = local_hour - utc.tm_hour;
    // POSIX counts the offset west of Greenwich: "-5" is five hours ahead of UTC.
    std::string zone =
        "TST" + std::string(offset > 0 ? "-" : "+") + std::to_string(std::abs(offset));
    SCOPED_TRACE("TZ=" + zone);
    ScopedEnv tz("TZ", zone.c_str());
    refresh();
    std::time_t after = g_get_real_time() / G_USEC_PER_SEC;
    std::tm utc_after{};
    gmtime_r(&after, &utc_after);
    // Across a change of hour the offset chosen above may no longer give an afternoon.
    if (utc_after.tm_hour != utc.tm_hour)
      continue;
    std::vector<std::string> headers;
    for (std::time_t moment = before; moment <= after; ++moment)
      headers.push_back("                 Last update: " + clock_at(moment, offset) + " \n");
    EXPECT_TRUE(std::ranges::find(headers, header_of(label_text())) != headers.end())
        << header_of(label_text()) << "where the local time gives\n"
        << headers.front();
    return;
  }
  FAIL() << "the hour changed during every attempt";
}

TEST_F(ReportTest, GarbledBytesShowAsReplacementCharacters) {
  write_holdings("\xff\xfe,1\nAUD-\xc3\x28,2\n");
  initial_update();
  EXPECT_TRUE(g_utf8_validate(label_text(), -1, nullptr));
  EXPECT_NE(std::string(label_text()).find(" \xEF\xBF\xBD\xEF\xBF\xBD : $      0.0000\n"),
            std::string::npos)
      << label_text();
  // The identifier travels to the exchange as the bytes it is, percent-encoded.
  refresh();
  EXPECT_EQ(fetched(), (std::vector<std::string>{kit::expected_call("\xff\xfe")}));
}

TEST_F(ReportTest, HugeFilesAreReadWhole) {
  write_holdings(cash_lines(100'000));
  refresh();
  std::string report = label_text();
  EXPECT_TRUE(report.ends_with(TOTAL + "  100000.00")) << report.substr(report.size() - 80);

  // 5 MB without a comma: a placeholder row for every 1023-byte piece, none at refresh.
  write_holdings(std::string(5'000'000, 'x') + "\n");
  initial_update();
  report = label_text();
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = report.find(" : $      0.0000\n", at)) != std::string::npos; ++at)
    ++rows;
  EXPECT_EQ(rows, 5'000'001 / 1023 + 1);
  refresh();
  EXPECT_EQ(live_body(label_text()), "Market\n \nPortfolio\n \n" + TOTAL + "       0.00");
}

TEST_F(ReportTest, FailedFetchAbandonsThePassAndKeepsTheText) {
  write_holdings("BTC-AUD,1\nETH-AUD,1\nXRP-AUD,1\n");
  reply("BTC-AUD", "2");
  reply("ETH-AUD", "3");
  reply("XRP-AUD", "4");
  initial_update();
  const std::string placeholder = label_text();

  // The first pass fails at its second line: the placeholder stays.
  curl_dir.write("ETH-AUD", "{\"code\":\"MarketNotFound\",\"message\":\"market not found\"}\n");
  refresh();
  EXPECT_EQ(label_text(), placeholder);
  EXPECT_EQ(fetched(), (std::vector<std::string>{kit::expected_call("BTC-AUD"),
                                                 kit::expected_call("ETH-AUD")}));

  reply("ETH-AUD", "3");
  refresh();
  const std::string report = label_text();
  EXPECT_NE(report.find(TOTAL + "       9.00"), std::string::npos) << report;

  // A later failure keeps the last report, its time included.
  curl_dir.write("calls", "");
  curl_dir.write("ETH-AUD", "");
  refresh();
  EXPECT_EQ(label_text(), report);
  EXPECT_EQ(fetched().size(), 2u);
}

TEST_F(ReportTest, ExactlyMinusOneAbandonsThePass) {
  write_holdings("BTC-AUD,2\nETH-AUD,1\n");
  curl_dir.write("BTC-AUD", "{\"bestAsk\":\"-1.0\"}\n");
  reply("ETH-AUD", "3");
  const std::string before = label_text();
  refresh();
  EXPECT_EQ(fetched(), (std::vector<std::string>{kit::expected_call("BTC-AUD")}));
  EXPECT_EQ(label_text(), before);
}

TEST_F(ReportTest, FirstCallRemovesItsSourceAndLaterOnesKeepTheirs) {
  write_holdings("BTC-AUD,1\n");
  // The first call removes its source even when its pass is abandoned.
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(refresh());
  reply("BTC-AUD", "2");
  EXPECT_TRUE(refresh());
}

TEST_F(ReportTest, OpenFailureAtALaterPassQuitsAndRemovesItsSource) {
  write_holdings("AUD-AUD,1\n");
  refresh();
  std::filesystem::remove(holdings);
  gboolean result = TRUE;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(kit::main_loop_ends_after([&] { result = update(nullptr); }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open: " + holdings.string() + "\n");
  EXPECT_FALSE(result);
}

TEST_F(ReportTest, OpenFailureBeforeTheFirstPassLeavesTheFlag) {
  const int flag = has_initialized;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(kit::main_loop_ends_after([] { update(nullptr); }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(has_initialized, flag);
  write_holdings("AUD-AUD,1\n");
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(refresh());
}

TEST_F(ReportTest, EveryPassRereadsTheFile) {
  write_holdings("AUD-AUD,1\n");
  refresh();
  EXPECT_NE(std::string(label_text()).find(TOTAL + "       1.00"), std::string::npos);
  write_holdings("AUD-AUD,1\nAUD-AUD,2\n");
  refresh();
  EXPECT_NE(std::string(label_text()).find(TOTAL + "       3.00"), std::string::npos);
}

TEST_F(ReportTest, PlaceholderRegistersTheTenSecondRefresh) {
  write_holdings("AUD-AUD,1\n");
  gint64 before = g_get_monotonic_time();
  int id = initial_update();
  gint64 after = g_get_monotonic_time();
  ASSERT_GT(id, 0);
  GSource *source = g_main_context_find_source_by_id(nullptr, static_cast<guint>(id));
  ASSERT_NE(source, nullptr);
  EXPECT_GE(g_source_get_ready_time(source), before + 10'000'000);
  EXPECT_LE(g_source_get_ready_time(source), after + 10'000'000);
  g_source_remove(static_cast<guint>(id));
}

TEST_F(ReportTest, FirstRefreshFollowsTheFirstFrameAndBothGiveWayToInputAndDrawing) {
  write_holdings("AUD-AUD,1\n");
  int period = initial_update();
  ASSERT_GT(period, 0);
  gint64 before = g_get_monotonic_time();
  schedule_first_refresh(static_cast<guint>(period));
  gint64 after = g_get_monotonic_time();
  ASSERT_TRUE(kit::draw_once(window));

  std::vector<RefreshSource> sources = take_refresh_sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id, static_cast<guint>(period));
  // Released by the frame, due 10 ms after it was registered, between these two readings; a
  // time counted from the frame would come after them.
  EXPECT_GE(sources[1].ready_time, before + 10'000);
  EXPECT_LE(sources[1].ready_time, after + 10'000);
  for (const RefreshSource &source : sources)
    EXPECT_GT(source.priority, GDK_PRIORITY_REDRAW) << "source " << source.id;
}

// The loop stalls for longer than the period before its first dispatch, as behind a placeholder
// that is slow to lay out, a stopped process or a slow display: still one first refresh, then
// the period's overdue pass at once, and from then on the period alone.
TEST_F(ReportTest, LateFirstDispatchRefreshesOnceThenKeepsOnlyThePeriod) {
  write_holdings("BTC-AUD,1\n");
  reply("BTC-AUD", "2");
  int period = initial_update();
  ASSERT_GT(period, 0);
  schedule_first_refresh(static_cast<guint>(period));
  std::this_thread::sleep_for(std::chrono::milliseconds(10'100));

  gint64 resumed = g_get_monotonic_time();
  {
    CurlWatchdog watchdog;
    ASSERT_TRUE(kit::loop_until([&] { return fetched().size() >= 2; }));
  }
  gint64 settled = g_get_monotonic_time();
  EXPECT_EQ(fetched().size(), 2u);

  std::vector<RefreshSource> sources = take_refresh_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, static_cast<guint>(period));
  // Due again a whole period after its pass, which came between these two readings.
  EXPECT_GE(sources[0].ready_time, resumed + 10'000'000);
  EXPECT_LE(sources[0].ready_time, settled + 10'000'000);
}

TEST_F(ReportTest, UnopenableFileAtStartRegistersNothing) {
  std::filesystem::create_directory(holdings.string() + ".d");
  const std::string unreadable = (curl_dir.path() / "unreadable").string();
  curl_dir.write("unreadable", "AUD-AUD,1\n");
  chmod(unreadable.c_str(), 0);
  // Root reads any file: this thread opens it as an ordinary user, who may search the directory.
  chmod(curl_dir.path().c_str(), 0711);
  const int fsuid = setfsuid(kit::ORDINARY_USER);
  bool can_read = Fd(open(unreadable.c_str(), O_RDONLY | O_CLOEXEC)).get() >= 0;

  std::vector<std::string> paths = {holdings.string(), holdings.string() + ".d", unreadable};
  for (const std::string &path : paths) {
    if (path == unreadable && can_read)
      continue;
    file_address = path.c_str();
    const std::string text = label_text();
    testing::internal::CaptureStdout();
    EXPECT_EQ(initial_update(), -1) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open: " + path + "\n");
    EXPECT_TRUE(take_refresh_sources().empty()) << "a source was registered for " << path;
    EXPECT_EQ(label_text(), text);
  }
  setfsuid(fsuid);
  if (can_read)
    GTEST_SKIP() << "no ordinary user here who cannot read " << unreadable;
}

TEST_F(ReportTest, DecimalSeparatorFollowsTheLocaleButPricesAreJson) {
  ScopedLocale german("de_DE.UTF-8");
  write_holdings("BTC-AUD,0,5\nAUD-AUD,1,25\n");
  reply("BTC-AUD", "45000.12");
  refresh();
  EXPECT_EQ(live_body(label_text()), R"(Market
 BTC-AUD : $  45000,1200
 
Portfolio
 BTC-AUD |        0,50 | $    22500,06
 AUD-AUD |        1,25 | $        1,25
 
Total:                   $    22501,31)");
}

TEST_F(ReportTest, PassAfterTheWindowIsGoneTouchesNothing) {
  write_holdings("BTC-AUD,1\n");
  reply("BTC-AUD", "2");
  gboolean result = TRUE;
  // As when a close and a due refresh fall in one loop iteration.
  EXPECT_TRUE(kit::main_loop_ends_after([&] {
    gtk_widget_destroy(window);
    result = update(nullptr);
  }));
  EXPECT_EQ(output, nullptr);
  EXPECT_FALSE(result);
  EXPECT_TRUE(fetched().empty());
}

} // namespace
