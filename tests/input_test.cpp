// The real binary given what it should not choke on: garbled and huge holdings files, files
// that are not regular files, a byte-order mark, paths that are not in the locale's charset,
// a standard stream closed at start, and a curl that misbehaves.
#include "program.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string lines;
  for (int i = 0; i < 100'000; ++i)
    lines += "AUD-AUD,1\n";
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
      {"the placeholder of 100 000 lines", lines, {}, false},
  };

  struct Run {
    const BadInput *input;
    std::unique_ptr<kit::TempDir> dir;
    std::filesystem::path holdings;
    std::unique_ptr<kit::Child> program;
  };
  std::vector<Run> runs;
  for (const BadInput &input : cases) {
    auto scratch = std::make_unique<kit::TempDir>();
    // Its fetch marks the first pass: the file is open by then, and a rename cannot take the
    // rest of the bad input away from that pass.
    std::filesystem::path path = scratch->write("holdings", "FIRST-AUD,1\n" + input.holdings);
    scratch->write("FIRST-AUD", kit::ticker_reply("FIRST-AUD", "2"));
    for (const auto &[name, content] : input.files)
      scratch->write(name, content);
    scratch->write("GOOD-AUD", kit::ticker_reply("GOOD-AUD", "2"));
    auto program = std::make_unique<kit::Child>(
        program_launch({path.string()}, {"FAKE_CURL_DIR=" + scratch->path().string()}));
    runs.push_back({&input, std::move(scratch), path, std::move(program)});
  }

  // Once each first pass has met its input, the file is swapped for a good one, as an editor
  // that saves under a new name does. The huge reports keep the toolkit laying out their
  // placeholder for longer than the test lasts, so their first pass is not waited for.
  for (Run &run : runs) {
    if (!run.input->recovers)
      continue;
    SCOPED_TRACE(run.input->name);
    ASSERT_TRUE(
        eventually("the first pass", [&] { return !kit::fake_curl_calls(*run.dir).empty(); }));
    run.dir->replace("holdings", "GOOD-AUD,1\n");
  }

  for (Run &run : runs) {
    if (!run.input->recovers)
      continue;
    SCOPED_TRACE(run.input->name);
    auto fetched_good = [&] {
      std::vector<std::string> calls = kit::fake_curl_calls(*run.dir);
      return std::ranges::find(calls, kit::expected_call("GOOD-AUD")) != calls.end();
    };
    EXPECT_TRUE(eventually("a pass that read the good file", fetched_good));
    close_and_expect_quiet_end(*run.program);
  }

  // Those had all the time the others took, a period at least, to crash in.
  for (Run &run : runs) {
    if (run.input->recovers)
      continue;
    SCOPED_TRACE(run.input->name);
    EXPECT_FALSE(run.program->ends_within(std::chrono::seconds(0)))
        << "ended with " << run.program->exit_status() << "; " << run.program->err();
  }
}

// The toolkit lays out a report of thousands of rows for minutes, and no pass comes meanwhile, so
// a huge file is given to the second pass, after a small first one; the fetch of its last line
// shows that the pass read it whole.
TEST_F(InputTest, APassReadsAHugeFileWhole) {
  std::string lines;
  for (int i = 0; i < 100'000; ++i)
    lines += "AUD-AUD,1\n";
  struct Huge {
    const char *name;
    std::string holdings;
    // False where the report has a row for every line, which the toolkit lays out for longer
    // than the test lasts; those only have to keep running.
    bool recovers;
  };
  const Huge cases[] = {
      {"a 5 MB line", std::string(5'000'000, 'x') + "\n", true},
      {"100 000 lines", lines, false},
  };

  struct Run {
    const Huge *input;
    std::unique_ptr<kit::TempDir> dir;
    std::unique_ptr<kit::Child> program;
  };
  std::vector<Run> runs;
  for (const Huge &input : cases) {
    auto scratch = std::make_unique<kit::TempDir>();
    std::filesystem::path path = scratch->write("holdings", "FIRST-AUD,1\n");
    for (const char *market : {"FIRST-AUD", "LAST-AUD", "GOOD-AUD"})
      scratch->write(market, kit::ticker_reply(market, "2"));
    auto program = std::make_unique<kit::Child>(
        program_launch({path.string()}, {"FAKE_CURL_DIR=" + scratch->path().string()}));
    runs.push_back({&input, std::move(scratch), std::move(program)});
  }
  auto fetched = [](const kit::TempDir &dir, std::string_view market) {
    std::vector<std::string> calls = kit::fake_curl_calls(dir);
    return std::ranges::find(calls, kit::expected_call(market)) != calls.end();
  };

  for (Run &run : runs) {
    SCOPED_TRACE(run.input->name);
    ASSERT_TRUE(eventually("the first pass", [&] { return fetched(*run.dir, "FIRST-AUD"); }));
    run.dir->replace("holdings", run.input->holdings + "LAST-AUD,1\n");
  }
  for (Run &run : runs) {
    SCOPED_TRACE(run.input->name);
    auto ended = [&] { return run.program->ends_within(std::chrono::seconds(0)); };
    EXPECT_TRUE(eventually("a pass to the file's end",
                           [&] { return fetched(*run.dir, "LAST-AUD") || ended(); }));
    if (ended()) {
      ADD_FAILURE() << "ended with " << run.program->exit_status() << "; " << run.program->err();
      continue;
    }
    EXPECT_TRUE(fetched(*run.dir, "LAST-AUD"));
    if (!run.input->recovers)
      continue;
    run.dir->replace("holdings", "GOOD-AUD,1\n");
    EXPECT_TRUE(eventually("a pass that read the good file",
                           [&] { return fetched(*run.dir, "GOOD-AUD"); }));
    close_and_expect_quiet_end(*run.program);
  }
}

// Paths that name something other than a regular file, made in the test's directory.
struct NotAFile {
  const char *name;
  std::function<std::string(const kit::TempDir &)> make;
};

std::string fifo(const kit::TempDir &dir) {
  std::string path = (dir.path() / "fifo").string();
  mkfifo(path.c_str(), 0644);
  return path;
}

std::string link_to(const kit::TempDir &dir, const char *target) {
  std::filesystem::path path = dir.path() / "link";
  std::filesystem::create_symlink(target, path);
  return path.string();
}

const NotAFile NOT_FILES[] = {
    // Once, this blocked at open before any window.
    {"a FIFO", fifo},
    {"/dev/zero", [](const kit::TempDir &) { return std::string("/dev/zero"); }},
    {"a link to /dev/zero", [](const kit::TempDir &dir) { return link_to(dir, "/dev/zero"); }},
    {"/dev/urandom", [](const kit::TempDir &) { return std::string("/dev/urandom"); }},
};

TEST_F(InputTest, NotARegularFileAtStartEndsWith255) {
  for (const NotAFile &c : NOT_FILES) {
    SCOPED_TRACE(c.name);
    kit::TempDir scratch;
    std::string path = c.make(scratch);
    kit::Child program(program_launch({path}));
    expect_end(program, "Failed to open: " + path + "\n", 255);
  }
}

TEST_F(InputTest, NotARegularFileAtALaterPassEndsWithZero) {
  dir.write("BTC-AUD", kit::ticker_reply("BTC-AUD", "2"));
  for (const NotAFile &c : NOT_FILES) {
    SCOPED_TRACE(c.name);
    dir.write("calls", "");
    // The last case left a FIFO here, which a write would block on.
    std::filesystem::remove(holdings);
    dir.write("holdings", "BTC-AUD,1\n");
    kit::Child program(program_launch({holdings}));
    ASSERT_TRUE(calls_recorded(1));
    kit::TempDir scratch;
    std::filesystem::path path = c.make(scratch);
    // Devices stay where they are; a link to them takes the file's place.
    if (path.parent_path() != scratch.path())
      path = link_to(scratch, path.c_str());
    std::filesystem::rename(path, holdings);
    expect_end(program, "Failed to open: " + holdings + "\n", 0);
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
  EXPECT_EQ(calls()[1], kit::expected_call("%EF%BB%BFETH-AUD"));
  close_and_expect_quiet_end(program);
}

TEST_F(InputTest, FailedToOpenCarriesThePathsOwnBytes) {
  const std::pair<const char *, const char *> cases[] = {
      {"C", "caf\xC3\xA9.csv"},
      {"C", "bad\xFF.csv"},
      {"C.UTF-8", "caf\xC3\xA9.csv"},
      {"C.UTF-8", "bad\xFF.csv"},
  };
  for (const auto &[locale, name] : cases) {
    std::string path = (dir.path() / name).string();
    SCOPED_TRACE(std::string(locale) + ", " + path);
    kit::Child program(program_launch({path}, {std::string("LC_ALL=") + locale}));
    expect_end(program, "Failed to open: " + path + "\n", 255);
  }
}

TEST_F(InputTest, RemovalEndsWithZeroWithStandardOutputClosed) {
  kit::ChildSpec launch = program_launch({holdings});
  launch.close_stdout = true;
  kit::Child program(launch);
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  std::filesystem::remove(holdings);
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  expect_no_toolkit_warning(program);
}

} // namespace
