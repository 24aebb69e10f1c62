// The microphone and camera menus of a meeting window's root controller,
// what their rows do, the settings window it opens and the toasts that name
// the devices in use, over the process-wide bridge on a recording SDK whose
// devices the tests set, a virtual audio backend and the manual clock.

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/settings/qvim_setting_mic_view.h"
#include "app/ui/settings/qvim_settings_vc.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_foot_menu_button.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace root_devices_test {
namespace {

namespace dispatch = platform::dispatch;
namespace pa = platform::audio;
using Device = testsupport::RecordingDeviceManager::Device;
using platform::video::AuthorizationStatus;
using platform::video::CaptureDevice;
using testsupport::FlowLogSince;

// These are the device kinds as the SDK's device manager takes them. They show up as the prefix in
// switchCalls(), where "2:cam-2" is a switch of the camera to cam-2.
constexpr int32_t kSdkMic = 0;
constexpr int32_t kSdkSpeaker = 1;
constexpr int32_t kSdkCamera = 2;

// Each device is a pid and a name. The pid is what a switch passes to the SDK; the name is what
// rows and toasts show.
const Device kMic{"mic-1", "Microphone"};
const Device kUsbMic{"mic-2", "USB Mic"};
// SetUp registers this one with a virtual transport and the next one as an aggregate; both appear
// in the menu but are refused when picked.
const Device kLoopMic{"loop", "Loopback"};
const Device kCombinedMic{"combined", "Combined"};
const Device kSpeaker{"speaker-1", "Speaker"};
const Device kHeadphones{"speaker-2", "Headphones"};
const Device kVirtualSpeaker{"vspk", "Soundflower"};
const Device kCamera{"cam-1", "Camera"};
const Device kCamera2{"cam-2", "Camera 2"};

// The root controller alone: neither the host link nor the RTC room.
class DevicesRoot final : public QvMeetingRootViewCtl {
 public:
  int leaves = 0;
  // The share toolbar's buttons asked to redraw (no toolbar without a share).
  std::vector<std::string> toolbarRefreshes;
  // Leaving is just counted, so the window and the fixture stay usable after a test confirms the
  // exit.
  void leaveMeetingForce(bool) override { ++leaves; }
  // The call is recorded and then passed on, so the real refresh still runs. The order of the
  // entries is the order in which the refreshes were asked for.
  void screenShareMenuRefreshWhenAudioStatuChange() override {
    toolbarRefreshes.push_back("microphone");
    QvMeetingRootViewCtl::screenShareMenuRefreshWhenAudioStatuChange();
  }
  void screenShareMenuRefreshWhenVideoStatuChange() override {
    toolbarRefreshes.push_back("camera");
    QvMeetingRootViewCtl::screenShareMenuRefreshWhenVideoStatuChange();
  }

 protected:
  // With both entry steps emptied, nothing connects or enters a room, and SetUp has to bring about
  // the state that follows an entry.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

class DevicesWindowCtl final : public QvMeetingWindowCtl {
 protected:
  // Every root controller made through this class is a DevicesRoot, which is what makes the static
  // cast in root() valid.
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<DevicesRoot>(); }
};

class RootDevicesTest : public ::testing::Test {
 public:
  void SetUp() override {
    roottest::resetMeetingState();
    camera_->setAuthorizationStatus(AuthorizationStatus::Authorized);
    CaptureDevice::setAudioAuthorizationStatusForTesting(AuthorizationStatus::Authorized);
    // The bridge hands the stand-in to process-wide callbacks: one for the process.
    static auto* cloud = [] {
      // Allocated once and never deleted. Its recorded calls and results therefore carry over from
      // test to test, and each SetUp sets the devices again and clears the calls.
      auto* standIn = new testsupport::RecordingRtcCloud;
      standIn->setDeviceManager(new testsupport::RecordingDeviceManager);
      QvMeetingManager::shared().initRtc(standIn);
      return standIn;
    }();
    cloud_ = cloud;
    // The device manager is the one installed above, so the downcast holds.
    devices_ = static_cast<testsupport::RecordingDeviceManager*>(cloud->getDeviceManager());

    // The audio backend gets the same pids and names as the SDK's lists. The virtual check works
    // from a pid, so the two sides must agree, and a device added to one needs adding to the
    // other.
    audio_->addDevice(pa::VirtualDeviceSpec::microphone(kMic.pid, kMic.name));
    audio_->addDevice(
        pa::VirtualDeviceSpec::microphone(kUsbMic.pid, kUsbMic.name, 1, 48000, pa::kAudioDeviceTransportTypeUSB));
    audio_->addDevice(pa::VirtualDeviceSpec::microphone(kLoopMic.pid, kLoopMic.name, 1, 48000,
                                                        pa::kAudioDeviceTransportTypeVirtual));
    audio_->addDevice(pa::VirtualDeviceSpec::microphone(kCombinedMic.pid, kCombinedMic.name, 1, 48000,
                                                        pa::kAudioDeviceTransportTypeAggregate));
    audio_->addDevice(pa::VirtualDeviceSpec::speaker(kSpeaker.pid, kSpeaker.name));
    audio_->addDevice(
        pa::VirtualDeviceSpec::speaker(kHeadphones.pid, kHeadphones.name, 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    audio_->addDevice(pa::VirtualDeviceSpec::speaker(kVirtualSpeaker.pid, kVirtualSpeaker.name, 2, 48000,
                                                     pa::kAudioDeviceTransportTypeVirtual));
    // The lists must be in place before the window is shown, so that whatever reads the devices on
    // the way finds them.
    resetDevices();

    windowCtl_ = std::make_shared<DevicesWindowCtl>();
    // The configuration now holds the window controller as well as the fixture. A test that wants
    // it gone must release both.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    // As after the RTC entry: the foot menu with its arrows.
    root()->setupFootMenu();
    // Set by hand because the overridden entry steps never complete an entry.
    root()->setOnEnterRoomComplete(true);
    // The user model belongs to the process-wide manager, so the microphone state of an earlier
    // test has to be put back.
    me()->setAudioAvailable(false);
    // Device calls made during the setup are dropped, so a test sees just its own.
    devices_->clearCalls();
    settle();
  }

  void TearDown() override {
    // Some tests have already released the window controller, in which case root() is null and
    // there is nothing to close.
    if (root()) root()->dismissSettingsWindow();
    for (const auto& menu : {root() ? root()->microPopMenu() : nullptr, root() ? root()->cameraPopMenu() : nullptr})
      if (menu) menu->dismissSelf();
    // Closing work still queued runs while the window controller exists, before the references to
    // it are dropped below.
    settle();
    // The manager outlives the fixture, so a camera or microphone test left running would reach
    // into the next test.
    QvMeetingManager::shared().stopCameraTest();
    QvMeetingManager::shared().stopMicrophoneTest();
    // The configuration's reference goes first, then the fixture's. The settle below then runs
    // whatever the release has queued.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    QvMeetingScreenShareState::resetForTesting();
    settle();
    me()->setAudioAvailable(false);
    // An empty optional takes the forced authorization away again, since it is set for the whole
    // process.
    CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  // Null once windowCtl_ has been released, which TearDown relies on.
  DevicesRoot* root() const { return windowCtl_ ? static_cast<DevicesRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  static std::shared_ptr<QvMUserModel> me() { return manager().myself(); }
  QWidget* anchor() const { return root()->footMenu(); }

  // Three microphones besides the built-in one (one usb, one virtual, one
  // aggregate), three speakers (one virtual), two cameras; the first of each in use.
  void resetDevices() {
    // The order matters to the menu tests, which pick rows by index: 1 is the USB microphone, 2
    // the virtual one and 3 the aggregate.
    setDevices(kSdkMic, {kMic, kUsbMic, kLoopMic, kCombinedMic}, kMic);
    setDevices(kSdkSpeaker, {kSpeaker, kHeadphones, kVirtualSpeaker}, kSpeaker);
    setDevices(kSdkCamera, {kCamera, kCamera2}, kCamera);
    // Puts back success as the result of a switch, as a row of a table may have left a failure
    // behind.
    devices_->setResult("setCurrentDevice", 0);
  }
  void setDevices(int32_t kind, std::vector<Device> list, std::optional<Device> current) {
    devices_->setDevices(kind, std::move(list));
    // The current device is set apart from the list, and an empty optional means that none of this
    // kind is in use.
    devices_->setCurrent(kind, std::move(current));
  }

  // The device queue and the main queue, until both have nothing left.
  void settle() {
    // One round is not enough when work hops between the queues: a switch runs on the device queue
    // and posts its completion to the main queue, and that may post again. Three rounds cover the
    // chains used here.
    for (int i = 0; i < 3; ++i) {
      // An empty block run synchronously returns after everything queued before it on this serial
      // queue has finished.
      manager().deviceQueue()->sync([] {});
      QCoreApplication::processEvents();
      dispatch::runMainQueueUntilIdle();
      // processEvents() does not handle deferred deletes, so they are sent explicitly. Without
      // this, widgets released with deleteLater() would linger and checks for closed windows could
      // fail.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  std::vector<std::string> toasts() const { return toastTexts(*windowCtl_->window()); }
  // The toasts shown since `before` of them were.
  std::vector<std::string> toastsSince(size_t before) const {
    // The start is capped at the current count, so if toasts have gone and fewer are left than
    // before, the result is empty instead of an invalid range. With 2 before and 3 now it holds
    // the third.
    const auto all = toasts();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  }

  // "title: row ✓, row !" per section (✓ ticked, ! tagged, + a device id).
  static std::vector<std::string> describe(const QvIMMediaSectionItems& sections) {
    std::vector<std::string> out;
    for (const auto& section : sections) {
      // A microphone section with a ticked first row and a failed second one reads "选择麦克风:
      // Microphone+ ✓, USB Mic+ !,". An empty title leaves just the colon.
      std::string text = section->titleStr().toStdString() + ":";
      for (const auto& row : section->rowArray()) {
        text += " " + row->detailStr().toStdString();
        // This tests whether a pid is set at all, which tells device rows from action rows, not
        // which pid it is.
        if (row->devicePid()) text += "+";
        if (row->checked()) text += " ✓";
        if (row->showTag()) text += " !";
        if (!row->showCheckbox()) text += " (action)";
        text += ",";
      }
      out.push_back(text);
    }
    return out;
  }

  std::shared_ptr<QvIMMediaRowItem> rowOf(const std::shared_ptr<QvIMMediaPopMenuVC>& menu, size_t section,
                                          size_t row) const {
    // at() throws on an index out of range, so a missing section or row fails the test instead of
    // reading past the end.
    return menu->datasource().at(section)->rowArray().at(row);
  }

  std::vector<std::string> switchCalls() const {
    std::vector<std::string> out;
    for (const auto& call : devices_->calls("setCurrentDevice"))
      out.push_back(std::to_string(call.number(0)) + ":" + call.text(1).value_or(""));
    return out;
  }

  // Members are destroyed in reverse order, so the window controller declared last goes first,
  // while the backends and the clock are still installed. Keep it last, and keep each scoped
  // installer after the object it installs.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::video::VirtualCameraBackend> camera_ = platform::video::VirtualCameraBackend::create();
  platform::video::ScopedBackend scopedCamera_{camera_};
  std::shared_ptr<pa::VirtualBackend> audio_ = pa::VirtualBackend::create();
  pa::ScopedBackend scopedAudio_{audio_};
  testsupport::RecordingRtcCloud* cloud_ = nullptr;
  testsupport::RecordingDeviceManager* devices_ = nullptr;
  std::shared_ptr<DevicesWindowCtl> windowCtl_;
};

// --- Menus ---

TEST_F(RootDevicesTest, TheArrowsOpenOneMenuEachListingTheDevicesWithTheCurrentTickedAndAFailedMicrophoneTagged) {
  // The failure is marked on a microphone that is not in use, so the tick and the tag can be told
  // apart in the expected rows.
  manager().markMicError(true, kUsbMic.pid);
  // Only microphones carry the tag, whatever the bridge knows of the others.
  manager().markSpeakerError(true, kHeadphones.pid);
  manager().markCamError(true, kCamera2.pid);
  settle();

  // Both menus are opened before either is checked, which also shows that opening one does not
  // close the other.
  root()->qvimFootMenuDidPressAudioAccessory(anchor());
  root()->qvimFootMenuDidPressVideoAccessory(anchor());
  settle();
  const auto micro = root()->microPopMenu();
  const auto camera = root()->cameraPopMenu();
  ASSERT_TRUE(micro && micro->isShown());
  ASSERT_TRUE(camera && camera->isShown());
  // The third section has no title, and its rows show neither a pid nor a tick, so they read as
  // actions.
  EXPECT_EQ(describe(micro->datasource()),
            (std::vector<std::string>{
                "选择麦克风: Microphone+ ✓, USB Mic+ !, Loopback+, Combined+,",
                "选择扬声器: Speaker+ ✓, Headphones+, Soundflower+,",
                ": 测试麦克风扬声器 (action), 音频设置 (action),",
            }));
  EXPECT_EQ(describe(camera->datasource()), (std::vector<std::string>{
                                                "选择摄像头: Camera+ ✓, Camera 2+,",
                                                ": 视频设置 (action),",
                                            }));
  EXPECT_EQ(rowOf(micro, 0, 1)->devicePid(), QStringLiteral("mic-2"));
  // Just the width is compared; the height is not checked.
  EXPECT_EQ(micro->displaySize().width(), 216);
  EXPECT_EQ(camera->displaySize().width(), 248);

  // A second press while a menu is open makes no second one.
  root()->qvimFootMenuDidPressAudioAccessory(anchor());
  // This press comes from the share toolbar, not the foot menu. It must find the same open camera
  // menu.
  root()->qvimScreenShareCtlMenuDidPressVideoAccessory(anchor());
  settle();
  // Comparing pointers shows that the open menu was kept, not replaced by one with equal rows.
  EXPECT_EQ(root()->microPopMenu(), micro);
  EXPECT_EQ(root()->cameraPopMenu(), camera);

  micro->dismissSelf();
  settle();
  // The test still holds the closed menu through micro, so the weak reference has not expired
  // here. The null result comes from the check that the menu is shown.
  EXPECT_FALSE(root()->microPopMenu()) << "a closed menu is gone";
  root()->qvimFootMenuDidPressAudioAccessory(anchor());
  settle();
  const auto reopened = root()->microPopMenu();
  ASSERT_TRUE(reopened && reopened->isShown());
}

TEST_F(RootDevicesTest, APickedDeviceIsSwitchedAnnouncedAndRememberedAndAVirtualOneIsRefusedUntried) {
  // An empty list of switched devices also means that the pick was refused; the log check at the
  // end of the loop uses it that way.
  struct Row {
    const char* proves;
    bool camera;  // the camera menu, else the microphone menu
    // Section 0 of the microphone menu holds microphones and section 1 speakers; rows count from
    // 0, and row 0 is the device in use.
    size_t section, row;
    // What the SDK returns for the switch: 0 is success, -1 a failure. A refused device never gets
    // that far, so its value plays no part.
    int32_t result;
    std::vector<std::string> switched;
    std::vector<std::string> toasts;
    // lastMicName, lastSpeakerName, lastCamName afterwards.
    std::vector<std::string> names;
    bool tagged;  // the picked row's tag afterwards
  } rows[] = {
      {"a usable microphone", false, 0, 1, 0, {"0:mic-2"}, {"当前麦克风设备为\"USB Mic\""},
       {"USB Mic", "Speaker", "Camera"}, false},
      {"a virtual microphone", false, 0, 2, 0, {}, {"麦克风\"Loopback\"不可用,请选择其他设备"},
       {"Microphone", "Speaker", "Camera"}, false},
      {"an aggregate microphone", false, 0, 3, 0, {}, {"麦克风\"Combined\"不可用,请选择其他设备"},
       {"Microphone", "Speaker", "Camera"}, false},
      {"a microphone that fails: tagged, nothing said", false, 0, 1, -1, {"0:mic-2"}, {},
       {"Microphone", "Speaker", "Camera"}, true},
      {"a usable speaker", false, 1, 1, 0, {"1:speaker-2"}, {"当前扬声器设备为\"Headphones\""},
       {"Microphone", "Headphones", "Camera"}, false},
      {"a virtual speaker", false, 1, 2, 0, {}, {"扬声器\"Soundflower\"不可用,请选择其他设备"},
       {"Microphone", "Speaker", "Camera"}, false},
      {"a speaker that fails: nothing said", false, 1, 1, -1, {"1:speaker-2"}, {},
       {"Microphone", "Speaker", "Camera"}, false},
      {"a camera", true, 0, 1, 0, {"2:cam-2"}, {"当前摄像头设备为\"Camera 2\""},
       {"Microphone", "Speaker", "Camera 2"}, false},
      {"a camera that fails: announced all the same", true, 0, 1, -1, {"2:cam-2"},
       {"当前摄像头设备为\"Camera 2\""}, {"Microphone", "Speaker", "Camera 2"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Takes the remembered names from the devices in use again, undoing the name the previous row
    // left behind.
    root()->storeCurrentMediaDeviceNames();
    devices_->setResult("setCurrentDevice", row.result);
    devices_->clearCalls();
    if (row.camera) {
      root()->qvimFootMenuDidPressVideoAccessory(anchor());
    } else {
      // The menu is opened anew for every row, as picking a device closes it.
      root()->qvimFootMenuDidPressAudioAccessory(anchor());
    }
    settle();
    const auto menu = row.camera ? root()->cameraPopMenu() : root()->microPopMenu();
    ASSERT_TRUE(menu);
    // A strong reference, so the row outlives its menu. The controller holds the row weakly, and
    // without this the tag of a failed switch would have nowhere to go and could not be checked.
    const auto picked = rowOf(menu, row.section, row.row);
    // Earlier rows' toasts may still be on screen, so new ones are counted from here.
    const size_t before = toasts().size();
    FlowLogSince log;

    const std::vector<std::string> namesBefore{manager().lastMicName(), manager().lastSpeakerName(),
                                               manager().lastCamName()};

    picked->cell()->clickAction();
    // Refused devices are left out, because their toast is shown directly in the click, without
    // any queue in between.
    if (!row.switched.empty()) {
      // The switch ran on the device queue; what it announces waits for the main queue.
      manager().deviceQueue()->sync([] {});
      // The device queue is drained but the main queue has not run, so a toast or a new name at
      // this point would mean that the completion had done its work on the wrong thread.
      EXPECT_EQ(toasts().size(), before);
      EXPECT_EQ((std::vector<std::string>{manager().lastMicName(), manager().lastSpeakerName(),
                                          manager().lastCamName()}),
                namesBefore);
    }
    settle();

    EXPECT_FALSE(menu->isShown()) << "a choice closes the menu";
    // For a refused device this list must be empty, which shows that the SDK was not even asked.
    EXPECT_EQ(switchCalls(), row.switched);
    // A failing microphone or speaker adds no toast, while a failing camera adds the same one as a
    // working camera.
    EXPECT_EQ(toastsSince(before), row.toasts);
    EXPECT_EQ((std::vector<std::string>{manager().lastMicName(), manager().lastSpeakerName(), manager().lastCamName()}),
              row.names);
    // Of the failing rows just the microphone ends up tagged, as the speaker and camera
    // completions do not touch the row.
    EXPECT_EQ(picked->showTag(), row.tagged);
    // The log line must be there for refused picks and missing for all others, so both directions
    // are checked at once.
    EXPECT_EQ(log.has("[mac-rtc][mac-mervo] " + picked->detailStr().toStdString() + "为虚拟设备或不可用"),
              row.switched.empty());
  }
}

// --- Settings window ---

TEST_F(RootDevicesTest, TheSettingsButtonAndTheMenusSettingsRowsOpenANewWindowAtTheirTabClosingAnOpenOne) {
  struct Row {
    const char* proves;
    // The fixture comes in as an argument, so the table's lambdas need no capture.
    std::function<void(RootDevicesTest&)> open;
    uint64_t tab;
  } rows[] = {
      {"the settings button: the general tab", [](RootDevicesTest& t) { t.root()->qvimFootMenuDidPressSettings(); },
       0},
      {"a second press reopens it at the general tab",
       [](RootDevicesTest& t) { t.root()->qvimFootMenuDidPressSettings(); }, 0},
      {"测试麦克风扬声器: the audio tab",
       [](RootDevicesTest& t) {
         t.root()->qvimFootMenuDidPressAudioAccessory(t.anchor());
         t.settle();
         // Section 2 is the settings section after microphones and speakers. Its two rows, 0 and
         // 1, must both lead to tab 2.
         t.rowOf(t.root()->microPopMenu(), 2, 0)->cell()->clickAction();
       },
       2},
      {"音频设置: the audio tab",
       [](RootDevicesTest& t) {
         t.root()->qvimFootMenuDidPressAudioAccessory(t.anchor());
         t.settle();
         t.rowOf(t.root()->microPopMenu(), 2, 1)->cell()->clickAction();
       },
       2},
      {"视频设置: the video tab",
       [](RootDevicesTest& t) {
         t.root()->qvimFootMenuDidPressVideoAccessory(t.anchor());
         t.settle();
         t.rowOf(t.root()->cameraPopMenu(), 1, 0)->cell()->clickAction();
       },
       1},
      {"the microphone-failure sheet's tab", [](RootDevicesTest& t) { t.root()->showSettingsWindowAtIndex(2); }, 2},
  };
  // Held weakly, so the test itself does not keep a closed window alive and spoil the check that
  // it has gone.
  std::weak_ptr<QvIMSettingsVC> previous;
  std::weak_ptr<platform::ui::Window> previousWindow;
  // The rows build on each other: nothing closes the window between them, so every row but the
  // first starts with the previous row's window open.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    row.open(*this);
    settle();
    // This strong reference ends with the iteration, so the next row can see the window disappear.
    const auto vc = root()->settingsVc();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->originIndex(), row.tab);
    ASSERT_TRUE(vc->window());
    EXPECT_TRUE(vc->window()->isVisible());
    EXPECT_EQ(vc->window()->title(), QStringLiteral("设置"));
    // The root inherits from several types, so it is cast to the delegate type before the
    // addresses are compared.
    EXPECT_EQ(vc->actDelegate().get(), static_cast<QvIMSettingsVcDelegate*>(root()));
    EXPECT_TRUE(root()->settingsVcIsOpen());
    EXPECT_NE(previous.lock(), vc) << "a new window every time";
    // In the first row the weak pointer is still empty and counts as expired; from the second row
    // on this proves that the old window was destroyed.
    EXPECT_TRUE(previousWindow.expired()) << "the open one was closed first";
    previous = vc;
    previousWindow = vc->window();
  }
  // The last menu to be opened from the microphone arrow was closed by its own row, although the
  // loop never dismissed it.
  EXPECT_FALSE(root()->microPopMenu()) << "the row closed its menu";
}

TEST_F(RootDevicesTest, TheSettingsWindowsCameraAndResolutionRequestsReachTheRoot) {
  root()->showSettingsWindowAtIndex(1);
  settle();
  const auto vc = root()->settingsVc();
  ASSERT_TRUE(vc);
  std::vector<std::string> heard;
  const auto note = [&heard](const char* kind) {
    // The generic lambda takes a flag as well as a number. A true flag is written as 1, so a
    // camera switch that worked is noted as "did:1".
    return [&heard, kind](auto value) { heard.push_back(kind + std::to_string(value)); };
  };
  vc->qvimSettingCameraViewDidAskSwitchCamera(std::make_shared<QvMDeviceModel>(QvMDeviceModel::kTypeCamera, kCamera2.pid,
                                                                               kCamera2.name),
                                              note("not:"), note("will:"), note("did:"));
  settle();
  // The delegate call must end in a real switch at the SDK, with the camera's kind and pid.
  EXPECT_EQ(switchCalls(), std::vector<std::string>{"2:cam-2"});
  vc->qvimSettingCameraViewDidAskSwitchRes(3, note("not-res:"), note("will-res:"), note("did-res:"));
  settle();
  // The camera request reports its result alone, while the resolution request reports the start
  // and then the end, both with the index 3. No refusal is heard for either.
  EXPECT_EQ(heard, (std::vector<std::string>{"did:1", "will-res:3", "did-res:3"}));
}

TEST_F(RootDevicesTest, LeavingTheMeetingClosesTheSettingsWindow) {
  root()->qvimFootMenuDidPressSettings();
  settle();
  // The strong pointer is a temporary that ends with this statement, so just the weak window
  // reference is left to observe.
  const std::weak_ptr<platform::ui::Window> window = root()->settingsVc()->window();
  // The exit button does not leave by itself; it puts up a sheet, and the meeting is left when
  // that sheet is confirmed.
  root()->qvimFootMenuDidPressExit();
  settle();
  const auto sheet = root()->crtSheetStyleVc();
  ASSERT_TRUE(sheet);
  sheet->onActConfirm();
  settle();
  // Counted by the override, which leaves the meeting window in place. The settings window must
  // therefore have been closed by the leave path, not by the destruction of the root.
  EXPECT_EQ(root()->leaves, 1);
  EXPECT_FALSE(root()->settingsVcIsOpen());
  EXPECT_TRUE(window.expired());
}

TEST_F(RootDevicesTest, TheSettingsWindowGoesWithTheMeetingWindow) {
  root()->qvimFootMenuDidPressSettings();
  settle();
  const std::weak_ptr<platform::ui::Window> window = root()->settingsVc()->window();
  // Shows that the window exists beforehand; otherwise the final check would pass without a window
  // ever having been opened.
  ASSERT_FALSE(window.expired());
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  // This drops the fixture's reference after the configuration's, which lets the root controller
  // go while its settings window is still open.
  windowCtl_.reset();
  settle();
  EXPECT_TRUE(window.expired()) << "no window left behind for the process's exit";
}

TEST_F(RootDevicesTest, TestLevelsFromTheSdkThreadReachAnOpenAudioPaneAndAreDroppedWithoutOne) {
  const auto fromSdkThread = [this](uint32_t mic, uint32_t speaker) {
    // A real second thread, so the levels take the same cross-thread way as in use. It is joined
    // before settling, so both levels are already posted when the main queue runs.
    std::thread sdk([this, mic, speaker] {
      root()->onRtcTestMicVolume(mic);
      root()->onRtcTestSpeakerVolume(speaker);
    });
    sdk.join();
    settle();
  };
  fromSdkThread(40, 60);  // no window: nothing to reach, nothing breaks
  EXPECT_FALSE(root()->settingsVcIsOpen());

  root()->showSettingsWindowAtIndex(2);
  settle();
  // A raw pointer into the open window's pane; it is not used after the window has been dismissed.
  QvIMSettingMicView* pane = root()->settingsVc()->micView();
  ASSERT_NE(pane, nullptr);
  fromSdkThread(50, 100);
  // The levels run up to 100 and the meters up to 1, so 50 shows as 0.5 and 100 as 1.0.
  EXPECT_DOUBLE_EQ(pane->microProgress()->doubleValue(), 0.5);
  EXPECT_DOUBLE_EQ(pane->speakerProgress()->doubleValue(), 1.0);

  // Levels on their way when the window goes are dropped.
  std::thread sdk([this] { root()->onRtcTestMicVolume(70); });
  // After the join the level is waiting on the main queue, which has not run yet. Dismissing now
  // and settling afterwards makes the posted level arrive without a window.
  sdk.join();
  root()->dismissSettingsWindow();
  settle();
  EXPECT_FALSE(root()->settingsVcIsOpen());
  // A last pair of levels after the dismissal, to show that the cleared reference is handled like
  // one that was never set.
  fromSdkThread(80, 80);
}

// --- Device names ---

TEST_F(RootDevicesTest, TheEntryNamesTheSpeakerAndRemembersEveryKind) {
  struct Row {
    const char* proves;
    // An empty optional means that no device of that kind is in use.
    std::optional<Device> speaker, mic, cam;
    std::string toast;
    std::vector<std::string> names;  // speaker, microphone, camera
  } rows[] = {
      {"all three", kSpeaker, kMic, kCamera, "当前扬声器设备为\"Speaker\"", {"Speaker", "Microphone", "Camera"}},
      {"no speaker, no camera", std::nullopt, kMic, std::nullopt, "无可用扬声器设备",
       {"__notavailable__", "Microphone", "__notavailable__"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Just the device in use is changed, not the list, since the names are read from the current
    // device alone.
    devices_->setCurrent(kSdkSpeaker, row.speaker);
    devices_->setCurrent(kSdkMic, row.mic);
    devices_->setCurrent(kSdkCamera, row.cam);
    // Resets the names, so those checked at the end cannot be left over from the previous row.
    root()->prepareCurrentMediaDeviceName();
    EXPECT_EQ(manager().lastSpeakerName(), "__unknown__");
    EXPECT_EQ(manager().lastMicName(), "__unknown__");
    EXPECT_EQ(manager().lastCamName(), "__unknown__");
    const size_t before = toasts().size();
    root()->showToastForMediaDeviceChangeWhenEnterMeeting();
    settle();
    // One toast, for the speaker, even when the camera is missing too.
    EXPECT_EQ(toastsSince(before), std::vector<std::string>{row.toast});
    // The speaker comes first here, unlike in the test of the picked devices, where the microphone
    // does.
    EXPECT_EQ((std::vector<std::string>{manager().lastSpeakerName(), manager().lastMicName(), manager().lastCamName()}),
              row.names);
  }
}

TEST_F(RootDevicesTest, ADeviceChangeNamesOnlyTheKindsWhoseDeviceChangedAndSwitchesOffALostMicrophone) {
  struct Row {
    const char* proves;
    bool micOn;
    // Applied after the names were stored, so the change is the sole difference between what is
    // remembered and what is in use.
    std::function<void(RootDevicesTest&)> change;
    std::vector<std::string> toasts;
    bool micOnAfter;
    // Read from omitDidPressAudio(), which is cleared before each row and is expected to be set
    // after a press of the microphone button.
    bool micButtonPressed;
  } rows[] = {
      {"a new camera, audio the same", false,
       [](RootDevicesTest& t) { t.setDevices(kSdkCamera, {kCamera, kCamera2}, kCamera2); },
       {"当前摄像头设备为\"Camera 2\""}, false, false},
      {"only the speaker: its text, then the microphone's", false,
       [](RootDevicesTest& t) { t.devices_->setCurrent(kSdkSpeaker, kHeadphones); },
       {"当前扬声器设备为\"Headphones\"", "当前麦克风设备为\"Microphone\""}, false, false},
      {"a device added, every name the same", false,
       [](RootDevicesTest& t) { t.setDevices(kSdkMic, {kMic, kUsbMic, kLoopMic, kCombinedMic, {"mic-3", "More"}}, kMic); },
       {}, false, false},
      {"the last microphone unplugged while muted: microphone left alone", false,
       [](RootDevicesTest& t) { t.setDevices(kSdkMic, {}, std::nullopt); },
       {"当前扬声器设备为\"Speaker\"", "无可用麦克风设备"}, false, false},
      {"the last microphone unplugged while on: switched off", true,
       [](RootDevicesTest& t) { t.setDevices(kSdkMic, {}, std::nullopt); },
       {"当前扬声器设备为\"Speaker\"", "无可用麦克风设备"}, false, true},
      {"everything changed: speaker, microphone, camera", false,
       [](RootDevicesTest& t) {
         t.devices_->setCurrent(kSdkSpeaker, kHeadphones);
         t.devices_->setCurrent(kSdkMic, kUsbMic);
         t.devices_->setCurrent(kSdkCamera, std::nullopt);
       },
       {"当前扬声器设备为\"Headphones\"", "当前麦克风设备为\"USB Mic\"", "无可用摄像头设备"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    resetDevices();
    // Cleared because an earlier row may have set it; otherwise the row after the unplugged
    // microphone would seem to have pressed the button.
    root()->setOmitDidPressAudio(false);
    root()->prepareCurrentMediaDeviceName();
    // Stores the reset devices as the starting point. Without it every kind would differ from the
    // unknown marker, and each row would announce all of them.
    root()->storeCurrentMediaDeviceNames();
    me()->setAudioAvailable(row.micOn);
    row.change(*this);
    const size_t before = toasts().size();
    FlowLogSince log;

    root()->onMediaDeviceChange();
    settle();

    // The order of the texts is checked too: speaker, microphone, camera.
    EXPECT_EQ(toastsSince(before), row.toasts);
    EXPECT_EQ(me()->audioAvailable(), row.micOnAfter);
    EXPECT_EQ(root()->omitDidPressAudio(), row.micButtonPressed) << "the microphone button was pressed";
    EXPECT_TRUE(log.inOrder({"[mac-rtc] rootctrl - onMediaDeviceChange", "onMediaDeviceChange - 刷 footMenu - 结束"}));
    // Announced once: the same state again says nothing.
    const size_t after = toasts().size();
    // The first call has stored the new names, so there is nothing left to announce, even when
    // devices are still missing.
    root()->onMediaDeviceChange();
    settle();
    EXPECT_EQ(toasts().size(), after);
  }
}

TEST_F(RootDevicesTest, AHotPlugRebuildsOpenMenusInPlaceAtTheirWidthAndRefreshesTheSettingsWindow) {
  root()->showSettingsWindowAtIndex(2);
  settle();
  root()->qvimFootMenuDidPressAudioAccessory(anchor());
  root()->qvimFootMenuDidPressVideoAccessory(anchor());
  settle();
  const auto micro = root()->microPopMenu();
  const auto camera = root()->cameraPopMenu();
  ASSERT_TRUE(micro && camera);
  // The microphone in use stays and another is added, while the camera in use is replaced, so both
  // a longer list and a moved tick are covered.
  setDevices(kSdkMic, {kMic, {"mic-3", "Desk Mic"}}, kMic);
  setDevices(kSdkCamera, {kCamera2}, kCamera2);
  FlowLogSince log;

  root()->onMediaDeviceChange();
  settle();

  // The pointer must be unchanged: a menu that was closed and opened again would be a different
  // object.
  EXPECT_EQ(root()->microPopMenu(), micro) << "the same menu, rebuilt";
  EXPECT_EQ(root()->cameraPopMenu(), camera);
  EXPECT_TRUE(micro->isShown());
  EXPECT_EQ(describe(micro->datasource()).at(0), "选择麦克风: Microphone+ ✓, Desk Mic+,");
  EXPECT_EQ(describe(camera->datasource()).at(0), "选择摄像头: Camera 2+ ✓,");
  // The width must survive the rebuild, although the rows are different now.
  EXPECT_EQ(micro->displaySize().width(), 216);
  EXPECT_EQ(camera->displaySize().width(), 248);
  std::vector<std::string> paneMicrophones;
  // The pane keeps its own list of microphones, separate from the menu's rows, so it has to be
  // checked by itself.
  for (const auto& device : root()->settingsVc()->micView()->micArr()) paneMicrophones.push_back(device->name());
  EXPECT_EQ(paneMicrophones, (std::vector<std::string>{"Microphone", "Desk Mic"})) << "the audio pane reloaded";
  // The order shows the menus being rebuilt first, then the foot menu's buttons, then the settings
  // window, with the closing line last.
  EXPECT_TRUE(log.inOrder({
      "[mac-rtc] rootctrl - onMediaDeviceChange",
      "onMediaDeviceChange - 刷 microPopMenu - 开始",
      "onMediaDeviceChange - 刷 microPopMenu - 结束",
      "onMediaDeviceChange - 刷 cameraPopMenu - 开始",
      "onMediaDeviceChange - 刷 cameraPopMenu - 结束",
      "[mac-rtc] 底部工具栏 - 麦克风状态变动",
      "[mac-rtc] 底部工具栏 - 摄像头状态变动",
      "onMediaDeviceChange - 刷 settingsVc - 开始",
      "onMediaDeviceChange - 刷 settingsVc - 结束",
      "onMediaDeviceChange - 刷 footMenu - 结束",
  }));

  // Nothing open: nothing rebuilt.
  root()->dismissSettingsWindow();
  micro->dismissSelf();
  camera->dismissSelf();
  settle();
  // A new log mark, so the lines of the first notification do not count here.
  FlowLogSince quiet;
  root()->onMediaDeviceChange();
  settle();
  // This line shows that the refresh ran to its end; without it the missing lines below would
  // prove nothing.
  EXPECT_TRUE(quiet.has("onMediaDeviceChange - 刷 footMenu - 结束"));
  EXPECT_FALSE(quiet.has("刷 microPopMenu"));
  EXPECT_FALSE(quiet.has("刷 cameraPopMenu"));
  EXPECT_FALSE(quiet.has("刷 settingsVc"));
}

TEST_F(RootDevicesTest, AHotPlugRedrawsTheMicrophoneAndCameraButtonsOfTheFootMenuAndTheShareToolbar) {
  QvIMFootMenu* foot = root()->qvimFootMenu();
  ASSERT_NE(foot, nullptr);
  // Reads the pictures afresh at every call, microphone first, then camera.
  const auto icons = [foot] {
    return std::vector<std::string>{foot->microphone()->model()->iconImgName().toStdString(),
                                    foot->camera()->model()->iconImgName().toStdString()};
  };
  // A virtual microphone in use shows as one that cannot be used.
  devices_->setCurrent(kSdkMic, kLoopMic);
  root()->onMediaDeviceChange();
  settle();
  // The two kinds start out in different states: the virtual microphone shows as unusable, while
  // the camera, which is present, shows as off.
  ASSERT_EQ(icons(), (std::vector<std::string>{QvIMFootMenu::kMicNullImage, QvIMFootMenu::kCameraCloseImage}));
  // The first notification has been recorded as well; clearing leaves the second one's refreshes
  // alone to be counted.
  root()->toolbarRefreshes.clear();

  // Every microphone and camera unplugged while both are off.
  setDevices(kSdkMic, {}, std::nullopt);
  setDevices(kSdkCamera, {}, std::nullopt);
  root()->onMediaDeviceChange();
  settle();

  // With no devices left the pictures differ by kind: the microphone shows as off, the camera as
  // unusable.
  EXPECT_EQ(icons(), (std::vector<std::string>{QvIMFootMenu::kMicCloseImage, QvIMFootMenu::kCameraNullImage}));
  // One refresh of each button per notification, the microphone's first. They are asked for even
  // though nothing is being shared.
  EXPECT_EQ(root()->toolbarRefreshes, (std::vector<std::string>{"microphone", "camera"}));
}

TEST_F(RootDevicesTest, ASettingsWindowClosedByItsButtonIsGoneForDeviceChangesLevelsAndTheNextPress) {
  root()->showSettingsWindowAtIndex(2);
  settle();
  // Kept weakly, so this test does not hold the window controller that it expects to disappear.
  const std::weak_ptr<QvIMSettingsVC> closed = root()->settingsVc();
  // Closes the window as its close button would, without dismissSettingsWindow(). The root's
  // reference is not cleared by a call here and has to expire by itself.
  closed.lock()->window()->performClose();
  settle();
  EXPECT_TRUE(closed.expired());
  EXPECT_FALSE(root()->settingsVcIsOpen());

  setDevices(kSdkMic, {kMic, {"mic-3", "Desk Mic"}}, kMic);
  FlowLogSince log;
  // The device change and then the levels are sent before anything is settled, so all of them meet
  // the closed window in the same run of the main queue.
  root()->onMediaDeviceChange();
  std::thread sdk([this] {
    root()->onRtcTestMicVolume(70);
    root()->onRtcTestSpeakerVolume(70);
  });
  sdk.join();
  settle();
  // Shows that the notification was carried out, so the missing settings line means that this step
  // was skipped.
  EXPECT_TRUE(log.has("onMediaDeviceChange - 刷 footMenu - 结束"));
  EXPECT_FALSE(log.has("刷 settingsVc"));

  root()->qvimFootMenuDidPressSettings();
  settle();
  const auto reopened = root()->settingsVc();
  ASSERT_TRUE(reopened);
  // The earlier window was opened at tab 2, so 0 shows that its tab was not carried over.
  EXPECT_EQ(reopened->originIndex(), 0u);
  EXPECT_TRUE(reopened->window()->isVisible());
}

TEST_F(RootDevicesTest, OpenDeviceMenusCloseWithTheMeetingWindow) {
  root()->qvimFootMenuDidPressAudioAccessory(anchor());
  root()->qvimFootMenuDidPressVideoAccessory(anchor());
  settle();
  // Weak references, so the test cannot be what keeps a menu alive after the meeting window has
  // gone.
  const std::weak_ptr<QvIMMediaPopMenuVC> micro = root()->microPopMenu();
  const std::weak_ptr<QvIMMediaPopMenuVC> camera = root()->cameraPopMenu();
  ASSERT_FALSE(micro.expired());
  ASSERT_FALSE(camera.expired());
  // Watches the root itself, as root() returns just a raw pointer, which must not be used once the
  // window controller is released.
  const std::weak_ptr<QvMeetingRootViewCtl> gone =
      std::static_pointer_cast<QvMeetingRootViewCtl>(root()->shared_from_this());

  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  windowCtl_.reset();
  settle();

  // Checked first, because the menus are meant to be tested after the controller is really gone.
  // An open menu that kept it alive would fail here.
  ASSERT_TRUE(gone.expired());
  for (const auto& menu : {micro, camera}) {
    const auto left = menu.lock();
    // A menu object may still exist at this point; what counts is that it is no longer shown.
    EXPECT_FALSE(left && left->isShown()) << "no device menu of a closed meeting stays on the screen";
  }
}

}  // namespace
}  // namespace root_devices_test
