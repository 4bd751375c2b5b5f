// The real binary given what it should not choke on: garbled and huge holdings files, a link, a
// byte-order mark, and a curl that misbehaves.
#include "program.h"

#include <algorithm>

namespace {

using InputTest = ProgramTest;

struct BadInput {
  const char *name;
  std::string holdings;
  // Fake curl replies and scripts by file name.
  std::vector<std::pair<std::string, std::string>> files;
  // False where the toolkit's layout of a huge placeholder outlasts the test, so that no pass
  // comes: those only have to keep running. A pass over such files has a test of its own.
  bool recovers = true;
};

// Bytes of every value, commas and line breaks among them, the same at every run.
std::string garbage(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(InputTest, BadInputNeitherCrashesNorSticks) {
  const BadInput cases[] = {
      {"binary garbage", garbage(64 * 1024), {}},
      {"NUL bytes", std::string("AUD-AUD,1\0\0,\n\0BTC-AUD,2\n,\0\n", 27), {}},
      {"CRLF lines",
       "BTC-AUD,1\r\nAUD-AUD,2\r\n",
       {{"BTC-AUD", kit::ticker_reply("BTC-AUD", "2")}}},
      {"slow curl", "BTC-AUD,1\n", {{"BTC-AUD.sh", "sleep 3; printf '{\"bestAsk\":\"2\"}\\n'\n"}}},
      {"curl killed by a signal", "BTC-AUD,1\n", {{"BTC-AUD.sh", "kill -9 $$\n"}}},
      {"curl printing 10 MB",
       "BTC-AUD,1\n",
       {{"BTC-AUD.sh",
         "printf '{\"bestAsk\":\"2\"}\\n'; head -c 10000000 /dev/zero | tr '\\0' x\n"}}},
      {"the placeholder of a 5 MB line", std::string(5'000'000, 'x') + "\n", {}, false},
      {"the placeholder of 100 000 lines", cash_lines(100'000), {}, false},
  };

  auto runs = start_separately<BadInput>(cases, [](const BadInput &input, const kit::TempDir &dir) {
    dir.write("FIRST-AUD", kit::ticker_reply("FIRST-AUD", "2"));
    for (const auto &[name, content] : input.files)
      dir.write(name, content);
    dir.write("GOOD-AUD", kit::ticker_reply("GOOD-AUD", "2"));
    // Its fetch marks the first pass: the file is open by then, and a rename cannot take the
    // rest of the bad input away from that pass.
    return "FIRST-AUD,1\n" + input.holdings;
  });

  // Once each first pass has met its input, the file is swapped for a good one, as an editor
  // that saves under a new name does. The huge reports keep the toolkit laying out their
  // placeholder for longer than the test lasts, so their first pass is not waited for.
  for (auto &run : runs) {
    if (!run.of->recovers)
      continue;
    SCOPED_TRACE(run.of->name);
    ASSERT_TRUE(
        eventually("the first pass", [&] { return !kit::fake_curl_calls(*run.dir).empty(); }));
    run.dir->replace("holdings", "GOOD-AUD,1\n");
  }

  for (auto &run : runs) {
    if (!run.of->recovers)
      continue;
    SCOPED_TRACE(run.of->name);
    auto fetched_good = [&] {
      std::vector<std::string> calls = kit::fake_curl_calls(*run.dir);
      return std::ranges::find(calls, kit::expected_call("GOOD-AUD")) != calls.end();
    };
    EXPECT_TRUE(eventually("a pass that read the good file", fetched_good));
    close_and_expect_quiet_end(*run.program);
  }

  // Those had all the time the others took, a period at least, to crash in.
  for (auto &run : runs) {
    if (run.of->recovers)
      continue;
    SCOPED_TRACE(run.of->name);
    EXPECT_FALSE(run.program->ends_within(std::chrono::seconds(0)))
        << "ended with " << run.program->exit_status() << "; " << run.program->err();
  }
}

// The toolkit lays out a report of thousands of rows for minutes, and no pass comes meanwhile, so
// a huge file is given to the second pass, after a small first one; the fetch of its last line
// shows that the pass read it whole.
TEST_F(InputTest, APassReadsAHugeFileWhole) {
  struct Huge {
    const char *name;
    std::string holdings;
    // False where the report has a row for every line, which the toolkit lays out for longer
    // than the test lasts; those only have to keep running.
    bool recovers;
  };
  const Huge cases[] = {
      {"a 5 MB line", std::string(5'000'000, 'x') + "\n", true},
      {"100 000 lines", cash_lines(100'000), false},
  };

  auto runs = start_separately<Huge>(cases, [](const Huge &, const kit::TempDir &dir) {
    for (const char *market : {"FIRST-AUD", "LAST-AUD", "GOOD-AUD"})
      dir.write(market, kit::ticker_reply(market, "2"));
    return std::string("FIRST-AUD,1\n");
  });
  auto fetched = [](const kit::TempDir &dir, std::string_view market) {
    std::vector<std::string> calls = kit::fake_curl_calls(dir);
    return std::ranges::find(calls, kit::expected_call(market)) != calls.end();
  };

  for (auto &run : runs) {
    SCOPED_TRACE(run.of->name);
    ASSERT_TRUE(eventually("the first pass", [&] { return fetched(*run.dir, "FIRST-AUD"); }));
    run.dir->replace("holdings", run.of->holdings + "LAST-AUD,1\n");
  }
  for (auto &run : runs) {
    SCOPED_TRACE(run.of->name);
    auto ended = [&] { return run.program->ends_within(std::chrono::seconds(0)); };
    EXPECT_TRUE(eventually("a pass to the file's end",
                           [&] { return fetched(*run.dir, "LAST-AUD") || ended(); }));
    if (ended()) {
      ADD_FAILURE() << "ended with " << run.program->exit_status() << "; " << run.program->err();
      continue;
    }
    EXPECT_TRUE(fetched(*run.dir, "LAST-AUD"));
    if (!run.of->recovers)
      continue;
    run.dir->replace("holdings", "GOOD-AUD,1\n");
    EXPECT_TRUE(eventually("a pass that read the good file",
                           [&] { return fetched(*run.dir, "GOOD-AUD"); }));
    close_and_expect_quiet_end(*run.program);
  }
}

TEST_F(InputTest, ALinkToARegularFileIsRead) {
  dir.write("real", "BTC-AUD,1\n");
  dir.write("BTC-AUD", kit::ticker_reply("BTC-AUD", "2"));
  std::filesystem::remove(holdings);
  std::filesystem::create_symlink(dir.path() / "real", holdings);
  kit::Child program(program_launch({holdings}));
  ASSERT_TRUE(calls_recorded(1));
  EXPECT_EQ(calls()[0], kit::expected_call("BTC-AUD"));
  close_and_expect_quiet_end(program);
}

TEST_F(InputTest, ByteOrderMarkIsSkippedAtTheStartOfTheFileOnly) {
  const std::string bom = "\xEF\xBB\xBF";
  dir.write("holdings", bom + "BTC-AUD,1\n" + bom + "ETH-AUD,1\n");
  dir.write("BTC-AUD", kit::ticker_reply("BTC-AUD", "2"));
  dir.write("%EF%BB%BFETH-AUD", kit::ticker_reply("ETH-AUD", "3"));
  kit::Child program(program_launch({holdings}));
  ASSERT_TRUE(calls_recorded(1));
  ASSERT_EQ(calls()[0], kit::expected_call("BTC-AUD"));
  ASSERT_TRUE(calls_recorded(2));
  EXPECT_EQ(calls()[1], kit::expected_call("\xef\xbb\xbf"
                                           "ETH-AUD"));
  close_and_expect_quiet_end(program);
}

} // namespace
