/*
 * Drives the meeting manager against a recording SDK cloud and recording delegates, then compares
 * what reached either side. A manual clock moves the volume throttle, and the tests run the main
 * queue by hand, so they can look at the state before and after a queued callback is delivered.
 * The audio tests share a fixture that joins clock, serial report queue, cloud and manager; the
 * link, leaving and set-up tests build their own manager. The flow log is one shared instance for
 * the process, which matters to tests that read its text or its folder.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::dispatch::ManualClock;
using UserPtr = std::shared_ptr<QvMUserModel>;

// The mutex guards only the quality list, because that callback comes on whatever thread reported
// the quality. The other lists are written without it.
struct RecordingMeetingDelegate : QvMeetingManager_meeting_state_delegete {
  std::mutex mutex;
  std::vector<std::string> speaking;
  std::vector<int64_t> localVolumes;
  std::vector<std::vector<std::string>> inputs;
  std::vector<std::string> errors;
  std::vector<std::string> qualities;
  // A null user is recorded as "(none)", so a report whose loudest id is unknown can be told from
  // one where the local user speaks.
  void onRtcUserVolume(const UserPtr& user) override { speaking.push_back(user ? user->userId() : "(none)"); }
  void onRtcLocalMicVolume(int64_t volume) override { localVolumes.push_back(volume); }
  void onRtcUserInputVolume(const std::vector<UserPtr>& users) override {
    std::vector<std::string> row;
    // Volumes are read from the models when the list arrives. A model listed twice therefore shows
    // its last volume both times, as in the row with two local entries.
    for (const auto& user : users) row.push_back(user->userId() + "=" + std::to_string(user->currentVolume()));
    inputs.push_back(row);
  }
  void onNetworkQualityWithUserId(const std::string& userId, uint64_t quality) override {
    std::lock_guard<std::mutex> lock(mutex);
    qualities.push_back(userId + " " + std::to_string(quality));
  }
  // The closing bar marks where the message ends, so a space or line end left on it would break
  // the comparison.
  void onRtcError(const std::string& code, const std::string& msg) override { errors.push_back(code + "|" + msg + "|"); }
};

// Builds the array shape userVolumes reads; an empty id makes a local entry. For example, {{"a",
// 40}} becomes [{"userId":"a","volume":40}].
json report(std::initializer_list<std::pair<const char*, int>> entries) {
  json out = json::array();
  for (const auto& [id, volume] : entries) out.push_back({{"userId", id}, {"volume", volume}});
  return out;
}

// Member order matters: cloud_ is declared before manager_, so the manager, which is given a plain
// pointer to it, is destroyed first. The scoped clock is likewise in place before the queue and
// manager are made.
class AudioReportsTest : public testing::Test {
 protected:
  AudioReportsTest()
      : clock_(std::make_shared<ManualClock>()),
        scoped_(clock_),
        queue_(platform::dispatch::createSerialQueue("volume_test")),
        manager_(QvMeetingManager::createForTesting()),
        delegate_(std::make_shared<RecordingMeetingDelegate>()) {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // The local participant has an account id, so the sort does not take it for a share entry.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    // The local id is read back from the model instead of assumed, since the account id may have
    // been set earlier in the process.
    me_ = manager_->myself()->userId();
    manager_->setReportQueueForTesting(queue_);
    manager_->setMeetingStateDelegate(delegate_);
    manager_->setRtcCloud(&cloud_);
    manager_->resetUsersForRoomEntry();
  }
  ~AudioReportsTest() override {
    // One second is past the throttle's spacing, so a timer left by the last report fires while
    // the queue and manager still exist.
    advance(1s);
    WdSDKCommonTool::cleanAudioCathe();
  }
  // Moves the clock and lets the throttle's clearing and the first pass run.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    // An empty synchronous block on a serial queue returns only after the blocks queued before it,
    // so the first pass has posted its result before the main queue is run.
    queue_->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
  }
  // Counts input lists because that callback is the last of the three in a report: once it is
  // recorded, the speaking user and local volume are too. The fatal assertion leaves only this
  // helper, so a caller's own checks still run after a timeout.
  void settle(size_t reports) {
    ASSERT_TRUE(testsupport::waitUntil([&] {
      queue_->sync([] {});
      return delegate_->inputs.size() >= reports;
    }));
  }
  // The raw strings put the id inside a small JSON object: "a" gives {"userName":"a"}. Nothing is
  // escaped, so ids must not contain quotes or backslashes.
  void add(const std::string& id) {
    manager_->addUser(id, R"({"userName":")" + id + R"("})");
    platform::dispatch::runMainQueueUntilIdle();
  }

  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  std::shared_ptr<RecordingMeetingDelegate> delegate_;
  std::string me_;
};

// Times are milliseconds from the start of the row. In the burst row the report at 0 is taken,
// those at 100 and 200 are dropped without prolonging the wait, and 950 passes because it is more
// than 900 after the first.
TEST_F(AudioReportsTest, ThrottleTakesAReportAfterNineHundredMilliseconds) {
  struct Row {
    const char* name;
    std::vector<int> atMs;
    size_t taken;
  } rows[] = {
      {"300 ms apart: one", {0, 300}, 1},
      {"950 ms apart: two (a strict second would drop the second)", {0, 950}, 2},
      {"exactly 900 ms: two", {0, 900}, 2},
      {"899 ms: one", {0, 899}, 1},
      {"1000 ms cadence with jitter: every one", {0, 1000, 1980, 3000}, 4},
      {"a burst then a gap: first and last", {0, 100, 200, 950}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two seconds clear the throttle left by the previous row. The recorded lists are emptied only
    // afterwards, so a late delivery cannot count for this row.
    advance(2s);
    delegate_->inputs.clear();
    int now = 0;
    for (size_t i = 0; i < row.atMs.size(); ++i) {
      // The clock moves by differences: 0, 1000, 1980, 3000 become steps of 0, 1000, 980 and 1020
      // ms, all at or above the spacing.
      advance(std::chrono::milliseconds(row.atMs[i] - now));
      now = row.atMs[i];
      manager_->userVolumes(report({{"", static_cast<int>(i)}}));
      platform::dispatch::runMainQueueUntilIdle();
    }
    settle(row.taken);
    // settle returns as soon as enough reports have come. This extra turn of both queues lets a
    // surplus one arrive too, so the exact count below can fail.
    advance(0ms);
    EXPECT_EQ(delegate_->inputs.size(), row.taken);
  }
}

TEST_F(AudioReportsTest, LoudestAndLocalEntriesAndTheShareBeforeItsOwner) {
  add("a");
  add("b");
  add("sharer");
  // Gives the sharer a second model, the "sharer+sub" entry expected in the share row.
  manager_->userSubstreamAvailable("sharer", true);
  platform::dispatch::runMainQueueUntilIdle();
  struct Row {
    const char* name;
    json volumes;
    std::string speaking;
    int64_t local;
    std::vector<std::string> inputs;
  } rows[] = {
      {"only the local entry: myself speaks", report({{"", 25}}), me_, 25, {me_ + "=25"}},
      {"tie: the first of two stays", report({{"a", 40}, {"b", 40}}), "a", 0, {"a=40", "b=40"}},
      {"strictly louder wins", report({{"a", 10}, {"b", 11}, {"", 3}}), "b", 3, {"a=10", "b=11", me_ + "=3"}},
      {"share entry right before its owner", report({{"sharer", 60}}), "sharer", 0, {"sharer+sub=60", "sharer=60"}},
      {"unknown loudest: no speaking user, entry skipped", report({{"ghost", 90}, {"a", 5}}), "(none)", 0, {"a=5"}},
      {"later local entry replaces the earlier (one model, listed twice)", report({{"", 1}, {"", 2}}), me_, 2,
       {me_ + "=2", me_ + "=2"}},
  };
  // The lists are not emptied between rows, so the wait needs a running total: the third row waits
  // for three input lists, and back() is then its own.
  size_t taken = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager_->userVolumes(row.volumes);
    settle(++taken);
    EXPECT_EQ(delegate_->speaking.back(), row.speaking);
    EXPECT_EQ(delegate_->localVolumes.back(), row.local);
    EXPECT_EQ(delegate_->inputs.back(), row.inputs);
    // Moves past the spacing; without this the next row's report would be dropped and settle would
    // time out.
    advance(1s);
  }
}

TEST_F(AudioReportsTest, ErrorsArriveTrimmedOnTheMainQueueAndEndTheSdkLogWindow) {
  // onLog keeps lines only while this flag is set, so the first line below is logged and the one
  // after the error is not.
  manager_->setIsEnteringRoom(true);
  manager_->onLog("entering line\n", "room");
  manager_->onErrorMsg("-1302", "  mic failed\r\n");
  EXPECT_TRUE(delegate_->errors.empty()) << "delivered on the main queue";
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(delegate_->errors, (std::vector<std::string>{"-1302|mic failed|"}));
  EXPECT_FALSE(manager_->isEnteringRoom());
  // The main queue has run the error handler by now and cleared the flag, so this line must be
  // missing from the log.
  manager_->onLog("after the error", "room");
  const std::string log = testsupport::flowLogText();
  EXPECT_NE(log.find("sdk on error: -1302, mic failed"), std::string::npos);
  EXPECT_NE(log.find("sdk on log: entering line, room"), std::string::npos);
  EXPECT_EQ(log.find("after the error"), std::string::npos);
}

TEST_F(AudioReportsTest, NetworkQualityIsPassedOnTheCallingThread) {
  manager_->userIdNetQualityType("u1", 4);
  // The main queue is not run between the call and this check, so the value can only have come
  // directly.
  EXPECT_EQ(delegate_->qualities, (std::vector<std::string>{"u1 4"}));
}

TEST_F(AudioReportsTest, ProcessingOptionsFromTheAudioSwitches) {
  struct Row {
    const char* name;
    bool professional, lowNoise, refuseGain;
    bool ans, aec, aiAecNs, agc;
  } rows[] = {
      {"professional audio", true, false, false, false, true, false, true},
      {"professional audio wins over the low level", true, true, true, false, true, false, false},
      {"low background noise level", false, true, false, true, true, false, true},
      {"default: the AI echo engine", false, false, false, true, false, true, true},
      {"gain refused", false, false, true, true, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All three switches are set for every row, so none carries over from the row before. In the
    // second row, professional and low level are both on: the first branch wins, giving ANS off,
    // AEC on and the AI engine off, while refused gain turns AGC off.
    WdSDKCommonTool::setProfessionalAudio(row.professional);
    WdSDKCommonTool::setBackNoiseLevelLow(row.lowNoise);
    WdSDKCommonTool::setRefuseAudioGain(row.refuseGain);
    const mervo::MERVOAudioProcessConfigExt config = manager_->returnConfig();
    EXPECT_EQ(config.enableANS, row.ans);
    EXPECT_EQ(config.enableAEC, row.aec);
    EXPECT_EQ(config.enableAIAECNS, row.aiAecNs);
    EXPECT_EQ(config.enableAGC, row.agc);
    EXPECT_FALSE(config.enableAIANS);
    EXPECT_EQ(config.modelPath, nullptr);
  }
  // This is the line the second row logs. No other row has both ANS and AGC off.
  EXPECT_NE(testsupport::flowLogText().find("[mac-rtc][mac-mervo] 音频设置 enableANS：0,enableAIAECNS:0,enableAEC:1,enableAGC:0"),
            std::string::npos);
}

TEST_F(AudioReportsTest, OptionsAndRefusalReachTheSdk) {
  manager_->MervoChangeAudioApmConfig();
  manager_->MervoRefuseReceiveAudio(true);
  // The calls are made directly, so they can be read without running the main queue.
  const auto calls = cloud_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "changeApmConfig");
  EXPECT_EQ(calls[0].number(0), mervo::MERVOAudioType_MIC);
  // The recorded copy holds the path as an optional string, so the check does not depend on the
  // pointer handed to the SDK.
  const auto& config = calls[0].arg<testsupport::AudioProcessConfigCopy>(1);
  EXPECT_EQ(config.modelPath.value_or(""), WdSDKCommonTool::sdkNibBundle() + "/AECModel/model.xml");
  EXPECT_EQ(calls[1].operation, "SetMediaEngineAudioRenderMute");
  EXPECT_TRUE(calls[1].flag(0));
  EXPECT_NE(testsupport::flowLogText().find("[mac-rtc][mac-mervo] 设置 接收语音:0"), std::string::npos);
}

}  // namespace

namespace {

// All four callbacks write to one list, so the order between different events can be checked as
// well.
struct LinkDelegate : QvMeetingManager_meeting_state_delegete {
  std::vector<std::string> calls;
  void onRtcReconnectSuccess() override { calls.push_back("success"); }
  void onRtcReconnectStart() override { calls.push_back("start"); }
  void onRtcConnectLost() override { calls.push_back("lost"); }
  void onRtcSendFirstLocalAudioFrame() override { calls.push_back("first audio"); }
};

TEST(QvMeetingManagerLink, ConnectionEventsReachTheDelegateOnTheMainQueue) {
  auto manager = QvMeetingManager::createForTesting();
  auto delegate = std::make_shared<LinkDelegate>();
  manager->setMeetingStateDelegate(delegate);
  manager->mervoConnectLost();
  manager->mervoReconnectStart();
  manager->mervoReconnectSuccess();
  manager->onSendFirstLocalAudioFrame();
  // The first-frame event was raised last but is recorded first, because the three connection
  // events are still waiting on the main queue. They then arrive in the order they were raised.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"first audio"})) << "only the first frame on the calling thread";
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"first audio", "lost", "start", "success"}));
}

}  // namespace

namespace {

// Reduces the recorded calls to their names, in call order, for tests where the arguments don't
// matter or are checked separately.
std::vector<std::string> operations(const testsupport::RecordingRtcCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& call : cloud.calls()) out.push_back(call.operation);
  return out;
}

// In the second row exitRoom runs to its end before startMyAudio is called, so the latch is
// already set and no startLocalAudio follows. The error row also reaches exitRoom in the SDK but
// leaves the latch down.
TEST(QvMeetingManagerLeaving, TheMicrophoneAndLeavingReachTheSdkOnTheMainQueue) {
  struct Row {
    const char* name;
    std::function<void(QvMeetingManager&)> actions;
    std::vector<std::string> sdk;
    bool ignoring;
  } rows[] = {
      {"microphone on and off", [](QvMeetingManager& m) { m.startMyAudio(); m.stopMyAudio(); },
       {"startLocalAudio", "stopLocalAudio"}, false},
      {"leaving sets the latch, the microphone is then left alone",
       [](QvMeetingManager& m) { m.exitRoom(); platform::dispatch::runMainQueueUntilIdle(); m.startMyAudio(); },
       {"exitRoom"}, true},
      {"leaving after an error keeps participant events", [](QvMeetingManager& m) { m.exitRoomWhenError(); },
       {"exitRoom"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row and declared before the manager, so it outlives the manager that
    // points to it and no calls or latch pass between rows.
    testsupport::RecordingRtcCloud cloud;
    auto manager = QvMeetingManager::createForTesting();
    manager->setRtcCloud(&cloud);
    row.actions(*manager);
    // The latch row runs the main queue within its own actions, so its exitRoom is already
    // recorded here; the other rows must have recorded nothing yet.
    EXPECT_TRUE(cloud.calls().empty() || row.ignoring) << "the SDK is called on the main queue";
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(operations(cloud), row.sdk);
    EXPECT_EQ(manager->ignoreCmds(), row.ignoring);
  }
}

}  // namespace

namespace {

TEST(QvMeetingManagerSetUp, InitRtcCallsTheSdkInOrder) {
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  // The folder is made on the log's own queue.
  WdSDKFlowLogManager::sharedInstance().flushForTesting();
  // Read after the flush, since the folder name is empty until the log's queue has made it.
  // initRtc can then pass the SDK its folder at once.
  const std::string logDir = WdSDKFlowLogManager::sharedInstance().logDir();
  ASSERT_FALSE(logDir.empty());
  testsupport::RecordingRtcCloud cloud;
  auto manager = QvMeetingManager::createForTesting();
  manager->initRtc(&cloud);
  const auto calls = cloud.calls();
  EXPECT_EQ(operations(cloud), (std::vector<std::string>{"setLogLevel", "setLogCallback", "setLogLevel",
                                                         "enableAudioVolumeEvaluation", "setLogDirPath",
                                                         "setCustomeSignatureCallback", "addCallback"}));
  // Fatal, because the lines below index up to calls[6].
  ASSERT_EQ(calls.size(), 7u);
  // The level is set twice, to 1 before the log callback is installed and to 2 after it; the two
  // checks keep these values from being swapped.
  EXPECT_EQ(calls[0].number(0), 1);
  EXPECT_NE(calls[1].pointer(0), nullptr);
  EXPECT_EQ(calls[2].number(0), 2);
  EXPECT_EQ(calls[3].number(0), 1000);
  EXPECT_EQ(calls[4].text(0).value_or(""), logDir + "/mervo-logs/");
  EXPECT_NE(calls[5].pointer(0), nullptr);
  EXPECT_NE(calls[6].pointer(0), nullptr);
  EXPECT_NE(manager->deviceQueue(), nullptr);
  EXPECT_NE(testsupport::flowLogText().find("[mac-rtc][mac-mervo] 设置 _cloudCallback 完成"), std::string::npos);
}

// A process whose flow log has no folder yet: the SDK learns its log folder
// once the flow log has made one.
TEST(QvMeetingManagerSetUp, TheSdkLogFolderWaitsForTheFlowLogsFolder) {
  WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
  // The flow log is shared by the whole process and the folder may exist from an earlier test, in
  // which case the waiting path cannot be exercised.
  if (!flowLog.logDir().empty()) GTEST_SKIP() << "this process's flow log already has its folder";
  testsupport::RecordingRtcCloud cloud;
  auto manager = QvMeetingManager::createForTesting();
  manager->initRtc(&cloud);
  // The same sequence as with a ready folder, except that setLogDirPath is missing while the other
  // calls go ahead without waiting for it.
  EXPECT_EQ(operations(cloud), (std::vector<std::string>{"setLogLevel", "setLogCallback", "setLogLevel",
                                                         "enableAudioVolumeEvaluation",
                                                         "setCustomeSignatureCallback", "addCallback"}));
  flowLog.openFileAndStart();
  flowLog.flushForTesting();
  const auto logDirSet = [&] {
    const std::vector<std::string> ops = operations(cloud);
    return std::find(ops.begin(), ops.end(), "setLogDirPath") != ops.end();
  };
  // Polls because the folder call is triggered by the flow log becoming ready, not by a call made
  // in this test.
  EXPECT_TRUE(testsupport::waitUntil(logDirSet));
  // The callback holds this test's SDK stand-in.
  flowLog.setPathReadyCallback(nullptr);
  const std::string logDir = flowLog.logDir();
  ASSERT_FALSE(logDir.empty());
  const auto calls = cloud.calls();
  // Six calls from initRtc plus the delayed one, which must be last and must come only once.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls.back().operation, "setLogDirPath");
  EXPECT_EQ(calls.back().text(0).value_or(""), logDir + "/mervo-logs/");
  const std::string text = testsupport::flowLogText();
  const size_t ready = text.find("[mac-rtc][mac-mervo] 文件路径已创建好");
  ASSERT_NE(ready, std::string::npos);
  // The search starts at the folder-ready line, so the path line counts only if it was logged
  // after it.
  EXPECT_NE(text.find("[mac-rtc][mac-mervo] Kelvara日志路径：" + logDir + "/mervo-logs/", ready), std::string::npos);
}

}  // namespace
