#include "app/core/qvim_process_helper.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace {

using testsupport::flowLogText;
using testsupport::occurrences;
using platform::foundation::UserDefaults;

class ProcessHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    for (const char* key : {QvIMProcessHelper::kScreenCaptureRevokedKey, QvIMProcessHelper::kCamRevokedKey,
                            QvIMProcessHelper::kMicRevokedKey}) {
      UserDefaults::standard().removeObjectForKey(key);
    }
  }
  void TearDown() override { QvIMProcessHelper::setKillActionForTesting({}); }
};

TEST_F(ProcessHelperTest, TryRevokeRunsOncePerFlagForAllThreeApplications) {
  struct Row {
    void (*tryRevoke)();
    const char* key;
    const char* what;
  };
  const Row rows[] = {
      {&QvIMProcessHelper::tryRevokeScreenCapturePermit, QvIMProcessHelper::kScreenCaptureRevokedKey, "录屏"},
      {&QvIMProcessHelper::tryRevokeCamPermit, QvIMProcessHelper::kCamRevokedKey, "摄像头"},
      {&QvIMProcessHelper::tryRevokeMicPermit, QvIMProcessHelper::kMicRevokedKey, "麦克风"},
  };
  for (const Row& row : rows) {
    const std::string ownStart =
        std::string("[mac-rtc] 移除") + row.what + "权限: " + QvIMProcessHelper::myBundleId() + " - 开始";
    const std::string hostDone =
        std::string("[mac-rtc] 移除") + row.what + "权限: " + QvIMProcessHelper::kHostBundleId + " - 完成";
    const std::string secondStart =
        std::string("[mac-rtc] 移除") + row.what + "权限: " + QvIMProcessHelper::kSecondBundleId + " - 开始";
    const size_t before = occurrences(flowLogText(), ownStart);

    row.tryRevoke();
    row.tryRevoke();
    std::string text = flowLogText();
    EXPECT_EQ(occurrences(text, ownStart), before + 1) << row.what << ": a second try does nothing";
    EXPECT_NE(text.find(hostDone), std::string::npos) << row.what;
    EXPECT_NE(text.find(secondStart), std::string::npos) << row.what;
    EXPECT_TRUE(UserDefaults::standard().boolForKey(row.key)) << row.what;

    UserDefaults::standard().removeObjectForKey(row.key);
    row.tryRevoke();
    EXPECT_EQ(occurrences(flowLogText(), ownStart), before + 2) << row.what << ": forgetting the flag runs it again";
  }
}

TEST_F(ProcessHelperTest, KillTargetsOnlyTheOwnProcess) {
  std::vector<pid_t> killed;
  QvIMProcessHelper::setKillActionForTesting([&](pid_t pid) { killed.push_back(pid); });

  QvIMProcessHelper::killProcess();

  ASSERT_EQ(killed, std::vector<pid_t>{::getpid()});
  const std::string text = flowLogText();
  EXPECT_NE(text.find("[mac-rtc] kill pid - " + std::to_string(::getpid())), std::string::npos);
  EXPECT_NE(text.find("[mac-rtc] kill(target, 9)"), std::string::npos);
}

TEST(ProcessHelperIds, OwnIdentifiers) {
  EXPECT_EQ(QvIMProcessHelper::myProcessId(), static_cast<int>(::getpid()));
  EXPECT_FALSE(QvIMProcessHelper::myBundleId().empty());
}

}  // namespace
