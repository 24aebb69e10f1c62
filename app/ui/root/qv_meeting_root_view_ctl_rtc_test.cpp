/*
 * Drives a meeting root view controller through RTC callbacks such as onRtcEnterRoom, onRtcError,
 * onNetworkQualityWithUserId and onRtcConnectLost, and checks the sockets, alerts, toasts,
 * messages and host notifications that follow. The test bodies fire the callbacks themselves,
 * while cloud_ records the requests made to the SDK and root() records its own hook calls, sent
 * messages and resyncs. Time is under test control: wallNow_ is the wall clock in milliseconds,
 * advance and advanceSeconds move the timers, and work queued for the main thread runs when the
 * queue is drained. Many cases begin with enter(), which brings the controller into the meeting,
 * and log lines are polled with waitUntil before they are relied on.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_rtc_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/crash/reporter.h"
#include "app/rtc_bridge/qvim_mervo_connect_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/window_chrome/qvim_header_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/image_view.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace root_rtc_test {
namespace {

using namespace std::chrono_literals;
using testsupport::FlowLogSince;
using testsupport::waitUntil;

// Picks the entry notifications whose data.result equals the argument, keeping their order, so
// back() is the latest match. A message without a result counts as an empty string and matches
// neither "success" nor "fail". Each message must have a data object, because operator[] on a
// const json does not cope with a missing key.
std::vector<json> hostResults(const std::string& result) {
  std::vector<json> found;
  for (const json& m : RootRtcTest::hostGot("Notify_Enter_Meeting"))
    if (m["data"].value("result", "") == result) found.push_back(m);
  return found;
}

using RootRtcEntryTest = RootRtcTest;

TEST_F(RootRtcEntryTest, TheFirstEntryOpensTheMeetingSocketOnceAndAReEntryResynchronisesIt) {
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(cloud_.calls("enterRoom").size(), 1u);
  FlowLogSince log;
  // A second request while the first is still outstanding leaves nothing but a log line; the count
  // of enterRoom calls stays at 1.
  root()->enterRoomActionIfNeed();
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(cloud_.calls("enterRoom").size(), 1u) << "one entry request per meeting";
  ASSERT_TRUE(waitUntil([&] { return log.has("[mac-rtc][mac-mervo] Kelvara入会已经调用-return"); }));
  EXPECT_EQ(root()->socketOpens, 0) << "no meeting socket before the RTC entry";
  ASSERT_NE(root()->loadingView()->parentWidget(), nullptr);

  // The role is set before the entry because the success report checked below carries it.
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  enter();
  EXPECT_EQ(root()->socketOpens, 1);
  EXPECT_EQ(root()->loadingView()->parentWidget(), nullptr) << "the loading overlay is gone";
  EXPECT_TRUE(root()->mervoConnected());
  EXPECT_TRUE(root()->onEnterRoomComplete());
  const std::string me = manager_->myself()->userId();
  // The whole vector is compared, so the order of the entry steps counts as well as their
  // presence. A further recorded hook call during entry fails here.
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"onRtcUserAddRefresh:" + me, "reloadFocusView:onEnterRoom",
                                                     "updateSubviewsLayout", "checkMediaDevicePermit",
                                                     "prepareCurrentMediaDeviceName",
                                                     "showToastForMediaDeviceChangeWhenEnterMeeting"}));
  EXPECT_NE(manager_->myself()->sortHelper(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return log.has("[mac-rtc][mac-mervo] Kelvara入会结果 - 0 成功"); }));
  EXPECT_EQ(cloud_.calls("setLocalRenderParams").size(), 1u) << "the local mirror";
  // The host gets two success results in all. The later one, at index 1, is the one checked for
  // the role and the switch states.
  ASSERT_TRUE(waitUntil([] { return hostResults("success").size() == 2; }));
  const json report = hostResults("success")[1]["data"];
  EXPECT_EQ(report["errorCode"], 0);
  EXPECT_EQ(report["role"], QvMUserModel::kRoleHost);
  for (const char* key : {"transSwitchStatus", "chatForbiddenStatus", "chatRange"})
    EXPECT_TRUE(report.contains(key)) << key;

  // The notification reaches the controller only through an observer, so a count of 1 shows that
  // the entry registered exactly one. After the re-entry below the count must go from 1 to 2; a
  // second registration would make it 3.
  platform::foundation::NotificationCenter::defaultCenter().post(
      QvMeetingManager::kMediaDeviceChangeNotification);
  EXPECT_EQ(root()->count("onMediaDeviceChange"), 1);

  root()->onRtcConnectLost();
  // Results of zero or more are successes, here 80 and elsewhere 0; negative results are failures.
  // Since the link was lost just before, this success resynchronises the state instead of opening
  // a socket.
  root()->onRtcEnterRoom(80);
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(root()->socketOpens, 1) << "no second socket";
  EXPECT_EQ(root()->resyncs, (std::vector<std::string>{"Kelvara断开连接，重新入会成功，同步焦点状态"}));
  platform::foundation::NotificationCenter::defaultCenter().post(
      QvMeetingManager::kMediaDeviceChangeNotification);
  EXPECT_EQ(root()->count("onMediaDeviceChange"), 2) << "a re-entry observes once, like the first";
}

// The count goes 0, 1, 2 over the first two failures, each with a retry alert. The third failure
// finds 2 already counted, leaves it there and shows the alert that can only leave.
TEST_F(RootRtcEntryTest, ThreeFailuresInARowOfferTwoRetriesAndThenOnlyLeaving) {
  FlowLogSince log;
  struct Step {
    const char* proves;
    int32_t result;
    const char* title;
    int64_t countAfter;
    bool leaveOnly;
  };
  const Step steps[] = {
      {"the first failure offers a retry", -3308, "进入会议失败", 1, false},
      {"so does the second", -3308, "进入会议失败", 2, false},
      {"the third offers only leaving", -3308, "网络异常，请稍后重试", 2, true},
  };
  int reports = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.proves);
    root()->onRtcEnterRoom(step.result);
    auto alert = root()->mervoEnterFailedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleString().toStdString(), step.title);
    EXPECT_EQ(root()->mervoEnterCount(), step.countAfter);
    ++reports;
    // Reports are counted cumulatively, so waiting for an exact total also shows that the ignored
    // failure of the previous round added none.
    ASSERT_TRUE(waitUntil([&] { return static_cast<int>(hostResults("fail").size()) == reports; }));
    // The host sees -1 as the code whatever the SDK returned; the SDK's -3308 survives only in the
    // description text.
    EXPECT_EQ(hostResults("fail").back()["data"]["errorCode"], -1);
    EXPECT_EQ(hostResults("fail").back()["data"]["errorDesc"], "onEnterRoom失败 - -3308");

    // A failure while the alert shows: no second alert and no report.
    root()->onRtcEnterRoom(step.result);
    EXPECT_EQ(root()->mervoEnterFailedAlert(), alert);
    EXPECT_EQ(root()->mervoEnterCount(), step.countAfter);
    if (step.leaveOnly) break;
    EXPECT_EQ(alert->leftString().toStdString(), "离开会议");
    EXPECT_EQ(alert->rightString().toStdString(), "重试");
    // Clearing the recorded calls leaves only those made by this retry for the order check below.
    cloud_.clearCalls();
    alert->sureAction();
    // The local reference is dropped before the nullptr check, so it cannot be what keeps the
    // closed alert alive.
    alert.reset();
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(root()->mervoEnterFailedAlert(), nullptr);
    // The mark stays set after the retry's exit and is cleared by the next successful entry, as
    // the later cases check.
    EXPECT_TRUE(manager_->markExitForEnterFailed());
    // Other SDK calls may be recorded in between, so only the two that matter are kept. The exit
    // must come before the new entry.
    std::vector<std::string> sdk;
    for (const auto& call : cloud_.calls())
      if (call.operation == "exitRoom" || call.operation == "enterRoom") sdk.push_back(call.operation);
    EXPECT_EQ(sdk, (std::vector<std::string>{"exitRoom", "enterRoom"})) << "the retry leaves and enters again";
  }
  // These states hold as soon as the last alert shows, before its button is pressed: the
  // controller is already exiting and commands are ignored. With the left button hidden, the right
  // one takes over the leaving text.
  auto leaveOnly = root()->mervoEnterFailedAlert();
  ASSERT_NE(leaveOnly, nullptr);
  EXPECT_TRUE(leaveOnly->needHide());
  EXPECT_EQ(leaveOnly->rightString().toStdString(), "离开会议");
  EXPECT_TRUE(root()->isMERVOExitingRoom());
  EXPECT_TRUE(manager_->ignoreCmds());
  // The queue is drained first, so a late report from one of the ignored failures would show up in
  // the count.
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(hostResults("fail").size(), 3u) << "the failures behind a shown alert are not reported";
  EXPECT_TRUE(log.inOrder({"Kelvara入会失败，显示弹框，重试", "点击-重试", "Kelvara入会失败，显示弹框，重试",
                           "点击-重试", "Kelvara入会失败，显示弹框，离会"}));

  cloud_.clearCalls();
  // The same sureAction that retried in the earlier rounds now leaves: one exitRoom and no further
  // attempt to enter.
  leaveOnly->sureAction();
  dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(root()->isLeavingMeeting());
  EXPECT_EQ(cloud_.calls("exitRoom").size(), 1u);
  // Leaving ends in two steps. After the first three seconds the host is told that the meeting was
  // quit, and after three more the kill is recorded; waiting for the message in between keeps the
  // two apart.
  advance(3s);
  ASSERT_TRUE(waitUntil([] { return hostGot("Notify_Quit_Meeting").size() == 1; }));
  advance(3s);
  EXPECT_EQ(kills_, 1);
}

// Traced: -1 gives count 1, the retry and another -1 give 2, and the success resets it to 0. The
// next failure gives 1 and the retry title; without the reset it would be treated as the third and
// offer only leaving.
TEST_F(RootRtcEntryTest, ASuccessBetweenFailuresStartsTheCountAgain) {
  root()->onRtcEnterRoom(-1);
  // Pressing retry also closes the alert. Without that, the next failure would be ignored and the
  // count would stay at 1.
  root()->mervoEnterFailedAlert()->sureAction();
  root()->onRtcEnterRoom(-1);
  ASSERT_EQ(root()->mervoEnterCount(), 2);
  enter();
  EXPECT_EQ(root()->mervoEnterCount(), 0);
  EXPECT_EQ(root()->mervoEnterFailedAlert(), nullptr) << "the entry closes the alert";
  EXPECT_FALSE(manager_->markExitForEnterFailed());
  root()->onRtcEnterRoom(-1);
  ASSERT_NE(root()->mervoEnterFailedAlert(), nullptr);
  EXPECT_EQ(root()->mervoEnterFailedAlert()->titleString().toStdString(), "进入会议失败");
  EXPECT_EQ(root()->mervoEnterCount(), 1);
}

// A loss and recovery before any entry must not make the first entry look like a re-entry. The
// recovery gives one resync, the entry then opens the socket and adds none, and only a loss after
// that entry turns the next success into a resync.
TEST_F(RootRtcEntryTest, ALinkLostOnTheWayInStillOpensTheMeetingSocketAtTheFirstEntry) {
  root()->onRtcConnectLost();
  root()->onRtcReconnectSuccess();
  root()->onRtcEnterRoom(0);
  EXPECT_EQ(root()->socketOpens, 1) << "the meeting has its socket";
  EXPECT_EQ(root()->resyncs, (std::vector<std::string>{"Kelvara重连成功，同步焦点状态"}))
      << "nothing to resynchronise at the entry";
  root()->onRtcConnectLost();
  root()->onRtcEnterRoom(0);
  EXPECT_EQ(root()->socketOpens, 1);
  EXPECT_EQ(root()->resyncs.back(), "Kelvara断开连接，重新入会成功，同步焦点状态");
}

TEST_F(RootRtcEntryTest, OnlyTheFirstEntryReportsTheTotalStartUpTime) {
  class RecordingTransport final : public platform::crash::Transport {
   public:
    // The events are written here and read by the test body, so both sides take the mutex in case
    // the reporter sends from a thread of its own.
    bool send(const platform::crash::Dsn&, const std::string& body) override {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(json::parse(body));
      return true;
    }
    std::mutex mutex;
    std::vector<json> events;
  };
  // The reporter takes ownership through the unique_ptr. The raw pointer is kept only to read the
  // recorded events and is valid as long as the reporter lives.
  auto* transport = new RecordingTransport();
  platform::crash::Reporter reporter{std::unique_ptr<platform::crash::Transport>(transport)};
  QvIMCrashReportMgr::setReporterForTesting(&reporter);
  QvIMCrashReportMgr::configCrashReport("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/3", "acc-1", "n",
                                        "Develop", json::object());
  auto record = std::make_shared<QvMeetingPreModuleModel>();
  // The start-up stamp lies 2000 ms behind the test's clock, so the first entry measures about two
  // seconds, which is reported as level FAST.
  record->setStartup(wallNow_->load() - 2000);
  record->setMeetingId("m-1");
  record->setPmi("880");
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(record);
  QvMeetingSdkConfig::shared().setAccountId("acc-1");

  enter();
  root()->onRtcConnectLost();
  root()->onRtcEnterRoom(0);
  // Flushing comes before the events are read, so that pending ones have been sent. The global
  // reporter pointer is then reset, because it refers to a local object that ends with this test.
  EXPECT_TRUE(reporter.flush(10s));
  QvIMCrashReportMgr::setReporterForTesting(nullptr);
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(nullptr);
  std::vector<json> totals;
  {
    std::lock_guard<std::mutex> lock(transport->mutex);
    // rfind with position 0 is a starts-with test. It drops any other event, so the count below
    // covers the totals alone.
    for (const json& event : transport->events)
      if (event["message"]["formatted"].get<std::string>().rfind("time cost @total:", 0) == 0) totals.push_back(event);
  }
  ASSERT_EQ(totals.size(), 1u) << "a re-entry is no start-up";
  EXPECT_EQ(totals[0]["message"]["formatted"], "time cost @total:[level:FAST]");
  EXPECT_EQ(totals[0]["user"]["id"], "acc-1");
  EXPECT_EQ(totals[0]["tags"], json({{"meeting", "m-1"}, {"pmi", "880"}}));
}

TEST_F(RootRtcEntryTest, TheRetryAlertsLeftButtonLeavesInsteadOfRetrying) {
  root()->onRtcEnterRoom(-1);
  ASSERT_NE(root()->mervoEnterFailedAlert(), nullptr);
  cloud_.clearCalls();
  // The left button takes the leaving path at once: exitRoom is called, enterRoom is not, and the
  // mark that a retry would set stays false.
  root()->mervoEnterFailedAlert()->cancelAction();
  dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(root()->isLeavingMeeting());
  EXPECT_TRUE(cloud_.calls("enterRoom").empty()) << "no retry";
  EXPECT_EQ(cloud_.calls("exitRoom").size(), 1u);
  EXPECT_FALSE(manager_->markExitForEnterFailed());
}

TEST_F(RootRtcEntryTest, ALaterEntryClearsTheMarksAndTheLinkTipAndOpensNoSecondSocket) {
  root()->onRtcEnterRoom(0);
  EXPECT_TRUE(root()->mervoConnected()) << "0 is a success";
  EXPECT_EQ(root()->socketOpens, 1);

  // An entry error within the meeting, retried: the socket stays that of the first entry.
  root()->onRtcError("-3001", "entry");
  // An entry error during a meeting uses the same alert and the same retry. The link was never
  // reported lost, so the success that follows neither resynchronises nor opens a socket.
  root()->mervoEnterFailedAlert()->sureAction();
  dispatch::runMainQueueUntilIdle();
  ASSERT_TRUE(manager_->markExitForEnterFailed());
  root()->onRtcEnterRoom(0);
  EXPECT_EQ(root()->socketOpens, 1) << "no second socket";
  EXPECT_TRUE(root()->resyncs.empty());
  EXPECT_FALSE(manager_->markExitForEnterFailed());

  // A long loss, entered again: the re-entry's mark and the link's tip go with the entry.
  root()->onRtcConnectLost();
  advanceSeconds(5);
  ASSERT_NE(root()->mervoBrokenToast(), nullptr);
  // Both marks are set by hand to put the controller in the middle of a re-entry. The entry has to
  // clear them: a leftover isMervoEnter makes a later SDK reconnection be ignored, as the last
  // case shows.
  manager_->setMarkExitForReconnect(true);
  root()->setIsMervoEnter(true);
  root()->onRtcEnterRoom(0);
  EXPECT_FALSE(manager_->markExitForReconnect());
  EXPECT_FALSE(root()->isMervoEnter());
  EXPECT_EQ(root()->mervoBrokenToast(), nullptr) << "the link's tip is removed";
  EXPECT_EQ(root()->socketOpens, 1);
  EXPECT_EQ(root()->resyncs.size(), 1u);
}

TEST_F(RootRtcEntryTest, TheFirstLocalAudioFrameTurnsTheSoundSwitchOnFromTheSdksThread) {
  enter();
  std::thread sdk([this] { root()->onRtcSendFirstLocalAudioFrame(); });
  // The thread is joined before the queue is drained, so whatever the callback queued is there to
  // be run.
  sdk.join();
  dispatch::runMainQueueUntilIdle();
  const auto sound = root()->sent("SOUND_SWITCH");
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(sound[0]["data"]["switchStatus"], "on");
}

// --- SDK errors ---

TEST_F(RootRtcEntryTest, EveryEntryErrorCodeOffersARetryWithoutTellingTheHost) {
  enter();
  for (const char* code : {"-3308", "-3301", "-3391", "-100013", "-3316", "-3317", "-3318", "-3319", "-3320", "-3001",
                           "-3393", "-3294", "-3295", "-3392"}) {
    SCOPED_TRACE(code);
    root()->onRtcError(code, "entry");
    ASSERT_NE(root()->mervoEnterFailedAlert(), nullptr);
    EXPECT_EQ(root()->mervoEnterFailedAlert()->titleString().toStdString(), "进入会议失败");
    EXPECT_EQ(root()->mervoEnterCount(), 1);
    root()->mervoEnterFailedAlert()->dismiss();
    // Each code must count as a first failure. Without this reset the third code in the list would
    // bring up the alert that only leaves.
    root()->setMervoEnterCount(0);
    ASSERT_EQ(root()->mervoEnterFailedAlert(), nullptr);
  }
  // The third in a row leaves; its hidden left button keeps its text.
  root()->setMervoEnterCount(2);
  root()->onRtcError("-3320", "entry");
  // A raw pointer is enough for the identity check below and does not prolong the alert's life.
  const QvIMFocusViewAlertCtrl* leaveOnly = root()->mervoEnterFailedAlert().get();
  ASSERT_NE(leaveOnly, nullptr);
  EXPECT_EQ(leaveOnly->titleString().toStdString(), "网络异常，请稍后重试");
  EXPECT_EQ(leaveOnly->leftString().toStdString(), "离开会议");
  EXPECT_TRUE(leaveOnly->needHide());
  EXPECT_TRUE(root()->isMERVOExitingRoom());
  EXPECT_TRUE(root()->socketCommandMgr()->ignoreMessages()) << "the meeting's messages are no longer handled";
  EXPECT_TRUE(manager_->ignoreCmds());
  root()->onRtcError("-3308", "again");
  EXPECT_EQ(root()->mervoEnterFailedAlert().get(), leaveOnly) << "nothing while the alert shows";
  // Unlike a negative onRtcEnterRoom result, these errors show the alert without sending the host
  // a failure; draining the queue first would expose a late one.
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(hostResults("fail").size(), 0u);
}

TEST_F(RootRtcEntryTest, DeviceErrorsMarkTheDeviceAndAMicrophoneFailureAsksForAnother) {
  enter();
  // The flags are the marks expected after the error. The last row, -1308, is the control: it
  // marks no device and leaves the current sheet alone.
  struct Row {
    const char* code;
    bool camera, microphone, speaker;
  };
  const Row rows[] = {
      {"-1301", true, false, false}, {"-1383", true, false, false}, {"-1302", false, true, false},
      {"-1320", false, true, false}, {"-1321", false, false, true}, {"-1323", false, false, true},
      {"-1308", false, false, false},
  };
  const std::string cam = manager_->crtCamera()->pid();
  const std::string mic = manager_->crtMicrophone()->pid();
  const std::string speaker = manager_->crtSpeaker()->pid();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // The marks outlast a row, so they are cleared first; otherwise the second camera code would
    // pass on the mark left by the first.
    manager_->markCamError(false, cam);
    manager_->markMicError(false, mic);
    manager_->markSpeakerError(false, speaker);
    // Whatever sheet shows gives way to the microphone's.
    auto other = QvIMSheetStyleVC::create(QStringLiteral("其他"), QString(), QStringLiteral("取消"),
                                          QStringLiteral("好"), {});
    other->presentOnVc(root()->shared_from_this());
    // The sheet is both presented and registered as the current one, so the controller has
    // something to replace when the microphone fails.
    root()->setCrtSheetStyleVc(other);
    root()->onRtcError(row.code, "device");
    dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(manager_->isErrorCam(cam), row.camera);
    EXPECT_EQ(manager_->isErrorMic(mic), row.microphone);
    EXPECT_EQ(manager_->isErrorSpeaker(speaker), row.speaker);
    // The local reference goes before the checks, leaving the sheet to its other owners.
    other.reset();
    QvIMSheetStyleVC* sheet = root()->crtSheetStyleVc().get();
    ASSERT_NE(sheet, nullptr);
    // The title tells which sheet is left: the microphone rows replace the placeholder, the others
    // keep it.
    EXPECT_EQ(sheet->titleStr().toStdString(), row.microphone ? "麦克风异常" : "其他");
    EXPECT_EQ(root()->presentedViewControllers().size(), 1u) << "one sheet at a time";
    if (row.microphone) {
      EXPECT_EQ(sheet->confirmBtnBg(), QvIMColor::_1e64ff());
      sheet->onActConfirm();
      dispatch::runMainQueueUntilIdle();
      EXPECT_EQ(root()->crtSheetStyleVc(), nullptr);
    } else {
      // The untouched placeholder is closed by hand, so the next row again starts with a single
      // sheet.
      sheet->dismiss();
    }
  }
  // Two rows are microphone failures, -1302 and -1320, and each confirmed sheet opens the settings
  // once.
  EXPECT_EQ(root()->count("showSettingsWindowAtIndex:2"), 2) << "once per confirmed sheet";
}

TEST_F(RootRtcEntryTest, ErrorTextsReachTheCrashReporterMaskedAndAMutedSystemIsToldFiveSecondsLater) {
  enter();
  // The token appears twice, as a JSON field and as a URL parameter, and both must be masked. The
  // harmless room=7 next to it has to survive, so dropping the whole URL would fail.
  root()->onRtcError("-3001", R"(signal failed {"token":"tk-9f2a"} wss://sig.example/ws?token=tk-9f2a&room=7)");
  ASSERT_EQ(crashReports_.size(), 1u);
  EXPECT_EQ(crashReports_[0].rfind("[mac-rtc] Kelvara报错 -3001 : signal failed", 0), 0u);
  EXPECT_EQ(crashReports_[0].find("tk-9f2a"), std::string::npos) << crashReports_[0];
  EXPECT_NE(crashReports_[0].find("room=7"), std::string::npos);
  // -3001 is an entry error and shows the retry alert. It is closed here so that the final check
  // speaks only for the codes that follow.
  root()->mervoEnterFailedAlert()->dismiss();

  root()->onRtcError("-1328", "muted");
  root()->onRtcError("-9999", "unknown");
  EXPECT_EQ(crashReports_.size(), 3u) << "unknown codes are reported too";
  const std::string muted = "检测到您的系统已静音，可能无法听到他人的发言，建议调高系统音量";
  // The two steps bracket the delay: no toast at 4.9 seconds, one at 5.0.
  advance(4900ms);
  EXPECT_EQ(toastsSaying(muted), 0);
  advance(100ms);
  EXPECT_EQ(toastsSaying(muted), 1);
  EXPECT_EQ(root()->mervoEnterFailedAlert(), nullptr) << "an unknown code has no reaction";
}

// --- Network quality ---

TEST_F(RootRtcEntryTest, NetworkQualityUpdatesTheHeaderIconAndReachesTheMeetingService) {
  enter();
  // The icon belongs to the header view, so the header is set up before the first quality report.
  root()->setupHeaderView();
  struct Row {
    uint64_t quality;
    const char* toolTip;
  };
  const Row rows[] = {{1, "网络状态:良好"}, {2, "网络状态:良好"}, {3, "网络状态:一般"}, {4, "网络状态:一般"},
                      {5, "网络状态:弱"},   {6, "网络状态:断开"}, {7, "网络状态:断开"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.quality);
    root()->onNetworkQualityWithUserId("", row.quality);
    EXPECT_EQ(root()->headerView()->wifiIcon()->toolTip().toStdString(), row.toolTip);
  }
  const auto sent = root()->sent("NETWORK_QUALITY");
  ASSERT_EQ(sent.size(), 7u);
  // The value may travel as a JSON string or as a number; the expected text follows the type
  // found, and only the 7 itself is fixed.
  EXPECT_EQ(sent[6]["data"]["networkQuality"].dump(), sent[6]["data"]["networkQuality"].is_string() ? "\"7\"" : "7");
}

TEST_F(RootRtcEntryTest, TheWeakNetworkToastComesInGroupsOfFiveAndKeepsThreeMinutesFromItsLastHiding) {
  enter();
  FlowLogSince log;
  const auto group = [this](std::vector<uint64_t> qualities) {
    for (uint64_t q : qualities) root()->onNetworkQualityWithUserId("", q);
  };
  // Four reports, all weak (5 and 6 both count), still decide nothing. The 1 that follows
  // completes the group at four weak of five, which is enough to show the toast.
  group({5, 6, 5, 5});
  EXPECT_EQ(root()->mervoWeakToast(), nullptr) << "a group is complete at its fifth report";
  group({1});
  ASSERT_NE(root()->mervoWeakToast(), nullptr) << "four weak of five: at once the first time";
  EXPECT_EQ(root()->mervoWeakToast()->detailString().toStdString(), "当前您的网络状态不佳");
  EXPECT_EQ(root()->mervoWeakToast()->type(), QvIMToastView::kTypeWarning);

  *wallNow_ += 20'000;
  group({1, 1, 1, 1, 5});
  EXPECT_EQ(root()->mervoWeakToast(), nullptr) << "one weak of five hides it";
  // The clock was moved 20 seconds on after the toast appeared, so this equality shows that the
  // stored time is that of the hiding, not of the showing.
  EXPECT_EQ(root()->mervoLastShowTime(), wallNow_->load());

  const struct {
    const char* proves;
    int64_t after;
    bool shown;
  } rows[] = {
      {"within three minutes of the hiding: none", 179'999, false},
      {"after them: shown again", 180'000, true},
  };
  // The hiding time is taken once and both rows are measured from it. At 179,999 ms the group is
  // refused, at 180,000 ms it shows the toast, so the refused group must not have restarted the
  // spacing.
  const int64_t hidden = wallNow_->load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.proves);
    *wallNow_ = hidden + row.after;
    group({5, 5, 5, 5, 5});
    EXPECT_EQ(root()->mervoWeakToast() != nullptr, row.shown);
  }
  ASSERT_TRUE(waitUntil([&] { return log.has("距离上次tip提示不超过三分钟-return"); }));

  EXPECT_TRUE(log.inOrder(
      {"[mac-rtc][mac-mervo] Kelvara弱网提示-满足条件", "[mac-rtc][mac-mervo] Kelvara网络变好-隐藏tip提示"}));

  // Closed by the user: the spacing counts from the close.
  *wallNow_ += 1000;
  // The clock has moved one second since the toast was shown, so the stored time checked below can
  // only come from the close.
  root()->mervoWeakToast()->closeAction();
  ASSERT_TRUE(waitUntil([&] { return log.has("[mac-rtc][mac-mervo] Kelvara弱网提示-用户手动关闭"); }));
  EXPECT_EQ(root()->mervoLastShowTime(), wallNow_->load());
  EXPECT_EQ(root()->mervoWeakToast(), nullptr);

  // None while the RTC link is down.
  root()->onRtcConnectLost();
  *wallNow_ += 200'000;
  // 200 seconds have passed since the close, more than the three-minute spacing, so the lost link
  // is what holds the toast back.
  group({6, 6, 6, 6, 6});
  EXPECT_EQ(root()->mervoWeakToast(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return log.has("Kelvara连接断开，不显示弱网提示-return"); }));
}

TEST_F(RootRtcEntryTest, GroupsWithTwoOrThreeWeakReportsNeitherShowNorHideTheToast) {
  enter();
  // Each list passed here has five reports, so groups and rows stay aligned. A shorter list would
  // shift the boundaries of the groups after it.
  const auto group = [this](const std::vector<uint64_t>& qualities) {
    for (uint64_t q : qualities) root()->onNetworkQualityWithUserId("", q);
  };
  // Four or more weak reports show the toast and one or none hides it; two or three change
  // nothing. Each mix is therefore tried once with no toast and once with one showing.
  const struct {
    const char* proves;
    std::vector<uint64_t> qualities;
    bool shown;
  } rows[] = {
      {"three weak: none shown", {5, 6, 5, 1, 1}, false},
      {"two weak: none shown", {5, 1, 6, 1, 1}, false},
      {"three weak: the shown one stays", {5, 6, 5, 1, 1}, true},
      {"two weak: the shown one stays", {5, 1, 6, 1, 1}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.proves);
    // The toast is put up with a fully weak group when a row needs one. The last row finds the one
    // that the third row left standing.
    if (row.shown && !root()->mervoWeakToast()) group({5, 5, 5, 5, 5});
    ASSERT_EQ(root()->mervoWeakToast() != nullptr, row.shown);
    group(row.qualities);
    EXPECT_EQ(root()->mervoWeakToast() != nullptr, row.shown);
  }
}

TEST_F(RootRtcEntryTest, TheWeakNetworkToastGoesToTheShareWindowWhileSharingAndIsNeverDoubled) {
  enter();
  FlowLogSince log;
  // Sharing is switched on before the reports, because it decides which window becomes the toast's
  // parent.
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  for (int i = 0; i < 5; ++i) root()->onNetworkQualityWithUserId("", 5);
  const QvIMToastView* shown = root()->mervoWeakToast();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->parentWidget(), root()->shareView.get());
  // A second weak group arrives while the toast is up. It must keep the same object, and the
  // children of the share window are counted as well, since a stray second toast would not show in
  // the pointer.
  for (int i = 0; i < 5; ++i) root()->onNetworkQualityWithUserId("", 6);
  EXPECT_EQ(root()->mervoWeakToast(), shown);
  int toasts = 0;
  // The views carry no meta-object of their own: findChildren cannot tell them apart.
  for (QObject* child : root()->shareView->children()) toasts += dynamic_cast<QvIMToastView*>(child) != nullptr;
  EXPECT_EQ(toasts, 1);
  ASSERT_TRUE(waitUntil([&] { return log.has("弱网提示已存在-return"); }));
}

TEST_F(RootRtcEntryTest, NetworkQualityFromTheSdksThreadIsHandledOnTheMainThread) {
  enter();
  std::thread sdk([this] {
    for (int i = 0; i < 5; ++i) root()->onNetworkQualityWithUserId("me", 5);
  });
  sdk.join();
  // Checked after the join and before the queue is drained: all five reports have been delivered,
  // yet nothing has been shown.
  EXPECT_EQ(root()->mervoWeakToast(), nullptr) << "queued, not run on the SDK's thread";
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(root()->sent("NETWORK_QUALITY").size(), 5u);
  EXPECT_NE(root()->mervoWeakToast(), nullptr);
}

// --- The lost link ---

TEST_F(RootRtcEntryTest, ALostLinkEscalatesAtFiveThirtyAndSixtySecondsWithOneCounter) {
  enter();
  struct Row {
    const char* proves;
    bool sharing;
    int shareExits;
  };
  const Row rows[] = {{"not sharing: nothing at 30 s", false, 0}, {"sharing: the share ends at 30 s", true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    FlowLogSince log;
    // Both rows run on the same controller, so the recorders are emptied before each loss.
    root()->calls.clear();
    root()->lostLinkCodes.clear();
    QvMeetingScreenShareState::setAmiScreenSharing(row.sharing);
    root()->onRtcConnectLost();
    EXPECT_FALSE(root()->mervoConnected());
    EXPECT_TRUE(root()->enterFromConnectLost());
    const auto counter = root()->mervoConnectManager();
    ASSERT_NE(counter, nullptr);
    // Seconds run from the first loss. The second loss report at 4 must not restart the counter:
    // code 0 is due at 5, which would become 9. At 29 the share is still on, at 30 it ends if
    // there is one, and by 60 the codes 1 and 2 have followed.
    advanceSeconds(4);
    EXPECT_TRUE(root()->lostLinkCodes.empty());
    root()->onRtcConnectLost();
    EXPECT_EQ(root()->mervoConnectManager(), counter) << "a second report makes no second counter";
    advanceSeconds(1);
    EXPECT_EQ(root()->lostLinkCodes, (std::vector<int64_t>{0}));
    ASSERT_NE(root()->mervoBrokenToast(), nullptr);
    EXPECT_EQ(root()->mervoBrokenToast()->parentWidget() == root()->shareView.get(), row.sharing);
    advanceSeconds(24);
    EXPECT_EQ(root()->count("qvimScreenShareCtlMenuDidPressExit"), 0);
    advanceSeconds(1);
    EXPECT_EQ(root()->count("qvimScreenShareCtlMenuDidPressExit"), row.shareExits);
    ASSERT_TRUE(waitUntil([&] {
      return log.has("[mac-rtc][mac-mervo] Kelvara重连逻辑已开始-不再创建QvIMMERVOConnectManager");
    }));
    EXPECT_EQ(log.has("[mac-rtc][mac-mervo] Kelvara服务 30秒未连接成功，正在共享-结束共享"), row.sharing);
    // During sharing the tip hung in the share window. Once the share has ended it must have moved
    // to the meeting window's content view, or it would go with the share.
    if (row.sharing) {
      EXPECT_EQ(root()->mervoBrokenToast()->parentWidget(), platform::ui::contentView(window()))
          << "the tip stays in the meeting window";
    }
    advanceSeconds(30);
    EXPECT_EQ(root()->lostLinkCodes, (std::vector<int64_t>{0, 1, 2}));
    advanceSeconds(60);
    EXPECT_EQ(root()->lostLinkCodes.size(), 3u) << "nothing after 60 s";
    ASSERT_NE(root()->mervoTimeoutAlert(), nullptr);
    // Regaining the link drops the counter, the alert and the tip, which also gives the next row a
    // fresh start.
    root()->onRtcReconnectSuccess();
    EXPECT_EQ(root()->mervoConnectManager(), nullptr);
    EXPECT_EQ(root()->mervoTimeoutAlert(), nullptr) << "the link's return closes the re-enter alert";
    EXPECT_EQ(root()->mervoBrokenToast(), nullptr);
  }
}

TEST_F(RootRtcEntryTest, ALinkBackWithinTenSecondsRemovesTheTipAndOnlyHostsReportIt) {
  enter();
  struct Row {
    const char* proves;
    uint64_t role;
    size_t reports;
  };
  const Row rows[] = {
      {"an attendee sends nothing", 0, 0},
      {"a host reports the reconnection", QvMUserModel::kRoleHost, 1},
      {"so does a co-host", QvMUserModel::kRoleCoHost, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    FlowLogSince log;
    QvMeetingManager::shared().myself()->setRole(row.role);
    // Sent messages, resyncs and codes are cleared per row, so the expected numbers are not
    // cumulative.
    root()->link->sent.clear();
    root()->resyncs.clear();
    root()->lostLinkCodes.clear();
    root()->onRtcConnectLost();
    advanceSeconds(5);
    ASSERT_NE(root()->mervoBrokenToast(), nullptr);
    advanceSeconds(5);
    root()->onRtcReconnectSuccess();
    dispatch::runMainQueueUntilIdle();
    EXPECT_TRUE(root()->mervoConnected());
    EXPECT_EQ(root()->mervoBrokenToast(), nullptr) << "the tip is removed";
    EXPECT_EQ(root()->mervoConnectManager(), nullptr);
    EXPECT_EQ(root()->resyncs, (std::vector<std::string>{"Kelvara重连成功，同步焦点状态"}));
    // The resync closed the socket: a report now would be lost.
    EXPECT_TRUE(root()->sent("NOTIFY_ZD_RECONNECTED").empty());
    // The report waits for the meeting socket to come back. The first reconnect sends it if the
    // role calls for it, and the second finds nothing left to send.
    root()->qvimSocketReconnectSuccess();
    EXPECT_EQ(root()->sent("NOTIFY_ZD_RECONNECTED").size(), row.reports);
    root()->qvimSocketReconnectSuccess();
    EXPECT_EQ(root()->sent("NOTIFY_ZD_RECONNECTED").size(), row.reports) << "once per regained link";
    ASSERT_TRUE(waitUntil([&] { return log.has("Kelvara服务 重新连接成功"); }));
    EXPECT_TRUE(log.inOrder(
        {"[mac-rtc][mac-mervo] Kelvara服务 连接断开", "[mac-rtc][mac-mervo] Kelvara服务 重新连接成功"}));
    // The loss lasted ten seconds; sixty more would carry a counter still running past its last
    // stage. The codes stay at {0}, so it has stopped.
    advanceSeconds(60);
    EXPECT_EQ(root()->lostLinkCodes, (std::vector<int64_t>{0})) << "no re-enter alert";
  }
}

TEST_F(RootRtcEntryTest, AReEntryUnderWayIgnoresTheSdksOwnReconnection) {
  enter();
  root()->onRtcConnectLost();
  // Set by hand, this says that a re-entry is already running. The SDK's reconnection then returns
  // early: the link still counts as lost, the counter keeps running and no resync happens, which
  // leaves all of that to the re-entry's own success.
  root()->setIsMervoEnter(true);
  FlowLogSince log;
  root()->onRtcReconnectSuccess();
  EXPECT_FALSE(root()->mervoConnected());
  ASSERT_TRUE(waitUntil([&] { return log.has("[mac-rtc][mac-mervo] 已经在重新入会-return"); }));
  EXPECT_NE(root()->mervoConnectManager(), nullptr);
  EXPECT_TRUE(root()->resyncs.empty());
}

}  // namespace
}  // namespace root_rtc_test
