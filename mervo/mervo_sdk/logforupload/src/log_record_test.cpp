/*
 * Drives the log writers, the file manager and the upload queue against a temporary home folder
 * and a hand-moved clock. A test writes lines, ends the file by size, period or stop, and then
 * reads the queued uploads or the files on disk to see what happened. The upload queue is one
 * process-wide object, so it is emptied before each test, and a test that changes the environment,
 * the log writer, a signal handler or a resource limit puts the old value back before its checks
 * on the result. Many tests end a file with an empty write, since a change of clock or stop flag
 * takes effect only at the next write.
 */
#include "mervo/mervo_sdk/logforupload/src/log_record.h"

#include "mervo/mervo_sdk/logforupload/src/log_controller.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/log_pipeline_test_support.h"

#include "mervo/common/foundation/log/log_core.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace mervo {
namespace {

using testing::queuedUploads;
using testing::readText;
using testing::TempHome;

class LogRecordTest : public ::testing::Test {
 protected:
  // HttpUpload is a singleton that outlives each test, so tasks left over by an earlier one would
  // spoil the counts here.
  void SetUp() override { HttpUpload::getInstance().takeQueuedForTesting(); }
  TempHome home_{"record"};
  // Time stands still unless a test calls advanceMs, so no file can reach its period by accident.
  ManualClock clock_{1000};
};

// Kinds other than normal and point fall through to the media writer, so a new kind needs its own
// line here.
std::shared_ptr<RollingLogRecord> makeWriter(int kind, std::shared_ptr<FileManager> files, const Clock* clock) {
  if (kind == NormalLogRecord::kUploadKind) return std::make_shared<NormalLogRecord>(files, clock);
  if (kind == PointLogRecord::kUploadKind) return std::make_shared<PointLogRecord>(files, clock);
  return std::make_shared<MediaLogRecord>(files, clock);
}

// Each way a file ends queues exactly one upload of the writer's own kind,
// with the file holding every line written before the roll.
TEST_F(LogRecordTest, EachRollQueuesOneTaskOfTheWritersKind) {
  const std::string line(999, 'x');
  const std::string row = line + "\n";  // 1000 bytes
  struct Case {
    const char* name;
    std::function<void(RollingLogRecord&, ManualClock&)> roll;
    size_t linesInFile;
  };
  // The threshold is compared with the bytes already in the file, before the new line goes in.
  // With the default of 1,048,576 bytes, 1048 rows (1,048,000) stay below it and the 1049th passes
  // it, so write 1050 closes a file of 1049 rows and puts its own row into the next one.
  const Case cases[] = {
      {"size: the write after 1,049,000 bytes rolls and starts the next file",
       [&](RollingLogRecord& w, ManualClock&) {
         for (int i = 0; i < 1050; ++i) w.write(row);
       },
       1049},
      {"period: an empty write after the period closes the file",
       [&](RollingLogRecord& w, ManualClock& c) {
         w.write(row);
         w.write(row);
         // Moving by exactly the period is enough: the limit itself counts as expired.
         c.advanceMs(w.period());
         w.write("");
       },
       2},
      {"stop: stopped plus an empty write closes the file, later lines dropped",
       [&](RollingLogRecord& w, ManualClock&) {
         w.write(row);
         w.setStopped(true);
         w.write("");
         // This row must not open a new file. If it did, or if it reached the closed one, the
         // count of one task or the size of one row would be off.
         w.write(row);
       },
       1},
  };
  for (const int kind : {NormalLogRecord::kUploadKind, PointLogRecord::kUploadKind, MediaLogRecord::kUploadKind}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
      auto writer = makeWriter(kind, std::make_shared<FileManager>(), &clock_);
      c.roll(*writer, clock_);
      // Taking the tasks also empties the queue. Otherwise the second of the nine passes would
      // already find two.
      const auto tasks = queuedUploads();
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0]->kind(), kind);
      EXPECT_EQ(readText(tasks[0]->path()).size(), c.linesInFile * row.size());
    }
  }
}

// A file opened after an idle stretch longer than the period is not rolled
// by its second line: the period counts from the opening.
TEST_F(LogRecordTest, PeriodStartsWhenAFileOpens) {
  NormalLogRecord writer(std::make_shared<FileManager>(), &clock_);
  // One hour is twenty normal periods of 180,000 ms. Were the period counted from the writer's
  // construction, the second line would find it long over and roll a file that had just been
  // opened.
  clock_.advanceMs(3600 * 1000);
  writer.write("first\n");
  writer.write("second\n");
  EXPECT_TRUE(queuedUploads().empty());
  // Now the period has passed since the opening, so the empty write closes the file, and both
  // lines must be in it.
  clock_.advanceMs(writer.period());
  writer.write("");
  const auto tasks = queuedUploads();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(readText(tasks[0]->path()), "first\nsecond\n");
}

TEST_F(LogRecordTest, ZeroThresholdRollsOnlyByPeriodOrStop) {
  MediaLogRecord writer(std::make_shared<FileManager>(), &clock_);
  writer.setSizeThreshold(0);
  // 2000 lines of 1001 bytes make 2,002,000 bytes, nearly twice the default threshold, so a zero
  // that fell back to the default would queue a file here. The clock does not move, which rules
  // out the period.
  for (int i = 0; i < 2000; ++i) writer.write(std::string(1000, 'm') + "\n");
  EXPECT_TRUE(queuedUploads().empty());
  writer.setStopped(true);
  writer.write("");
  EXPECT_EQ(queuedUploads().size(), 1u);
}

// Folders and files are this user's only; a file is never opened over an
// existing name or through a link.
namespace {
std::atomic<int> createFailedLines{0};
// The text comes with a length and is searched within it, so no closing zero byte is assumed.
void countCreateFailures(int, const char* data, int length) {
  if (std::string(data, static_cast<size_t>(length)).find("create file failed") != std::string::npos) {
    ++createFailedLines;
  }
}
}  // namespace

// A folder that cannot be made (here: the home is a plain file) fails every
// line's file. Each failure logged would be a new line that fails in turn,
// so the log pipeline would feed itself for as long as the fault lasts:
// the first failure of a run is logged, then every 100th.
TEST_F(LogRecordTest, FailedFileCreationIsLoggedOncePerHundred) {
  // A path below a plain file can never become a folder, so creation fails whatever rights the
  // test runs with, even as root.
  const std::filesystem::path notADir = home_.dir() / "plain-file";
  std::ofstream(notADir) << "x";
  const char* saved = std::getenv("HOME");
  ::setenv("HOME", notADir.c_str(), 1);
  // The manager has to take its home folder while HOME points at the plain file, because HOME is
  // restored before the first write.
  auto files = std::make_shared<FileManager>();
  ::setenv("HOME", saved, 1);
  NormalLogRecord writer(files, &clock_);
  const XlogFunc savedWriter = logGetWriter();
  // The counter is shared by the whole process, so it starts from zero just before the counting
  // writer is installed.
  createFailedLines = 0;
  logSetWriter(&countCreateFailures);
  // Each of the 250 writes tries to open a file and fails. Reports fall on failures 1, 101 and
  // 201, and the next would be 301.
  for (int i = 0; i < 250; ++i) writer.write("a line\n");
  logSetWriter(savedWriter);
  EXPECT_EQ(createFailedLines.load(), 3) << "failures 1, 101 and 201";
  EXPECT_TRUE(queuedUploads().empty());
}

TEST_F(LogRecordTest, FilesArePrivate) {
  PointLogRecord writer(std::make_shared<FileManager>(), &clock_);
  writer.write("{\"c\":1}\n");
  const std::string path = writer.currentPath();
  ASSERT_FALSE(path.empty());
  struct stat st {};
  ASSERT_EQ(::stat(home_.uploadDir().c_str(), &st), 0);
  // The mask drops the file type bits that stat returns in the same field, leaving only the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LT(FileManager::openNewFile(path), 0) << "an existing name is not reopened";
  const std::string link = (home_.uploadDir() / "planted.log").string();
  // A plain creating open would follow this link and open or create its target. A negative result
  // shows that the link itself counts as an existing name.
  ASSERT_EQ(::symlink("/tmp/elsewhere", link.c_str()), 0);
  EXPECT_LT(FileManager::openNewFile(link), 0) << "a planted link is not followed";
}

// A file whose lines could not all be written is neither uploaded nor deleted.
// Folders an earlier run or another program left open to others are made
// private again before a file goes in; they hold user and room ids in names.
TEST_F(LogRecordTest, ExistingLogFoldersAreMadePrivate) {
  struct Case {
    const char* name;
    mode_t top, upload;
  };
  const Case cases[] = {
      {"both open to everyone", 0777, 0777},
      {"the top folder readable by others", 0755, 0700},
      {"the upload folder readable by the group", 0700, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a home of its own, because the folders must exist with the wrong rights
    // before the manager first uses them.
    TempHome home("open-folders");
    std::filesystem::create_directories(home.uploadDir());
    // The rights are set by chmod, since the process umask would trim those given at creation.
    ASSERT_EQ(::chmod(home.uploadDir().parent_path().c_str(), c.top), 0);
    ASSERT_EQ(::chmod(home.uploadDir().c_str(), c.upload), 0);
    MediaLogRecord writer(std::make_shared<FileManager>(), &clock_);
    writer.write("{\"c\":1}\n");
    ASSERT_FALSE(writer.currentPath().empty());
    struct stat st {};
    ASSERT_EQ(::stat(home.uploadDir().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(home.uploadDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Ends the file and takes its task off the queue, so that nothing carries over into the next
    // case.
    writer.setStopped(true);
    writer.write("");
    queuedUploads();
  }
}

TEST_F(LogRecordTest, ShortWriteKeepsTheFileOutOfTheUpload) {
  NormalLogRecord writer(std::make_shared<FileManager>(), &clock_);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the writer can see.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the old value can be set again without
  // special rights.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The first line brings the file to 50 bytes, the second would bring it to 150, beyond the limit
  // of 100. Lines are buffered, so the failure may show only at the flush.
  writer.write(std::string(49, 'a') + "\n");
  writer.write(std::string(99, 'b') + "\n");  // crosses the limit
  writer.flush();  // the worker's flush after a batch
  // Read before the stop, which closes the file and would leave no current path to ask for.
  const std::string path = writer.currentPath();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  writer.setStopped(true);
  writer.write("");
  // The failure has to be remembered from the flush to the close, because by then the limit is
  // lifted and the close itself would succeed.
  EXPECT_TRUE(queuedUploads().empty());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(LogRecordTest, FileNamesOfTheFourKinds) {
  // Seventeen digits: year 4, then month, day, hour, minute and second 2 each, and milliseconds 3.
  const std::string stamp = "[0-9]{17}";
  const std::string upload = home_.uploadDir().string() + "/";
  const std::string local = (home_.dir() / "mylogs").string() + "/";
  struct Case {
    const char* name;
    std::function<void(FileManager&)> setup;
    const char* marker;
    std::string dir;
    std::string pattern;
  };
  const Case cases[] = {
      {"point name of a new manager holds the placeholders", [](FileManager&) {}, "point[#]", upload,
       R"(point\[#\]mac\[#\]appid\[#\]uid\[#\]rid\[#\])" + stamp + R"(\[#\]ruid\.log)"},
      {"normal name ends in the SDK version", [](FileManager&) {}, "normal[#]", upload,
       R"(normal\[#\]mac\[#\]appid\[#\]uid\[#\]rid\[#\])" + stamp + R"(\[#\]sdkversion\.log)"},
      {"media name ends in the stamp", [](FileManager&) {}, "media[#]", upload,
       R"(media\[#\]mac\[#\]appid\[#\]uid\[#\]rid\[#\])" + stamp + R"(\.log)"},
      {"local name goes to the local folder", [&](FileManager& f) { f.setLocalDir(local); }, "local[#]", local,
       R"(local\[#\]mac\[#\]appid\[#\]uid\[#\]rid\[#\])" + stamp + R"(\.log)"},
      {"an empty room unique id leaves the separator before .log",
       [](FileManager& f) {
         f.setAppId("A1");
         f.setUserId("U1");
         f.setRoomId("R1");
         f.setRoomUniqueId("");
       },
       "point[#]", upload, R"(point\[#\]mac\[#\]A1\[#\]U1\[#\]R1\[#\])" + stamp + R"(\[#\]\.log)"},
      {"ids cannot leave the folder or hide the file",
       [](FileManager& f) {
         // Each unwelcome character becomes one underscore, and a dot only where it leads the id:
         // "../../etc/x" gives "_._.._etc_x". The separator inside "a[#]b" turns into three, so an
         // id cannot add a field to the name.
         f.setUserId("../../etc/x");
         f.setRoomId(".hidden room");
         f.setAppId("a[#]b");
       },
       "media[#]", upload, R"(media\[#\]mac\[#\]a___b\[#\]_\._\.\._etc_x\[#\]_hidden_room\[#\])" + stamp + R"(\.log)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileManager files;
    c.setup(files);
    const std::string path = files.makeFileName(c.marker);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    ASSERT_EQ(path.rfind(c.dir, 0), 0u) << path;
    EXPECT_TRUE(std::regex_match(path.substr(c.dir.size()), std::regex(c.pattern))) << path;
    EXPECT_TRUE(std::filesystem::is_directory(c.dir));
  }
  FileManager files;
  // An unknown marker gives an empty name, which callers must tell apart from a path.
  EXPECT_EQ(files.makeFileName("bogus"), "");
  // Two names in one millisecond still differ.
  EXPECT_NE(files.makeFileName("media[#]"), files.makeFileName("media[#]"));
}

TEST_F(LogRecordTest, StampsFollowTheServiceOffset) {
  const int64_t at = 1767225600123;  // a fixed moment
  EXPECT_EQ(FileManager::fileTimeStampAt(at).size(), 17u);
  // One hour ahead moves the hour field, whatever the local zone.
  const std::string now = FileManager::lineTimeStampAt(at);
  const std::string later = FileManager::lineTimeStampAt(at + 3600 * 1000);
  // The first 14 characters are the date, a space, the hour and its colon. From minutes down, two
  // moments one hour apart must agree.
  EXPECT_EQ(now.substr(14), later.substr(14));
  EXPECT_EQ(now.substr(now.size() - 4), ":123");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})"))) << now;
  // Cutting the dashes out of the line stamp's date gives the first eight digits of the file
  // stamp, so both use the same time offset.
  EXPECT_EQ(FileManager::fileTimeStampAt(at).substr(0, 8), now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2));
  // Stamps grow with time as numbers. Seventeen digits fit in 64 bits.
  EXPECT_GT(std::stoull(FileManager::fileTimeStampAt(at + 1)), std::stoull(FileManager::fileTimeStampAt(at)));
}

// Listing keeps the newest ten of each kind, deletes the rest, leaves open
// files, archives and names without a stamp alone.
TEST_F(LogRecordTest, ListingPrunesTwelveMediaAndKeepsThreePoints) {
  const std::filesystem::path dir = home_.uploadDir();
  std::filesystem::create_directories(dir);
  const auto plant = [&](const std::string& name) { std::ofstream(dir / name) << "x\n"; };
  // Adding 10000 keeps the tail at five digits, so with the twelve before it each stamp has
  // exactly 17.
  const auto stampOf = [](int i) { return "202601011200" + std::to_string(10000 + i); };
  std::vector<std::string> media, points;
  for (int i = 0; i < 12; ++i) {
    media.push_back("media[#]mac[#]a[#]u[#]r[#]" + stampOf(i) + ".log");
    plant(media.back());
  }
  for (int i = 0; i < 3; ++i) {
    // Point 0 shares its stamp with media 11: both are kept apart.
    points.push_back("point[#]mac[#]a[#]u[#]r[#]" + stampOf(i == 0 ? 11 : 11 + i) + "[#]ru.log");
    plant(points.back());
  }
  plant("media[#]mac[#]a[#]u[#]r[#]2026010112001x001.log");  // not a stamp
  plant("media[#]mac[#]a[#]u[#]r[#]" + stampOf(50) + ".log.zip");
  plant("nothing.txt");
  const std::string open = "normal[#]mac[#]a[#]u[#]r[#]" + stampOf(60) + "[#]v.log";
  plant(open);
  // The controller is how the listing learns which normal file is still being written. That file
  // is then neither listed nor deleted.
  LogController::getInstance().setNormalFileName(open);

  FileManager files;
  std::vector<std::string> listed;
  files.listFiles(dir.string() + "/", listed, true);
  // Ten of the twelve media files plus all three points: the limit counts per kind, and media 0
  // and 1, the oldest, are deleted.
  ASSERT_EQ(listed.size(), 13u);
  std::vector<std::string> expected;
  for (int i = 2; i < 12; ++i) expected.push_back((dir / media[i]).string());
  for (const auto& p : points) expected.push_back((dir / p).string());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_FALSE(std::filesystem::exists(dir / media[0]));
  EXPECT_FALSE(std::filesystem::exists(dir / media[1]));
  EXPECT_TRUE(std::filesystem::exists(dir / open));
  for (size_t i = 1; i < listed.size(); ++i) {
    const auto key = [](const std::string& p) {
      const std::string name = p.substr(p.find_last_of('/') + 1);
      // Skips the seven characters of "[#]r[#]" and takes the 17 digits of the stamp behind them.
      return name.substr(name.find("[#]r[#]") + 7, 17);
    };
    // Equal keys are allowed, because point 0 and media 11 share a stamp.
    EXPECT_LE(key(listed[i - 1]), key(listed[i])) << "oldest first";
  }
}

TEST_F(LogRecordTest, LocalLogRollsBySizeAndKeepsNineFiles) {
  auto files = std::make_shared<FileManager>();
  const std::string dir = (home_.dir() / "local-logs").string();
  {
    LogPrint print(files);
    print.setLogDir("");
    EXPECT_EQ(print.directory(), home_.localDir().string() + "/");
    print.setLogDir(dir);
    EXPECT_EQ(print.directory(), dir + "/");
    print.setLogDir("");
    EXPECT_EQ(print.directory(), dir + "/") << "a given folder stays";
    print.setSizeThreshold(100);
    // LogPrint inherits the base class's empty setPeriod, so the local log rolls by size alone.
    print.setPeriod(1);  // no effect
    // The first long line fills file 1 to 100 bytes, so its tail goes to file 2. The next long
    // line finds only 5 bytes there and brings it to 105, and its tail opens file 3. Twelve rounds
    // therefore end in file 13.
    for (int i = 0; i < 12; ++i) {
      print.write(std::string(99, 'l') + "\n");
      print.write("tail\n");
    }
    print.setStopped(true);
    print.write("");
  }
  EXPECT_EQ(testing::filesIn(dir).size(), 13u) << "each tail line found the threshold reached";
  EXPECT_TRUE(queuedUploads().empty()) << "the local log never uploads";
  LogPrint again(files);
  // Trimming happens here and not while rolling: the 13 files are cut to nine at once, as
  // Trim::kNow is the default.
  again.setLogDir(dir);
  EXPECT_EQ(testing::filesIn(dir).size(), 9u);
}

}  // namespace
}  // namespace mervo
