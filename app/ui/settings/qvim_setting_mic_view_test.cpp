/*
 * Drives the pane against a QvMeetingManager whose RTC cloud and device manager are recording
 * fakes, and judges it by its widgets, the calls the fakes received, the toasts on a stand-alone
 * meeting window and the lines added to the flow log. The fixture provides three microphones and
 * three speakers with the first of each in use. Tests build the pane, call its handlers or send it
 * mouse events, and run settle() wherever the outcome depends on queued work. Options are stored
 * in a temporary directory, so a test starts from a fresh profile.
 */
#include "app/ui/settings/qvim_setting_mic_view.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_view.h"
#include "platform/ui/menu.h"
#include "platform/ui/scroll_view.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mic_view_test {
namespace {

using namespace std::chrono_literals;
namespace pa = platform::audio;
using Pane = QvIMSettingMicView;
using testsupport::RecordingDeviceManager;

// These values are the type argument of the device manager's calls, so a recorded switch of the
// microphone reads "0 usb-mic-2" and one of the speaker "1 usb-spk-2".
constexpr int32_t kSdkMic = 0;
constexpr int32_t kSdkSpeaker = 1;

// The SDK's device manager whose current device follows a successful switch.
class SwitchingDevices final : public RecordingDeviceManager {
 public:
  // Editing these lists changes nothing for the manager until publish() hands them to the base
  // class, whereas setCurrentDevice searches them directly.
  std::vector<Device> mics, speakers;
  void publish() {
    setDevices(kSdkMic, mics);
    setDevices(kSdkSpeaker, speakers);
  }
  // The base class records the call and supplies the result set through setResult. With a result
  // of -1 the current device is left alone, which is how a test gets a switch that fails while the
  // old device stays in use.
  int32_t setCurrentDevice(int32_t type, const char* deviceId) override {
    const int32_t result = RecordingDeviceManager::setCurrentDevice(type, deviceId);
    // The null check comes before the loop because comparing a string with a null pointer is
    // undefined. An id that is in neither list leaves the current device unchanged.
    if (result == 0 && deviceId) {
      for (const Device& device : type == kSdkMic ? mics : speakers)
        if (device.pid == deviceId) setCurrent(type, device);
    }
    return result;
  }
};

class Meeting final : public QvWindowController {
 public:
  Meeting() { window_.resize(940, 680); }
  // The interface asks for a mutable widget from a const method, hence the cast; window_ itself is
  // not const, so using the result is well defined.
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

// What the flow log and the meeting window gained since it was made.
class Watch {
 public:
  // Takes the log text and the number of toasts as a baseline, so it has to be made after the
  // setup whose output does not matter and before the step under test.
  explicit Watch(const QWidget& window)
      : window_(window), log_(testsupport::flowLogText()), toasts_(toastTexts(window).size()) {}
  size_t logCount(const std::string& part) const {
    // Subtracts the baseline count from the present one: a line found twice before and three times
    // now gives 1. This keeps lines from earlier tests out of the result, since the log is shared
    // by the process.
    return testsupport::occurrences(testsupport::flowLogText(), part) - testsupport::occurrences(log_, part);
  }
  std::vector<std::string> toasts() const {
    const std::vector<std::string> all = toastTexts(window_);
    // Skips the toasts counted at construction. This relies on the window's toast list not
    // shrinking meanwhile, because a shorter list would put the start beyond the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(toasts_), all.end()};
  }

 private:
  const QWidget& window_;
  std::string log_;
  size_t toasts_;
};

class MicViewTest : public testing::Test {
 protected:
  // Members are initialized in the order of their declaration, so the manual clock and the virtual
  // backend are already installed when the manager is created.
  MicViewTest()
      : clock_(std::make_shared<platform::dispatch::ManualClock>()),
        scoped_(clock_),
        backend_(pa::VirtualBackend::create()),
        scopedBackend_(backend_),
        manager_(QvMeetingManager::createForTesting()) {
    EXPECT_TRUE(prefs_.isValid());
    // Redirects the process-wide settings store to this test's own directory. The pane reads its
    // options when it is built, so this has to come first; otherwise music mode set by one test
    // would be seen by the next.
    platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(prefs_.path().toStdString());
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    // The configuration is a singleton that lasts across tests, so an account id that is already
    // present is kept.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    QvMeetingScreenShareState::resetForTesting();
    // Makes the fixture's window the place where toasts appear; Watch reads them from the same
    // window.
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);

    // The transport type separates the usable devices from the refused ones: the USB devices can
    // be picked, while the virtual "loop-mic" and the aggregate "combined" are turned down by the
    // pane.
    backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("usb-mic", "USB Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("usb-mic-2", "Desk Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("loop-mic", "Loopback Mic", 1, 48000, pa::kAudioDeviceTransportTypeVirtual));
    backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("usb-spk", "USB Speaker", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("usb-spk-2", "Headset", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("combined", "Combined", 2, 48000, pa::kAudioDeviceTransportTypeAggregate));
    // The ids and names repeat those given to the backend, so that an entry from the SDK's list
    // and the backend's transport type describe the same device.
    devices_.mics = {{"usb-mic", "USB Mic"}, {"usb-mic-2", "Desk Mic"}, {"loop-mic", "Loopback Mic"}};
    devices_.speakers = {{"usb-spk", "USB Speaker"}, {"usb-spk-2", "Headset"}, {"combined", "Combined"}};
    devices_.publish();
    devices_.setCurrent(kSdkMic, devices_.mics[0]);
    devices_.setCurrent(kSdkSpeaker, devices_.speakers[0]);
    // Attached before initRtc, so the fake device manager is in place from the manager's first use
    // of the cloud.
    cloud_.setDeviceManager(&devices_);
    manager_->initRtc(&cloud_);
    settle();
  }
  // The pane goes first because it refers to the manager. settle() then runs completions that are
  // still queued while the fakes exist, and the singleton's link to the fixture's window is
  // removed last.
  ~MicViewTest() override {
    pane_.reset();
    settle();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    QvMeetingScreenShareState::resetForTesting();
  }

  // A device operation can pass through several stages: the cloud's events, the device queue, the
  // main queue and then Qt's event loop. The empty sync call waits for work queued ahead of it.
  // Three rounds are run because a late stage may post new work to an earlier one.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      cloud_.waitForEvents();
      manager_->deviceQueue()->sync([] {});
      platform::dispatch::runMainQueueUntilIdle();
      QCoreApplication::processEvents();
    }
  }
  // The new pane is constructed before the assignment destroys the previous one, so for a moment
  // two panes share the manager. A reference or widget pointer from an earlier build() dangles
  // afterwards, which is why table tests fetch them again for each row.
  Pane& build() {
    pane_ = std::make_unique<Pane>(*manager_);
    settle();
    return *pane_;
  }
  size_t deviceCalls(const std::string& op) const { return devices_.calls(op).size(); }
  // Gives each requested switch as type and id, for example "0 usb-mic-2", including those that
  // failed. A null id becomes "(null)", so it can be told from an empty one.
  std::vector<std::string> switches() const {
    std::vector<std::string> out;
    for (const auto& call : devices_.calls("setCurrentDevice"))
      out.push_back(std::to_string(call.number(0)) + " " + call.text(1).value_or("(null)"));
    return out;
  }
  // Lists the applied configurations oldest first and over the whole test; the cloud's records are
  // not cleared between table rows.
  std::vector<mervo::MERVOAudioProcessConfigExt> apmConfigs() const {
    std::vector<mervo::MERVOAudioProcessConfigExt> out;
    for (const auto& call : cloud_.calls("changeApmConfig"))
      out.push_back(call.arg<testsupport::AudioProcessConfigCopy>(1).record);
    return out;
  }
  // True stands for incoming audio being muted, so refusing reception and then accepting it again
  // gives {true, false}.
  std::vector<bool> refusals() const {
    std::vector<bool> out;
    for (const auto& call : cloud_.calls("SetMediaEngineAudioRenderMute")) out.push_back(call.flag(0));
    return out;
  }
  // Returns the first row with exactly this title, or null when there is none.
  static QAction* item(QvIMPopMenuView* menu, const QString& title) {
    for (QAction* action : menu->actions())
      if (platform::ui::Menu::titleOf(action) == title) return action;
    return nullptr;
  }
  // Renders a menu as text with " ✓" after a checked row, so one comparison covers the order, the
  // titles and the check mark.
  static std::vector<std::string> menuRows(QvIMPopMenuView* menu) {
    std::vector<std::string> rows;
    for (QAction* action : menu->actions())
      rows.push_back(platform::ui::Menu::titleOf(action).toStdString() +
                     (platform::ui::Menu::isOn(action) ? " ✓" : ""));
    return rows;
  }
  static std::string image(const QWidget* view) { return Pane::imageNameOf(view).toStdString(); }

  // Declaration order matters here: destruction runs in reverse, so the manager goes before the
  // cloud and the devices it uses, and the settings directory is removed last.
  QTemporaryDir prefs_;
  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  pa::ScopedBackend scopedBackend_;
  SwitchingDevices devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  std::shared_ptr<Meeting> meeting_ = std::make_shared<Meeting>();
  std::unique_ptr<Pane> pane_;
};

TEST_F(MicViewTest, BuiltWithTheCurrentDevicesAndVolumesWithoutToasts) {
  // Set before build(), because the sliders take their position from the device volume while the
  // pane is constructed: 40 out of 100 becomes 0.4.
  devices_.setResult("getCurrentDeviceVolume", 40);
  Watch watch(meeting_->window_);
  Pane& pane = build();
  EXPECT_EQ(pane.size(), QSize(520, 560));
  // The height is the pane's 560 plus the collapsed extra of 105.
  EXPECT_EQ(pane.mainView()->size(), QSize(520, 665));
  EXPECT_EQ(pane.scrollView()->scrollOffset(), QPointF(0, 0)) << "scrolled to the top";
  EXPECT_EQ(pane.micArr().size(), 3u);
  EXPECT_EQ(pane.speakerArr().size(), 3u);
  EXPECT_EQ(pane.currentMicro()->text(), "USB Mic");
  EXPECT_EQ(pane.currentSpeaker()->text(), "USB Speaker");
  EXPECT_TRUE(pane.tagView()->isHidden());
  EXPECT_EQ(pane.checkMicro()->titleText(), "检测麦克风");
  EXPECT_EQ(pane.checkSpeaker()->titleText(), "检测扬声器");
  EXPECT_DOUBLE_EQ(pane.microProgress()->doubleValue(), 0);
  EXPECT_DOUBLE_EQ(pane.speakerProgress()->doubleValue(), 0);
  EXPECT_DOUBLE_EQ(pane.microVolumeSlider()->doubleValue(), 0.4);
  EXPECT_DOUBLE_EQ(pane.speakerVolumeSlider()->doubleValue(), 0.4);
  for (const QWidget* slider : {static_cast<QWidget*>(pane.microVolumeSlider()),
                                static_cast<QWidget*>(pane.speakerVolumeSlider())})
    EXPECT_EQ(slider->palette().color(QPalette::Highlight), WdSDKCommonTool::colorFromString("1E64FF"));
  EXPECT_EQ(pane.microView()->size(), QSize(354, 32));
  EXPECT_EQ(pane.checkMicroBox()->size(), QSize(102, 32));
  EXPECT_EQ(pane.tagView()->size(), QSize(36, 18));
  EXPECT_EQ(pane.tagView()->tagstr().string(), "异常");
  EXPECT_TRUE(watch.toasts().empty());
  // Placing the knobs at the stored volume must not count as user input; if it did, opening the
  // pane would write the volume back to the device.
  EXPECT_EQ(deviceCalls("setCurrentDeviceVolume"), 0u);
}

TEST_F(MicViewTest, AFailedMicrophoneShowsItsBadge) {
  // The error is recorded against the id of the microphone in use and before the pane exists, so
  // the badge has to come from the manager's state and not from a later event.
  manager_->markMicError(true, "usb-mic");
  settle();
  Pane& pane = build();
  EXPECT_FALSE(pane.tagView()->isHidden());
  EXPECT_GT(pane.tagView()->x(), pane.currentMicro()->x()) << "beside the name";
}

// Picking from the device menus: an unusable device is refused without a
// bridge call; a usable one is switched and the device in use announced.
TEST_F(MicViewTest, PickingADevice) {
  struct Row {
    const char* name;
    bool micro;
    const char* pick;
    int32_t result;  // of the SDK's switch
    std::vector<std::string> switched;
    const char* label;
    // The compared texts differ by kind: the announcement puts the speaker's name in quotes and
    // the microphone's without them, while a refusal quotes both.
    std::vector<std::string> toasts;
    // Set for refused devices, which are expected to leave a log line. It is null where the switch
    // reached the SDK, and the name remembered by the manager is checked instead.
    const char* line;
  } rows[] = {
      {"virtual microphone refused",
       true,
       "Loopback Mic",
       0,
       {},
       "USB Mic",
       {"麦克风\"Loopback Mic\"不可用,请选择其他设备"},
       "[mac-rtc][mac-mervo] Loopback Mic为虚拟设备或不可用"},
      {"aggregate speaker refused",
       false,
       "Combined",
       0,
       {},
       "USB Speaker",
       {"扬声器\"Combined\"不可用,请选择其他设备"},
       "[mac-rtc][mac-mervo] Combined为虚拟设备或不可用"},
      {"usable microphone", true, "Desk Mic", 0, {"0 usb-mic-2"}, "Desk Mic", {"当前麦克风设备为Desk Mic"}, nullptr},
      {"usable speaker", false, "Headset", 0, {"1 usb-spk-2"}, "Headset", {"当前扬声器设备为\"Headset\""}, nullptr},
      {"failed switch announces the device still in use",
       true,
       "Desk Mic",
       -1,
       {"0 usb-mic-2"},
       "USB Mic",
       {"当前麦克风设备为USB Mic"},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake follows successful switches, so without this reset the "Desk Mic" picked by one row
    // would still be in use when the next row begins.
    devices_.setCurrent(kSdkMic, devices_.mics[0]);
    devices_.setCurrent(kSdkSpeaker, devices_.speakers[0]);
    devices_.setResult("setCurrentDevice", row.result);
    Pane& pane = build();
    // Building the pane also talks to the device manager; clearing here leaves just the calls
    // caused by the pick.
    devices_.clearCalls();
    Watch watch(meeting_->window_);
    if (row.micro) {
      pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
    } else {
      pane.showSpeakerListAction(Pane::kGestureRecognizerStateEnded);
    }
    QvIMPopMenuView* menu = row.micro ? pane.microPopMenu() : pane.speakerPopMenu();
    ASSERT_NE(menu, nullptr);
    QAction* action = item(menu, QString::fromUtf8(row.pick));
    ASSERT_NE(action, nullptr);
    platform::ui::Menu::performAction(action);
    // The switch runs on the device queue and its completion returns through the main queue, so
    // neither the label nor the toast can be checked before this.
    settle();
    EXPECT_EQ(switches(), row.switched);
    EXPECT_EQ((row.micro ? pane.currentMicro() : pane.currentSpeaker())->text().toStdString(), row.label);
    EXPECT_EQ(watch.toasts(), row.toasts);
    if (row.line) {
      EXPECT_EQ(watch.logCount(row.line), 1u);
    } else {
      // For the failed switch this expects "USB Mic", so the remembered name follows the device in
      // use and not the one that was asked for.
      EXPECT_EQ(row.micro ? manager_->lastMicName() : manager_->lastSpeakerName(), row.label);
    }
  }
}

TEST_F(MicViewTest, DeviceMenusListTheDevicesWithTheCurrentOneChecked) {
  Pane& pane = build();
  Watch watch(meeting_->window_);
  pane.showMicroListAction(Pane::kGestureRecognizerStateEnded - 1);  // a click not yet ended
  EXPECT_EQ(pane.microPopMenu(), nullptr);
  pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
  QvIMPopMenuView* mics = pane.microPopMenu();
  ASSERT_NE(mics, nullptr);
  EXPECT_EQ(menuRows(mics), (std::vector<std::string>{"USB Mic ✓", "Desk Mic", "Loopback Mic"}));
  // The same as the width of the microphone box, so the menu lines up with it.
  EXPECT_EQ(mics->minimumWidth(), 354);
  EXPECT_TRUE(mics->isVisible());
  EXPECT_EQ(watch.logCount("[mac-rtc] 音频设置 showMicroListAction 开始"), 1u);
  EXPECT_EQ(watch.logCount("[mac-rtc] 音频设置 showMicroListAction 结束"), 0u) << "only once the menu closed";
  mics->hide();
  // Closing is completed by queued events: both the closing log line and the release of the menu
  // are checked after they have run.
  settle();
  EXPECT_EQ(watch.logCount("[mac-rtc] 音频设置 showMicroListAction 结束"), 1u);
  EXPECT_EQ(pane.microPopMenu(), nullptr) << "a closed menu is released";

  pane.showSpeakerListAction(Pane::kGestureRecognizerStateEnded);
  ASSERT_NE(pane.speakerPopMenu(), nullptr);
  EXPECT_EQ(menuRows(pane.speakerPopMenu()), (std::vector<std::string>{"USB Speaker ✓", "Headset", "Combined"}));
  pane.speakerPopMenu()->hide();
  settle();

  devices_.mics.clear();
  devices_.publish();
  // Publishing changes just the fake's list. The pane keeps its loaded copy until it is told of
  // the change, so without this call the menu would still list three microphones.
  pane.onDeviceChange();
  settle();
  pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
  EXPECT_EQ(pane.microPopMenu(), nullptr) << "an empty list opens no menu";
}

// The boxes and the option labels answer to a finished left click.
TEST_F(MicViewTest, ClicksOnBoxesAndLabels) {
  Pane& pane = build();
  // Sends a press and a release to the middle of the widget, going through its real event handling
  // instead of calling a handler. The release carries no held buttons, as Qt reports the state
  // after the button went up.
  auto click = [](QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  };
  // Searches the labels below the scrolled content by their exact text and returns null when there
  // is no match, since the pane has no getters for these labels.
  auto label = [&pane](const char* text) -> QWidget* {
    for (QWidget* view : pane.mainView()->findChildren<QWidget*>()) {
      auto* found = dynamic_cast<NSLabel*>(view);
      if (found && found->text() == QString::fromUtf8(text)) return found;
    }
    return nullptr;
  };
  click(pane.microView());
  ASSERT_NE(pane.microPopMenu(), nullptr);
  pane.microPopMenu()->hide();
  click(pane.speakerView());
  ASSERT_NE(pane.speakerPopMenu(), nullptr);
  pane.speakerPopMenu()->hide();
  click(pane.backView());
  ASSERT_NE(pane.backPopMenu(), nullptr);
  pane.backPopMenu()->hide();
  settle();

  ASSERT_NE(label("音乐模式与专业音频"), nullptr);
  // The label and the radio button beside it lead to the same change. The four steps alternate
  // between the two modes, so each one changes the state; repeating a mode would apply nothing.
  click(label("音乐模式与专业音频"));
  EXPECT_FALSE(pane.backState());
  click(label("背景音降噪"));
  EXPECT_TRUE(pane.backState());
  pane.modeBtn()->performClick();
  EXPECT_FALSE(pane.backState());
  pane.backBtn()->performClick();
  EXPECT_TRUE(pane.backState());
  // One applied configuration for each of the four mode changes.
  EXPECT_EQ(apmConfigs().size(), 4u);

  // The gain and reception rows sit in the detail view, which stays hidden until this click.
  click(pane.moreSetView());
  EXPECT_FALSE(pane.moreSetDetailView()->isHidden());
  click(label("语音增益"));
  EXPECT_TRUE(pane.refuseGainState());
  pane.gainBtn()->performClick();
  EXPECT_FALSE(pane.refuseGainState());
  click(label("接收语音"));
  pane.receiveBtn()->performClick();
  EXPECT_EQ(refusals(), (std::vector<bool>{true, false}));
}

TEST_F(MicViewTest, ADeviceChangeClosesAnOpenMenuReloadsAndAnnouncesBoth) {
  Pane& pane = build();
  pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
  // A QPointer is used because the device change may delete the menu or merely hide it; the check
  // below accepts either.
  QPointer<QvIMPopMenuView> menu = pane.microPopMenu();
  ASSERT_TRUE(menu);
  devices_.mics.push_back({"usb-mic-3", "New Mic"});
  devices_.publish();
  // Points at the device just added, so the label has to change as well as the list.
  devices_.setCurrent(kSdkMic, devices_.mics.back());
  Watch watch(meeting_->window_);
  pane.onDeviceChange();
  settle();
  EXPECT_TRUE(!menu || !menu->isVisible());
  EXPECT_EQ(pane.micArr().size(), 4u);
  EXPECT_EQ(pane.currentMicro()->text(), "New Mic");
  // Both devices are announced although just the microphone changed, the microphone first.
  EXPECT_EQ(watch.toasts(), (std::vector<std::string>{"当前麦克风设备为New Mic", "当前扬声器设备为\"USB Speaker\""}));
}

TEST_F(MicViewTest, TestButtonsStartAndStopTheBridgesTests) {
  const std::string resource = prefs_.filePath("test.mp3").toStdString();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the speaker test can open it.
  std::ofstream(resource) << "ID3 sound";
  manager_->setSpeakerTestResourceForTesting(resource);
  Pane& pane = build();
  pane.checkMicro()->performClick();
  pane.checkSpeaker()->performClick();
  EXPECT_TRUE(pane.micDetectFlag());
  EXPECT_TRUE(pane.speakerDetectFlag());
  EXPECT_EQ(pane.checkMicro()->titleText(), "停止");
  EXPECT_EQ(pane.checkSpeaker()->titleText(), "停止");
  EXPECT_EQ(deviceCalls("startMicDeviceTest"), 1u);
  EXPECT_EQ(deviceCalls("startSpeakerDeviceTest"), 1u);

  // The window stops the bridge's tests; the pane's own state stays.
  pane.stopAllTests();
  EXPECT_EQ(deviceCalls("stopMicDeviceTest"), 1u);
  EXPECT_EQ(deviceCalls("stopSpeakerDeviceTest"), 1u);
  EXPECT_TRUE(pane.micDetectFlag());
  EXPECT_EQ(pane.checkMicro()->titleText(), "停止");

  // Raises the bar to 0.6 first, so that finding it at 0 after the stop shows a real reset and not
  // the initial value.
  pane.onRtcTestMicVolume(60);
  // The flag is still set, so this click takes the stopping path even though the bridge's test has
  // already ended.
  pane.checkMicro()->performClick();
  EXPECT_FALSE(pane.micDetectFlag());
  EXPECT_EQ(pane.checkMicro()->titleText(), "检测麦克风");
  EXPECT_DOUBLE_EQ(pane.microProgress()->doubleValue(), 0);
}

TEST_F(MicViewTest, NoMicrophoneTestWithoutANamedMicrophone) {
  // Clearing the current devices before the build leaves the manager without a name for either
  // one, although the lists still hold three entries each.
  devices_.setCurrent(kSdkMic, std::nullopt);
  devices_.setCurrent(kSdkSpeaker, std::nullopt);
  const std::string resource = prefs_.filePath("test.mp3").toStdString();
  std::ofstream(resource) << "ID3 sound";
  manager_->setSpeakerTestResourceForTesting(resource);
  Pane& pane = build();
  pane.checkMicroAction();
  EXPECT_FALSE(pane.micDetectFlag());
  EXPECT_EQ(pane.checkMicro()->titleText(), "检测麦克风");
  EXPECT_EQ(deviceCalls("startMicDeviceTest"), 0u);
  pane.checkSpeakerAction();
  EXPECT_TRUE(pane.speakerDetectFlag()) << "the speaker test asks for no name";
  EXPECT_EQ(deviceCalls("startSpeakerDeviceTest"), 1u);
}

// A switch during the device's own test stops the test once the device in
// use is announced.
TEST_F(MicViewTest, SwitchingADeviceDuringItsTestStopsTheTest) {
  // The second row needs this sound file: the speaker test plays a resource, while the microphone
  // test needs none.
  const std::string resource = prefs_.filePath("test.mp3").toStdString();
  std::ofstream(resource) << "ID3 sound";
  manager_->setSpeakerTestResourceForTesting(resource);
  struct Row {
    bool micro;
    const char* pick;
    const char* toast;
    const char* stopOp;
    const char* title;
  } rows[] = {
      {true, "Desk Mic", "当前麦克风设备为Desk Mic", "stopMicDeviceTest", "检测麦克风"},
      {false, "Headset", "当前扬声器设备为\"Headset\"", "stopSpeakerDeviceTest", "检测扬声器"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pick);
    Pane& pane = build();
    devices_.clearCalls();
    Pane::LevelBar* bar = row.micro ? pane.microProgress() : pane.speakerProgress();
    if (row.micro) {
      pane.checkMicroAction();
      pane.onRtcTestMicVolume(80);
      pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
    } else {
      pane.checkSpeakerAction();
      pane.onRtcTestSpeakerVolume(80);
      pane.showSpeakerListAction(Pane::kGestureRecognizerStateEnded);
    }
    // Confirms that 80 arrived as 0.8 before the switch, so the final check for 0 cannot pass by
    // accident.
    ASSERT_DOUBLE_EQ(bar->doubleValue(), 0.8);
    Watch watch(meeting_->window_);
    platform::ui::Menu::performAction(
        item(row.micro ? pane.microPopMenu() : pane.speakerPopMenu(), QString::fromUtf8(row.pick)));
    settle();
    // Exactly one toast: stopping the test adds no message to the announcement of the new device.
    EXPECT_EQ(watch.toasts(), (std::vector<std::string>{row.toast}));
    EXPECT_FALSE(row.micro ? pane.micDetectFlag() : pane.speakerDetectFlag());
    // The count starts from the clearCalls() after build(), so it also shows that the switch stops
    // the test once and not twice.
    EXPECT_EQ(deviceCalls(row.stopOp), 1u);
    EXPECT_EQ((row.micro ? pane.checkMicro() : pane.checkSpeaker())->titleText().toStdString(), row.title);
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 0);
  }
}

TEST_F(MicViewTest, TestLevelsFillTheBars) {
  Pane& pane = build();
  struct Row {
    uint32_t level;
    double shown;
  } rows[] = {{100, 1.0}, {37, 0.37}, {0, 0.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    pane.onRtcTestMicVolume(row.level);
    pane.onRtcTestSpeakerVolume(row.level);
    EXPECT_DOUBLE_EQ(pane.microProgress()->doubleValue(), row.shown);
    EXPECT_DOUBLE_EQ(pane.speakerProgress()->doubleValue(), row.shown);
  }
  // From another thread the level waits for the main queue.
  std::thread([&] { pane.onRtcTestMicVolume(55); }).join();
  // The table ended with level 0, so the bar still showing 0 here means that the value 55 has not
  // been applied from the other thread.
  EXPECT_DOUBLE_EQ(pane.microProgress()->doubleValue(), 0);
  settle();
  EXPECT_DOUBLE_EQ(pane.microProgress()->doubleValue(), 0.55);
}

// A drag sends the volume at the press and at the release, none between.
TEST_F(MicViewTest, VolumesAreSentOnPressAndReleaseOnly) {
  Pane& pane = build();
  struct Row {
    const char* name;
    Pane::VolumeSlider* slider;
    int32_t sdkKind;
  } rows[] = {{"microphone", pane.microVolumeSlider(), kSdkMic}, {"speaker", pane.speakerVolumeSlider(), kSdkSpeaker}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    devices_.clearCalls();
    Pane::VolumeSlider* slider = row.slider;
    // Places the pointer at a fraction of the slider's width and at half its height. Sending the
    // event directly means that the pane need not be visible.
    auto send = [slider](QEvent::Type type, double fraction, Qt::MouseButtons buttons) {
      const QPointF at(slider->width() * fraction, slider->height() / 2.0);
      QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, 0.2, Qt::LeftButton);
    // Read back from the slider instead of assuming 0.2, because the knob's travel need not match
    // the widget's full width.
    const double pressed = slider->doubleValue();
    send(QEvent::MouseMove, 0.4, Qt::LeftButton);
    send(QEvent::MouseMove, 0.6, Qt::LeftButton);
    EXPECT_GT(slider->doubleValue(), pressed) << "the knob follows the drag";
    send(QEvent::MouseButtonRelease, 0.8, Qt::NoButton);
    const double released = slider->doubleValue();
    const auto calls = devices_.calls("setCurrentDeviceVolume");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number(0), row.sdkKind);
    // The volume is the slider's value times 100, cut to a whole number. The small addition makes
    // up for binary rounding: 0.29 * 100 comes out just below 29 and would otherwise be cut to 28.
    EXPECT_EQ(calls[0].number(1), static_cast<int64_t>(pressed * 100 + 1e-9));
    EXPECT_EQ(calls[1].number(1), static_cast<int64_t>(released * 100 + 1e-9));
    // Shows that the release sends the new position and does not repeat the one from the press.
    EXPECT_GT(calls[1].number(1), calls[0].number(1));
  }
  // Whatever moves the knob other than a left press or release sends nothing.
  devices_.clearCalls();
  pane.checkMicroVolumeAction(Pane::SliderEvent::kLeftMouseDragged);
  pane.checkMicroVolumeAction(Pane::SliderEvent::kOther);
  EXPECT_EQ(deviceCalls("setCurrentDeviceVolume"), 0u);
  // Moving the knob from code sends nothing by itself; the single call counted below comes from
  // the kLeftMouseUp action after it.
  pane.microVolumeSlider()->setDoubleValue(1.0);
  pane.checkMicroVolumeAction(Pane::SliderEvent::kLeftMouseUp);
  ASSERT_EQ(deviceCalls("setCurrentDeviceVolume"), 1u);
  EXPECT_EQ(devices_.calls("setCurrentDeviceVolume")[0].number(1), 100);
}

TEST_F(MicViewTest, HoverOutlinesTheBoxesAndButtons) {
  Pane& pane = build();
  const QColor blue = WdSDKCommonTool::colorFromString("1E64FF");
  struct Row {
    const char* name;
    platform::ui::TrackingArea* area;
    platform::ui::Box* box;
  } rows[] = {
      {"microphone test", pane.microArea(), pane.checkMicroBox()},
      {"speaker test", pane.speakerArea(), pane.checkSpeakerBox()},
      {"microphone box", pane.microVArea(), pane.microView()},
      {"speaker box", pane.speakerVArea(), pane.speakerView()},
      {"level box", pane.backVArea(), pane.backView()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.box->cornerRadius(), 8);
    EXPECT_EQ(row.box->borderWidth(), 1);
    // Passing the area directly imitates the pointer without moving a real one. The level box
    // reacts here because a fresh profile has noise suppression selected.
    pane.mouseEntered(row.area);
    EXPECT_EQ(row.box->borderColor(), blue);
    EXPECT_EQ(platform::ui::cursorOf(row.box), platform::ui::Cursor::kPointingHand);
    pane.mouseExited(row.area);
    EXPECT_EQ(row.box->borderColor(), QvIMColor::_black016());
    EXPECT_EQ(platform::ui::cursorOf(row.box), platform::ui::Cursor::kArrow);
  }
}

TEST_F(MicViewTest, ReleasingThePaneStopsNothingAndLateCompletionsAreDropped) {
  Pane& pane = build();
  pane.checkMicroAction();
  pane.showMicroListAction(Pane::kGestureRecognizerStateEnded);
  // Starts the switch without settle(), so its completion is still outstanding when the pane is
  // destroyed.
  platform::ui::Menu::performAction(item(pane.microPopMenu(), "Desk Mic"));
  pane.showSpeakerListAction(Pane::kGestureRecognizerStateEnded);  // left open
  ASSERT_NE(pane.speakerPopMenu(), nullptr);
  Watch watch(meeting_->window_);
  pane_.reset();  // before the switch completes
  settle();
  EXPECT_EQ(watch.logCount("[mac-rtc][mac-ui] 音频设置 释放"), 1u);
  // Destroying the pane does not end a running test; that takes a separate call to stopAllTests().
  EXPECT_EQ(deviceCalls("stopMicDeviceTest"), 0u);
  // The switch itself still goes through, since it belongs to the manager. What gets dropped is
  // the completion's work on the pane, so no toast follows.
  EXPECT_EQ(switches(), (std::vector<std::string>{"0 usb-mic-2"}));
  EXPECT_TRUE(watch.toasts().empty());
}

// --- Audio processing options ---

TEST_F(MicViewTest, OptionsStartFromTheStoredFlags) {
  struct Row {
    const char* name;
    bool professional, low, refuseGain, refuseReceive;
    const char* modeImage;
    const char* backImage;
    const char* level;
    QColor levelColor;
    const char* gainImage;
    const char* receiveImage;
  } rows[] = {
      {"fresh profile: suppression at the high level, gain and reception on", false, false, false, false,
       Pane::kImageRadioOff, Pane::kImageRadioOn, Pane::kLevelHigh, QvIMColor::_black086(), Pane::kImageCheckOn,
       Pane::kImageCheckOn},
      {"music mode with a low level, gain and reception off", true, true, true, true, Pane::kImageRadioOn,
       Pane::kImageRadioOff, Pane::kLevelLow, QvIMColor::_black016(), Pane::kImageCheckOff, Pane::kImageCheckOff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flags are set for the second row and never cleared, so the fresh-profile row has to stay
    // first. They are written before build(), which is when the pane reads them.
    if (row.professional) {
      WdSDKCommonTool::setProfessionalAudio(true);
      WdSDKCommonTool::setBackNoiseLevelLow(true);
      WdSDKCommonTool::setRefuseAudioGain(true);
      WdSDKCommonTool::setRefuseReceiveAudio(true);
    }
    Pane& pane = build();
    // The pane keeps the opposite of the stored flag: professional audio off means that noise
    // suppression is selected.
    EXPECT_EQ(pane.backState(), !row.professional);
    EXPECT_EQ(pane.refuseGainState(), row.refuseGain);
    EXPECT_EQ(pane.refuseReceiveState(), row.refuseReceive);
    EXPECT_EQ(image(pane.modeBtn()), row.modeImage);
    EXPECT_EQ(image(pane.backBtn()), row.backImage);
    EXPECT_EQ(pane.backSelectLabel()->text().toStdString(), row.level);
    EXPECT_EQ(pane.backSelectLabel()->textColor(), row.levelColor);
    EXPECT_EQ(image(pane.gainBtn()), row.gainImage);
    EXPECT_EQ(image(pane.receiveBtn()), row.receiveImage);
    EXPECT_TRUE(pane.moreSetDetailView()->isHidden());
    EXPECT_EQ(pane.backView()->size(), QSize(326, 32));
    // The pane shows stored options without sending them again; otherwise merely opening it could
    // alter the sound of a running call.
    EXPECT_TRUE(cloud_.calls("changeApmConfig").empty()) << "building applies nothing";
  }
}

TEST_F(MicViewTest, MusicModeAndNoiseSuppressionAreExclusive) {
  Pane& pane = build();
  // Noise suppression is already on in a fresh profile, so choosing it by button or by label must
  // not send a configuration.
  pane.backChangeAction();  // already selected
  pane.backChangeClickText(Pane::kGestureRecognizerStateEnded);
  pane.modeChangeClickText(Pane::kGestureRecognizerStateEnded - 1);  // click not ended
  EXPECT_TRUE(apmConfigs().empty());
  EXPECT_TRUE(pane.backState());

  pane.showBackListAction(Pane::kGestureRecognizerStateEnded);
  QPointer<QvIMPopMenuView> levels = pane.backPopMenu();
  ASSERT_TRUE(levels);
  ASSERT_TRUE(levels->isVisible());
  pane.modeChangeAction();
  EXPECT_FALSE(pane.backState());
  EXPECT_TRUE(WdSDKCommonTool::getProfessionalAudio());
  EXPECT_FALSE(levels->isVisible()) << "music mode closes the level menu";
  ASSERT_EQ(apmConfigs().size(), 1u);
  // Music mode turns both forms of noise suppression off and keeps echo cancellation on.
  EXPECT_FALSE(apmConfigs()[0].enableANS);
  EXPECT_FALSE(apmConfigs()[0].enableAIAECNS);
  EXPECT_TRUE(apmConfigs()[0].enableAEC);
  // The lighter colour marks the level as out of use; the level's text is kept for when
  // suppression returns.
  EXPECT_EQ(pane.backSelectLabel()->textColor(), QvIMColor::_black016());
  EXPECT_EQ(image(pane.modeBtn()), Pane::kImageRadioOn);
  EXPECT_EQ(image(pane.backBtn()), Pane::kImageRadioOff);
  pane.modeChangeClickText(Pane::kGestureRecognizerStateEnded);
  EXPECT_EQ(apmConfigs().size(), 1u) << "the selected mode again does nothing";

  // With music mode the level box neither opens nor lights up.
  levels = nullptr;
  pane.showBackListAction(Pane::kGestureRecognizerStateEnded);
  // The level menu opened earlier may still exist, as it is kept after closing, so null and hidden
  // both count as not open.
  EXPECT_TRUE(!pane.backPopMenu() || !pane.backPopMenu()->isVisible());
  pane.mouseEntered(pane.backVArea());
  EXPECT_EQ(pane.backView()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(platform::ui::cursorOf(pane.backView()), platform::ui::Cursor::kArrow);

  // Returning to suppression restores what the music mode changed: the stored flag, the
  // configuration, the label's colour and the radio image.
  pane.backChangeClickText(Pane::kGestureRecognizerStateEnded);
  EXPECT_TRUE(pane.backState());
  EXPECT_FALSE(WdSDKCommonTool::getProfessionalAudio());
  ASSERT_EQ(apmConfigs().size(), 2u);
  EXPECT_TRUE(apmConfigs()[1].enableANS);
  EXPECT_EQ(pane.backSelectLabel()->textColor(), QvIMColor::_black086());
  EXPECT_EQ(image(pane.backBtn()), Pane::kImageRadioOn);
}

TEST_F(MicViewTest, ChoosingTheSuppressionLevel) {
  struct Row {
    const char* name;
    bool storedLow;
    const char* choose;
    bool low;
    // The number of configurations sent by the choice: 1 when the level changes and 0 when the
    // checked row is chosen again.
    size_t applied;
    const char* label;
  } rows[] = {
      {"low to high", true, Pane::kLevelHigh, false, 1, Pane::kLevelHigh},
      {"low again does nothing", true, Pane::kLevelLow, true, 0, Pane::kLevelLow},
      {"high to low", false, Pane::kLevelLow, true, 1, Pane::kLevelLow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WdSDKCommonTool::setBackNoiseLevelLow(row.storedLow);
    Pane& pane = build();
    // The cloud's records add up over the rows, so the check uses the difference from this count.
    const size_t before = apmConfigs().size();
    pane.showBackListAction(Pane::kGestureRecognizerStateEnded);
    QvIMPopMenuView* menu = pane.backPopMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->minimumWidth(), 326);
    // The low level is listed first, and exactly one row carries the mark, taken from the stored
    // setting.
    EXPECT_EQ(menuRows(menu), (std::vector<std::string>{std::string(Pane::kLevelLow) + (row.storedLow ? " ✓" : ""),
                                                        std::string(Pane::kLevelHigh) + (row.storedLow ? "" : " ✓")}));
    platform::ui::Menu::performAction(item(menu, QString::fromUtf8(row.choose)));
    settle();
    EXPECT_EQ(WdSDKCommonTool::getBackNoiseLevelLow(), row.low);
    EXPECT_EQ(apmConfigs().size() - before, row.applied);
    EXPECT_EQ(pane.backSelectLabel()->text().toStdString(), row.label);
    if (row.applied) {
      // With suppression selected, the low level is expected with enableAEC on and the high level
      // with it off. A configuration built before the new level was stored would show the opposite
      // value.
      EXPECT_EQ(apmConfigs().back().enableAEC, row.low) << "the bridge reads the stored level";
    }
    EXPECT_EQ(pane.backPopMenu(), menu) << "the last level menu is kept";
  }
}

TEST_F(MicViewTest, MoreSettingsOpenOnceAndGrowTheContent) {
  Pane& pane = build();
  pane.showMoreDetailAction(Pane::kGestureRecognizerStateEnded - 1);
  EXPECT_TRUE(pane.moreSetDetailView()->isHidden());
  pane.showMoreDetailAction(Pane::kGestureRecognizerStateEnded);
  EXPECT_FALSE(pane.moreSetDetailView()->isHidden());
  EXPECT_TRUE(pane.moreSetView()->isHidden());
  // The extra is 143 instead of 105, so the content grows from 665 to 703 while its left edge
  // stays at 0.
  EXPECT_EQ(pane.mainView()->size(), QSize(520, 560 + 143));
  EXPECT_EQ(pane.mainView()->x(), 0);
}

TEST_F(MicViewTest, VoiceGainAndSpeechReception) {
  Pane& pane = build();
  // Each call flips the stored refuse flag, updates the box and applies a configuration. The flag
  // is the inverse of the option: refusing gain switches enableAGC off and clears the check mark.
  pane.gainChangeAction();
  EXPECT_TRUE(WdSDKCommonTool::getRefuseAudioGain());
  EXPECT_EQ(image(pane.gainBtn()), Pane::kImageCheckOff);
  pane.gainChangeClickText(Pane::kGestureRecognizerStateEnded);
  EXPECT_FALSE(WdSDKCommonTool::getRefuseAudioGain()) << "twice leaves it as it was";
  EXPECT_EQ(image(pane.gainBtn()), Pane::kImageCheckOn);
  ASSERT_EQ(apmConfigs().size(), 2u);
  EXPECT_FALSE(apmConfigs()[0].enableAGC);
  EXPECT_TRUE(apmConfigs()[1].enableAGC);

  pane.receiveChangeAction();
  EXPECT_TRUE(WdSDKCommonTool::getRefuseReceiveAudio());
  EXPECT_EQ(image(pane.receiveBtn()), Pane::kImageCheckOff);
  pane.receiveChangeClickText(Pane::kGestureRecognizerStateEnded - 1);
  // Of these two calls just the ended click counts, so the list below holds one refusal from the
  // button and one acceptance from the label.
  pane.receiveChangeClickText(Pane::kGestureRecognizerStateEnded);
  EXPECT_FALSE(WdSDKCommonTool::getRefuseReceiveAudio());
  EXPECT_EQ(refusals(), (std::vector<bool>{true, false}));
  EXPECT_EQ(apmConfigs().size(), 2u) << "reception changes no processing";
}

TEST_F(MicViewTest, HintIconsLightUpOnHover) {
  Pane& pane = build();
  struct Row {
    const char* name;
    platform::ui::TrackingArea* area;
    platform::ui::ImageView* icon;
  } rows[] = {{"mode", pane.modeArea(), pane.modeAttention()},
              {"suppression", pane.backArea(), pane.backAttention()},
              {"gain", pane.gainArea(), pane.gainAttention()},
              {"reception", pane.receiveArea(), pane.receiveAttention()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.icon->size(), QSize(16, 16));
    EXPECT_FALSE(row.icon->toolTip().isEmpty());
    // Unlike the boxes, which change their border, a hint icon swaps its image on entry, and
    // leaving has to bring back the plain one.
    pane.mouseEntered(row.area);
    EXPECT_EQ(image(row.icon), Pane::kImageAttentionHigh);
    pane.mouseExited(row.area);
    EXPECT_EQ(image(row.icon), Pane::kImageAttention);
  }
}

}  // namespace
}  // namespace mic_view_test
