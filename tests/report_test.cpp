// The window's report, in-process with real GTK: the widgets, the placeholder, the refresh
// passes and their schedule, against the fake curl.
#include "portfolio_ticker.h"
#include "support.h"

#include <regex>
#include <sys/stat.h>

namespace {

const char *label_text() {
  return gtk_label_get_text(GTK_LABEL(output));
}

const std::string TOTAL = "Total:" + std::string(19, ' ') + "$ ";
const char PLACEHOLDER_HEADER[] = "                 Last update: 00:00:00 \n";

// Splits a report into its header line and the rest, checking the header's form on the way.
std::string body_of(const std::string &report, bool placeholder) {
  std::size_t end = report.find('\n');
  std::string header = report.substr(0, end + 1);
  if (placeholder)
    EXPECT_EQ(header, PLACEHOLDER_HEADER);
  else
    EXPECT_TRUE(std::regex_match(header, std::regex(" {17}Last update: \\d\\d:\\d\\d:\\d\\d \n")))
        << header;
  return end == std::string::npos ? "" : report.substr(end + 1);
}

class ReportTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_fake_curl(curl_dir);
    holdings = curl_dir.path() / "holdings";
    file_address = holdings.c_str();
  }

  void write_holdings(std::string_view content) { curl_dir.write("holdings", content); }
  void reply(const std::string &market, std::string_view best_ask) {
    curl_dir.write(market, ticker_reply(market, best_ask));
  }
  // One refresh pass whose file opens; only the passes that cannot open it need a main loop.
  gboolean refresh() { return update(nullptr); }
  std::vector<std::string> fetched() { return fake_curl_calls(curl_dir); }

  TempDir curl_dir;
  std::filesystem::path holdings;
};

TEST_F(WindowTest, BuilderMakesTheOneFixedSizeMonospaceWindow) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Example");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 3u);
  EXPECT_TRUE(gtk_widget_get_visible(window));

  GtkWidget *fixed = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_TRUE(GTK_IS_FIXED(fixed));
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(fixed));
  ASSERT_EQ(g_list_length(children), 1u);
  EXPECT_EQ(children->data, output);
  ASSERT_TRUE(GTK_IS_LABEL(output));
  int x = -1, y = -1;
  gtk_container_child_get(GTK_CONTAINER(fixed), output, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_TRUE(gtk_widget_get_visible(output));

  EXPECT_STREQ(label_text(), "text");
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(output)));
  PangoAttrList *attributes = gtk_label_get_attributes(GTK_LABEL(output));
  ASSERT_NE(attributes, nullptr);
  GSList *list = pango_attr_list_get_attributes(attributes);
  ASSERT_EQ(g_slist_length(list), 1u);
  auto *font = static_cast<PangoAttrFontDesc *>(list->data);
  EXPECT_EQ(font->attr.klass->type, PANGO_ATTR_FONT_DESC);
  EXPECT_STREQ(pango_font_description_get_family(font->desc), "monospace");
  EXPECT_EQ(font->attr.start_index, PANGO_ATTR_INDEX_FROM_TEXT_BEGINNING);
  EXPECT_EQ(font->attr.end_index, PANGO_ATTR_INDEX_TO_TEXT_END);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
}

TEST_F(WindowTest, EscapeQuitsAndOtherKeysPassOn) {
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  for (guint other : {GDK_KEY_a, GDK_KEY_Return, GDK_KEY_q, GDK_KEY_F4}) {
    key.keyval = other;
    key.state = GDK_CONTROL_MASK;
    EXPECT_FALSE(on_key_input(window, &key, nullptr)) << other;
  }
  for (guint state : {0u, unsigned(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)}) {
    key.keyval = GDK_KEY_Escape;
    key.state = state;
    gboolean handled = FALSE;
    EXPECT_TRUE(main_loop_ends_after([&] { handled = on_key_input(window, &key, nullptr); }));
    EXPECT_TRUE(handled);
  }
}

TEST_F(ReportTest, SmallPortfolioPlaceholderThenLiveReport) {
  write_holdings("AUD-AUD,250\nBTC-AUD,0.5\nETH-AUD,-2\nUSDT-AUD,10\n");
  reply("BTC-AUD", "45010.5");
  reply("ETH-AUD", "3000.25");
  reply("USDT-AUD", "1.5123");

  EXPECT_GT(initial_update(), 0);
  EXPECT_EQ(std::string(label_text()), "                 Last update: 00:00:00 \n"
                                       "Market\n"
                                       " BTC-AUD : $      0.0000\n"
                                       " ETH-AUD : $      0.0000\n"
                                       " USDT-AUD : $      0.0000\n"
                                       " \n"
                                       "Portfolio\n"
                                       " AUD-AUD |        0.00 | $        0.00\n"
                                       " BTC-AUD |        0.00 | $        0.00\n"
                                       " ETH-AUD |        0.00 | $        0.00\n"
                                       " USDT-AUD |        0.00 | $        0.00\n"
                                       " \n"
                                       "Total:                   $        0.00");
  EXPECT_TRUE(fetched().empty());

  refresh();
  EXPECT_EQ(body_of(label_text(), false), "Market\n"
                                          " BTC-AUD : $  45010.5000\n"
                                          " ETH-AUD : $   3000.2500\n"
                                          " USDT-AUD : $      1.5123\n"
                                          " \n"
                                          "Portfolio\n"
                                          " AUD-AUD |      250.00 | $      250.00\n"
                                          " BTC-AUD |        0.50 | $    22505.25\n"
                                          " ETH-AUD |       -2.00 | $    -6000.50\n"
                                          " USDT-AUD |       10.00 | $       15.12\n"
                                          " \n"
                                          "Total:                   $    16769.87");
  EXPECT_EQ(fetched(), (std::vector<std::string>{expected_call("BTC-AUD"), expected_call("ETH-AUD"),
                                                 expected_call("USDT-AUD")}));
}

struct LinesCase {
  const char *name;
  std::string holdings;
  std::string placeholder; // the report after its header line
  std::string live;
  std::vector<std::string> fetched;
};

TEST_F(ReportTest, WhatEachKindOfLineGives) {
  const std::string empty_body = " \n" + TOTAL + "       0.00";
  const std::string no_rows = "Market\n \nPortfolio\n" + empty_body;
  const std::string long_line = "AUD-AUD,1" + std::string(1023 - 9, ' ') + "\n";
  const std::string x1023(1023, 'x');
  const LinesCase cases[] = {
      {"empty file", "", no_rows, no_rows, {}},
      {"cash only, never fetched",
       "AUD-AUD,250\n",
       "Market\n \nPortfolio\n AUD-AUD |        0.00 | $        0.00\n" + empty_body,
       "Market\n \nPortfolio\n AUD-AUD |      250.00 | $      250.00\n \n" + TOTAL + "     250.00",
       {}},
      {"lower-case cash is a market",
       "aud-aud,2\n",
       "Market\n aud-aud : $      0.0000\n \nPortfolio\n aud-aud |        0.00 | $        0.00\n" +
           empty_body,
       "Market\n aud-aud : $      1.5000\n \nPortfolio\n aud-aud |        2.00 | $        3.00\n "
       "\n" +
           TOTAL + "       3.00",
       {"aud-aud"}},
      {"amount not a number: listed, then skipped",
       "BTC-AUD,abc\n",
       "Market\n BTC-AUD : $      0.0000\n \nPortfolio\n BTC-AUD |        0.00 | $        0.00\n" +
           empty_body,
       no_rows,
       {}},
      {"comma-less lines keep their line break",
       "BTC\n\nAUD-AUD",
       "Market\n BTC\n : $      0.0000\n \n : $      0.0000\n \nPortfolio\n"
       " BTC\n |        0.00 | $        0.00\n \n |        0.00 | $        0.00\n"
       " AUD-AUD |        0.00 | $        0.00\n" +
           empty_body,
       no_rows,
       {}},
      {"leading comma and leading NUL skipped",
       std::string(",5\n\0AUD-AUD,1\n", 14),
       no_rows,
       no_rows,
       {}},
      {"NUL ends the line's text",
       std::string("AUD-AUD,7\0,9\n", 13),
       "Market\n \nPortfolio\n AUD-AUD |        0.00 | $        0.00\n" + empty_body,
       "Market\n \nPortfolio\n AUD-AUD |        7.00 | $        7.00\n \n" + TOTAL + "       7.00",
       {}},
      {"strtod forms, CRLF and trailing text",
       "AUD-AUD,0x10\r\nAUD-AUD, 1e2 units\n",
       "Market\n \nPortfolio\n AUD-AUD |        0.00 | $        0.00\n"
       " AUD-AUD |        0.00 | $        0.00\n" +
           empty_body,
       "Market\n \nPortfolio\n AUD-AUD |       16.00 | $       16.00\n"
       " AUD-AUD |      100.00 | $      100.00\n \n" +
           TOTAL + "     116.00",
       {}},
      {"identifiers longer than 7 kept whole",
       "RLUSD-AUD,2\n",
       "Market\n RLUSD-AUD : $      0.0000\n \nPortfolio\n"
       " RLUSD-AUD |        0.00 | $        0.00\n" +
           empty_body,
       "Market\n RLUSD-AUD : $      1.5000\n \nPortfolio\n"
       " RLUSD-AUD |        2.00 | $        3.00\n \n" +
           TOTAL + "       3.00",
       {"RLUSD-AUD"}},
      {"1023 characters, then the bare line break as a piece",
       long_line,
       "Market\n \n : $      0.0000\n \nPortfolio\n AUD-AUD |        0.00 | $        0.00\n"
       " \n |        0.00 | $        0.00\n" +
           empty_body,
       "Market\n \nPortfolio\n AUD-AUD |        1.00 | $        1.00\n \n" + TOTAL + "       1.00",
       {}},
      {"a longer line is read in pieces",
       x1023 + "AUD-AUD,4\n",
       "Market\n " + x1023 + " : $      0.0000\n \nPortfolio\n " + x1023 +
           " |        0.00 | $        0.00\n AUD-AUD |        0.00 | $        0.00\n" + empty_body,
       "Market\n \nPortfolio\n AUD-AUD |        4.00 | $        4.00\n \n" + TOTAL + "       4.00",
       {}},
  };
  reply("aud-aud", "1.5");
  reply("RLUSD-AUD", "1.5");
  for (const LinesCase &c : cases) {
    SCOPED_TRACE(c.name);
    curl_dir.write("calls", "");
    has_initialized = 0;
    write_holdings(c.holdings);
    initial_update();
    EXPECT_EQ(body_of(label_text(), true), c.placeholder);
    refresh();
    EXPECT_EQ(body_of(label_text(), false), c.live);
    std::vector<std::string> calls;
    for (const std::string &market : c.fetched)
      calls.push_back(expected_call(market));
    EXPECT_EQ(fetched(), calls);
  }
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
  EXPECT_EQ(fetched(), (std::vector<std::string>{expected_call("%FF%FE")}));
}

TEST_F(ReportTest, HugeFilesAreReadWhole) {
  std::string cash_lines;
  for (int i = 0; i < 100'000; ++i)
    cash_lines += "AUD-AUD,1\n";
  write_holdings(cash_lines);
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
  EXPECT_EQ(body_of(label_text(), false), "Market\n \nPortfolio\n \n" + TOTAL + "       0.00");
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
  EXPECT_EQ(fetched(),
            (std::vector<std::string>{expected_call("BTC-AUD"), expected_call("ETH-AUD")}));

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

TEST_F(ReportTest, OnlyMinusOneIsTheFailureValue) {
  write_holdings("BTC-AUD,2\nETH-AUD,1\n");
  curl_dir.write("BTC-AUD", "{\"bestAsk\":\"-1.5\"}\n");
  curl_dir.write("ETH-AUD", "{\"bestAsk\":\"nan\"}\n");
  refresh();
  EXPECT_EQ(body_of(label_text(), false), "Market\n"
                                          " BTC-AUD : $     -1.5000\n"
                                          " ETH-AUD : $         nan\n"
                                          " \n"
                                          "Portfolio\n"
                                          " BTC-AUD |        2.00 | $       -3.00\n"
                                          " ETH-AUD |        1.00 | $         nan\n"
                                          " \n" +
                                              TOTAL + "        nan");
  curl_dir.write("BTC-AUD", "{\"bestAsk\":\"-1.0\"}\n");
  refresh();
  EXPECT_EQ(fetched().size(), 3u);
}

TEST_F(ReportTest, ResultsKeepTheRightSourceAndOpenFailureQuits) {
  write_holdings("BTC-AUD,1\n");
  // The first call removes its source even when its pass is abandoned.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(has_initialized, 1);
  EXPECT_TRUE(refresh());
  reply("BTC-AUD", "2");
  EXPECT_TRUE(refresh());

  std::filesystem::remove(holdings);
  gboolean result = TRUE;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(main_loop_ends_after([&] { result = update(nullptr); }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open: " + holdings.string() + "\n");
  EXPECT_FALSE(result);
}

TEST_F(ReportTest, OpenFailureBeforeTheFirstPassLeavesTheFlag) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(main_loop_ends_after([] { update(nullptr); }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(has_initialized, 0);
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

TEST_F(ReportTest, UnopenableFileAtStartRegistersNothing) {
  auto next_source_id = [] {
    guint id = g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_source_remove(id);
    return id;
  };
  std::filesystem::create_directory(holdings.string() + ".d");
  const std::string unreadable = (curl_dir.path() / "unreadable").string();
  curl_dir.write("unreadable", "AUD-AUD,1\n");
  chmod(unreadable.c_str(), 0);
  bool is_root = geteuid() == 0;

  std::vector<std::string> paths = {holdings.string(), holdings.string() + ".d"};
  if (!is_root)
    paths.push_back(unreadable);
  for (const std::string &path : paths) {
    file_address = path.c_str();
    guint before = next_source_id();
    testing::internal::CaptureStdout();
    EXPECT_EQ(initial_update(), -1) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open: " + path + "\n");
    EXPECT_EQ(next_source_id(), before + 1) << "a source was registered for " << path;
    EXPECT_STREQ(label_text(), "text");
  }
}

TEST_F(ReportTest, DecimalSeparatorFollowsTheLocaleButPricesAreJson) {
  ScopedLocale german("de_DE.UTF-8");
  write_holdings("BTC-AUD,0,5\nAUD-AUD,1,25\n");
  reply("BTC-AUD", "45000.12");
  refresh();
  EXPECT_EQ(body_of(label_text(), false), "Market\n"
                                          " BTC-AUD : $  45000,1200\n"
                                          " \n"
                                          "Portfolio\n"
                                          " BTC-AUD |        0,50 | $    22500,06\n"
                                          " AUD-AUD |        1,25 | $        1,25\n"
                                          " \n" +
                                              TOTAL + "   22501,31");
}

TEST_F(ReportTest, PassAfterTheWindowIsGoneTouchesNothing) {
  write_holdings("BTC-AUD,1\n");
  reply("BTC-AUD", "2");
  gboolean result = TRUE;
  // As when a close and a due refresh fall in one loop iteration.
  EXPECT_TRUE(main_loop_ends_after([&] {
    gtk_widget_destroy(window);
    result = update(nullptr);
  }));
  EXPECT_EQ(output, nullptr);
  EXPECT_FALSE(result);
  EXPECT_TRUE(fetched().empty());
}

} // namespace
