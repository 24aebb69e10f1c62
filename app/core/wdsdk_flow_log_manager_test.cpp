/*
 * Exercises the flow log manager from outside: entries go in through its public calls, the queue
 * is flushed, and the files, archives, console lines and uploads left behind are compared with
 * exact text. The manager is one shared instance with its own queue, so a fixture gives each test
 * a private data folder, a fixed clock and zone, and puts the global settings back afterwards.
 * Because writes are queued, a test flushes before it reads a file or path. A second fixture adds
 * a local reference server and turns the network on, so closing a file leads to a real upload
 * whose reply comes back through a callback. After each test the fixture searches the log folder
 * and the console for the test secrets.
 */
#include "app/core/wdsdk_flow_log_manager.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "app/core/wall_clock.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/loopback_text_peer.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// 2024-05-06 06:03:09 UTC.
constexpr int64_t kFixedNowMs = 1714975389000;
// POSIX zone strings count the offset westwards, so "-8" means eight hours east of UTC. 06:03:09
// UTC therefore becomes 14:03:09, which is where "140309" in the expected file names comes from.
// Spelling the zone out needs no zone database on the machine.
constexpr const char* kShanghaiZone = "<+08>-8";

// Every secret the tests hand to the client; none may reach a log file or the console.
const std::vector<std::string>& testSecrets() {
  // A function-local static, built on the first call, so the references below can bind to its
  // elements during static initialization. The list must not grow or shrink afterwards, or those
  // references would dangle.
  static const std::vector<std::string> secrets = {"tok-3f9a1c-SECRET", "pw-77b2e0-SECRET", "sid-5d1e44-SECRET",
                                                   "jwt-91aa07-SECRET", "dsn-0c44d2-SECRET", "auth-6e1b9f-SECRET",
                                                   "utok-a2f4c8-SECRET", "cap-pw-38d1-SECRET"};
  return secrets;
}
// The names below are tied to the list by position. A new secret goes at the end, or the indices
// have to move with it; being in the list is what makes the check after each test look for it.
const std::string& kToken = testSecrets()[0];
const std::string& kPassword = testSecrets()[1];
const std::string& kSessionId = testSecrets()[2];
const std::string& kJwt = testSecrets()[3];
const std::string& kDsn = testSecrets()[4];
const std::string& kAuthorization = testSecrets()[5];
const std::string& kUserToken = testSecrets()[6];
const std::string& kCapitalPassword = testSecrets()[7];

// A missing file reads as empty text, the same as an empty file, so tests that care about the
// difference ask fs::exists as well.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Adds bytes behind the manager's back while its file is open, which lets a test reach many
// megabytes without logging that many entries.
void appendFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs the command through the shell and collects its standard output as raw bytes, so archive
// content with any byte values survives. If the pipe can't be opened, the result is empty and
// *status is left as the caller set it.
std::string commandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // This is the wait status, not the bare exit code; it is 0 just when the command exited normally
  // with code 0.
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

// Single quotes keep spaces and other shell characters literal. The path itself must contain no
// single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The archive's single member, as unzip prints it.
std::string unzipped(const fs::path& zip) { return commandOutput("unzip -p " + quoted(zip)); }

// Starts from -1 so that a command that could not be started counts as a failed test of the
// archive, since commandOutput then leaves the status alone.
bool unzipTestPasses(const fs::path& zip) {
  int status = -1;
  commandOutput("unzip -tq " + quoted(zip) + " 2>&1", &status);
  return status == 0;
}

// Splits at line feeds alone: a carriage return stays in its line, and a last line without a break
// still counts. "a\nb" and "a\nb\n" both give two lines, which matters because a closed log ends
// without a line break.
std::vector<std::string> physicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Sets TZ for the scope; the log's stamps are local time. Through Qt's
// environment calls: they share one lock with the readers on the log queue
// (QStandardPaths), where a plain setenv may free the variable array such a
// reader is walking.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // Set and empty is different from not set at all, so the old value is stored only if the
    // variable exists; the destructor then either restores it or removes the variable.
    if (qEnvironmentVariableIsSet("TZ")) previous_ = qgetenv("TZ");
    qputenv("TZ", zone);
    // The C library caches the zone; tzset makes it read the new TZ before the next local-time
    // conversion.
    tzset();
  }
  ~ScopedZone() {
    if (previous_) {
      qputenv("TZ", *previous_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<QByteArray> previous_;
};

// A private data folder per test, the console collected, the network
// forced off, a fixed wall clock; afterwards every file of the log folder
// and every console line is searched for the test secrets.
class FlowLogTest : public testing::Test {
 protected:
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();

  // Runs in a fixed order: the queue is idle before the environment changes, and the data folder
  // is redirected before anything can open a log file, so no test writes into the user's own
  // folder.
  void SetUp() override {
    // The manager's first sweep may still be reading the environment.
    log.flushForTesting();
    zone_.emplace(kShanghaiZone);
    ASSERT_TRUE(data_.isValid());
    // An unset variable comes back as an empty value and is later restored as empty, which the XDG
    // rules treat like unset.
    previousData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    {
      // The collected lines are static and outlive a test, so they are emptied here; otherwise a
      // line printed by an earlier test could satisfy or fail a check in this one.
      std::lock_guard<std::mutex> lock(consoleMutex());
      consoleLines().clear();
    }
    previousHandler_ = qInstallMessageHandler(&FlowLogTest::collect);
    // With the network off, closing a file still zips it and handles an empty reply, but sends
    // nothing. Tests that need a server switch the network on themselves.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().setPreModel(nullptr);
    // File names and entry stamps both come from this clock, so with the zone set above the first
    // file of a test is named "WdSDKLogFlow-2024-05-06_140309" on any machine at any time.
    setWallClockForTesting([] { return kFixedNowMs; });
    log.setPathReadyCallback(nullptr);
    log.setUploadFinishedCallback(nullptr);
  }

  // The file is closed and the queue drained first, so the secret search sees the final text and
  // the archive too. The search must come before the message handler and the data folder are put
  // back, because both are its sources.
  void TearDown() override {
    log.closeFileAndEnd();
    log.flushForTesting();
    expectNoSecretLogged();
    log.setPathReadyCallback(nullptr);
    log.setUploadFinishedCallback(nullptr);
    setWallClockForTesting(nullptr);
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    qInstallMessageHandler(previousHandler_);
    qputenv("XDG_DATA_HOME", previousData_);
    zone_.reset();
  }

  fs::path logs() const { return fs::path(data_.path().toStdString()) / "Logs"; }

  // Log files (not archives) in name order.
  std::vector<fs::path> logFiles() const {
    std::vector<fs::path> files;
    // With an error code the iterator of a missing folder is simply empty instead of throwing, so
    // a test in which no file was opened gets an empty list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(WdSDKFlowLogManager::kLogFilePrefix) && entry.path().extension() != ".zip") {
        files.push_back(entry.path());
      }
    }
    // Directory order is unspecified. The names end in a zero-padded date and time, so sorting by
    // name also sorts by time, and the older file of a rotation comes first.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Everything the log folder holds, archives unpacked.
  std::string allLogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(logs(), ec)) {
      if (!entry.is_regular_file()) continue;
      // Archives are unpacked because compressed bytes would hide a text from a plain search; a
      // secret inside a zip would go unnoticed.
      text += entry.path().extension() == ".zip" ? unzipped(entry.path()) : readFile(entry.path());
    }
    return text;
  }

  // The path is taken after the flush because opening happens on the log queue; read earlier, it
  // could still be that of the previous file.
  std::string openAndFlush() {
    log.openFileAndStart();
    log.flushForTesting();
    return log.txtPath();
  }

  // Returns a copy made under the lock, so the caller can walk it while the log queue goes on
  // printing.
  static std::vector<std::string> console() {
    std::lock_guard<std::mutex> lock(consoleMutex());
    return consoleLines();
  }

  // Matches a whole console message, line breaks included, not a part of one.
  static bool consoleHas(const std::string& line) {
    const auto lines = console();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  void expectNoSecretLogged() const {
    const std::string text = allLogText();
    std::string consoleText;
    // The break between messages keeps the end of one and the start of the next from forming a
    // false match.
    for (const auto& line : console()) consoleText += line + '\n';
    for (const std::string& secret : testSecrets()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "secret in the log folder: " << secret;
      EXPECT_EQ(consoleText.find(secret), std::string::npos) << "secret on the console: " << secret;
    }
  }

  QTemporaryDir data_;

 private:
  // The message handler is a plain function pointer with no place for a fixture object, so the
  // lock and the lines it fills are static and shared by the tests of this program.
  static std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& consoleLines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // The log queue prints too: collected under a lock, not shown.
  static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    consoleLines().push_back(message.toStdString());
  }

  QByteArray previousData_;
  QtMessageHandler previousHandler_ = nullptr;
  // Optional so that the zone change starts in SetUp and ends in TearDown, instead of covering the
  // fixture's whole lifetime.
  std::optional<ScopedZone> zone_;
};

// --- Opening and dropping ---

TEST_F(FlowLogTest, EntriesBeforeOpeningAndAfterTheFinalCloseGoNowhere) {
  log.insertInfoLog("marker-before-open");
  log.flushForTesting();
  EXPECT_TRUE(logFiles().empty());

  openAndFlush();
  log.insertInfoLog("marker-while-open");
  log.closeFileAndEnd();
  // The queue is serial and runs blocks in order, so this entry is handled after the close even
  // though both are queued at once, and finds no open file.
  log.insertInfoLog("marker-after-close");
  log.flushForTesting();

  const std::string text = allLogText();
  EXPECT_NE(text.find("marker-while-open"), std::string::npos);
  EXPECT_EQ(text.find("marker-before-open"), std::string::npos);
  EXPECT_EQ(text.find("marker-after-close"), std::string::npos);
  EXPECT_TRUE(log.isEnding());
}

// The file name has a resolution of one second and the clock stands still, so the second opening
// arrives at the same name. It must append to what is there, and it reports a reconnected file
// instead of a new one.
TEST_F(FlowLogTest, TwoOpeningsWithinOneSecondAppendToOneFile) {
  const std::string path = openAndFlush();
  log.insertInfoLog("first-run-entry");
  log.openFileAndStart();
  log.insertInfoLog("second-run-entry");
  log.flushForTesting();

  ASSERT_EQ(logFiles().size(), 1u);
  EXPECT_EQ(logFiles()[0].string(), path);
  EXPECT_EQ(fs::path(path).filename().string(), "WdSDKLogFlow-2024-05-06_140309");
  EXPECT_EQ(log.zipPath(), path + ".zip");
  const std::string text = readFile(path);
  EXPECT_LT(text.find("first-run-entry"), text.find("second-run-entry"));
  EXPECT_TRUE(consoleHas("打开新的日志文件 - path:\n" + path));
  EXPECT_TRUE(consoleHas("重新连接日志文件 - path:\n" + path));
  EXPECT_FALSE(log.logDir().empty());  // kept from the first opening on
}

TEST_F(FlowLogTest, PathReadyCallbackRunsOnTheMainQueueAfterEachOpening) {
  int calls = 0;
  log.setPathReadyCallback([&calls] {
    EXPECT_TRUE(platform::dispatch::isMainThread());
    ++calls;
  });
  openAndFlush();
  // One second later means another file name, so the second opening makes a second file; with the
  // clock unchanged it would reuse the first.
  setWallClockForTesting([] { return kFixedNowMs + 1000; });
  openAndFlush();
  // The callbacks were posted to the main queue and wait there until it is run. They run on this
  // same thread, which is why a plain int is enough for the count.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(logFiles().size(), 2u);
}

// --- Line format ---

struct LineCase {
  const char* name;
  const char* zone;
  const char* bizId;
  const char* accountId;
  // None means that no meeting record is set at all, which is the case that prints "mid:(null)".
  std::optional<std::string> meetingId;
  // An int and not the enum, so that a row can pass a level such as 7 that has no label.
  int type;
  const char* message;
  const char* fileName;
  const char* time;
  const char* line;
};

// Each row opens a file under its own zone and ids, writes one entry and closes. The same instant,
// 06:03:09 UTC, must give the local digits and offset of the zone in the file name, the entry and
// the end line alike: 01:03:09 -0500, 11:33:09 +0530 and so on.
TEST_F(FlowLogTest, LineFormat) {
  const std::vector<LineCase> cases = {
      {"all fields, local digits with the real +0800 offset", kShanghaiZone, "wdyhyapp", "acc-1", "98765",
       WdSDKFlowLogManager::kLogTypeInfo, "[mac-ui] 你好", "WdSDKLogFlow-2024-05-06_140309", "2024-05-06 14:03:09 +0800",
       "[INFO][2024-05-06 14:03:09 +0800][wdyhyapp][1.0.0][mid:98765][aid:acc-1][mac-ui] 你好"},
      {"no meeting and no account print (null), default business id", "UTC0", "", "", std::nullopt,
       WdSDKFlowLogManager::kLogTypeInfo, "x", "WdSDKLogFlow-2024-05-06_060309", "2024-05-06 06:03:09 +0000",
       "[INFO][2024-05-06 06:03:09 +0000][wdzs][1.0.0][mid:(null)][aid:(null)]x"},
      {"negative offset, warn label", "<-05>5", "wdzs", "a", "1", WdSDKFlowLogManager::kLogTypeWarn, "w",
       "WdSDKLogFlow-2024-05-06_010309", "2024-05-06 01:03:09 -0500",
       "[WARN][2024-05-06 01:03:09 -0500][wdzs][1.0.0][mid:1][aid:a]w"},
      {"half-hour offset, error label", "<+0530>-5:30", "wdzs", "a", "1", WdSDKFlowLogManager::kLogTypeError, "e",
       "WdSDKLogFlow-2024-05-06_113309", "2024-05-06 11:33:09 +0530",
       "[ERROR][2024-05-06 11:33:09 +0530][wdzs][1.0.0][mid:1][aid:a]e"},
      {"SDK lines carry the debug label", kShanghaiZone, "wdzs", "a", "1", WdSDKFlowLogManager::kLogTypeDebug,
       "sdk", "WdSDKLogFlow-2024-05-06_140309", "2024-05-06 14:03:09 +0800",
       "[DEBUG][2024-05-06 14:03:09 +0800][wdzs][1.0.0][mid:1][aid:a]sdk"},
      {"an unknown level has no label", kShanghaiZone, "wdzs", "a", "1", 7, "odd", "WdSDKLogFlow-2024-05-06_140309",
       "2024-05-06 14:03:09 +0800", "[2024-05-06 14:03:09 +0800][wdzs][1.0.0][mid:1][aid:a]odd"},
  };
  for (const LineCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Nested inside the fixture's zone: its destructor brings back the zone of the fixture at the
    // end of each row, so rows don't affect each other.
    ScopedZone zone(row.zone);
    QvMeetingSdkConfig::shared().setBizId(row.bizId);
    QvMeetingSdkConfig::shared().setAccountId(row.accountId);
    std::shared_ptr<QvMeetingPreModuleModel> record;
    if (row.meetingId) {
      record = std::make_shared<QvMeetingPreModuleModel>();
      record->setMeetingId(*row.meetingId);
    }
    QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);

    const std::string path = openAndFlush();
    EXPECT_EQ(fs::path(path).filename().string(), row.fileName);
    log.insertLog(row.message, row.type);
    log.closeFileAndEnd();
    log.flushForTesting();

    const auto lines = physicalLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u);  // base path entry, the entry, end line
    EXPECT_NE(lines[0].find("[mac-rtc][mac-mervo] basePath：" + logs().string()), std::string::npos);
    // The rows are written with the version "1.0.0"; the line carries the client's own.
    std::string expected = row.line;
    // 7 is the length of "[1.0.0]"; just that field is swapped, so the rows need no change when
    // the client's version does.
    expected.replace(expected.find("[1.0.0]"), 7, "[" + QvMeetingSDK::sdkVersion() + "]");
    EXPECT_EQ(lines[1], expected);
    // The end line has its own shape: the time stands without brackets and the business id,
    // version, meeting and account fields are absent.
    EXPECT_EQ(lines[2], std::string("[INFO]") + row.time + " : ending");
    // Several rows share one file name, and opening appends to an existing file. Without removing
    // the folder, the next such row would find more than three lines.
    fs::remove_all(logs());
  }
}

// The dictionary beside an entry is written whatever its texts hold: one
// that is no UTF-8 shows a replacement character instead of throwing out of
// the caller.
TEST_F(FlowLogTest, DictionaryWithTextThatIsNoUtf8IsWrittenWithAReplacement) {
  const std::string path = openAndFlush();
  // The byte E9 announces a three-byte UTF-8 sequence but nothing follows it. The JSON library's
  // default printing throws on such text, so this passes only if the dictionary is printed with
  // replacement: EF BF BD, the UTF-8 form of U+FFFD.
  log.insertLog("entry", json{{"name", "Caf\xE9"}}, WdSDKFlowLogManager::kLogTypeInfo);
  log.closeFileAndEnd();
  log.flushForTesting();
  const std::string text = readFile(path);
  EXPECT_NE(text.find("]entry"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"Caf\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST_F(FlowLogTest, LineBreaksInsideAMessageAreEscapedSoEachEntryIsOneLine) {
  // The text after the break looks exactly like the header of another entry with a different
  // account. Written raw, it could not be told from a real line of the log.
  const std::string forged = "ok\n[INFO][2024-05-06 14:03:09 +0800][wdzs][1.0.0][mid:(null)][aid:admin]forged";
  const std::string path = openAndFlush();
  log.insertInfoLog("a\nb");
  log.insertInfoLog("c\r\nd\re");
  log.insertInfoLog(forged);
  log.flushForTesting();

  const auto lines = physicalLines(readFile(path));
  // One base path entry from the opening plus three messages. A fifth line would mean that a break
  // got through.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].ends_with("]a\\nb"));
  // Carriage return and line feed are escaped one by one, so "\r\n" becomes four visible
  // characters and a lone "\r" is covered as well.
  EXPECT_TRUE(lines[2].ends_with("]c\\r\\nd\\re"));
  EXPECT_TRUE(lines[3].ends_with("]ok\\n[INFO][2024-05-06 14:03:09 +0800][wdzs][1.0.0][mid:(null)][aid:admin]forged"));
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("[INFO][2024-05-06 14:03:09 +0800][")) << line;
}

// --- Trimming ---

struct TrimCase {
  const char* name;
  // The least size of the filler; it is made of whole units, so it can run over by less than one
  // unit.
  size_t bytes;
  std::string unit;  // repeated to fill the file
  // The part of the file expected to remain: 2 for the last half, 3 for the last third, 1 for a
  // file left whole. In the rows it is the smallest divisor that gets below the 10 MiB chunk: 25
  // MiB halved is still 12.5, a third is about 8.3.
  size_t divisor;
};

// Files over the 11 MiB threshold are cut to their tail when closed. The check works on lengths:
// what is kept must be a suffix of the full text, no longer than size / divisor and short of it by
// less than one unit.
TEST_F(FlowLogTest, LargeFilesAreTrimmedToTheirTailBeforeArchiving) {
  const size_t kMiB = 1024 * 1024;
  const std::string line = "[INFO][2024-05-06 14:03:09 +0800][wdzs][1.0.0][mid:1][aid:a]padding padding padding\n";
  const std::vector<TrimCase> cases = {
      {"12 MiB keeps its last half from a line start", 12 * kMiB, line, 2},
      {"25 MiB keeps its last third from a line start", 25 * kMiB, line, 3},
      {"no line break in the tail: starts at a whole UTF-8 character", 12 * kMiB, "中文日志", 2},
      {"just under 11 MiB stays whole", 11 * kMiB - 4096, line, 1},
  };
  for (const TrimCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path = openAndFlush();
    std::string filler;
    filler.reserve(row.bytes + row.unit.size());
    while (filler.size() < row.bytes) filler += row.unit;
    // Appended directly because 12 MiB of this 84-byte line is about 150,000 lines, while a file
    // filled through the manager rotates once it holds more than 4000 entries.
    appendFile(path, filler);
    const std::string before = readFile(path);
    log.closeFileAndEnd();
    log.flushForTesting();

    // The end line is part of the text that gets trimmed and has no line break after it, so the
    // expected full text is the content before closing plus exactly this.
    const std::string full = before + "[INFO]2024-05-06 14:03:09 +0800 : ending";
    const std::string kept = readFile(path);
    ASSERT_TRUE(full.ends_with(kept));
    if (row.divisor == 1) {
      EXPECT_EQ(kept, full);
    } else {
      const size_t target = full.size() / row.divisor;
      EXPECT_LE(kept.size(), target);
      // The cut moves forward from the target to the next line or character start and so loses
      // less than one unit. If it falls 30 bytes into an 84-byte line, the other 54 bytes go too
      // and the file ends up 54 bytes under the target.
      EXPECT_LT(target - kept.size(), row.unit.size());
      EXPECT_LT(kept.size(), static_cast<size_t>(WdSDKFlowLogManager::kTrimChunkBytes));
      const size_t start = full.size() - kept.size();
      if (row.unit.find('\n') != std::string::npos) {
        // The byte just before the kept part must be a line break, which proves that the first
        // kept line is complete.
        EXPECT_EQ(full[start - 1], '\n');
      } else {
        // Each character of this filler takes three bytes, so a cut by byte count can land inside
        // one. Valid UTF-8 from the first byte on shows that the leftover bytes of a split
        // character were dropped.
        EXPECT_TRUE(QUtf8StringView(kept.data(), static_cast<qsizetype>(kept.size())).isValidUtf8());
        EXPECT_TRUE(kept.starts_with("中") || kept.starts_with("文") || kept.starts_with("日") ||
                    kept.starts_with("志"));
      }
    }
    // The archive equals the trimmed text, so trimming has to happen before zipping.
    EXPECT_EQ(unzipped(path + ".zip"), kept);
    fs::remove_all(logs());
  }
}

// --- Retention sweep ---

TEST_F(FlowLogTest, SweepRemovesLogFilesDatedMoreThanSevenDaysAwayAndNothingElse) {
  using namespace std::chrono;
  // The real time, not the fixed test clock: the files written below get their dates from the file
  // system, and the sweep's clock is then shifted against those dates.
  const int64_t realNow = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t day = 24 * 3600 * 1000LL;
  struct SweepCase {
    const char* name;
    // Positive values make the files look old, negative ones put their dates in the future. The
    // limit is 604800 seconds, so 8 days (691200) is beyond it in both directions and 6 days
    // (518400) is within it.
    int64_t clockShift;  // "now" of the sweep relative to the files' real dates
    bool logFilesRemoved;
  };
  const std::vector<SweepCase> cases = {
      {"eight days old: removed", 8 * day, true},
      {"six days old: kept", 6 * day, false},
      {"dated eight days in the future: removed", -8 * day, true},
      {"just made: kept", 0, false},
  };
  for (const SweepCase& row : cases) {
    SCOPED_TRACE(row.name);
    fs::create_directories(logs());
    // Both names say January 2024, yet the rows for six days and for zero must keep them: the date
    // of the file decides, not the one in its name.
    const std::vector<std::string> logNames = {"WdSDKLogFlow-2024-01-01_000000", "WdSDKLogFlow-2024-01-01_000000.zip"};
    // Neighbours in the folder without the log file prefix. They must survive in every row,
    // including those where their dates are just as far off.
    const std::vector<std::string> otherNames = {"upload_result.txt", "updateInfo", "mervo-old.log"};
    for (const auto& name : logNames) writeFile(logs() / name, "x");
    for (const auto& name : otherNames) writeFile(logs() / name, "x");
    setWallClockForTesting([now = realNow + row.clockShift] { return now; });
    log.sweepExpiredLogFiles();
    log.flushForTesting();
    for (const auto& name : logNames) EXPECT_EQ(fs::exists(logs() / name), !row.logFilesRemoved) << name;
    for (const auto& name : otherNames) EXPECT_TRUE(fs::exists(logs() / name)) << name;
    fs::remove_all(logs());
  }
}

// --- Closing ---

TEST_F(FlowLogTest, ClosingWithoutAnOpenFileOnlySetsIsEnding) {
  log.closeFileAndEnd();
  log.flushForTesting();
  EXPECT_TRUE(log.isEnding());
  int opened = 0;
  log.setPathReadyCallback([&opened] { ++opened; });
  // Ending false normally opens the next file, but here no file was open. The call then resets
  // isEnding and does nothing more: no new file, no callback, no upload result.
  log.closeUploadAndEnd(false);
  log.flushForTesting();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_FALSE(log.isEnding());
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(logFiles().empty());
  EXPECT_FALSE(fs::exists(logs() / WdSDKFlowLogManager::kUploadResultFileName));
}

TEST_F(FlowLogTest, ExceptionLinesThenAFinalClose) {
  openAndFlush();
  // Moves the clock on so that the file opened by the rotation gets its own name and the exception
  // lines don't land in the file that was just closed.
  setWallClockForTesting([] { return kFixedNowMs + 1000; });
  log.closeUploadAndEnd(false);  // a rotation leaves isEnding NO
  log.flushForTesting();
  const std::string current = log.txtPath();
  // One call writes the load address, the name, the reason, the user info and each stack line, and
  // then closes the file; the test makes no closing call of its own before checking isEnding.
  log.insertExceptionInfo({"NSRangeException", "index 5 beyond bounds", "", {"0 Corandel 0x10 main", "1 libc"}});
  log.flushForTesting();

  EXPECT_TRUE(log.isEnding());
  char address[64];
  std::snprintf(address, sizeof address, "[mac-laddr] 0x%lX", static_cast<unsigned long>(WdSDKFlowLogManager::getLoadAddress()));
  EXPECT_NE(WdSDKFlowLogManager::getLoadAddress(), 0u);
  std::vector<std::string> messages;
  for (const auto& line : physicalLines(readFile(current))) {
    // 12 is the length of "[aid:(null)]", the last header field, so the rest of the line is the
    // message. The end line has no such field and drops out here; it is checked separately below.
    const size_t at = line.find("[aid:(null)]");
    if (at != std::string::npos) messages.push_back(line.substr(at + 12));
  }
  // The list is compared whole, so order and count matter. The empty user info still yields its
  // own line, a bare "[mac-exception] ".
  const std::vector<std::string> expected = {"[mac-rtc][mac-mervo] basePath：" + logs().string(),
                                             address,
                                             "[mac-exception] NSRangeException",
                                             "[mac-exception] index 5 beyond bounds",
                                             "[mac-exception] ",
                                             "[mac-exception] 0 Corandel 0x10 main",
                                             "[mac-exception] 1 libc"};
  EXPECT_EQ(messages, expected);
  EXPECT_TRUE(readFile(current).ends_with(" : ending"));
}

// --- REST exchanges ---

TEST_F(FlowLogTest, RestExchangesAreRecordedWithSecretsMasked) {
  // Each row gives one exchange and the exact text it must turn into. Secret values become "***"
  // at any depth and in the URL's query, missing parameters print as {}, and white space is taken
  // out, so "ok ok" becomes "okok". Keys come out sorted because the JSON type stores them that
  // way.
  struct ExchangeCase {
    const char* name;
    std::string url;
    json parma;
    std::string reply;
    // Tells whether the exchange belongs in the file; the joinMeeting row is the counterexample
    // that must stay out of it.
    bool inFile;
    std::string text;
  };
  const std::vector<ExchangeCase> cases = {
      {"token exchange kept, secrets masked at any depth",
       "http://127.0.0.1/L1_mtp/app/getToken?meetingId=1&token=" + kToken,
       {{"meetingId", "1"}, {"auth", {{"password", kPassword}, {"list", json::array({{{"token", kToken}}})}}}},
       "{\"code\":\"000000\",\"desc\":\"ok ok\",\"biz\":{\"token\":\"" + kToken + "\"}}", true,
       "url - http://127.0.0.1/L1_mtp/app/getToken?meetingId=1&token=*** parma - "
       "{\"auth\":{\"list\":[{\"token\":\"***\"}],\"password\":\"***\"},\"meetingId\":\"1\"} returnInfo - "
       "{\"biz\":{\"token\":\"***\"},\"code\":\"000000\",\"desc\":\"okok\"}"},
      {"configuration exchange without parameters logs an empty dictionary", "http://h/getSysConfig", nullptr,
       "not json\n at all", true, "url - http://h/getSysConfig parma - {} returnInfo - notjsonatall"},
      {"array parameters, session ids masked", "http://h/log/app/uploadLogZip",
       json::array({{{"sessionId", kSessionId}}, "a b"}), "{}", true,
       "url - http://h/log/app/uploadLogZip parma - [{\"sessionId\":\"***\"},\"ab\"] returnInfo - {}"},
      {"any other exchange reaches the console only", "http://h/L1_mtp/app/joinMeeting", {{"meetingId", "2"}},
       "{\"code\":\"000000\"}", false,
       "url - http://h/L1_mtp/app/joinMeeting parma - {\"meetingId\":\"2\"} returnInfo - {\"code\":\"000000\"}"},
  };
  // The rows share one file and the search covers all of it, so each row needs a text of its own.
  const std::string path = openAndFlush();
  for (const ExchangeCase& row : cases) {
    SCOPED_TRACE(row.name);
    log.inserDebugLog(row.url, row.parma, row.reply);
    log.flushForTesting();
    const std::string text = readFile(path);
    // The bracket before and the break after pin down the whole message; a longer line that merely
    // contains the text would not match.
    EXPECT_EQ(text.find("]" + row.text + "\n") != std::string::npos, row.inFile) << text;
    if (!row.inFile) {
      EXPECT_TRUE(consoleHas(row.text));
    }
  }
}

// --- Crash report ---

TEST_F(FlowLogTest, CrashReportTextGoesToTheConsoleAndTheReporter) {
  std::vector<std::string> reported;
  // The handler is static and captures a local variable, so it has to be cleared below before that
  // variable goes out of scope.
  WdSDKFlowLogManager::setCrashReportHandler([&reported](const std::string& text) { reported.push_back(text); });
  log.uploadCrashReportInfo("crash: stack overflow");
  WdSDKFlowLogManager::setCrashReportHandler(nullptr);
  // Checked without a flush: the report must have reached the handler and the console by the time
  // uploadCrashReportInfo returns.
  EXPECT_EQ(reported, std::vector<std::string>{"crash: stack overflow"});
  EXPECT_TRUE(consoleHas("crash: stack overflow"));
}

// --- Folder helpers ---

TEST_F(FlowLogTest, UpdateMarkerIsReadOnceAndCutToItsFirstCharacter) {
  struct MarkerCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> result;
    // Null for the missing file, where the log says that the file does not exist instead of giving
    // a value and a length.
    const char* lengthEntry;
  };
  // Lengths are counted in characters, not bytes: "更新了" has length 3 although it takes nine bytes,
  // and the first character is cut out whole. Text that is not UTF-8 gives no value at all, which
  // differs from the empty text of a missing or empty file.
  const std::vector<MarkerCase> cases = {
      {"missing file gives the empty text", std::nullopt, "", nullptr},
      {"empty file gives the empty text", "", "", "字符串值: 长度:0"},
      {"one character as it is", "0", "0", "字符串值:0 长度:1"},
      {"longer text keeps its first character", "012", "0", "字符串值:012 长度:3"},
      {"first character kept whole", "更新了", "更", "字符串值:更新了 长度:3"},
      {"not UTF-8 gives none", std::string("\xff\xfe", 2), std::nullopt, "字符串值:(null) 长度:0"},
  };
  const std::string path = openAndFlush();
  for (const MarkerCase& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path marker = logs() / WdSDKFlowLogManager::kUpdateInfoFileName;
    if (row.content) writeFile(marker, *row.content);
    EXPECT_EQ(log.getUpdateInfo(), row.result);
    // The marker must be gone after the read in each row, also when its content could not be
    // decoded, so that it can't be taken for a new one next time.
    EXPECT_FALSE(fs::exists(marker));
    log.flushForTesting();
    const std::string text = readFile(path);
    EXPECT_NE(text.find("[mac-rtc][mac-mervo] updateInfo 路径:" + marker.string() + "\n"), std::string::npos);
    if (row.lengthEntry) {
      EXPECT_NE(text.find(std::string("[mac-rtc][mac-mervo] updateInfo ") + row.lengthEntry + "\n"), std::string::npos);
      EXPECT_NE(text.find("[mac-rtc][mac-mervo] updateInfo 数据已读-移除文件\n"), std::string::npos);
    } else {
      EXPECT_NE(text.find("[mac-rtc][mac-mervo] updateInfo :不存在该文件\n"), std::string::npos);
    }
    // Empties the log between rows; lines of an earlier row would otherwise satisfy the searches
    // of the next.
    writeFile(path, "");
  }
}

TEST_F(FlowLogTest, MeetingLogTimesStartsAtOneAndIsStored) {
  QTemporaryDir config;
  auto& defaults = platform::foundation::UserDefaults::standard();
  // Points the settings store at a temporary folder, so the test starts without a stored value and
  // leaves the user's settings untouched.
  defaults.setStorageDirectoryForTesting(config.path().toStdString());
  EXPECT_EQ(log.meetingLogTimes(), 1);
  // Reading the missing value is what stores it: the getter returns 1 and also writes 1 back.
  EXPECT_EQ(defaults.integerForKey(WdSDKFlowLogManager::kMeetingLogTimesKey), 1);
  log.setMeetingLogTimes(5);
  EXPECT_EQ(log.meetingLogTimes(), 5);
  // Values below one are not kept: -3 reads back as 1, and the stored value checked after the
  // reread is 1 as well.
  log.setMeetingLogTimes(-3);
  EXPECT_EQ(log.meetingLogTimes(), 1);
  defaults.setStorageDirectoryForTesting(config.path().toStdString());  // reread from disk
  EXPECT_EQ(defaults.integerForKey(WdSDKFlowLogManager::kMeetingLogTimesKey), 1);
  defaults.setStorageDirectoryForTesting("");
}

TEST_F(FlowLogTest, DeleteFileRemovesOnlyPlainNamesInTheLogFolder) {
  fs::create_directories(logs());
  writeFile(logs() / "old.txt", "x");
  // Sits one level above the log folder, exactly where "../outside.txt" would lead if the name
  // were joined to the path unchecked.
  writeFile(fs::path(data_.path().toStdString()) / "outside.txt", "x");
  log.deleteFile("old.txt");
  log.deleteFile("../outside.txt");
  EXPECT_FALSE(fs::exists(logs() / "old.txt"));
  EXPECT_TRUE(fs::exists(fs::path(data_.path().toStdString()) / "outside.txt"));
  EXPECT_TRUE(consoleHas("deleteFile name - old.txt"));
}

// --- Upload ---

// The reference meeting service as upload target, the network forced on.
class FlowLogUploadTest : public FlowLogTest {
 protected:
  static constexpr int kGuardMs = 20000;  // only a safety net against a hang

  // Runs after the base SetUp because that resets the configuration and forces the network off;
  // set earlier, the address, session and network status here would be lost.
  void SetUp() override {
    FlowLogTest::SetUp();
    ASSERT_TRUE(uploads_.isValid());
    server_ = testsupport::ReferenceServer::start("meeting_service.py", {"--upload-dir", uploads_.path().toStdString()});
    QvMeetingSdkConfig::shared().setBaseUrl(server_->baseUrl());
    QvMeetingSdkConfig::shared().setSessionId(kSessionId);
    QvMeetingSdkConfig::shared().setToken(kToken);
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    // Called on the log queue while the test waits on the main thread, hence the mutex around the
    // results.
    log.setUploadFinishedCallback([this](const std::string& zip, bool accepted) {
      {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        finished_.emplace_back(zip, accepted);
      }
      platform::dispatch::mainQueue()->async([] {});  // wakes the waiting test
    });
  }

  void TearDown() override {
    // The network goes off before the base TearDown closes the last file, so that close handles an
    // empty reply and does not send one more upload to the server, which is stopped last.
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusNotReachableValue);
    log.setUploadFinishedCallback(nullptr);
    FlowLogTest::TearDown();
    server_.reset();
  }

  size_t uploadsFinished() {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    return finished_.size();
  }

  std::pair<std::string, bool> lastUpload() {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    // At least one result must have arrived, since back() of an empty vector is undefined; call it
    // after waitForUploads has succeeded.
    return finished_.back();
  }

  // Runs the main loop until `count` upload replies have been handled.
  bool waitForUploads(size_t count) {
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
    // The timer also ends the blocking wait below: its timeout is an event, so the loop wakes,
    // sees the flag and stops even if no reply ever comes.
    guard.start(kGuardMs);
    while (uploadsFinished() < count && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The callback fires from inside a block on the log queue. The flush lets that block finish,
    // so the files it leaves are settled when the test looks at them.
    log.flushForTesting();
    // Asks for the count again and not for the flag, so a reply that came in together with the
    // timeout still counts.
    return uploadsFinished() >= count;
  }

  json uploadRequests() {
    json found = json::array();
    for (const json& request : server_->requests()) {
      // The server records requests to other paths too; just the log uploads are of interest here.
      if (request["path"].get<std::string>().ends_with(WdSDKFlowLogManager::kUploadPath)) found.push_back(request);
    }
    return found;
  }

  // The one upload the service received (or the last of them): form, file
  // name, no protocol faults.
  json expectOneWellFormedUpload(bool resendAllowed = false) {
    const json requests = uploadRequests();
    if (resendAllowed) {
      EXPECT_GE(requests.size(), 1u);
    } else {
      EXPECT_EQ(requests.size(), 1u) << requests.dump(2);
    }
    // An empty object instead of a crash: the expectation above has already failed, and callers
    // test for "stored_path" before they use the result.
    if (requests.empty()) return json::object();
    const json& request = requests.back();
    EXPECT_EQ(request["violations"], json::array()) << request.dump(2);
    EXPECT_EQ(request["form"], json({{"uploadType", "1"}, {"deviceType", "5"}}));
    EXPECT_EQ(request["files"].size(), 1u);
    if (request["files"].size() != 1) return json::object();
    EXPECT_EQ(request["files"][0]["filename"], "iOSLog.zip");
    return request["files"][0];
  }

  QTemporaryDir uploads_;
  std::unique_ptr<testsupport::ReferenceServer> server_;

 private:
  std::mutex uploadMutex_;
  std::vector<std::pair<std::string, bool>> finished_;
};

// Each row closes one file, lets the server answer in one way and checks what remains. Only a
// reply whose code reads as success removes the archive; for an error code, an unusable body or no
// network it must stay intact.
TEST_F(FlowLogUploadTest, OnlyAnAcceptedUploadRemovesTheArchive) {
  struct ReplyCase {
    const char* name;
    // A script for the reference server's next replies to the given path, covering JSON bodies,
    // plain text, raw bytes and a dropped connection.
    json rule;  // null: the service's default success reply
    bool online;
    bool resent;  // Qt's network stack sends a POST again once when the peer closes without a word
    bool accepted;
    std::string shownReply;  // as upload_result.txt records it; empty: not checked
  };
  const std::string path = "log/app/uploadLogZip";
  json deepReply = json::array();
  // Gives 129 nested arrays, the innermost one plus 128 around it, and the object below adds one
  // more level. The success code sits at the top, so the row shows that a reply nested too deeply
  // is refused as a whole.
  for (int i = 0; i < 128; ++i) deepReply = json::array({deepReply});
  deepReply = {{"code", "000000"}, {"biz", deepReply}};
  const std::vector<ReplyCase> cases = {
      {"000000 in code: accepted", nullptr, true, false, true, ""},
      {"000000 in retcode: accepted", {{"path", path}, {"code_key", "retcode"}}, true, false, true, ""},
      {"an error code: kept", {{"path", path}, {"reply", {{"json", {{"code", "100001"}, {"desc", "failed"}}}}}}, true,
       false, false, ""},
      {"retcode decides over code: kept",
       {{"path", path}, {"reply", {{"json", {{"retcode", "500"}, {"code", "000000"}}}}}}, true, false, false, ""},
      {"a 404 text page: kept", {{"path", path}, {"reply", {{"status", 404}, {"text", "not found"}}}}, true, false,
       false, "(null)"},
      {"a dropped connection (empty body): kept", {{"path", path}, {"drop", true}}, true, true, false, "(null)"},
      {"a reply that is not UTF-8: kept", {{"path", path}, {"reply", {{"bytes_b64", "//4="}}}}, true, false,
       false, "<fffe>"},
      {"offline: kept, nothing sent", nullptr, false, false, false, "(null)"},
      {"000000 nested deeper than 128 levels: kept", {{"path", path}, {"reply", {{"json", deepReply}}}}, true, false,
       false, "(null)"},
  };
  // Results pile up over the rows, so row n waits for the n-th one. The offline row counts as
  // well: nothing is sent, yet an empty reply is handled and reported.
  size_t handled = 0;
  for (const ReplyCase& row : cases) {
    SCOPED_TRACE(row.name);
    server_->reset();
    if (!row.rule.is_null()) server_->script(row.rule);
    NetworkAbility::sharedAbility().setForcedStatusForTesting(row.online ? NetworkAbility::kNetworkStatusReachableViaWiFiValue
                                                                       : NetworkAbility::kNetworkStatusNotReachableValue);
    const std::string txt = openAndFlush();
    // Noted while the file is open, for comparison with the path that the callback reports later.
    const std::string zip = log.zipPath();
    log.insertInfoLog("entry to upload");
    log.closeFileAndEnd();
    ASSERT_TRUE(waitForUploads(++handled));
    EXPECT_EQ(lastUpload(), std::make_pair(zip, row.accepted));

    EXPECT_EQ(fs::exists(zip), !row.accepted);
    EXPECT_TRUE(fs::exists(txt));  // the plain file waits for the sweep
    // Read in each row: the result file is written for accepted, refused and offline uploads alike
    // and names the archive it belongs to.
    const std::string result = readFile(logs() / WdSDKFlowLogManager::kUploadResultFileName);
    EXPECT_TRUE(result.starts_with("日志 " + zip + " \n上传结果 ")) << result;
    if (!row.shownReply.empty()) {
      EXPECT_EQ(result, "日志 " + zip + " \n上传结果 " + row.shownReply);
    }
    const fs::path deletion = logs() / WdSDKFlowLogManager::kDeletionResultFileName;
    if (row.accepted) {
      EXPECT_EQ(readFile(deletion), "日志上传后删除 " + zip + " \n错误 (null)");
    } else {
      // Holds because the folder is removed at the end of each row; the note about a deletion from
      // an earlier accepted row would otherwise still be here.
      EXPECT_FALSE(fs::exists(deletion));
    }

    if (!row.online) {
      EXPECT_TRUE(uploadRequests().empty());
    } else {
      const json file = expectOneWellFormedUpload(row.resent);
      if (file.contains("stored_path")) {
        const fs::path stored = file["stored_path"].get<std::string>();
        // What the server stored must unpack to the plain log. Where the local archive was kept,
        // the two zips are also compared byte for byte.
        EXPECT_EQ(unzipped(stored), readFile(txt));
        if (!row.accepted) {
          EXPECT_EQ(readFile(stored), readFile(zip));
        }
      }
    }
    if (!row.accepted) {
      EXPECT_TRUE(unzipTestPasses(zip));
    }
    fs::remove_all(logs());
  }
}

// --- Rotation (uploads the old file) ---

TEST_F(FlowLogUploadTest, TheEntryAfterFourThousandRotatesWithoutLosingAnyEntry) {
  // The base path entry and seq-00000 to seq-03999 make up the 4001 entries of the first file; the
  // other 101, seq-04000 to seq-04100, belong in the second.
  constexpr int kEntries = 4101;
  // An error reply keeps the archive, so the bytes can be compared with what was sent.
  server_->script({{"path", "log/app/uploadLogZip"}, {"reply", {{"json", {{"code", "100001"}}}}}});
  // Atomic because the log queue reads the clock while the loop below changes it.
  std::atomic<int64_t> now{kFixedNowMs};
  setWallClockForTesting([&now] { return now.load(); });
  const std::string first = openAndFlush();  // its base path entry is the first of 4001
  for (int i = 0; i < kEntries; ++i) {
    // The reopen comes after entry 4000 has been written: it sees the later second.
    if (i == 4000) now = kFixedNowMs + 1000;
    char text[32];
    std::snprintf(text, sizeof text, "seq-%05d", i);
    log.insertInfoLog(text);
  }
  log.flushForTesting();

  const auto files = logFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].string(), first);
  EXPECT_EQ(files[1].filename().string(), "WdSDKLogFlow-2024-05-06_140310");
  EXPECT_EQ(log.txtPath(), files[1].string());
  EXPECT_FALSE(log.isEnding());

  const std::string oldText = readFile(files[0]);
  // The close runs on the log queue while the loop goes on, so it may read the clock before or
  // after the change; either second is right.
  EXPECT_TRUE(oldText.ends_with("\n[INFO]2024-05-06 14:03:09 +0800 : ending") ||
              oldText.ends_with("\n[INFO]2024-05-06 14:03:10 +0800 : ending"));
  const auto oldLines = physicalLines(oldText);
  EXPECT_EQ(oldLines.size(), 4001u + 1u);  // 4001 entries and the end line

  // Every entry exactly once, in order, across both files.
  std::vector<std::string> seen;
  for (const auto& file : files) {
    for (const auto& line : physicalLines(readFile(file))) {
      const size_t at = line.find("seq-");
      if (at != std::string::npos) seen.push_back(line.substr(at));
    }
  }
  // Stops the test on a wrong count, because the loop below indexes up to the last entry.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "seq-%05d", i);
    ASSERT_EQ(seen[i], text);
  }

  // The old file went out as one zip holding it whole, under its own name.
  ASSERT_TRUE(waitForUploads(1));
  const fs::path zip = first + ".zip";
  EXPECT_EQ(lastUpload(), std::make_pair(zip.string(), false));
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_TRUE(unzipTestPasses(zip));
  EXPECT_EQ(unzipped(zip), oldText);
  // Lists the member names, one per line. A single bare name shows that the archive holds one file
  // and no folder path.
  EXPECT_EQ(commandOutput("unzip -Z1 " + quoted(zip)), files[0].filename().string() + "\n");
  const json sent = expectOneWellFormedUpload();
  ASSERT_TRUE(sent.contains("stored_path"));
  EXPECT_EQ(readFile(sent["stored_path"].get<std::string>()), readFile(zip));
}

// Every path that logs what comes from outside or what is sent, each fed
// every kind of secret: afterwards (TearDown) no log file, archive or console
// line holds any of them.
TEST_F(FlowLogUploadTest, NoLogPathWritesASecret) {
  // Switched on so that the console output of debug mode is produced and falls under the secret
  // search too.
  QvMeetingSdkConfig::shared().setDebugMode(true);  // the console lines too
  // Secrets in every form a reply may carry them.
  const json secrets = {{"token", kToken},
                        {"sdkJwtToken", kJwt},
                        {"Password", kCapitalPassword},
                        {"sessionId", kSessionId},
                        {"extension", {{"mac", {{"dsn", kDsn}}}}},
                        {"Authorization", "Bearer " + kAuthorization},
                        {"data", json({{"userToken", kUserToken}, {"name", "王五"}}).dump()}};
  // Longer than 10000 characters, so that the reply takes the branch which prints just a part of
  // it; a cut text no longer parses as JSON, and its secrets must be masked all the same.
  const std::string longNote(12000, 'n');

  // The log upload: its reply on the console, in upload_result.txt and the log.
  server_->script({{"path", "log/app/uploadLogZip"}, {"reply", {{"json", {{"code", "000000"}, {"biz", secrets}}}}}});
  openAndFlush();
  log.insertInfoLog("entry to upload");
  // Ending false rotates: the first file is uploaded, and a new one stays open for the lines of
  // the steps that follow.
  log.closeUploadAndEnd(false);
  ASSERT_TRUE(waitForUploads(1));

  // REST: a logged exchange (getToken), a long reply (printed cut) and a
  // request whose parameters carry secrets.
  auto client = WdSDKUserAuthentication::create();
  server_->script({{"path", "L1_mtp/app/getToken"}, {"times", 1},
                   {"reply", {{"json", {{"code", "000000"}, {"biz", secrets}}}}}});
  server_->script({{"path", "user/sys/getSysConfig"}, {"times", 1},
                   {"reply", {{"json", {{"code", "000000"}, {"note", longNote}, {"biz", secrets}}}}}});
  int replies = 0;
  client->getTokenWithMeetingId("42", [&replies](const json&) { ++replies; });
  client->queryUserSysConfig("KEY", [&replies](const json&) { ++replies; });
  // Passes a secret as a request parameter instead of receiving it in a reply, which covers the
  // sending side of the REST log.
  client->joinCheckInTheMeeting("880", kPassword, [&replies](const json&) { ++replies; });
  ASSERT_TRUE(testsupport::waitUntil([&replies] { return replies == 3; }));
  log.insertLog("dictionary entry", secrets, WdSDKFlowLogManager::kLogTypeInfo);

  // The meeting socket: its address, a command sent and one received.
  auto record = std::make_shared<QvMeetingPreModuleModel>();
  record->setUrl("ws://127.0.0.1:" + std::to_string(server_->port()) + "/meeting/ws");
  record->setMeetingId("42");
  record->setPmi("42");
  record->setAccountId("acc-1");
  record->setToken(kToken);
  record->setSessionId(kSessionId);
  record->setPassword(kPassword);
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);
  auto socket = QvIMSocketConnectionObject::create();
  std::atomic<int> received{0};
  socket->setWsMsgBlk([&received](const json&) { ++received; });
  // The address is built from the record set above, which carries the token, the session id and
  // the password, and the socket logs the address when it connects.
  socket->connectWithUrl(*QvMeetingCrtRoomInfoMgr::shared().wsUrl());
  ASSERT_TRUE(testsupport::waitUntil(
      [&socket] { return socket->connectionState() == QvIMSocketConnectionObject::kReadyOpen; }));
  socket->sendData({{"command", "SET_INFO"}, {"data", secrets["data"]}, {"password", kPassword}});
  // The data is the whole secrets object as text, and its own "data" value is JSON text once more,
  // so masking has to reach into strings inside strings.
  server_->call("POST", "ws/push", {{"message", {{"command", "NOTIFY_INFO"}, {"data", secrets.dump()}}}});
  ASSERT_TRUE(testsupport::waitUntil([&received] { return received == 1; }));
  ASSERT_TRUE(testsupport::waitUntil([this] {
    for (const json& connection : server_->call("GET", "ws/connections"))
      if (!connection["messages"].empty()) return true;
    return false;
  }));
  socket->disconnect();

  // The host link: whatever a local process sends is logged as it arrives.
  {
    testsupport::LoopbackTextPeer peer;
    QvPreMeetingSocketMgr::setHostUrlForTesting(peer.url());
    // An empty list keeps the programs running on the test machine from influencing the link.
    QvPreSocketObj::setProcessListForTesting([] { return QvPreSocketObj::ProcessList{}; });
    QvPreMeetingSocketMgr link;
    link.open([](bool) {});
    ASSERT_TRUE(peer.waitForClient());
    ASSERT_TRUE(peer.deliver(QString::fromStdString(json({{"command", "Active_Meeting"}, {"data", secrets}}).dump())));
    // Returns after the blocks already on the link's own queue have run, so the message has been
    // handled before the link is closed.
    link.wsObj()->serialQueue()->sync([] {});
    link.close();
    link.wsObj()->serialQueue()->sync([] {});
    // Both overrides are static; they are taken back so that later tests in this process don't
    // inherit them.
    QvPreSocketObj::setProcessListForTesting({});
    QvPreMeetingSocketMgr::setHostUrlForTesting({});
  }
  platform::dispatch::runMainQueueUntilIdle();
  // Comes after the main queue has been run, since blocks there may still queue log entries that
  // the search has to see.
  log.flushForTesting();
  // Each path did write its lines (masked), so the search below means something.
  const std::string text = allLogText();
  for (const char* line : {"returnInfo - ", "[mac-websocket] 开始连接 - ", "[mac-websocket] 发送 - ",
                           "[mac-websocket] 收到消息 - ", "[mac-rtc][local ws] receive - ", "dictionary entry"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  std::string consoleText;
  for (const auto& line : console()) consoleText += line + '\n';
  // These two lines show that the upload reply and the long reply were really printed; a path that
  // printed nothing would pass the secret search without proving anything.
  EXPECT_NE(consoleText.find("上传返回Dic = "), std::string::npos);
  EXPECT_NE(consoleText.find("responseData(>10000) = "), std::string::npos);
}

}  // namespace
