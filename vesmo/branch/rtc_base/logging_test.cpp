/*
 * Exercises the log facility from the macros through to its outputs: line format, level filtering,
 * call order, nesting, source tags, rate limiting, threads and logging at exit. The outputs, the
 * switches and the clock are process-wide, so each fixture test must remove what it installs, and
 * TearDown restores the rest. Sinks defined here record what they receive, and LogCapture does so
 * where single fields of a line matter. The exit case runs in a process of its own, because it
 * depends on destructors that run after the test body.
 */
#include "vesmo/branch/rtc_base/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <iomanip>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// The time source is a plain function pointer and can capture nothing, so the fake time lives in a
// global that the tests move by hand.
std::atomic<int64_t> g_now_ms{0};
int64_t FakeNow() { return g_now_ms.load(); }

// Full lines as a file output receives them.
class RecordingSink : public LogSink {
 public:
  // The line's text sits in a buffer that the logging thread reuses, so it must be copied during
  // the call.
  void OnLogMessage(const LogLine& line) override { lines.emplace_back(line.formatted); }
  std::vector<std::string> lines;
};

std::vector<std::string> g_callback_lines;
// Copies by length, as the text is valid for the call only. An LS_INFO line is stored as "2|"
// followed by its text.
void RecordCallback(int32_t severity, const char* text, int32_t length) {
  g_callback_lines.push_back(std::to_string(severity) + "|" + std::string(text, static_cast<size_t>(length)));
}

// Every test starts with no output installed and the real clock restored.
class LogFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A minimum of LS_NONE proves that neither a sink nor standard error wants lines. A leaked
    // output would also receive this test's lines, so the test stops here.
    ASSERT_EQ(LogMessage::GetMinLogSeverity(), LS_NONE) << "an output of another test is still installed";
    g_callback_lines.clear();
  }
  void TearDown() override {
    // Also clears the recorded start time, so the next line to carry a time stamp begins at zero
    // again.
    LogMessage::SetTimeSourceForTesting(nullptr);
    LogMessage::LogTimestamps(true);
    LogMessage::LogThreads(true);
  }
  // Matches only lines logged by the thread that calls it.
  static std::string Tid() { return "[" + std::to_string(CurrentThreadId()) + "] "; }
};

TEST_F(LogFacilityTest, LineCarriesElapsedTimeThreadBaseNameAndLine) {
  struct Row {
    const char* name;
    int64_t elapsed_ms;
    const char* prefix;
  };
  const Row rows[] = {
      {"first line is at zero", 0, "[000:000]  "},
      {"milliseconds are three digits", 999, "[000:999]  "},
      {"seconds are zero-padded to three digits", 61234, "[061:234]  "},
      {"more seconds take more digits", 1234567, "[1234:567]  "},
  };
  g_now_ms = 5000;
  // Installing the source unsets the start time, so the first row, logged at 5000, becomes zero.
  // At 5000 + 61234 the prefix is 61234 / 1000 = 61 and 61234 % 1000 = 234, padded to "[061:234]".
  LogMessage::SetTimeSourceForTesting(&FakeNow);
  RecordingSink file;
  LogCallbackSink callback(&RecordCallback);
  LogMessage::AddLogToStream(&file, LS_INFO);
  LogMessage::AddLogToStream(&callback, LS_INFO);
  std::vector<int> lines;
  for (const Row& row : rows) {
    g_now_ms = 5000 + row.elapsed_ms;
    RTC_LOG(LS_INFO) << "VideoReceiver ctor";
    // Stays directly below the log statement, since it derives that statement's line number from
    // its own.
    lines.push_back(__LINE__ - 1);
  }
  LogMessage::RemoveLogToStream(&callback);
  LogMessage::RemoveLogToStream(&file);

  ASSERT_EQ(file.lines.size(), std::size(rows));
  ASSERT_EQ(g_callback_lines.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string rest = Tid() + "(logging_test.cpp:" + std::to_string(lines[i]) + "): VideoReceiver ctor\n";
    EXPECT_EQ(file.lines[i], rows[i].prefix + rest);
    // The callback output gets the same line without the elapsed time.
    EXPECT_EQ(g_callback_lines[i], "2|" + rest);
  }
}

TEST_F(LogFacilityTest, StampsAndThreadIdsCanBeSwitchedOff) {
  test::LogCapture capture;
  RecordingSink file;
  LogMessage::AddLogToStream(&file, LS_VERBOSE);
  LogMessage::LogTimestamps(false);
  LogMessage::LogThreads(false);
  RTC_LOG(LS_WARNING) << "VideoReceiver dtor";
  const int line = __LINE__ - 1;
  LogMessage::RemoveLogToStream(&file);
  // With both prefixes off the line starts at the file name.
  const std::string expected = "(logging_test.cpp:" + std::to_string(line) + "): VideoReceiver dtor\n";
  ASSERT_EQ(file.lines.size(), 1u);
  EXPECT_EQ(file.lines[0], expected);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].formatted, expected);
}

TEST_F(LogFacilityTest, EachLineStartsWithPlainStreamFormatting) {
  test::LogCapture capture;
  // hex, the fill character and showpos stick to a stream, and the thread's stream is reused for
  // the next line. Without the reset, the 10 below would come out as "a". The width applies to one
  // value only, here ff padded to 00ff.
  RTC_LOG(LS_INFO) << std::hex << std::setfill('0') << std::setw(4) << 255 << std::showpos;
  RTC_LOG(LS_INFO) << 10 << " " << 2.5;
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"00ff", "10 2.5"}));
}

// Counts evaluations, to show whether the macro skipped the stream arguments.
int g_evaluated = 0;
int Evaluate() {
  ++g_evaluated;
  return 7;
}

TEST_F(LogFacilityTest, EachOutputGetsLinesAtOrAboveItsOwnMinimum) {
  struct Row {
    const char* name;
    LoggingSeverity min_a, min_b, line;
    bool to_a, to_b;
  };
  // With minima LS_WARNING (3) and LS_VERBOSE (1), an LS_INFO line (2) is produced because 2 >= 1,
  // but the first output is passed over because 2 < 3. In the last row 5 >= 0 holds, and only the
  // separate test for LS_NONE rejects the line.
  const Row rows[] = {
      {"a line at both minima reaches both", LS_INFO, LS_INFO, LS_INFO, true, true},
      {"each output keeps its own minimum", LS_WARNING, LS_VERBOSE, LS_INFO, false, true},
      {"an error line passes a warning minimum", LS_WARNING, LS_ERROR, LS_ERROR, true, true},
      {"an output at none gets nothing", LS_NONE, LS_VERBOSE, LS_ERROR, false, true},
      {"sensitive lines only reach a sensitive minimum", LS_SENSITIVE, LS_VERBOSE, LS_SENSITIVE, true, false},
      {"below every minimum nothing is produced", LS_WARNING, LS_ERROR, LS_INFO, false, false},
      {"none is a minimum, never a line's severity", LS_NONE, LS_SENSITIVE, LS_NONE, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture a(row.min_a);
    test::LogCapture b(row.min_b);
    // The macros compare against this one value, so it must follow the lowest minimum of the
    // outputs.
    EXPECT_EQ(LogMessage::GetMinLogSeverity(), std::min(row.min_a, row.min_b));
    g_evaluated = 0;
    RTC_LOG_V(row.line) << "value " << Evaluate();
    EXPECT_EQ(a.Count("value 7"), row.to_a ? 1u : 0u);
    EXPECT_EQ(b.Count("value 7"), row.to_b ? 1u : 0u);
    // A line no output takes costs the level test only.
    EXPECT_EQ(g_evaluated, row.to_a || row.to_b ? 1 : 0);
  }
  // Both captures end with each round, and the combined minimum must go back up with them.
  EXPECT_EQ(LogMessage::GetMinLogSeverity(), LS_NONE);
}

// Appends its name to a shared record.
class NamedSink : public LogSink {
 public:
  // Keeps both pointers, so the record must outlive the sink.
  NamedSink(const char* name, std::vector<std::string>* order) : name_(name), order_(order) {}
  void OnLogMessage(const LogLine&) override { order_->push_back(name_); }

 private:
  const char* name_;
  std::vector<std::string>* order_;
};

TEST_F(LogFacilityTest, OutputsAreCalledInInstallationOrder) {
  std::vector<std::string> order;
  NamedSink first("first", &order), second("second", &order), third("third", &order);
  LogMessage::AddLogToStream(&first, LS_INFO);
  LogMessage::AddLogToStream(&second, LS_INFO);
  LogMessage::AddLogToStream(&third, LS_INFO);
  RTC_LOG(LS_INFO) << "one";
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  // A new minimum keeps the output's place; a removed one drops out.
  order.clear();
  // The entry is changed where it stands. Were it removed and appended instead, the next line
  // would reach third before first.
  LogMessage::AddLogToStream(&first, LS_VERBOSE);
  EXPECT_EQ(LogMessage::GetLogToStream(&first), LS_VERBOSE);
  LogMessage::RemoveLogToStream(&second);
  EXPECT_EQ(LogMessage::GetLogToStream(&second), LS_NONE);
  RTC_LOG(LS_INFO) << "two";
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
  // The facility holds plain pointers to these stack objects, so they must be removed before the
  // scope ends.
  LogMessage::RemoveLogToStream(&first);
  LogMessage::RemoveLogToStream(&third);
}

// An output that logs while it is called (as a file output logs its own
// rotation) re-enters the facility on the same thread.
class ReentrantSink : public LogSink {
 public:
  void OnLogMessage(const LogLine& line) override {
    // The nested line has a different text, which ends the recursion after one level.
    if (line.message == "rotate") RTC_LOG(LS_INFO) << "Delete log file[old]";
  }
};

TEST_F(LogFacilityTest, AnOutputMayLogFromInsideItsCall) {
  // Installed ahead of the sink, so it gets "rotate" before the sink logs the nested line. With
  // the sink first, the nested line would arrive first and the expected order would be reversed.
  test::LogCapture capture(LS_INFO);
  ReentrantSink sink;
  LogMessage::AddLogToStream(&sink, LS_INFO);
  RTC_LOG(LS_INFO) << "rotate";
  LogMessage::RemoveLogToStream(&sink);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"rotate", "Delete log file[old]"}));
}

TEST_F(LogFacilityTest, SourceTagIsThePathInsideTheEngine) {
  struct Row {
    const char* name;
    std::string_view path;
    std::string_view tag;
  };
  // In "/src/notvesmo/codec.cpp" the match for "vesmo/" follows a 't' and not a slash, so it is
  // rejected and the base name is used. In "vesmo/a.b/c" the last dot comes before the last slash,
  // so nothing is cut off.
  static constexpr Row rows[] = {
      {"changed module", "/work/tree/vesmo/modules/video_coding/jitter_buffer.cpp", "modules/video_coding/jitter_buffer"},
      {"base class, relative path", "../vesmo/branch/modules/rtp_rtcp/source/rtp_format_h264.cpp",
       "modules/rtp_rtcp/source/rtp_format_h264"},
      {"path from the tree's root", "vesmo/base/filelogsinkimpl.cpp", "base/filelogsinkimpl"},
      {"the last engine folder counts", "/home/vesmo/src/vesmo/engine/api/IMediaEngineImpl.cpp",
       "engine/api/IMediaEngineImpl"},
      {"a folder merely ending in vesmo is not the engine", "/src/notvesmo/codec.cpp", "codec"},
      {"outside the engine: base name", "/src/mervo/x/foo.cc", "foo"},
      {"dots in folders are not extensions", "vesmo/a.b/c", "a.b/c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::SourceTag(row.path), row.tag);
  }
  // Proves that the function works in a constant expression, which the macros need for their
  // compile-time tag.
  static_assert(internal::SourceTag("x/vesmo/branch/video/call_stats.cpp") == "video/call_stats");

  test::LogCapture capture;
  RTC_LOG(LS_INFO) << "from here";
  // An explicit tag replaces the one derived from the path; the file name still comes from the
  // place of the call.
  RTC_LOG_TAG(LS_INFO, "modules/video_coding/jitter_buffer") << "tagged";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "rtc_base/logging_test");
  EXPECT_EQ(lines[0].file, "logging_test.cpp");
  EXPECT_EQ(lines[1].tag, "modules/video_coding/jitter_buffer");
}

TEST_F(LogFacilityTest, RateLimitedLineFromEightThreadsFollowsItsRule) {
  struct Row {
    const char* name;
    uint64_t first, every;
    int calls_per_thread;
    size_t lines;
  };
  // The rule (0, 20) with 104 calls logs occurrences 0, 20, 40, 60, 80 and 100, six lines. The
  // rule (20, 100) with 8000 calls logs the first 20 plus 100, 200 and so on to 7900, which is 20
  // + 79 = 99.
  const Row rows[] = {
      {"every 20th: a single round logs once", 0, 20, 1, 1},
      {"every 20th: 24 calls log the 1st and 21st", 0, 20, 3, 2},
      {"every 20th: 104 calls", 0, 20, 13, 6},
      {"every 20th: 8000 calls", 0, 20, 1000, 400},
      {"first 20 then every 100th: 8 calls all logged", 20, 100, 1, 8},
      {"first 20 then every 100th: 24 calls log 20", 20, 100, 3, 20},
      {"first 20 then every 100th: 104 calls add the 101st", 20, 100, 13, 21},
      {"first 20 then every 100th: 8000 calls", 20, 100, 1000, 99},
  };
  constexpr int kThreads = 8;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture capture(LS_WARNING);
    // A new counter for each row, as the count never goes back. It is shared by reference, so the
    // threads must be joined before the round ends.
    RateLimitCounter counter(row.first, row.every);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < row.calls_per_thread; ++i) {
          if (counter.Tick()) RTC_LOG(LS_WARNING) << "Unable to get empty frame; Recycling.";
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.count(), static_cast<uint64_t>(kThreads * row.calls_per_thread));
    // The total is exact however the threads interleave, because the atomic increment gives every
    // call its own number.
    EXPECT_EQ(capture.Count("Unable to get empty frame; Recycling."), row.lines);
  }
}

TEST_F(LogFacilityTest, ManyThreadsLogWholeLinesThroughOneLock) {
  test::LogCapture capture(LS_INFO);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, as the loop changes the variable while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) RTC_LOG(LS_INFO) << "thread " << t << " line " << i;
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // 500 lines for each thread, so a surplus from one cannot hide a loss from another in the total
  // of 4000.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(capture.Count("thread " + std::to_string(t) + " line "), size_t{kLines});
}

TEST_F(LogFacilityTest, StartTimeIsFixedByTheFirstLine) {
  g_now_ms = 42000;
  LogMessage::SetTimeSourceForTesting(&FakeNow);
  test::LogCapture capture;
  RTC_LOG(LS_INFO) << "first";
  g_now_ms = 50000;
  RTC_LOG(LS_INFO) << "second";
  // Returns the stored start and not the current 50000.
  EXPECT_EQ(LogMessage::LogStartTime(), 42000);
  // The wall-clock start is read from the system and not from the fake source, so only a lower
  // bound can be checked.
  EXPECT_GT(LogMessage::WallClockStartTime(), 1600000000);
}

// An output that outlives everything: it writes each text to standard output.
class StdoutSink : public LogSink {
 public:
  void OnLogMessage(const LogLine& line) override {
    // Built as one string and written with a single call that bypasses the stdio buffers, so
    // nothing is left to flush late in the exit.
    const std::string text = "sink got: " + std::string(line.message) + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
  }
};

// Logs from its destructor, as an engine object held in a static does.
struct LogsWhenDestroyed {
  // Read in the destructor, so it must point to text that lives until then, such as a literal.
  const char* text;
  ~LogsWhenDestroyed() { RTC_LOG(LS_INFO) << text; }
};

// The prefix makes GoogleTest skip this test in a normal run; the next test starts it by name. It
// checks nothing itself, as the lines that matter come after its body.
TEST(LogFacilityAtExit, DISABLED_StaticObjectLogsAfterTheThreadBuffersAreGone) {
  // Never removed or deleted, since lines still reach it while static objects are destroyed.
  LogMessage::AddLogToStream(new StdoutSink, LS_INFO);
  // Creates the main thread's buffers, which are then destroyed before the static object below
  // logs.
  RTC_LOG(LS_INFO) << "while running";
  static LogsWhenDestroyed at_exit{"logged at exit"};
  // A thread whose own thread-local object, made before its first line,
  // outlives its buffers.
  std::thread([] {
    // Thread-local objects are destroyed in reverse order of construction. Logging before this
    // declaration would build the buffers first, and they would still exist when this destructor
    // runs.
    thread_local LogsWhenDestroyed at_thread_end{"logged at thread end"};
    RTC_LOG(LS_INFO) << "thread running";
  }).join();
}

TEST(LogFacilityExitTest, LinesLoggedAfterTheThreadBuffersAreGoneStillGoOut) {
  // The string must match the suite and name of the disabled test exactly.
  const test::FreshProcessRun run =
      test::RunTestInFreshProcess("LogFacilityAtExit.DISABLED_StaticObjectLogsAfterTheThreadBuffersAreGone");
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_TRUE(run.exited) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  // Searches for each line, because the output also holds the lines logged while running.
  EXPECT_NE(run.output.find("sink got: logged at thread end\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("sink got: logged at exit\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vesmo
