// The session log while applications go and the process ends: what was
// queued before the application object went is in the file, and nothing is
// written while exit() destroys the process's statics. This binary has a
// main without an application so each child makes and destroys its own.
#include "app/core/wdsdk_flow_log_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace flow_log_shutdown_test {
namespace {

namespace fs = std::filesystem;

// Enough that the log's thread is still writing when exit() starts.
constexpr int kEntries = 2000;
constexpr char kFirstApp[] = "first application entry ";
constexpr char kBetween[] = "entry with no application";
constexpr char kSecondApp[] = "second application entry";

void runApplication(const std::function<void()>& body) {
  int argc = 1;
  char name[] = "flow_log_shutdown_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  body();
}

// The child: two applications one after the other, then exit() at once.
[[noreturn]] void logThroughTwoApplicationsAndExit() {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  runApplication([&log] {
    log.openFileAndStart();
    for (int i = 0; i < kEntries; ++i) log.insertInfoLog(kFirstApp + std::to_string(i));
  });
  log.insertInfoLog(kBetween);
  runApplication([&log] { log.insertInfoLog(kSecondApp); });
  std::exit(0);
}

std::vector<std::string> logLines(const std::string& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.path().filename().string().starts_with(WdSDKFlowLogManager::kLogFilePrefix)) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

TEST(FlowLogShutdownTest, EntriesQueuedBeforeTheApplicationGoesAreWrittenAndNoneAfterUntilTheNextOne) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::string root = home.path().toStdString();
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"})
    setenv(variable, (root + '/' + variable).c_str(), 1);

  EXPECT_EXIT(logThroughTwoApplicationsAndExit(), ::testing::ExitedWithCode(0), "");

  int firstApp = 0;
  int between = 0;
  int secondApp = 0;
  std::string lastOfFirst;
  for (const std::string& line : logLines(root + "/XDG_DATA_HOME" + WdSDKFlowLogManager::kLogsFolder)) {
    if (line.find(kFirstApp) != std::string::npos) {
      ++firstApp;
      lastOfFirst = line;
    }
    if (line.find(kBetween) != std::string::npos) ++between;
    if (line.find(kSecondApp) != std::string::npos) ++secondApp;
  }
  EXPECT_EQ(firstApp, kEntries) << "every entry queued while the first application lived";
  EXPECT_TRUE(lastOfFirst.ends_with(kFirstApp + std::to_string(kEntries - 1))) << lastOfFirst;
  EXPECT_EQ(between, 0) << "no application: nothing may still be written during the process's teardown";
  EXPECT_EQ(secondApp, 1) << "a later application's entries are written again";
}

}  // namespace
}  // namespace flow_log_shutdown_test
