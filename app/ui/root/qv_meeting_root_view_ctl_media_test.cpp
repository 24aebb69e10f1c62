/*
 * Drives the root controller's microphone, camera, warning, permission and cache methods against
 * virtual devices, and checks what they leave in the user model, the socket messages, the cloud
 * calls, the toasts and the flow log. The fixture enters a room with both devices off, so each
 * test begins from a known state. Most tests walk a table of rows, and since the recorders keep
 * adding up within a test, many checks compare a count taken before the action with one taken
 * after. Work posted to the main thread is let through with advance(), and log lines are awaited
 * where they may arrive late. Shared managers and stored defaults outlive a test, so what a test
 * changes there has to be put back.
 */
#include "app/ui/root/qv_meeting_root_view_ctl_rtc_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "platform/audio/virtual_backend.h"
#include "platform/foundation/user_defaults.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>

namespace root_rtc_test {
namespace {

namespace pa = platform::audio;
using platform::foundation::UserDefaults;
using platform::video::AuthorizationStatus;
using platform::video::CaptureDevice;
using testsupport::FlowLogSince;
using testsupport::waitUntil;

// Selects the microphone list when passed to devices_.setDevices().
constexpr int32_t kSdkMic = 0;

class RootMediaTest : public RootRtcTest {
 protected:
  void SetUp() override {
    RootRtcTest::SetUp();
    // The manager is a process-wide singleton, so it is reset here and again in TearDown() to keep
    // one test's uploader and meeting info out of the next.
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    audio_->addDevice(pa::VirtualDeviceSpec::microphone("loop", "Loopback", 1, 48000,
                                                        pa::kAudioDeviceTransportTypeVirtual));
    audio_->addDevice(pa::VirtualDeviceSpec::microphone("combined", "Combined", 1, 48000,
                                                        pa::kAudioDeviceTransportTypeAggregate));
    audio_->addDevice(pa::VirtualDeviceSpec::microphone("usb-mic", "USB Mic", 1, 48000,
                                                        pa::kAudioDeviceTransportTypeUSB));
    enter();
    // Forces both flags off, whatever entering the room left behind, so the first switch in a test
    // goes on unless the test says otherwise.
    me()->setAudioAvailable(false);
    me()->setVideoAvailable(false);
  }
  void TearDown() override {
    // The authorisation override is static and would carry over into later tests, so it is taken
    // away before the base fixture shuts down.
    CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    RootRtcTest::TearDown();
  }

  std::shared_ptr<QvMUserModel> me() const { return manager_->myself(); }
  // Counts all calls recorded so far, not those since the last step, so a table row has to
  // subtract its own starting value.
  size_t cloudCalls(const std::string& operation) const { return cloud_.calls(operation).size(); }
  // Returns the states in the order they were sent, for example {"on", "off"}. A message whose
  // data lacks switchStatus appears as an empty string, so it still counts and fails a comparison.
  std::vector<std::string> switches(const std::string& command) const {
    std::vector<std::string> states;
    for (const json& m : root()->sent(command)) states.push_back(m["data"].value("switchStatus", ""));
    return states;
  }

  // Must stay declared before scopedAudio_, which is built from it: members are initialised in
  // declaration order and destroyed in reverse.
  std::shared_ptr<pa::VirtualBackend> audio_ = pa::VirtualBackend::create();
  pa::ScopedBackend scopedAudio_{audio_};
};

using Device = testsupport::RecordingDeviceManager::Device;

TEST_F(RootMediaTest, SwitchingOnUsesTheFirstRealMicrophoneAndOnlyWhereAllowed) {
  const Device loop{"loop", "Loopback"}, combined{"combined", "Combined"}, usb{"usb-mic", "USB Mic"};
  // Each row sets up the device list, the system permission and the room's mute rule, then states
  // whether audio ends up on and which toast appears. The denied row in a muted room fixes the
  // order of the checks: swapping them in the controller would produce the all-muted toast there.
  struct Row {
    const char* name;
    std::vector<Device> list;
    std::optional<AuthorizationStatus> access;  // none: as Linux starts
    bool roomMutedWithoutSelfUnmute;
    bool on;
    const char* toast;  // or null
    size_t skipped;     // "为虚拟设备或不可用" lines
  } rows[] = {
      {"empty list", {}, std::nullopt, false, false, QvMeetingRootViewCtl::kNoMicrophoneTip, 0},
      {"only virtual devices", {loop, combined}, std::nullopt, false, false, QvMeetingRootViewCtl::kNoMicrophoneTip, 2},
      {"first usable after two virtual ones", {loop, combined, usb}, std::nullopt, false, true, nullptr, 2},
      {"access denied", {usb}, AuthorizationStatus::Denied, false, false, nullptr, 0},
      {"access denied in a muted room: the alert comes first, no toast", {usb}, AuthorizationStatus::Denied, true,
       false, nullptr, 0},
      {"all-muted attendee without self-unmute", {usb}, std::nullopt, true, false,
       QvMeetingRootViewCtl::kAllMutedTip, 0},
      {"granted", {usb}, AuthorizationStatus::Authorized, false, true, nullptr, 0},
      {"undetermined: asked, yes", {usb}, AuthorizationStatus::NotDetermined, false, true, nullptr, 0},
      {"restricted: refused without a word", {usb}, AuthorizationStatus::Restricted, false, false, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have ended with audio on, and the unforced switch would then turn it off
    // instead of trying to turn it on.
    me()->setAudioAvailable(false);
    devices_.setDevices(kSdkMic, row.list);
    CaptureDevice::setAudioAuthorizationStatusForTesting(row.access);
    // Role and meeting info are set afresh for every row because canOpenMic() is expected to
    // refuse when all sound is off and attendees may not unmute themselves.
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setAllSoundOff(row.roomMutedWithoutSelfUnmute);
    info->setAllowSelfRelieve(false);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
    // Toasts, calls and messages pile up over the rows, so these starting values are subtracted
    // below.
    const int noMic = toastsSaying(QvMeetingRootViewCtl::kNoMicrophoneTip);
    const int muted = toastsSaying(QvMeetingRootViewCtl::kAllMutedTip);
    const size_t starts = cloudCalls("startLocalAudio");
    const size_t sounds = root()->sent("SOUND_SWITCH").size();
    FlowLogSince log;

    root()->switchMicrophoneStateWithAllMuteFlag(false);
    // Lets the step that startMyAudioWhenPermitted() posts to the main thread run before the
    // result is read.
    advance(std::chrono::milliseconds(1));

    EXPECT_EQ(me()->audioAvailable(), row.on);
    EXPECT_EQ(cloudCalls("startLocalAudio") - starts, row.on ? 1u : 0u);
    EXPECT_EQ(root()->sent("SOUND_SWITCH").size(), sounds) << "\"on\" waits for the first audio frame";
    // This compares pointers, not text. It works because the table stores the controller's own
    // constants; a literal with the same wording might not match.
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kNoMicrophoneTip) - noMic,
              row.toast == QvMeetingRootViewCtl::kNoMicrophoneTip ? 1 : 0);
    EXPECT_EQ(toastsSaying(QvMeetingRootViewCtl::kAllMutedTip) - muted,
              row.toast == QvMeetingRootViewCtl::kAllMutedTip ? 1 : 0);
    // The log may lag behind the call, so the test polls for it. Loopback precedes Combined in the
    // rows that expect skipped devices, so once the Combined line is there the Loopback line can
    // be checked without waiting.
    if (row.skipped > 0) {
      ASSERT_TRUE(waitUntil([&] { return log.text().find("Combined为虚拟设备或不可用") != std::string::npos; }));
      EXPECT_NE(log.text().find("Loopback为虚拟设备或不可用"), std::string::npos);
    }
    // The sheet is checked for Denied alone; the Restricted row only requires that audio stays off
    // with neither toast.
    if (row.access == AuthorizationStatus::Denied) {
      const auto sheet = root()->crtSheetStyleVc();
      ASSERT_NE(sheet, nullptr) << "the microphone's permission sheet";
      EXPECT_EQ(sheet->titleStr(), QString::fromUtf8(QvMeetingRootViewCtl::kMicPermitTitle));
    }
  }
}

TEST_F(RootMediaTest, SwitchingOffTellsTheServiceAtOnceAndResetsTheSpeakerLabelOnlyForTheLocalUser) {
  // Both ends of the link are stubs, one returning 0 and one dropping its bytes, so the uploader
  // can hold a count without any service behind it.
  auto upload = QvMAudioTransmission::createWithLink({[] { return 0; }, [](const QByteArray&) {}});
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(upload);
  root()->setupHeaderView();
  QvIMHeaderView* header = root()->headerView();
  ASSERT_NE(header, nullptr);
  // A separate object is enough to stand for another speaker, because the controller compares the
  // stored speaker with the local user by identity.
  const auto other = std::make_shared<QvMUserModel>();
  // Only the first row resets the label, since it needs both an unforced switch and a header that
  // names the local user. The last row starts with audio off and still expects one "off" message
  // and one stop call.
  struct Row {
    const char* name;
    bool forced;
    bool wasOn;
    bool headerNamesMe;
    bool labelReset;
  } rows[] = {
      {"toggle while on, header names me", false, true, true, true},
      {"toggle while on, header names another", false, true, false, false},
      {"forced while on", true, true, true, false},
      {"forced while already off still tells the service", true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    me()->setAudioAvailable(row.wasOn);
    // The count and the flag start at values the switch must change, so 0 and false afterwards
    // prove that it cleared them.
    upload->setLastAudioSendCount(42);
    root()->setAudioSwitched(true);
    root()->setCrtSpeaker(row.headerNamesMe ? me() : other);
    // Placeholder text that differs from the default label, so an overwrite shows.
    header->voiceVolumeLabel()->setText(QStringLiteral("正在说话：某人"));
    const size_t stops = cloudCalls("stopLocalAudio");
    const size_t offs = switches("SOUND_SWITCH").size();

    root()->switchMicrophoneStateWithAllMuteFlag(row.forced);
    advance(std::chrono::milliseconds(1));

    EXPECT_FALSE(me()->audioAvailable());
    EXPECT_FALSE(root()->audioSwitched());
    EXPECT_EQ(switches("SOUND_SWITCH").size() - offs, 1u);
    EXPECT_EQ(switches("SOUND_SWITCH").back(), "off");
    EXPECT_EQ(cloudCalls("stopLocalAudio") - stops, 1u);
    EXPECT_EQ(upload->lastAudioSendCount(), 0);
    EXPECT_EQ(header->voiceVolumeLabel()->text().toStdString(),
              row.labelReset ? QvMeetingRootViewCtl::kSpeakingLabel : "正在说话：某人");
  }
}

// Every switch that changes a device redraws that device's foot-menu button.
TEST_F(RootMediaTest, EverySwitchRedrawsItsFootMenuButton) {
  // One plain USB microphone is enough for the switching-on row.
  devices_.setDevices(kSdkMic, {Device{"usb-mic", "USB Mic"}});
  root()->setupFootMenu();
  ASSERT_NE(root()->qvimFootMenu(), nullptr);
  // Redraws are counted through the line each button refresh writes to the flow log.
  const char* kAudioLine = "[mac-rtc] 底部工具栏 - 麦克风状态变动";
  const char* kVideoLine = "[mac-rtc] 底部工具栏 - 摄像头状态变动";
  // The rows depend on their order, as each starts from the state the previous one left. The first
  // two make the same call and differ only because audio is off before the first and on before the
  // second; the "again" rows need the camera row just above them.
  struct Row {
    const char* name;
    std::function<void(QvMeetingRootViewCtl&)> act;
    bool audioOn;
    bool videoOn;
    size_t audioRedraws;
    size_t videoRedraws;
  } rows[] = {
      {"microphone on", [](auto& r) { r.switchMicrophoneStateWithAllMuteFlag(false); }, true, false, 1, 0},
      {"microphone off", [](auto& r) { r.switchMicrophoneStateWithAllMuteFlag(false); }, false, false, 1, 0},
      {"microphone forced off", [](auto& r) { r.switchMicrophoneStateWithAllMuteFlag(true); }, false, false, 1, 0},
      {"camera on", [](auto& r) { r.startMyVideo(); }, false, true, 0, 1},
      {"camera on again: nothing", [](auto& r) { r.startMyVideo(); }, false, true, 0, 0},
      {"camera off", [](auto& r) { r.stopMyVideo(); }, false, false, 0, 1},
      {"camera off again: nothing", [](auto& r) { r.stopMyVideo(); }, false, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Created anew for each row, so the counts cover that row's action alone: "camera on" gives
    // one video redraw, and "camera on again" gives none because startMyVideo() returns early.
    FlowLogSince log;
    row.act(*root());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(me()->audioAvailable(), row.audioOn);
    EXPECT_EQ(me()->videoAvailable(), row.videoOn);
    EXPECT_EQ(testsupport::occurrences(log.text(), kAudioLine), row.audioRedraws);
    EXPECT_EQ(testsupport::occurrences(log.text(), kVideoLine), row.videoRedraws);
  }
}

TEST_F(RootMediaTest, BeforeTheRtcEntryTheMicrophoneSwitchDoesNothing) {
  root()->setOnEnterRoomComplete(false);
  // Audio is set to on so that either kind of switch would turn it off if the entry guard let it
  // through.
  me()->setAudioAvailable(true);
  const size_t sounds = root()->sent("SOUND_SWITCH").size();
  for (bool forced : {true, false}) root()->switchMicrophoneStateWithAllMuteFlag(forced);
  advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(me()->audioAvailable());
  EXPECT_EQ(root()->sent("SOUND_SWITCH").size(), sounds);
  // An absolute count works here because nothing earlier in this test stops the audio.
  EXPECT_EQ(cloudCalls("stopLocalAudio"), 0u);
}

TEST_F(RootMediaTest, TheCameraSwitchesOnceEachWayAndOffWhileOffOnlyLogs) {
  FlowLogSince log;
  // The camera is off already, so this takes the early return: one log line, no message and no
  // closing line.
  root()->stopMyVideo();
  ASSERT_TRUE(waitUntil([&] { return log.text().find("发现原本没有开， return") != std::string::npos; }));
  EXPECT_EQ(switches("CAMERA_SWITCH"), std::vector<std::string>{});
  EXPECT_EQ(log.text().find("__stopMyVideo 完成"), std::string::npos);

  root()->startMyVideo();
  // The second call finds videoAvailable set and returns, which is why a single "on" is expected.
  root()->startMyVideo();
  EXPECT_TRUE(me()->videoAvailable());
  EXPECT_EQ(switches("CAMERA_SWITCH"), std::vector<std::string>{"on"});

  // The button's press turns it off again, then on once its guard has run.
  devices_.setDevices(2, {Device{"cam-1", "Camera"}});
  auto camera = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera{camera};
  camera->setAuthorizationStatus(AuthorizationStatus::Authorized);
  root()->qvimFootMenuDidPressVideo();
  EXPECT_FALSE(me()->videoAvailable());
  // The second press comes after 800 ms of test time, once the guard has run. The expected list
  // covers the whole test, so its first "on" comes from startMyVideo() above.
  advance(std::chrono::milliseconds(800));
  root()->qvimFootMenuDidPressVideo();
  EXPECT_EQ(switches("CAMERA_SWITCH"), (std::vector<std::string>{"on", "off", "on"}));
}

TEST_F(RootMediaTest, TheAudioWarningSitsAtTheBottomLeftOnceAndGoesWithTheNextSwitch) {
  QWidget* view = root()->view();
  root()->showAudioWrongView();
  // Called twice on purpose, to show that the second notice takes the place of the first.
  root()->showAudioWrongView();
  advance(std::chrono::milliseconds(1));
  QvIMAudioWrongView* notice = root()->audioInfoView();
  ASSERT_NE(notice, nullptr);
  int shown = 0;
  // Counts visible notices anywhere below the view. Visibility matters because a replaced notice
  // is hidden at once but may remain a child until its deferred deletion runs.
  for (QWidget* child : view->findChildren<QWidget*>())
    shown += dynamic_cast<QvIMAudioWrongView*>(child) != nullptr && child->isVisible();
  EXPECT_EQ(shown, 1) << "a second call replaces the first";
  EXPECT_EQ(notice->parentWidget(), view);
  EXPECT_EQ(notice->geometry(), QRect(4, view->height() - 60 - 44, 240, 44));

  root()->setAudioSwitched(true);
  // The forced switch is used, but the notice and the flag are cleared before the method chooses
  // between on and off, so an unforced one would clear them too.
  root()->switchMicrophoneStateWithAllMuteFlag(true);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(root()->audioInfoView(), nullptr);
  EXPECT_FALSE(root()->audioSwitched());
}

TEST_F(RootMediaTest, TheUploaderIsMadeForTheRoomAndAlwaysAnew) {
  root()->configAudioCallback();
  // Remembered so that the second call can be shown to replace the uploader and not keep the
  // existing one.
  const auto first = QvMeetingCrtRoomInfoMgr::shared().audioTransmission();
  ASSERT_NE(first, nullptr);
  root()->configAudioCallback();
  EXPECT_NE(QvMeetingCrtRoomInfoMgr::shared().audioTransmission(), first);
}

TEST_F(RootMediaTest, PermissionUpkeepResetsOnlyWhatIsNotAuthorised) {
  // The two devices are crossed so that a reset of one cannot pass for the other. Every status
  // except Authorized is expected to cause a reset, including a question not answered yet.
  struct Row {
    const char* name;
    AuthorizationStatus camera;
    AuthorizationStatus microphone;
    bool camReset;
    bool micReset;
  } rows[] = {
      {"both authorised", AuthorizationStatus::Authorized, AuthorizationStatus::Authorized, false, false},
      {"camera undetermined", AuthorizationStatus::NotDetermined, AuthorizationStatus::Authorized, true, false},
      {"microphone denied", AuthorizationStatus::Authorized, AuthorizationStatus::Denied, false, true},
      {"both restricted", AuthorizationStatus::Restricted, AuthorizationStatus::Restricted, true, true},
  };
  auto& defaults = UserDefaults::standard();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A removed key reads as false, so a flag found true after the call was set by this row.
    defaults.removeObjectForKey(QvIMProcessHelper::kCamRevokedKey);
    defaults.removeObjectForKey(QvIMProcessHelper::kMicRevokedKey);
    auto camera = platform::video::VirtualCameraBackend::create();
    // Installs the row's camera until the end of the iteration; the next row brings its own.
    platform::video::ScopedBackend scopedCamera{camera};
    camera->setAuthorizationStatus(row.camera);
    CaptureDevice::setAudioAuthorizationStatusForTesting(row.microphone);
    root()->tryMaintainCameraAndMicPermission();
    EXPECT_EQ(defaults.boolForKey(QvIMProcessHelper::kCamRevokedKey), row.camReset);
    EXPECT_EQ(defaults.boolForKey(QvIMProcessHelper::kMicRevokedKey), row.micReset);
  }
  // The defaults are shared with other tests, so the flags from the last row must not stay behind.
  defaults.removeObjectForKey(QvIMProcessHelper::kCamRevokedKey);
  defaults.removeObjectForKey(QvIMProcessHelper::kMicRevokedKey);
}

TEST_F(RootMediaTest, TheScreenRecordingPromptReplacesTheCurrentSheetAndResetsTheDecisionOnce) {
  auto& defaults = UserDefaults::standard();
  defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
  root()->showScreenSharePermitAlert();
  // Kept so that the later checks can tell the two sheets apart and still ask the first one
  // whether it is presented.
  const auto first = root()->crtSheetStyleVc();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->titleStr().toStdString(), "无法共享屏幕");
  EXPECT_EQ(first->confirmBtnBg(), QvIMColor::_1e64ff());
  EXPECT_TRUE(defaults.boolForKey(QvIMProcessHelper::kScreenCaptureRevokedKey));

  root()->showScreenSharePermitAlert();
  // Gives the dismissal and the new presentation time to settle before they are checked.
  advance(std::chrono::milliseconds(1));
  ASSERT_NE(root()->crtSheetStyleVc(), nullptr);
  EXPECT_NE(root()->crtSheetStyleVc(), first);
  EXPECT_EQ(first->presentingViewController(), nullptr) << "the earlier sheet is dismissed";
  EXPECT_EQ(root()->crtSheetStyleVc()->presentingViewController(), root());
  // Closes the second sheet as well, so none is left presented when the fixture is torn down.
  root()->crtSheetStyleVc()->dismiss();
  defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
}

TEST_F(RootMediaTest, AnUpdateMarkerOfZeroClearsTheCachedAudioAndSubtitleChoices) {
  auto& defaults = UserDefaults::standard();
  const std::string marker =
      WdSDKFlowLogManager::sharedInstance().basePath() + "/" + WdSDKFlowLogManager::kUpdateInfoFileName;
  // Only "0" clears. After that row professional audio is off and the subtitle language is unset,
  // while the subtitle status is still true.
  struct Row {
    const char* name;
    std::optional<std::string> content;  // none: no marker file
    bool cleared;
  } rows[] = {
      {"marker 0", std::string("0"), true},
      {"marker 1", std::string("1"), false},
      {"no marker", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row first stores all three choices again, because the row before may have cleared some
    // of them.
    WdSDKCommonTool::setProfessionalAudio(true);
    QvIMSubtitleManager::shared().setSubtitleSpeakLanguage("英文");
    QvIMSubtitleManager::shared().setSubtitleStatus(true);
    std::filesystem::remove(marker);
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before checkAppVersion() reads it.
    if (row.content) std::ofstream(marker) << *row.content;
    root()->checkAppVersion();
    EXPECT_EQ(WdSDKCommonTool::getProfessionalAudio(), !row.cleared);
    EXPECT_EQ(QvIMSubtitleManager::shared().getSubtitleSpeakLanguage().has_value(), !row.cleared);
    EXPECT_TRUE(QvIMSubtitleManager::shared().getSubtitleStatus()) << "whether subtitles were on stays";
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the marker is read once";
  }
  // Undoes the stored choices, which the rows that clear nothing leave set.
  WdSDKCommonTool::setProfessionalAudio(false);
  QvIMSubtitleManager::shared().setSubtitleStatus(false);
  defaults.removeObjectForKey(QvIMSubtitleManager::kSpeakLanguageKey);
}

}  // namespace
}  // namespace root_rtc_test
