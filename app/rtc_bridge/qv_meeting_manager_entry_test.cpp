#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "mervo_custom_signature.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "platform/crash/reporter.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::dispatch::ManualClock;
using testsupport::ParamsExtCopy;
using testsupport::Text;
using UserPtr = std::shared_ptr<QvMUserModel>;

// A name that needs escaping: quotes, a backslash and Chinese characters.
constexpr const char* kTrickyName = "王\"小\"明\\";
constexpr const char* kTrickyExtraJson = R"({"userData":{"userName":"王\"小\"明\\","clientType":"11"}})";
constexpr int64_t kNow = 1766116800000;
constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/3";

struct MeetingEvents : QvMeetingManager_meeting_state_delegete {
  std::mutex mutex;
  std::vector<std::string> seen;  // in order, with "(main)" or "(other)"
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what + (platform::dispatch::isMainThread() ? " (main)" : " (other)"));
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  void onRtcEnterRoom(int32_t result) override { note("enter " + std::to_string(result)); }
  void onRtcExitRoom(int32_t reason) override { note("exit " + std::to_string(reason)); }
  void onRtcCleaningStateComplete() override { note("cleaned"); }
};

struct UserEvents : QvMeetingManager_user_state_delegete {
  int calls = 0;
  void onRtcUserAdded(const UserPtr&) override { ++calls; }
  void onRtcUserRemoved(const UserPtr&, int64_t) override { ++calls; }
  void onRtcUserVideoChanged(const UserPtr&) override { ++calls; }
  void onRtcUserAudioChanged(const UserPtr&) override { ++calls; }
  void onRtcUserSubstreamChanged(const UserPtr&) override { ++calls; }
};

class CountingWindowCtl : public QvWindowController {
 public:
  CountingWindowCtl() { window_.show(); }
  QWidget* window() const override {
    ++asked;
    return &window_;
  }
  mutable int asked = 0;
  mutable QWidget window_;
};

class RecordingTransport final : public platform::crash::Transport {
 public:
  bool send(const platform::crash::Dsn&, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(json::parse(body));
    return true;
  }
  std::vector<json> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

std::string shown(const Text& text) { return text ? *text : "(null)"; }

using testsupport::FlowLogSince;

// One manager on the recording SDK, set up as the process does it.
struct Session {
  Session() : manager(QvMeetingManager::createForTesting()), events(std::make_shared<MeetingEvents>()) {
    cloud.setSdkVersion("9.8.7");
    // With the flow log's folder known the SDK log folder is set at once, and
    // no path-ready callback outlives this SDK stand-in.
    WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
    flowLog.openFileAndStart();
    flowLog.flushForTesting();
    EXPECT_FALSE(flowLog.logDir().empty());
    manager->initRtc(&cloud);
    manager->setMeetingStateDelegate(events);
  }
  ~Session() { cloud.waitForEvents(); }
  // On the SDK's callback thread, through the registered event callback.
  void raise(std::function<void(mervo::NqRTCCloudCallback&)> event) {
    cloud.raise(std::move(event));
    cloud.waitForEvents();
  }
  testsupport::RecordingRtcCloud cloud;
  std::unique_ptr<QvMeetingManager> manager;
  std::shared_ptr<MeetingEvents> events;
};

class MeetingEntryTest : public testing::Test {
 protected:
  MeetingEntryTest() : clock_(std::make_shared<ManualClock>()), scoped_(clock_) {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    WdSDKCommonTool::cleanAudioCathe();
    QvIMProcessHelper::setKillActionForTesting([this](pid_t) { ++kills_; });
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    saved_ = {config.sdkAppId(), config.sdkRtcUrl(), config.accountId(), config.accountName(), config.zdUrl()};
    config.setSdkAppId("app-77");
    config.setSdkRtcUrl("https://rtc.example.test:8443");
    config.setAccountId("acc-9");
    config.setAccountName(kTrickyName);
    config.setZdUrl(json::array({"https://backup-1.example.test", "https://backup-2.example.test"}));
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    auto launch = std::make_shared<QvMeetingPreModuleModel>();
    launch->setPmi("8812345678");
    launch->setMeetingId("m-42");
    QvMeetingCrtRoomInfoMgr::shared().setPreModel(launch);
  }
  ~MeetingEntryTest() override {
    // What the SDK and the main queue still hold for the manager runs before
    // it goes, and every pending end of the process runs into the counting kill.
    if (session_) session_->cloud.waitForEvents();
    platform::dispatch::runMainQueueUntilIdle();
    advance(10s);
    session_.reset();
    QvIMProcessHelper::setKillActionForTesting({});
    QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
    config.setSdkAppId(saved_.sdkAppId);
    config.setSdkRtcUrl(saved_.sdkRtcUrl);
    config.setAccountId(saved_.accountId);
    config.setAccountName(saved_.accountName);
    config.setZdUrl(saved_.zdUrl);
    config.setMeetingWindowCtl(nullptr);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    WdSDKCommonTool::cleanAudioCathe();
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  }
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  Session& session() {
    if (!session_) session_ = std::make_unique<Session>();
    return *session_;
  }
  ParamsExtCopy enterOnce() {
    session().cloud.clearCalls();
    session().manager->enterRoom();
    platform::dispatch::runMainQueueUntilIdle();
    const auto calls = session().cloud.calls("enterRoom");
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return {};
    EXPECT_EQ(calls[0].number(1), 0) << "scene";
    return calls[0].arg<ParamsExtCopy>(0);
  }

  struct Saved {
    std::string sdkAppId, sdkRtcUrl, accountId, accountName;
    json zdUrl;
  } saved_;
  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::atomic<int> kills_{0};
  std::unique_ptr<Session> session_;
};

TEST_F(MeetingEntryTest, EnterRecordHoldsTheSessionsValues) {
  const auto signature = session().cloud.calls("setCustomeSignatureCallback");
  ASSERT_EQ(signature.size(), 1u);
  const ParamsExtCopy entry = enterOnce();
  const auto& r = entry.record;
  auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  struct Row {
    const char* field;
    std::string actual, expected;
  } rows[] = {
      {"1 numeric app id", std::to_string(r.sdkAppId), "0"},
      {"2 strSdkAppId", shown(entry.strSdkAppId), "app-77"},
      {"3 serverAddress", shown(entry.serverAddress), "https://rtc.example.test:8443"},
      {"4 userId", shown(entry.userId), "acc-9"},
      {"5 userSig is the placeholder", shown(entry.userSig), QvMeetingManager::kUserSigPlaceholder},
      {"6 numeric room id", std::to_string(r.roomId), "0"},
      {"7 strRoomId is the launch record's meeting number", shown(entry.strRoomId), "8812345678"},
      {"8 role publishes", std::to_string(r.role), "20"},
      {"9 first optional text", shown(entry.reserved1), "(null)"},
      {"10 second optional text", shown(entry.reserved2), "(null)"},
      {"11 third optional text", shown(entry.privateKey), "(null)"},
      {"12 fourth optional text", shown(entry.reserved3), "(null)"},
      {"13 processing switch", std::to_string(r.enableApmConfig), "1"},
      {"14 flags from the audio switches (ANS AGC AEC AIANS AIAECNS)",
       flag(r.apmConfig.enableANS) + flag(r.apmConfig.enableAGC) + flag(r.apmConfig.enableAEC) +
           flag(r.apmConfig.enableAIANS) + flag(r.apmConfig.enableAIAECNS),
       "11001"},
      {"15 model path", shown(entry.modelPath), WdSDKCommonTool::sdkNibBundle() + "/AECModel/model.xml"},
      {"16 backup addresses in order",
       entry.backupServers.size() == 2 ? shown(entry.backupServers[0]) + " " + shown(entry.backupServers[1]) : "?",
       "https://backup-1.example.test https://backup-2.example.test"},
      {"17 backup count", std::to_string(r.backupServerCount), "2"},
      {"18 extraJson", shown(entry.extraJson), kTrickyExtraJson},
      {"19 signature callback is the one set up",
       r.signatureCallback == signature[0].pointer(0) && r.signatureCallback ? "same" : "other", "same"},
      {"20 final flag", std::to_string(r.enableAutoPlayer), "1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
}

TEST_F(MeetingEntryTest, ExtraJsonEscapesTheName) {
  struct Row {
    const char* name;
    std::string accountName, expected;
  } rows[] = {
      {"quotes, backslash and Chinese", kTrickyName, kTrickyExtraJson},
      {"absent name gives an empty userName", "", R"({"userData":{"userName":"","clientType":"11"}})"},
      {"control characters", "a\nb\tc", R"({"userData":{"userName":"a\nb\tc","clientType":"11"}})"},
      {"broken UTF-8 still gives valid JSON", "x\xff",
       "{\"userData\":{\"userName\":\"x\xEF\xBF\xBD\",\"clientType\":\"11\"}}"},
  };
  for (const Row& row : rows) {
    QvMeetingSdkConfig::shared().setAccountName(row.accountName);
    const std::string text = session().manager->extraJson();
    EXPECT_EQ(text, row.expected) << row.name;
    EXPECT_TRUE(json::accept(text)) << row.name;
  }
}

TEST_F(MeetingEntryTest, BackupAddressesAbsentWhenTheListIsEmpty) {
  for (const json& list : {json::array(), json()}) {
    QvMeetingSdkConfig::shared().setZdUrl(list);
    const FlowLogSince log;
    const ParamsExtCopy entry = enterOnce();
    EXPECT_EQ(entry.record.backupServerCount, 0u) << list.dump();
    EXPECT_TRUE(entry.backupServers.empty()) << list.dump();
    EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-mervo] Kelvara备用地址 无"})) << list.dump();
  }
}

TEST_F(MeetingEntryTest, EntryLogsEveryStepInOrderAndCallsTheSdk) {
  session();
  const FlowLogSince log;
  enterOnce();
  const std::string model = WdSDKCommonTool::sdkNibBundle() + "/AECModel/model.xml";
  const std::vector<std::string> lines = {
      "[mac-rtc][mac-mervo] enterroom",
      "[mac-rtc][mac-mervo] 添加自身模型完成",
      "[mac-rtc][mac-mervo] 设置 strSdkAppId 完成",
      "[mac-rtc][mac-mervo] 设置 serverAddress 完成",
      "[mac-rtc][mac-mervo] 设置 userId 完成",
      "[mac-rtc][mac-mervo] 设置 userSig 完成",
      std::string("[mac-rtc] 生成 extraJson: ") + kTrickyExtraJson,
      "[mac-rtc] 设置 extraJson 完成",
      "[mac-rtc] 设置 strRoomId 完成",
      "[mac-rtc] 设置 签名回调 完成",
      "[mac-rtc] 入会前设置 enableAudioCaptureVolumeAutoChange:1",
      "[mac-rtc][mac-mervo] Kelvara入会，Kelvara模型路径: " + model,
      R"([mac-rtc][mac-mervo] Kelvara备用地址 ["https://backup-1.example.test","https://backup-2.example.test"])",
      "[mac-rtc][mac-mervo] sdk version:9.8.7",
      "[mac-rtc][mac-mervo] 设置 setDefaultStreamRecvMode 完成",
      "[mac-rtc][mac-mervo] enterRoom api 已调用",
  };
  EXPECT_TRUE(log.inOrder(lines));

  std::vector<std::string> sdk;
  for (const auto& call : session().cloud.calls()) sdk.push_back(call.operation);
  const std::vector<std::string> expected = {"enableAudioCaptureVolumeAutoChange", "getSDKVersion",
                                             "setDefaultStreamRecvMode", "enterRoom"};
  EXPECT_EQ(sdk, expected);
  const auto calls = session().cloud.calls();
  EXPECT_TRUE(calls[0].flag(0));
  EXPECT_TRUE(calls[2].flag(0)) << "remote audio arrives by itself";
  EXPECT_FALSE(calls[2].flag(1)) << "remote video only where a view asks";
  EXPECT_TRUE(session().manager->isEnteringRoom());
}

TEST_F(MeetingEntryTest, EnterTimeIsTheWallClockOfTheRequest) {
  setWallClockForTesting([] { return kNow; });
  enterOnce();
  setWallClockForTesting({});
  EXPECT_EQ(session().manager->enterTime(), kNow);
}

TEST_F(MeetingEntryTest, SecondEntryStartsFromOnlyANewMyself) {
  QvMeetingManager& manager = *session().manager;
  enterOnce();
  manager.addUser("R1", R"({"userData":{"userName":"Remote","clientType":"11"}})");
  platform::dispatch::runMainQueueUntilIdle();
  manager.sortUsersSet();
  const auto firstMe = manager.myself();
  ASSERT_EQ(manager.users().size(), 2u);
  const auto setBefore = manager.userSet();
  auto users = std::make_shared<UserEvents>();
  manager.setUserStateDelegate(users);

  enterOnce();

  const auto list = manager.users();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], manager.myself());
  EXPECT_NE(list[0], firstMe) << "a freshly made local participant";
  EXPECT_EQ(list[0]->userId(), "acc-9");
  EXPECT_EQ(users->calls, 0) << "no user-state calls for the dropped or the new entries";
  EXPECT_EQ(manager.userSet(), setBefore) << "the attendee order waits for the next sort";
}

TEST_F(MeetingEntryTest, EveryEntryResultRegistersTheLocalAudioAndReportsOnMain) {
  struct Row {
    const char* name;
    int32_t result;
    bool refuseAudio;
    bool permitted;
  } rows[] = {
      {"failed entry", -3001, false, false},
      {"successful entry, audio refused", 812, true, false},
      {"a later entry with screen capture permitted", 640, false, true},
  };
  Session& s = session();
  const void* firstCallback = nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WdSDKCommonTool::setRefuseReceiveAudio(row.refuseAudio);
    s.manager->setScreenRecordPermissionCheck([permitted = row.permitted] { return permitted; });
    s.manager->setIsEnteringRoom(true);
    s.cloud.clearCalls();
    const FlowLogSince log;
    const int32_t result = row.result;
    s.raise([result](mervo::NqRTCCloudCallback& callback) { callback.onEnterRoom(result); });

    EXPECT_FALSE(s.manager->isEnteringRoom());
    const auto frames = s.cloud.calls("setLocalPreProcessedMicAudioFrameCallback");
    ASSERT_EQ(frames.size(), 1u);
    const void* callback = frames[0].pointer(0);
    EXPECT_NE(callback, nullptr);
    if (firstCallback == nullptr) firstCallback = callback;
    EXPECT_EQ(callback, firstCallback) << "the receiver the SDK holds is kept for the process";
    const auto format = frames[0].arg<std::optional<mervo::MERVOAudioFrameFormat>>(1);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->audio_format, 1);
    EXPECT_EQ(format->sample_rate, 16000);
    EXPECT_EQ(format->channel, 1);
    EXPECT_EQ(format->bit_depth, 16);
    EXPECT_EQ(s.manager->canScreenShare(), row.permitted);
    const auto autoChange = s.cloud.calls("enableAudioCaptureVolumeAutoChange");
    ASSERT_EQ(autoChange.size(), 1u);
    EXPECT_TRUE(autoChange[0].flag(0));
    const auto mute = s.cloud.calls("SetMediaEngineAudioRenderMute");
    ASSERT_EQ(mute.size(), 1u);
    EXPECT_EQ(mute[0].flag(0), row.refuseAudio);

    EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-mervo] onEnterRoom - result: " + std::to_string(row.result),
                             "[mac-rtc][mac-mervo] setLocalPreProcessedAudioFrameCallback",
                             std::string("[mac-rtc][mac-mervo] 是否有共享权限: ") + (row.permitted ? "1" : "0"),
                             "[mac-rtc][mac-mervo] 入会成功后设置 enableAudioCaptureVolumeAutoChange:1"}));

    EXPECT_TRUE(s.events->all().empty()) << "the result waits for the main queue";
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(s.events->all(), std::vector<std::string>{"enter " + std::to_string(row.result) + " (main)"});
    s.events->seen.clear();
  }
}

TEST_F(MeetingEntryTest, RefusedScreenCaptureAsksForTheOneTimeReset) {
  // A window the window server describes with neither a name nor a sharing state.
  auto windows = platform::screen::VirtualScreenBackend::create();
  platform::screen::VirtualWindowSpec unreadable;
  unreadable.sharingState = platform::screen::kCGWindowSharingNone;
  windows->addWindow(unreadable);
  const platform::screen::ScopedBackend scope(windows);
  platform::foundation::UserDefaults& defaults = platform::foundation::UserDefaults::standard();
  defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
  session().raise([](mervo::NqRTCCloudCallback& callback) { callback.onEnterRoom(-1); });
  EXPECT_FALSE(session().manager->canScreenShare()) << "a window that cannot be read";
  EXPECT_TRUE(defaults.boolForKey(QvIMProcessHelper::kScreenCaptureRevokedKey));
  defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
}

TEST_F(MeetingEntryTest, EntryResultReportsTheSdkStartUpTime) {
  auto* transport = new RecordingTransport();
  platform::crash::Reporter reporter{std::unique_ptr<platform::crash::Transport>(transport)};
  QvIMCrashReportMgr::setReporterForTesting(&reporter);
  QvIMCrashReportMgr::configCrashReport(kDsn, "acc-9", "n", "Develop", json::object());
  setWallClockForTesting([] { return kNow; });
  enterOnce();
  setWallClockForTesting([] { return kNow + 1500; });
  session().raise([](mervo::NqRTCCloudCallback& callback) { callback.onEnterRoom(1500); });
  EXPECT_TRUE(reporter.flush(10s));
  setWallClockForTesting({});
  QvIMCrashReportMgr::setReporterForTesting(nullptr);

  const auto events = transport->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"]["formatted"], "time cost @zdsdk_init:[level:FAST]");
  EXPECT_EQ(events[0]["user"]["id"], "acc-9");
  EXPECT_EQ(events[0]["tags"], json({{"meeting", "m-42"}, {"pmi", "8812345678"}}));
}

TEST_F(MeetingEntryTest, ExitEventDecision) {
  struct Row {
    const char* name;
    bool enterFailed, reconnect;
    int32_t reason;
    bool host;
    std::vector<std::string> delegate;  // what the root controller hears
    bool entersAgain, cleans;
    const char* logLine;  // null: none of the two mark lines
    bool leaving = false;  // the user has already begun to leave
  };
  const char* retry = "[mac-rtc][mac-mervo] onExitRoom - 重试情况";
  const char* reentry = "[mac-rtc][mac-mervo] onExitRoom - 重新入会情况";
  const Row rows[] = {
      {"retry mark, removed", true, false, 1, false, {}, false, false, retry},
      {"retry mark, own exit", true, false, 0, true, {}, false, false, retry},
      {"retry mark wins over the re-entry mark", true, true, 2, true, {}, false, false, retry},
      {"re-entry mark enters again", false, true, 3, false, {}, true, false, reentry},
      {"removed by the server, host too: the root controller decides", false, false, 1, true, {"exit 1 (main)"}, false,
       false, nullptr},
      {"room dissolved, not host", false, false, 2, false, {"exit 2 (main)"}, false, false, nullptr},
      {"room dissolved, host", false, false, 2, true, {"exit 2 (main)", "cleaned (main)"}, false, true, nullptr},
      {"own exit", false, false, 0, false, {"exit 0 (main)", "cleaned (main)"}, false, true, nullptr},
      {"logged in elsewhere", false, false, 3, false, {"exit 3 (main)", "cleaned (main)"}, false, true, nullptr},
      {"unknown reason", false, false, 7, false, {"exit 7 (main)", "cleaned (main)"}, false, true, nullptr},
      {"re-entry mark after leaving began: the leave goes on, no new entry", false, true, 0, false,
       {"exit 0 (main)", "cleaned (main)"}, false, true, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kills_ = 0;
    session_ = std::make_unique<Session>();
    Session& s = *session_;
    s.manager->myself()->setRole(row.host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee);
    s.manager->setMarkExitForEnterFailed(row.enterFailed);
    s.manager->setMarkExitForReconnect(row.reconnect);
    if (row.leaving) {
      s.manager->exitRoom();
      platform::dispatch::runMainQueueUntilIdle();
    }
    s.cloud.clearCalls();
    const FlowLogSince log;
    const int32_t reason = row.reason;
    s.raise([reason](mervo::NqRTCCloudCallback& callback) { callback.onExitRoom(reason); });
    const std::string eventLine = "[mac-rtc][mac-mervo] onExitRoom - reason: " + std::to_string(row.reason) +
                                  " (0：主动调用 exitRoom 退房；1：被服务器踢出当前房间；2：当前房间整个被解散; "
                                  "3:重复登录，被其它新登录的客户端挤出)";
    EXPECT_TRUE(log.inOrder({eventLine})) << "logged on the callback thread";
    EXPECT_TRUE(s.events->all().empty()) << "decided on the main queue";
    platform::dispatch::runMainQueueUntilIdle();

    EXPECT_EQ(s.events->all(), row.delegate);
    EXPECT_EQ(s.cloud.calls("enterRoom").size(), row.entersAgain ? 1u : 0u);
    EXPECT_EQ(s.manager->isCleaningState(), row.cleans);
    EXPECT_EQ(s.manager->ignoreCmds(), row.leaving || (!row.enterFailed && !row.reconnect));
    EXPECT_EQ(s.manager->markExitForEnterFailed(), row.enterFailed) << "marks are left to the root controller";
    EXPECT_EQ(s.manager->markExitForReconnect(), row.reconnect);
    if (row.logLine != nullptr) {
      EXPECT_TRUE(log.inOrder({eventLine, row.logLine}));
    }
    advance(3s);
    EXPECT_EQ(kills_.load(), row.cleans ? 1 : 0);
    session_.reset();
  }
}

TEST_F(MeetingEntryTest, CleanStateRunsOnceAndEndsTheProcessThreeSecondsLater) {
  Session& s = session();
  auto window = std::make_shared<CountingWindowCtl>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(window);
  auto users = std::make_shared<UserEvents>();
  s.manager->setUserStateDelegate(users);

  s.manager->cleanState();
  std::thread other([&] { s.manager->cleanState(); });
  other.join();
  EXPECT_FALSE(s.manager->isCleaningState()) << "the clean-up runs on the main queue";
  platform::dispatch::runMainQueueUntilIdle();

  EXPECT_TRUE(s.manager->isCleaningState());
  EXPECT_EQ(s.events->all(), std::vector<std::string>{"cleaned (main)"});
  EXPECT_EQ(s.manager->meetingStateDelegate(), nullptr);
  EXPECT_EQ(s.manager->userStateDelegate(), nullptr);
  EXPECT_EQ(window->asked, 1) << "the window is closed once";
  EXPECT_FALSE(window->window_.isVisible());

  s.manager->cleanState();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(window->asked, 1);
  advance(2999ms);
  EXPECT_EQ(kills_.load(), 0);
  advance(1ms);
  EXPECT_EQ(kills_.load(), 1);
  advance(10s);
  EXPECT_EQ(kills_.load(), 1);
}

TEST_F(MeetingEntryTest, IgnoringCommandsIsLoggedOnceWhenItStarts) {
  const FlowLogSince log;
  QvMeetingManager& manager = *session().manager;
  manager.setIgnoreCmds();
  manager.setIgnoreCmds();
  EXPECT_TRUE(manager.ignoreCmds());
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc][mac-mervo] 即将进入结束流程，标记不再处理参会人相关指令"), 1u);
}

TEST_F(MeetingEntryTest, NoSecretReachesTheFlowLogFromEntryToCleanUp) {
  const std::vector<std::string> secrets = {"tok-3f9a21", "jwt-77c0e5", "sid-5b1d40", "auth-value-c4e9"};
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  const std::string savedToken = config.token(), savedJwt = config.sdkJwtToken(), savedSession = config.sessionId(),
                    savedAuth = config.customAuthJson();
  config.setToken(secrets[0]);
  config.setSdkJwtToken(secrets[1]);
  config.setSessionId(secrets[2]);
  config.setCustomAuthJson(json::array({{{"key", "Authorization"}, {"value", secrets[3]}, {"location", "header"}}}).dump());
  const FlowLogSince log;
  const ParamsExtCopy entry = enterOnce();
  // The SDK asks the record's signature source for the authorisation, as it does before its requests.
  ASSERT_NE(entry.record.signatureCallback, nullptr);
  uint32_t length = 0;
  entry.record.signatureCallback->GetCustomSignatureConfigLength(&length);
  std::vector<uint8_t> content(length + 1);
  mervo::MERVOCustomSignatureConfig signature;
  signature.content = content.data();
  signature.length = static_cast<uint32_t>(content.size());
  entry.record.signatureCallback->GetCustomSignatureConfigContent(&signature);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(content.data())).find(secrets[3]), std::string::npos);
  session().raise([](mervo::NqRTCCloudCallback& callback) { callback.onEnterRoom(420); });
  session().raise([](mervo::NqRTCCloudCallback& callback) { callback.onExitRoom(0); });
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_TRUE(session().manager->isCleaningState());

  const std::string text = log.text();
  EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-mervo] enterRoom api 已调用", "[mac-rtc][mac-mervo] onEnterRoom - result: 420",
                           "[mac-rtc][mac-mervo] onExitRoom - reason: 0"}));
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  config.setToken(savedToken);
  config.setSdkJwtToken(savedJwt);
  config.setSessionId(savedSession);
  config.setCustomAuthJson(savedAuth);
}

// The process's SDK comes from the executable's registration and is set up
// once; without a registration (every unit test) nothing is set up.
TEST_F(MeetingEntryTest, RegisteredSdkIsSetUpOnceAndNothingWithoutOne) {
  static testsupport::RecordingRtcCloud* registered = nullptr;
  testsupport::RecordingRtcCloud cloud;
  registered = &cloud;
  const auto manager = QvMeetingManager::createForTesting();
  QvMeetingManager::setRtcCloudSource(nullptr);
  EXPECT_FALSE(manager->initRtcOnce());
  EXPECT_TRUE(cloud.calls().empty());

  QvMeetingManager::setRtcCloudSource([]() -> mervo::NqRTCCloud* { return registered; });
  EXPECT_TRUE(manager->initRtcOnce());
  EXPECT_FALSE(manager->initRtcOnce());
  EXPECT_EQ(cloud.calls("addCallback").size(), 1u);
  EXPECT_EQ(cloud.calls("setCustomeSignatureCallback").size(), 1u);

  // A program that set the SDK up itself keeps its own.
  const auto own = QvMeetingManager::createForTesting();
  testsupport::RecordingRtcCloud ownCloud;
  own->initRtc(&ownCloud);
  EXPECT_FALSE(own->initRtcOnce());
  EXPECT_EQ(cloud.calls("addCallback").size(), 1u);
  QvMeetingManager::setRtcCloudSource(nullptr);
  // A set-up made before the flow log had its folder gives the SDK its log
  // folder once the folder exists: let that arrive while the stand-ins live.
  WdSDKFlowLogManager::sharedInstance().flushForTesting();
  platform::dispatch::runMainQueueUntilIdle();
  cloud.waitForEvents();
  ownCloud.waitForEvents();
}

}  // namespace
