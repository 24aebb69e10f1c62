/*
 * Checks the logger through a writer that stores each delivered line in a shared list, which the
 * tests then compare with the expected layout, level and count. The fixture installs that writer
 * at trace level and empties the list before a test, then restores the earlier writer and level.
 * Thread names are registered once per thread, so tests that depend on a name run their body on a
 * fresh thread. Behaviour tied to a new process or to its exit is checked in death test children.
 */
#include "mervo/common/foundation/log/xlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

struct Line {
  int level;
  std::string text;
};

// Guards gLines: writers run on whichever thread logs, while the tests read and clear the list
// from their own.
std::mutex gLinesMutex;
std::vector<Line> gLines;

// Copies the text by its length, so the list does not depend on the logger's buffer after the call
// returns.
void captureWriter(int level, const char* data, int len) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.push_back({level, std::string(data, static_cast<size_t>(len))});
}

// Logs again from inside the writer, as a careless sink might.
void reenteringWriter(int level, const char* data, int len) {
  // The capture releases gLinesMutex before the nested logging below, so a hang in this test could
  // not come from the test's own lock.
  captureWriter(level, data, len);
  MERVO_LOG_ERROR("from inside the writer %d", 1);
  MERVO_NET_LOG_ERROR("and again");
}

// Runs body on a fresh thread, so its registration starts empty.
void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Level and writer are process-wide, so they are saved and put back around each test; otherwise
// one test's settings would leak into the next.
class XlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = xlogGetLevel();
    savedWriter_ = logGetWriter();
    // Trace level lets lines of every level through, so a test that expects a dropped line has to
    // lower the level itself.
    xlogSetLevel(kLogTrace);
    xlogSetWriter(&captureWriter);
    std::lock_guard<std::mutex> lock(gLinesMutex);
    gLines.clear();
  }
  void TearDown() override {
    xlogSetWriter(savedWriter_);
    xlogSetLevel(savedLevel_);
  }

 public:
  // Public and static because checkInitOnce, a free function, reads the list too. It returns a
  // copy, so callers can inspect it without holding the lock.
  static std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(gLinesMutex);
    return gLines;
  }

 private:
  int savedLevel_ = kLogInfo;
  XlogFunc savedWriter_ = nullptr;
};

struct LayoutCase {
  const char* name;
  const char* sender;
  const char* threadName;  // null: never registered
  const char* expected;
};

// A line is the sender in 22 columns, a blank, the thread name in 12, a blank, the switch mark,
// the message and a newline. Short fields are padded on the left: "event_loop.cpp" has 14
// characters and gets 8 blanks. Long fields keep their beginning, so "crovik_thread_main" becomes
// "crovik_threa". The mark is "!" in every row because each row logs from a new thread.
constexpr LayoutCase kLayoutCases[] = {
    {"ShortFieldsRightAligned", "event_loop.cpp", "loop", "        event_loop.cpp         loop !hello 7\n"},
    {"LongSenderCutTo22", "a_very_long_source_file_name.cpp", "loop", "a_very_long_source_fil         loop !hello 7\n"},
    {"LongThreadNameCutTo12", "x.cpp", "crovik_thread_main", "                 x.cpp crovik_threa !hello 7\n"},
    {"UnregisteredThreadShowsTwelveBlanks", "x.cpp", nullptr, "                 x.cpp              !hello 7\n"},
};

TEST_F(XlogTest, GoldenLineLayout) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    onFreshThread([&] {
      if (c.threadName) logRegisterThread(c.threadName);
      logWrite(kLogInfo, c.sender, "hello %d", 7);
    });
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, c.expected);
    EXPECT_EQ(got[0].level, kLogInfo);
  }
}

struct FieldCase {
  const char* name;
  const char* sender;      // may be null
  const char* threadName;  // null: never registered
};

// The lengths sit on both sides of each limit: senders of 21, 22 and 23 characters, thread names
// of 11, 12 and 13. The last row shows that widths count bytes, not characters: its sender is 9
// bytes long and gets 13 blanks, and its thread name of five 3-byte signs is cut after 12 bytes,
// which leaves four.
constexpr FieldCase kFieldCases[] = {
    {"NullSender", nullptr, "loop"},
    {"EmptySender", "", "loop"},
    {"SenderOneShortOfWidth", "abcdefghijklmnopqrstu", "loop"},
    {"SenderExactlyWidth", "abcdefghijklmnopqrstuv", "loop"},
    {"SenderOneOverWidth", "abcdefghijklmnopqrstuvw", "loop"},
    {"EmptyThreadName", "x.cpp", ""},
    {"ThreadNameOneShortOfWidth", "x.cpp", "abcdefghijk"},
    {"ThreadNameExactlyWidth", "x.cpp", "abcdefghijkl"},
    {"ThreadNameOneOverWidth", "x.cpp", "abcdefghijklm"},
    {"LongestThreadName", "x.cpp", "abcdefghijklmnopqrstuvwxyz0123"},
    {"BytesAboveAscii", "\xc3\xa9t\xc3\xa9.cpp", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
};

// The sender and thread fields read exactly as the C formatter's "%*.*s"
// would lay them out.
TEST_F(XlogTest, FieldsMatchFormatterLayout) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    onFreshThread([&] {
      if (c.threadName) logRegisterThread(c.threadName);
      logWrite(kLogInfo, c.sender, "m");
    });
    char expected[128];
    // The C formatter serves as the reference. A null sender or thread name is passed as an empty
    // string, since %s must not be given a null pointer.
    std::snprintf(expected, sizeof(expected), "%*.*s %*.*s !m\n", kLogSenderWidth, kLogSenderWidth,
                  c.sender ? c.sender : "", kLogThreadNameWidth, kLogThreadNameWidth,
                  c.threadName ? c.threadName : "");
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, expected);
  }
}

TEST_F(XlogTest, ThreadSwitchMarkOnlyWhenThreadChanges) {
  onFreshThread([] {
    logRegisterThread("a");
    logWrite(kLogInfo, "s", "one");
    logWrite(kLogInfo, "s", "two");
  });
  onFreshThread([] {
    logRegisterThread("b");
    logWrite(kLogInfo, "s", "three");
  });
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  // 22 + 1 + 12 + 1 = 36, the column of the mark. It is "!" when the line comes from another
  // thread than the line before and a blank otherwise, so "two", written by the same thread as
  // "one", gets a blank.
  const size_t markAt = kLogSenderWidth + 1 + kLogThreadNameWidth + 1;
  EXPECT_EQ(got[0].text.substr(markAt), "!one\n");
  EXPECT_EQ(got[1].text.substr(markAt), " two\n");
  EXPECT_EQ(got[2].text.substr(markAt), "!three\n");
}

TEST_F(XlogTest, LongLinesAreCutAtLimitAndKeepNewline) {
  const size_t prefix = kLogSenderWidth + 1 + kLogThreadNameWidth + 2;
  // The prefix takes 22 + 1 + 12 + 2 = 37 characters including the mark, and the newline takes one
  // more. A message of this length fills the line exactly; one more character has to be cut.
  const size_t fits = kLogMaxLineLength - prefix - 1;
  struct Row {
    const char* name;
    size_t messageLength;
    size_t expectedLength;
  };
  const Row rows[] = {
      {"ExactFitIsUncut", fits, kLogMaxLineLength},
      {"OneOverIsCut", fits + 1, kLogMaxLineLength},
      {"FarOverIsCut", 3 * kLogMaxLineLength, kLogMaxLineLength},
      {"ShortIsWhole", 10, prefix + 10 + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    const std::string message(row.messageLength, 'x');
    logWrite(kLogWarn, "s", "%s", message.c_str());
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), row.expectedLength);
    EXPECT_EQ(got[0].text.back(), '\n');
    // From the end of the prefix on, the first character that is not an x must be the last one,
    // the newline. Nothing else may be inserted where the message is cut.
    EXPECT_EQ(got[0].text.find_first_not_of('x', prefix), got[0].text.size() - 1);
  }
}

TEST_F(XlogTest, UnformattableMessageBecomesErrorLine) {
  // A lone surrogate cannot be converted to multibyte text in any locale.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  char probe[16];
  // Whether the conversion fails depends on the C library, so it is tried first; where the library
  // formats the text there is no error line to check.
  if (std::snprintf(probe, sizeof(probe), "%ls", bad) >= 0) GTEST_SKIP() << "C library formats it anyway";
  logWrite(kLogDebug, "s", "%ls", bad);
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  // The line was logged at debug level but arrives as an error: the replacement line carries its
  // own level.
  EXPECT_EQ(got[0].level, kLogError);
  EXPECT_NE(got[0].text.find("<logging error: msg too long>\n"), std::string::npos);
}

// Counts how often a log argument is evaluated, which makes the order of level test and argument
// evaluation visible.
int gEvaluations = 0;
int countEvaluation() { return ++gEvaluations; }

TEST_F(XlogTest, SuppressedLevelEvaluatesNoArgument) {
  struct Row {
    const char* name;
    int level;
    bool produced;
  };
  // A line passes when its level is not above the set one, and errors have lower numbers than
  // infos, so both the warning and the error setting drop an info line.
  const Row rows[] = {
      {"WarningLevelDropsInfo", kLogWarn, false},
      {"InfoLevelKeepsInfo", kLogInfo, true},
      {"ErrorOnlyDropsInfo", kLogError, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    gEvaluations = 0;
    xlogSetLevel(row.level);
    bool registered = false;
    onFreshThread([&] {
      MERVO_LOG_INFO("value %d", countEvaluation());
      MERVO_NET_LOG_INFO("value %d", countEvaluation());
      MERVO_NET_PERROR(kLogInfo, statusFromErrno(EINTR), "title %d", countEvaluation());
      // Read on the logging thread itself, because registration belongs to the thread. Of the
      // three macros above only MERVO_LOG_INFO registers, so the flag shows whether that one ran
      // its body.
      registered = logIsThreadRegistered();
    });
    EXPECT_EQ(gEvaluations, row.produced ? 3 : 0);
    // A dropped SDK-form line does not even register the thread.
    EXPECT_EQ(registered, row.produced);
    EXPECT_EQ(lines().size(), row.produced ? 3u : 0u);
  }
}

TEST_F(XlogTest, SenderForms) {
  onFreshThread([] {
    // The foundation form has to come first: the SDK form registers the thread for good, and the
    // check for an unregistered thread would then fail.
    MERVO_NET_LOG_WARN("net");
    EXPECT_FALSE(logIsThreadRegistered());
    MERVO_LOG_WARN("sdk");
    EXPECT_TRUE(logIsThreadRegistered());
  });
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text.substr(0, kLogSenderWidth), "         xlog_test.cpp");
  // The line number changes whenever this file is edited, so a pattern is used in place of a fixed
  // text.
  EXPECT_TRUE(std::regex_match(got[1].text.substr(0, kLogSenderWidth), std::regex(" *xlog_test\\.cpp:[0-9]+")))
      << got[1].text;
  EXPECT_EQ(got[1].level, kLogWarn);
}

TEST_F(XlogTest, ObjectLifeAndStatusErrorLines) {
  int object = 0;
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<void*>(&object));
  onFreshThread([&] {
    MERVO_NET_LOG_CTOR(&object);
    MERVO_LOG_DTOR(&object);
    MERVO_NET_PERROR(kLogError, statusFromErrno(ECONNRESET), "TcpConnection::handleWrite %p", static_cast<void*>(&object));
    MERVO_NET_PERROR(kLogError, kStatusUnknown, "Connector::handleWrite - SO_ERROR = %d ", 70001);
  });
  const auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  const size_t messageAt = kLogSenderWidth + 1 + kLogThreadNameWidth + 2;
  EXPECT_EQ(got[0].text.substr(messageAt), "ctor[" + std::string(address) + "]\n");
  EXPECT_EQ(got[1].text.substr(messageAt), "dtor[" + std::string(address) + "]\n");
  EXPECT_EQ(got[0].level, kLogInfo);
  EXPECT_EQ(got[2].text.substr(messageAt),
            "TcpConnection::handleWrite " + std::string(address) + ": " + statusText(statusFromErrno(ECONNRESET)) + "\n");
  // The blank at the end of the title is kept, which is why one stands before the colon.
  EXPECT_EQ(got[3].text.substr(messageAt), "Connector::handleWrite - SO_ERROR = 70001 : Unknown Error\n");
  EXPECT_EQ(got[2].level, kLogError);
}

TEST_F(XlogTest, LoggingFromInsideWriterIsDroppedWithoutDeadlock) {
  // This writer logs two lines on every call, so if nested lines were delivered they would call it
  // again without end. Only the two outer lines may reach the list.
  xlogSetWriter(&reenteringWriter);
  onFreshThread([] { MERVO_LOG_INFO("outer"); });
  // A second line from the test's own thread shows that the logger still delivers after it has
  // refused nested lines.
  MERVO_NET_LOG_INFO("second outer");
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].text.find("outer\n"), std::string::npos);
  EXPECT_NE(got[1].text.find("second outer\n"), std::string::npos);
}

TEST_F(XlogTest, ConcurrentThreadsEachDeliverWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      xlogRegisterThread("user");
      for (int i = 0; i < kLinesPerThread; ++i) MERVO_LOG_DEBUG("t%d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto got = lines();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  // The first newline must be the last character, so no entry holds two lines run together or
  // lacks its end.
  for (const Line& line : got) EXPECT_EQ(line.text.find('\n'), line.text.size() - 1);
}

struct RegisterCase {
  const char* name;
  const char* firstName;  // registered directly before xlogRegisterThread; null for none
  const char* prefix;
  const char* expectedPattern;
};

// Names of up to 30 characters are kept. The 31-character name is not cut but replaced by "thr"
// and a hexadecimal number, and registering it still succeeds, so the following xlogRegisterThread
// leaves it alone.
const RegisterCase kRegisterCases[] = {
    {"NoPrefixUsesTid", nullptr, nullptr, "tid0x[0-9a-f]+"},
    {"PrefixUsed", nullptr, "user", "user0x[0-9a-f]+"},
    {"LoopThreadKeepsItsName", "EventLoopThread", "user", "EventLoopThread"},
    {"OverlongNameIsReplaced", "a_thread_name_of_thirty_one_chr", nullptr, "thr0x[0-9a-f]+"},
    {"ThirtyCharNameKept", "a_thread_name_of_thirty_chars_", nullptr, "a_thread_name_of_thirty_chars_"},
};

TEST_F(XlogTest, ThreadRegistrationNames) {
  for (const RegisterCase& c : kRegisterCases) {
    SCOPED_TRACE(c.name);
    std::string name;
    onFreshThread([&] {
      if (c.firstName) {
        EXPECT_TRUE(logRegisterThread(c.firstName));
      }
      xlogRegisterThread(c.prefix);
      // A thread is registered at most once: by now it has a name in every row, so another attempt
      // is refused and the name stays.
      EXPECT_FALSE(logRegisterThread("again"));
      name = logThreadName();
    });
    EXPECT_TRUE(std::regex_match(name, std::regex(c.expectedPattern))) << name;
  }
}

void someCallback(int, const char*, int) {}

TEST_F(XlogTest, CallbackIsStoredNotCalled) {
  // The callback is process-wide, so the earlier one is put back at the end.
  const XlogFunc saved = xlogGetCallback();
  xlogSetCallback(&someCallback);
  EXPECT_EQ(xlogGetCallback(), &someCallback);
  xlogSetCallback(saved);
}

// Init is once per process, so it is checked in a fresh child process.
using XlogDeathTest = XlogTest;

// Returns 0 on success and otherwise the number of the step that failed, which the parent sees as
// the child's exit code. Init runs on a fresh thread so that the thread has no name yet and
// receives the "tid" one.
int checkInitOnce() {
  onFreshThread([] { xlogInit(); });
  if (xlogGetLevel() != kLogInfo) return 1;
  const auto first = XlogTest::lines();
  if (first.size() != 1) return 2;
  // The thread field is 12 wide, so "tid0x" leaves room for seven digits of the address. The \1
  // requires max-tag to repeat the version captured before.
  const std::regex version(
      "           xlog\\.cpp:64 tid0x[0-9a-f]{7} !mervo-version:([0-9.]+);git-hash:[0-9a-f]{40} "
      "compile-time:[0-9]{8}_[0-9]{6} max-tag:\\1 branch:\\S+\n");
  if (!std::regex_match(first[0].text, version)) {
    std::fprintf(stderr, "%s", first[0].text.c_str());
    return 3;
  }
  // Moves the level away from the one xlogInit sets, so a second init that ran again would show by
  // resetting it, as well as by a second version line.
  xlogSetLevel(kLogDebug);
  onFreshThread([] { xlogInit(); });
  if (xlogGetLevel() != kLogDebug) return 4;
  return XlogTest::lines().size() == 1 ? 0 : 5;
}

TEST_F(XlogDeathTest, InitOnceSetsInfoLevelAndLogsVersionOnce) {
  // In this style the child runs the test binary anew instead of continuing from a fork, so
  // xlogInit has not run there, whatever earlier tests did in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(checkInitOnce()), ::testing::ExitedWithCode(0), "");
}

// Static objects are destroyed after the thread's own thread-locals; their
// lines must still carry the thread's name.
void writeToStderr(int, const char* data, int length) { std::fwrite(data, 1, static_cast<size_t>(length), stderr); }

struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { logWrite(kLogInfo, "late", "destroyed at exit"); }
};

[[noreturn]] void logFromAStaticDestructorAtExit() {
  logSetWriter(&writeToStderr);
  logSetLevel(kLogInfo);
  logRegisterThread("exitname");
  // Constructed when control passes here, so std::exit runs its destructor, and that destructor
  // writes the line under test.
  static LogsWhenDestroyed late;
  std::exit(0);
}

TEST_F(XlogDeathTest, LinesOfStaticDestructorsKeepTheThreadsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_EXIT searches the child's stderr, which is why the writer prints there. The dot in the
  // pattern stands for the switch mark, whichever it is.
  EXPECT_EXIT(logFromAStaticDestructorAtExit(), ::testing::ExitedWithCode(0), "exitname .destroyed at exit");
}

}  // namespace
}  // namespace mervo
