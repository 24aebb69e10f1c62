// The engine log is set up once per process and its outputs are never
// removed, so every case runs alone in a fresh process of this binary (the
// DISABLED_ tests, started by the table at the end).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

// 3 * 24 * 3600 seconds. The tests put files one hour to either side of it, so the time a test
// itself takes cannot tip a file over the limit.
constexpr int64_t kThreeDays = 259200;

struct Received {
  int32_t severity;
  std::string text;
};

// Two callbacks, so a test can tell which one a call installed.
struct Collector {
  std::mutex mutex;
  std::vector<Received> lines;

  // Builds the text from pointer and length, not up to a terminator, so a wrong length from the
  // log shows up in the text comparisons.
  void Add(int32_t severity, const char* text, int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({severity, std::string(text, static_cast<size_t>(length))});
  }
  // Returns a copy made under the lock, so a caller can walk it while further lines arrive.
  std::vector<Received> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  // Counts lines that hold the fragment, not occurrences: a line with it twice counts once.
  // Lines() takes the mutex, so this must not hold it already; std::mutex is not recursive.
  size_t Count(const std::string& fragment) {
    size_t n = 0;
    for (const Received& r : Lines()) n += r.text.find(fragment) != std::string::npos;
    return n;
  }
};
// The callback is a plain function with no user pointer, so the collectors have to be globals.
// They are not cleared anywhere, which works because each case has its own process.
Collector g_first;
Collector g_second;
void FirstCallback(int32_t severity, const char* text, int32_t length) { g_first.Add(severity, text, length); }
void SecondCallback(int32_t severity, const char* text, int32_t length) { g_second.Add(severity, text, length); }

// mkdtemp replaces the six X in place, so the pattern ends up as the real path. On failure the
// result is empty, and callers must check that first: with an empty folder, folder + "/" would be
// the root.
std::string TempFolder(const char* name) {
  std::string pattern = ::testing::TempDir() + name + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Directory order is unspecified, hence the sort. A missing folder makes the iterator throw, which
// fails the test.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so compare
// with text that is known to be there.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// lutimes sets the times of a link itself; utimes would follow it and age the target. The ASSERT
// leaves just this function on failure, and the calling test goes on.
void SetAge(const std::string& path, int64_t age_s) {
  const int64_t t = static_cast<int64_t>(std::time(nullptr)) - age_s;
  const struct timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// The engine log file a call opened in the folder: "<name>_vesmo__yyyy_mm_dd_hh_mm_ss.log".
const std::regex kLogFileName(R"(.*_vesmo__\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}\.log)");

// The kernel's id of the calling thread, as in the line prefix. Call it on the thread that logged
// the line.
std::string ThreadPart() { return "[" + std::to_string(::syscall(SYS_gettid)) + "] "; }
std::string ThreadPattern() { return R"(\[)" + std::to_string(::syscall(SYS_gettid)) + R"(\] )"; }

// The size check comes first because the subtraction is unsigned and would wrap for a text shorter
// than the end.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The result is 0 even when the log folder cannot be made, so the tests judge the outcome by the
// logged lines and the files.
int32_t InitLog(LogCallback callback, int32_t level, const char* path) {
  return IMediaEngine::GetInstance()->InitLog(callback, level, path);
}

TEST(EngineLogFreshProcess, DISABLED_EmptyPathWritesNoFileAndHandsLinesToTheCallback) {
  const std::string folder = TempFolder("engine_log_empty");
  ASSERT_FALSE(folder.empty());
  const std::string previous = std::filesystem::current_path();
  // With the temporary folder as working folder, a file opened under a relative name would land
  // there and be found below.
  std::filesystem::current_path(folder);
  // The entry and the core log when they are made; the console is on only
  // for the setup to turn it off.
  IMediaEngine::GetInstance();
  WebRTCMediaEngine::GetWebRTCMediaEngine();
  vesmo::LogMessage::LogToDebug(vesmo::LS_INFO);

  EXPECT_EQ(InitLog(&FirstCallback, 2, ""), 0);
  ::testing::internal::CaptureStderr();
  // At level 2, lines of severity 2 and up pass. This one arrives as severity 3, the verbose one
  // not at all.
  RTC_LOG(LS_WARNING) << "a warning for the callback";
  RTC_LOG(LS_VERBOSE) << "below the level";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Leaves the folder before it is removed, so the process does not keep a deleted working folder.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(NamesIn(folder).empty());
  std::filesystem::remove_all(folder);

  const std::vector<Received> lines = g_first.Lines();
  // Two banner lines and the warning. An ASSERT, because the indexing below needs all three.
  ASSERT_EQ(lines.size(), 3u);
  // The banner: this build's commit and time.
  const std::string where = ThreadPattern() + R"(\(WebRTCMediaEngine_log\.cpp:\d+\): )";
  EXPECT_EQ(lines[0].severity, 2);
  EXPECT_TRUE(std::regex_match(lines[0].text,
                               std::regex(where + R"(vesmo-version:5\.2024\.6\.0_00_hotfix1 git-hash:[0-9a-f]{40} )"
                                                  R"(compile-time:\d{8}_\d{6}\n)")))
      << lines[0].text;
  EXPECT_EQ(lines[1].severity, 2);
  // Asked for again here, so the comparison needs a start time that stays the same for the whole
  // process.
  const std::string start = std::to_string(vesmo::LogMessage::WallClockStartTime());
  EXPECT_TRUE(std::regex_match(lines[1].text, std::regex(where + R"(WebRTC Engine Start\[)" + start +
                                                         R"(\]\.,Build Data:[A-Z][a-z]{2} \d{2} \d{4} )"
                                                         R"(\d{2}:\d{2}:\d{2}\n)")))
      << lines[1].text;
  // Severity, text without the elapsed time, and its length.
  EXPECT_EQ(lines[2].severity, 3);
  // rfind from position 0 can match at the very start alone, so a result of 0 means "begins with".
  // An elapsed time in front of the thread would fail it.
  EXPECT_EQ(lines[2].text.rfind(ThreadPart() + "(WebRTCMediaEngine_log_test.cpp:", 0), 0u) << lines[2].text;
  EXPECT_TRUE(EndsWith(lines[2].text, "): a warning for the callback\n")) << lines[2].text;
}

TEST(EngineLogFreshProcess, DISABLED_NullPathIsTakenAsEmpty) {
  // Calls the core itself, which takes the path first, unlike the entry's InitLog. The banner
  // below shows that the setup ran to its end in spite of the null.
  WebRTCMediaEngine::GetWebRTCMediaEngine()->InitWebRTCMediaEngineLog(nullptr, &FirstCallback, 2);
  EXPECT_EQ(g_first.Count("vesmo-version:"), 1u);
  EXPECT_EQ(g_first.Count("file["), 0u);
}

TEST(EngineLogFreshProcess, DISABLED_LevelThreeKeepsInfoLinesOutOfFileAndCallback) {
  const std::string folder = TempFolder("engine_log_level");
  ASSERT_FALSE(folder.empty());
  // The path ends in a slash, so the part of the file name before "_vesmo__" is empty. Without the
  // slash the last component would become that part.
  EXPECT_EQ(InitLog(&FirstCallback, 3, (folder + "/").c_str()), 0);
  RTC_LOG(LS_INFO) << "an info line";
  RTC_LOG(LS_WARNING) << "a warning line";
  // 99 more lines: the 100th flushes the file.
  for (int i = 0; i < 99; ++i) RTC_LOG(LS_ERROR) << "filler";

  const std::vector<std::string> names = NamesIn(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], kLogFileName)) << names[0];
  EXPECT_EQ(names[0].rfind("_vesmo__", 0), 0u);
  const std::string content = Read(folder + "/" + names[0]);
  EXPECT_EQ(content.find("an info line"), std::string::npos);
  EXPECT_EQ(content.find("vesmo-version:"), std::string::npos);
  // The file line: elapsed time, thread, source, text.
  const std::string first_line = content.substr(0, content.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(first_line, std::regex(R"(\[\d{3,}:\d{3}\]  )" + ThreadPattern() +
                                                      R"(\(WebRTCMediaEngine_log_test\.cpp:\d+\): a warning line\n)")))
      << first_line;
  // The warning and 99 fillers make 100. The info line and the banner are below level 3 and do not
  // count towards the flush either; were one written, this count would be off.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 100);

  for (const Received& r : g_first.Lines()) EXPECT_GE(r.severity, 3) << r.text;
  EXPECT_EQ(g_first.Count("an info line"), 0u);
  EXPECT_EQ(g_first.Count("a warning line"), 1u);
  std::filesystem::remove_all(folder);
}

TEST(EngineLogFreshProcess, DISABLED_StartUpCleaningDeletesOnlyOldEngineLogFiles) {
  const std::string folder = TempFolder("engine_log_clean");
  const std::string outside = TempFolder("engine_log_outside");
  ASSERT_FALSE(folder.empty());
  ASSERT_FALSE(outside.empty());
  // The temporary stream closes at the end of the statement, so the age set next is not
  // overwritten by a late write. The file has an old log file's name and age, so a cleaning that
  // followed the link to it would take it for one to delete.
  std::ofstream(outside + "/_vesmo__2020_01_01_00_00_00.log") << "outside\n";
  SetAge(outside + "/_vesmo__2020_01_01_00_00_00.log", kThreeDays + 3600);

  enum Kind { kFile, kFolder, kLink };
  struct Entry {
    const char* name;
    Kind kind;
    int64_t age_s;
    bool kept;
    const char* line;  // what the cleaning says of it
  };
  // Each text starts with the bracket that closes the name. "[" + name + text therefore matches
  // the whole name, as in "[_vesmo__young.log] is not Old".
  const char* const kOld = "] is Old WebRTC Log file. Prepare to delete. TimeOutSeconds[259200].";
  const char* const kYoung = "] is not Old WebRTC Log file. Reserve the file. TimeOutSeconds[259200].";
  const char* const kNotLog = "] is not WebRTC Log file.";
  // Each row after the first changes one thing that makes a file deletable: its age, ending,
  // beginning or type. The young file has no date in its name and is still taken for a log file.
  const Entry entries[] = {
      {"_vesmo__2020_01_01_00_00_00.log", kFile, kThreeDays + 3600, false, kOld},
      {"_vesmo__young.log", kFile, kThreeDays - 3600, true, kYoung},
      {"_vesmo__2020_01_01_00_00_00.txt", kFile, kThreeDays + 3600, true, kNotLog},
      {"other_2020_01_01_00_00_00.log", kFile, kThreeDays + 3600, true, kNotLog},
      // Only regular files: neither a folder nor a link with the name is removed.
      {"_vesmo__folder.log", kFolder, kThreeDays + 3600, true, kNotLog},
      {"_vesmo__link.log", kLink, kThreeDays + 3600, true, kNotLog},
  };
  for (const Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.kind == kFile) std::ofstream(path) << "old\n";
    if (e.kind == kFolder) std::filesystem::create_directory(path);
    if (e.kind == kLink) std::filesystem::create_symlink(outside + "/_vesmo__2020_01_01_00_00_00.log", path);
    // Comes last, since creating or writing an entry sets its time to now.
    SetAge(path, e.age_s);
  }

  // The setup's own lines come before the callback is installed.
  vesmo::test::LogCapture log;
  EXPECT_EQ(InitLog(&FirstCallback, 2, (folder + "/").c_str()), 0);

  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    // symlink_status looks at the link itself; a plain exists() would follow it and report on the
    // target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + e.name)), e.kept);
    EXPECT_EQ(log.Count(std::string("[") + e.name + e.line), 1u);
  }
  EXPECT_EQ(log.Count("Prepare to delete the log file[" + folder + "/_vesmo__2020_01_01_00_00_00.log]"), 1u);
  // One deletion logs two lines with this text, the kOld one and the one checked above. A second
  // deleted file would bring the count to 4.
  EXPECT_EQ(log.Count("Prepare to delete"), 2u);  // the one old file alone
  // Nothing behind the link is touched.
  EXPECT_EQ(Read(outside + "/_vesmo__2020_01_01_00_00_00.log"), "outside\n");
  // The file just opened is new and stays.
  size_t opened = 0;
  // The cleaning has a line about the new file too, so it runs with that file already in the
  // folder. The old name also fits the pattern and is left out, so it cannot be mistaken for the
  // new file.
  for (const std::string& name : NamesIn(folder)) {
    if (std::regex_match(name, kLogFileName) && name != "_vesmo__2020_01_01_00_00_00.log") {
      ++opened;
      EXPECT_EQ(log.Count("[" + name + "] is not Old WebRTC Log file. Reserve the file."), 1u);
    }
  }
  EXPECT_EQ(opened, 1u);
  // The logged file is the given path plus "_vesmo_"; the date and ".log" come after that.
  EXPECT_EQ(log.Count("InitWebRTCMediaEngineLog: file[" + folder + "/_vesmo_]."), 1u);
  EXPECT_EQ(log.Count("folder[" + folder + "/]."), 1u);
  EXPECT_EQ(log.Count("Not Exsit"), 0u);
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(outside);
}

TEST(EngineLogFreshProcess, DISABLED_MissingFolderIsCreatedWithItsParents) {
  const std::string base = TempFolder("engine_log_create");
  ASSERT_FALSE(base.empty());
  vesmo::test::LogCapture log;
  // No slash at the end: "engine" is the beginning of the file name and base/a/b is the folder to
  // create.
  const std::string path = base + "/a/b/engine";
  EXPECT_EQ(InitLog(&FirstCallback, 2, path.c_str()), 0);

  EXPECT_EQ(log.Count("InitWebRTCMediaEngineLog: WebRTC Log File Path Not Exsit. file[" + path + "], folder[" + base +
                      "/a/b]."),
            1u);
  const std::vector<std::string> names = NamesIn(base + "/a/b");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("engine_vesmo__", 0), 0u) << names[0];
  EXPECT_TRUE(std::regex_match(names[0], kLogFileName)) << names[0];
  EXPECT_EQ(log.Count("InitWebRTCMediaEngineLog: file[" + path + "_vesmo_]."), 1u);
  // Its own file is no engine log file of the cleaning: it does not begin with "_vesmo_".
  EXPECT_EQ(log.Count("[" + names[0] + "] is not WebRTC Log file."), 1u);
  std::filesystem::remove_all(base);
}

TEST(EngineLogFreshProcess, DISABLED_FolderUnderARegularFileFailsAndALaterCallSucceeds) {
  const std::string base = TempFolder("engine_log_fail");
  ASSERT_FALSE(base.empty());
  // Nothing can be created below a regular file, whatever rights the test runs with. A folder
  // without write permission would not stop root.
  std::ofstream(base + "/plain") << "a regular file\n";
  vesmo::test::LogCapture log;

  EXPECT_EQ(InitLog(&SecondCallback, 2, (base + "/plain/logs/").c_str()), 0);
  const std::vector<vesmo::test::CapturedLine> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The error is the last line, so the setup stops there: no banner follows and no callback is
  // installed.
  EXPECT_EQ(lines.back().message, "create floder faild.");
  EXPECT_EQ(lines.back().severity, vesmo::LS_ERROR);
  EXPECT_EQ(log.Count("vesmo-version:"), 0u);
  RTC_LOG(LS_ERROR) << "after the failure";
  EXPECT_TRUE(g_second.Lines().empty());
  // The failed call leaves neither a folder nor a log file behind.
  EXPECT_EQ(NamesIn(base), std::vector<std::string>{"plain"});

  // Not initialised: a later call sets the log up.
  EXPECT_EQ(InitLog(&FirstCallback, 2, (base + "/good/").c_str()), 0);
  EXPECT_EQ(log.Count("WebRTC Log Already Init."), 0u);
  EXPECT_EQ(g_first.Count("vesmo-version:"), 1u);
  const std::vector<std::string> names = NamesIn(base + "/good");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], kLogFileName)) << names[0];
  // The callback of the failed call is not remembered and installed later.
  EXPECT_TRUE(g_second.Lines().empty());
  std::filesystem::remove_all(base);
}

TEST(EngineLogFreshProcess, DISABLED_SecondInitWithAnotherFolderChangesNothing) {
  const std::string first = TempFolder("engine_log_first");
  const std::string other = TempFolder("engine_log_other");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(InitLog(&FirstCallback, 2, (first + "/").c_str()), 0);
  const std::string second_path = other + "/missing/";
  // Callback, level and folder all differ from the first call, so a change to one of them would
  // show in the checks below.
  EXPECT_EQ(InitLog(&SecondCallback, 0, second_path.c_str()), 0);
  RTC_LOG(LS_VERBOSE) << "verbose after the second call";

  EXPECT_EQ(g_first.Count("InitWebRTCMediaEngineLog: WebRTC Log Already Init. file[" + second_path + "]."), 1u);
  // The second call logs both banner lines again, and they go to the first callback.
  EXPECT_EQ(g_first.Count("vesmo-version:"), 2u);
  EXPECT_EQ(g_first.Count("WebRTC Engine Start["), 2u);
  EXPECT_EQ(g_first.Count("verbose after the second call"), 0u);
  EXPECT_TRUE(g_second.Lines().empty());
  // Not even the missing subfolder is created.
  EXPECT_TRUE(NamesIn(other).empty());
  EXPECT_EQ(NamesIn(first).size(), 1u);
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(other);
}

TEST(EngineLogTest, EachCaseInAFreshProcess) {
  // gtest skips DISABLED_ tests in a normal run, so a case runs there by being listed here. The
  // names are plain strings: rename a test and its entry together.
  const char* cases[] = {
      "EngineLogFreshProcess.DISABLED_EmptyPathWritesNoFileAndHandsLinesToTheCallback",
      "EngineLogFreshProcess.DISABLED_NullPathIsTakenAsEmpty",
      "EngineLogFreshProcess.DISABLED_LevelThreeKeepsInfoLinesOutOfFileAndCallback",
      "EngineLogFreshProcess.DISABLED_StartUpCleaningDeletesOnlyOldEngineLogFiles",
      "EngineLogFreshProcess.DISABLED_MissingFolderIsCreatedWithItsParents",
      "EngineLogFreshProcess.DISABLED_FolderUnderARegularFileFailsAndALaterCallSucceeds",
      "EngineLogFreshProcess.DISABLED_SecondInitWithAnotherFolderChangesNothing",
  };
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(vesmo::test::PassesInFreshProcess(name));
  }
}

}  // namespace
}  // namespace ime
