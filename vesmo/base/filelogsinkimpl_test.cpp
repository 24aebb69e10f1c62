/*
 * Runs FileLogSinkImpl on real files in a temporary folder, with a clock the tests set by hand, so
 * that file names, ages and flush times come out exact. Contents are read after the sink has
 * closed its file, while sizes on disk taken during a run show what has been flushed. The second
 * fixture also registers the sink with the logging facility, which adds a second clock for the
 * line stamps and lets the sink's own deletion report come back into it.
 */
#include "vesmo/base/filelogsinkimpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

// 2026-03-02 10:20:30 UTC; any fixed instant does.
constexpr int64_t kStart = 1772446830;

class FileLogSinkImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "filelogsinkimpl_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    prefix_ = dir_ + "/engine_vesmo_";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The function reads now_ through the fixture at each call, so a test moves a running sink's
  // time by assigning now_. The sinks are locals of the tests and so end before the fixture does.
  FileLogSinkImpl::TimeSource Clock() {
    return [this] { return now_; };
  }

  // The name built independently of the sink: strftime of the local time.
  std::string NameAt(int64_t seconds) const {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local = {};
    localtime_r(&t, &local);
    char part[64];
    // strftime counts months from 1 and prints the full year, so this checks the offsets the sink
    // has to add to tm_mon and tm_year itself.
    std::strftime(part, sizeof(part), "_%Y_%m_%d_%H_%M_%S.log", &local);
    return prefix_ + part;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // What has reached the disk (not what waits in the sink's buffer).
  static int64_t SizeOnDisk(const std::string& path) {
    struct stat st;
    // A missing file gives -1, which keeps it apart from a file that exists but has had nothing
    // flushed to it, which gives 0.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().string());
    // Directory iteration has no defined order; sorted names can be compared with a sorted
    // expectation.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string prefix_;
  int64_t now_ = kStart;
};

TEST_F(FileLogSinkImplTest, OpensAFileNamedAfterItsLocalCreationTimeAndAppendsToIt) {
  // "ab+": what the name already holds is kept.
  { std::ofstream(NameAt(kStart), std::ios::binary) << "earlier\n"; }
  {
    // The scope ends the sink, whose destructor closes the file. Until then the short line may
    // wait in the stream buffer, where Read would not see it.
    FileLogSinkImpl sink(prefix_, "ab+", Clock());
    EXPECT_EQ(sink.CurrentFileName(), NameAt(kStart));
    sink.OnLogMessage(std::string_view("later\n"));
  }
  EXPECT_EQ(Read(NameAt(kStart)), "earlier\nlater\n");
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{NameAt(kStart)});
}

TEST_F(FileLogSinkImplTest, EmptyPrefixWritesNoFile) {
  FileLogSinkImpl sink("", "ab+", Clock());
  sink.OnLogMessage(std::string_view("line\n"));
  // Without a prefix Rotate returns before it records anything, so the list of closed files stays
  // empty too.
  sink.Rotate(kStart + 1);
  EXPECT_TRUE(sink.CurrentFileName().empty());
  EXPECT_TRUE(sink.ClosedFiles().empty());
  EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(FileLogSinkImplTest, NewFileBeforeTheLineThatWouldReachTenMebibytes) {
  struct Case {
    const char* name;
    size_t second_line;  // after a first line of 10485700 bytes
    bool rotates;
  };
  // 10485700 + 59 is 10485759, exactly the limit, and the line still fits; with 60 the sum is one
  // byte above it and the sink rotates first.
  const Case cases[] = {
      {"file reaching 10485759 bytes stays", 59, false},
      {"line that would make 10485760 bytes goes to a new file", 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = kStart;
    {
      FileLogSinkImpl sink(prefix_, "ab+", Clock());
      sink.OnLogMessage(std::string(10485699, 'a') + "\n");
      // File names have a resolution of one second, so the clock must move for the second file to
      // get a name of its own.
      now_ = kStart + 1;
      sink.OnLogMessage(std::string(c.second_line - 1, 'b') + "\n");
      EXPECT_EQ(sink.CurrentFileName(), c.rotates ? NameAt(kStart + 1) : NameAt(kStart));
    }
    if (c.rotates) {
      EXPECT_EQ(SizeOnDisk(NameAt(kStart)), 10485700);
      EXPECT_EQ(SizeOnDisk(NameAt(kStart + 1)), static_cast<int64_t>(c.second_line));
    } else {
      EXPECT_EQ(SizeOnDisk(NameAt(kStart)), static_cast<int64_t>(10485700 + c.second_line));
      EXPECT_EQ(SizeOnDisk(NameAt(kStart + 1)), -1);
    }
    // The sink appends to whatever a name already holds, and the next case starts at the same
    // second, so leftovers would add to its sizes.
    std::filesystem::remove(NameAt(kStart));
    std::filesystem::remove(NameAt(kStart + 1));
  }
}

TEST_F(FileLogSinkImplTest, ElevenRotationsWithinThreeDaysKeepTenClosedFiles) {
  vesmo::test::LogCapture log;
  FileLogSinkImpl sink(prefix_, "ab+", Clock());
  std::vector<std::string> opened{sink.CurrentFileName()};
  for (int i = 1; i <= 11; ++i) {
    sink.OnLogMessage("line of file " + std::to_string(i - 1) + "\n");
    // Eleven hourly rotations span 11 hours, far below the three-day age limit, so the deletion
    // can come only from the limit on the number of files.
    now_ = kStart + 3600 * i;
    sink.Rotate(now_);
    opened.push_back(sink.CurrentFileName());
  }
  ASSERT_EQ(opened.back(), NameAt(kStart + 3600 * 11));

  const std::vector<FileLogSinkImpl::ClosedFile> closed = sink.ClosedFiles();
  ASSERT_EQ(closed.size(), 10u);
  // opened[i] is the file that rotation i opened, and the next rotation closed it. The eleven
  // closed files are 0 to 10; number 0 was deleted, which leaves 10 as the newest and 1 as the
  // oldest, open from hour 1 to hour 2.
  EXPECT_EQ(closed.front().name, opened[10]);
  EXPECT_EQ(closed.back().name, opened[1]);
  EXPECT_EQ(closed.back().created_s, kStart + 3600);
  EXPECT_EQ(closed.back().closed_s, kStart + 7200);

  // On disk: the current file and the ten closed ones; the first file is gone.
  std::vector<std::string> expected(opened.begin() + 1, opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesInDir(), expected);
  EXPECT_EQ(Read(opened[1]), "line of file 1\n");

  // This sink is not registered with the facility, so the report is found in the capture and not
  // in the log files. It gives the list size before the removal, 11.
  ASSERT_EQ(log.Count("Delete log file["), 1u);
  const std::string deleted_line = "Delete log file[" + opened[0] + "], create time[" + std::to_string(kStart) +
                                   "], close time[" + std::to_string(kStart + 3600) + "], now time[" +
                                   std::to_string(kStart + 3600 * 11) +
                                   "], log file list size[11], max log file list size[10], max log file reserved "
                                   "time(s)[259200].";
  EXPECT_EQ(log.messages().back(), deleted_line);
}

TEST_F(FileLogSinkImplTest, ClosedFilesOlderThanThreeDaysGoAtTheNextRotation) {
  struct Case {
    const char* name;
    int64_t after_close;  // seconds between the first file's closing and the next rotation
    bool deleted;
  };
  const Case cases[] = {
      {"closed exactly three days ago stays", 259200, false},
      {"closed more than three days ago goes", 259201, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same start second and so the same file names; an emptied folder keeps the
    // first case's files from deciding the second.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    vesmo::test::LogCapture log;
    now_ = kStart;
    FileLogSinkImpl sink(prefix_, "ab+", Clock());
    const std::string first = sink.CurrentFileName();
    sink.Rotate(kStart + 10);
    // The first file closed at kStart + 10. With 259200 more seconds its closing time plus the age
    // limit equals now, and only a smaller sum deletes; one second later it is smaller.
    sink.Rotate(kStart + 10 + c.after_close);
    EXPECT_EQ(std::filesystem::exists(first), !c.deleted);
    EXPECT_EQ(sink.ClosedFiles().size(), c.deleted ? 1u : 2u);
    EXPECT_EQ(log.Count("Delete log file[" + first + "]"), c.deleted ? 1u : 0u);
    // The file closed by this rotation is new and stays.
    EXPECT_TRUE(std::filesystem::exists(NameAt(kStart + 10)));
  }
}

TEST_F(FileLogSinkImplTest, FlushesAfterMoreThanFourSecondsOrAtTheHundredthLine) {
  const std::string line = "0123456789abcdef\n";  // far below the stream buffer
  struct Case {
    const char* name;
    int lines;            // all written at the start ...
    int64_t last_after;   // ... but the last, written this many seconds later
    bool flushed;
  };
  // The last line is the one that may flush. With two lines the count is far from 100, so the gap
  // since opening decides alone; with 99 or 100 lines the clock stands still and the count decides
  // alone.
  const Case cases[] = {
      {"99 lines stay buffered", 99, 0, false},
      {"the 100th line flushes", 100, 0, true},
      {"four seconds after the last flush do not flush", 2, 4, false},
      {"more than four seconds flush", 2, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = kStart;
    FileLogSinkImpl sink(prefix_, "ab+", Clock());
    for (int i = 0; i < c.lines - 1; ++i) sink.OnLogMessage(line);
    now_ += c.last_after;
    sink.OnLogMessage(line);
    // Unflushed text leaves a file of size 0, since opening has already created it.
    EXPECT_EQ(SizeOnDisk(NameAt(kStart)), c.flushed ? static_cast<int64_t>(c.lines * line.size()) : 0);
    if (c.flushed) {
      // A flush starts the count again.
      for (int i = 0; i < 99; ++i) sink.OnLogMessage(line);
      // The clock has not moved since the flush and 99 lines are one short of the limit, so the
      // size must stand still. A count that was not reset would flush again at once.
      EXPECT_EQ(SizeOnDisk(NameAt(kStart)), static_cast<int64_t>(c.lines * line.size()));
    }
    // The sink still has the file open. On Linux that only removes the name, so what the sink
    // writes on closing goes to the nameless file and the next case starts with a new one.
    std::filesystem::remove(NameAt(kStart));
  }
}

TEST_F(FileLogSinkImplTest, GoesOnWhenAFileCannotBeOpenedOrDeleted) {
  vesmo::test::LogCapture log;
  {
    // No such folder: nothing is written, nothing fails.
    FileLogSinkImpl sink(dir_ + "/missing/engine_vesmo_", "ab+", Clock());
    sink.OnLogMessage(std::string_view("dropped\n"));
    // The rotation tries to open a file in the missing folder again and fails again; the sink has
    // to survive this and go on dropping lines.
    sink.Rotate(kStart + 1);
    sink.OnLogMessage(std::string_view("dropped\n"));
  }
  EXPECT_TRUE(FilesInDir().empty());

  // A closed file removed by hand is forgotten when its turn comes.
  FileLogSinkImpl sink(prefix_, "ab+", Clock());
  const std::string first = sink.CurrentFileName();
  for (int i = 1; i <= 11; ++i) {
    sink.Rotate(kStart + i);
    // The first rotation has just closed this file. It becomes the eleventh entry, and so due for
    // deletion, at the last rotation, where removing it fails but the report is still logged and
    // the list returns to ten.
    if (i == 1) std::filesystem::remove(first);
  }
  EXPECT_EQ(sink.ClosedFiles().size(), 10u);
  EXPECT_EQ(log.Count("Delete log file[" + first + "]"), 1u);
  sink.OnLogMessage(std::string_view("still writing\n"));
}

// Installed in the facility, the file gets the facility's line layout, and
// the report of a deletion during a rotation lands in the new file.
class FileLogSinkImplFacilityTest : public FileLogSinkImplTest {
 protected:
  static int64_t NowMs() { return now_ms_; }
  void SetUp() override {
    // Two clocks run here: now_ in seconds names the files, and now_ms_ in milliseconds stamps the
    // lines. The second is static because NowMs is, so it outlives a test and must be set anew
    // each time.
    FileLogSinkImplTest::SetUp();
    now_ms_ = 5000;
    vesmo::LogMessage::SetTimeSourceForTesting(&NowMs);
  }
  void TearDown() override {
    // The time source is set for the whole process, so it is taken out again before another test
    // runs.
    vesmo::LogMessage::SetTimeSourceForTesting(nullptr);
    FileLogSinkImplTest::TearDown();
  }
  static inline int64_t now_ms_ = 0;
};

TEST_F(FileLogSinkImplFacilityTest, WritesTheFacilityLineLayout) {
  const long tid = ::syscall(SYS_gettid);
  std::string file;
  {
    FileLogSinkImpl sink(prefix_, "ab+", Clock());
    file = sink.CurrentFileName();
    // The sink registers with LS_INFO as its minimum, which is why the verbose line further down
    // must not reach the file.
    vesmo::LogMessage::AddLogToStream(&sink, vesmo::LS_INFO);
    RTC_LOG(LS_INFO) << "first";
    // Stamps are seconds and milliseconds since the first line: the clock starts at 5000, yet that
    // line reads 000:000, and 1234 ms later it is 001:234. The next step of 1233005 makes 1234239
    // in total, printed as 1234:239, so the seconds may grow beyond three digits.
    now_ms_ += 1234;
    RTC_LOG(LS_WARNING) << "second";
    now_ms_ += 1000LL * 1233 + 5;
    RTC_LOG(LS_INFO) << "third";
    RTC_LOG(LS_VERBOSE) << "below the minimum";
    // The facility holds a pointer to this local, so it has to be unregistered before the scope
    // destroys it.
    vesmo::LogMessage::RemoveLogToStream(&sink);
  }
  const std::string content = Read(file);
  const std::string thread = "[" + std::to_string(tid) + "] ";
  const std::string expected_start = "[000:000]  " + thread + "(filelogsinkimpl_test.cpp:";
  // rfind from position 0 tests whether the text starts this way. The expected pieces stop at
  // "cpp:" so that the source line number, which shifts with edits, is not compared.
  ASSERT_EQ(content.rfind(expected_start, 0), 0u) << content;
  EXPECT_NE(content.find("): first\n[001:234]  " + thread + "(filelogsinkimpl_test.cpp:"), std::string::npos)
      << content;
  EXPECT_NE(content.find("): second\n[1234:239]  " + thread + "(filelogsinkimpl_test.cpp:"), std::string::npos)
      << content;
  EXPECT_EQ(content.substr(content.size() - 9), "): third\n");
  EXPECT_EQ(content.find("below the minimum"), std::string::npos);
}

TEST_F(FileLogSinkImplFacilityTest, DeletionReportGoesIntoTheNewFile) {
  std::string first;
  std::string current;
  {
    FileLogSinkImpl sink(prefix_, "ab+", Clock());
    first = sink.CurrentFileName();
    vesmo::LogMessage::AddLogToStream(&sink, vesmo::LS_INFO);
    // Only the eleventh rotation deletes a file, and by then the sink has opened the new one, so
    // the report is the first line written to it.
    for (int i = 1; i <= 11; ++i) sink.Rotate(kStart + i);
    vesmo::LogMessage::RemoveLogToStream(&sink);
    current = sink.CurrentFileName();
  }
  const std::string content = Read(current);
  EXPECT_NE(content.find("): Delete log file[" + first + "], create time["), std::string::npos) << content;
  // Exactly one line feed shows that the report was written once and that nothing else was logged
  // to the new file.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

}  // namespace
}  // namespace ime
