// The microphone and camera menus of the foot menu's arrows, the settings
// window, the toasts that name the devices in use and the refresh after a
// device was plugged in or out.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/settings/audio_device_trans_type.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"

#include <mutex>
#include <optional>

namespace root_devices {
namespace {

void devicesLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

// A null device yields an empty string. The callers read that as no device of this kind being in
// use, so the manager's current device can be passed in unchecked.
std::string nameOf(const std::shared_ptr<QvMDeviceModel>& device) { return device ? device->name() : std::string(); }
std::string pidOf(const std::shared_ptr<QvMDeviceModel>& device) { return device ? device->pid() : std::string(); }

// What a kind's remembered name is compared with.
std::string rememberedFormOf(const std::string& name) {
  // An absent device has an empty name. Storing and comparing the placeholder instead lets going
  // from "Speaker" to nothing count as a change, and staying at nothing count as none.
  return name.empty() ? QvMeetingRootViewCtl::kNoDeviceName : name;
}

std::string deviceText(const char* lead, const char* none, const std::string& name) {
  return name.empty() ? std::string(none) : lead + inQuotes(name);
}

// Rows of one device kind: the current one ticked.
QvIMMediaRowItems deviceRows(const QvMeetingManager::DeviceList& devices, const std::string& currentPid,
                             const std::function<bool(const std::string&)>& failed) {
  QvIMMediaRowItems rows;
  for (const auto& device : devices) {
    // Null entries are skipped, so a row's index can be lower than its device's index in the list.
    // Identify a picked device by the pid on its row, not by position.
    if (!device) continue;
    auto row = QvIMMediaRowItem::create(QString::fromStdString(device->name()), true, device->pid() == currentPid);
    // The switch handlers read this pid back from the picked row. The action rows of the settings
    // sections carry none.
    row->setDevicePid(QString::fromStdString(device->pid()));
    // Speakers and cameras pass an empty function, which tests false here, so their rows keep the
    // tag state they were created with.
    if (failed) row->setShowTag(failed(device->pid()));
    rows.push_back(row);
  }
  return rows;
}

// A test level from any thread to the open settings window's meter, on the
// main thread; only a weak reference crosses, so the window is never
// released on the caller's thread.
void levelToSettings(std::mutex& mutex, const std::weak_ptr<QvIMSettingsVC>& held,
                     void (QvIMSettingsVC::*meter)(uint32_t), uint32_t volume) {
  std::weak_ptr<QvIMSettingsVC> target;
  {
    // The reference names the controller's own member, which other threads may be reading or
    // replacing, so it is copied under the lock. The lock is released before posting, so nothing
    // waits on the main thread while holding it.
    std::lock_guard<std::mutex> lock(mutex);
    target = held;
  }
  WdSDKCommonTool::performOnMainThread([target, meter, volume] {
    // If the window was closed between posting and running, the lock fails and the level is
    // dropped.
    if (auto vc = target.lock()) (vc.get()->*meter)(volume);
  });
}

}  // namespace
}  // namespace root_devices

using root_devices::devicesLog;
using root_devices::inQuotes;

// --- Menus ---

QvIMMediaSectionItems QvMeetingRootViewCtl::microPopMenuDatasource() {
  QvMeetingManager& manager = meetingManager();
  // The handlers are stored in the menu's sections. A strong reference there would let an open
  // menu keep the controller alive, so each handler locks the weak one and does nothing once the
  // controller is gone.
  const auto weak = weakSelf();
  auto microphones = QvIMMediaSectionItem::create(
      QString::fromUtf8(kChooseMicrophoneTitle),
      root_devices::deviceRows(manager.microphoneList(), root_devices::pidOf(manager.crtMicrophone()),
                               [&manager](const std::string& pid) { return manager.isErrorMic(pid); }),
      [weak](int64_t, const std::shared_ptr<QvIMMediaRowItem>& row, const std::shared_ptr<QvIMMediaPopMenuVC>&) {
        if (auto self = weak.lock()) self->switchAudioDeviceFromMenu(true, row);
      });
  auto speakers = QvIMMediaSectionItem::create(
      QString::fromUtf8(kChooseSpeakerTitle),
      root_devices::deviceRows(manager.speakerList(), root_devices::pidOf(manager.crtSpeaker()), {}),
      [weak](int64_t, const std::shared_ptr<QvIMMediaRowItem>& row, const std::shared_ptr<QvIMMediaPopMenuVC>&) {
        if (auto self = weak.lock()) self->switchAudioDeviceFromMenu(false, row);
      });
  // Neither row has a checkbox or a pid. The handler ignores which one was picked, since both lead
  // to the same tab.
  auto settings = QvIMMediaSectionItem::create(
      QString(),
      {QvIMMediaRowItem::create(QString::fromUtf8(kTestAudioRow), false, false),
       QvIMMediaRowItem::create(QString::fromUtf8(kAudioSettingsRow), false, false)},
      [weak](int64_t, const std::shared_ptr<QvIMMediaRowItem>&, const std::shared_ptr<QvIMMediaPopMenuVC>&) {
        if (auto self = weak.lock()) self->showSettingsWindowAtIndex(kSettingsMicrophoneTab);
      });
  // The order is the order on screen: microphones, speakers, then the settings rows.
  return {microphones, speakers, settings};
}

QvIMMediaSectionItems QvMeetingRootViewCtl::cameraPopMenuDatasource() {
  QvMeetingManager& manager = meetingManager();
  const auto weak = weakSelf();
  auto cameras = QvIMMediaSectionItem::create(
      QString::fromUtf8(kChooseCameraTitle),
      root_devices::deviceRows(manager.cameraList(), root_devices::pidOf(manager.crtCamera()), {}),
      [weak](int64_t, const std::shared_ptr<QvIMMediaRowItem>& row, const std::shared_ptr<QvIMMediaPopMenuVC>&) {
        if (auto self = weak.lock()) self->switchCameraFromMenu(row);
      });
  auto settings = QvIMMediaSectionItem::create(
      QString(), {QvIMMediaRowItem::create(QString::fromUtf8(kVideoSettingsRow), false, false)},
      [weak](int64_t, const std::shared_ptr<QvIMMediaRowItem>&, const std::shared_ptr<QvIMMediaPopMenuVC>&) {
        if (auto self = weak.lock()) self->showSettingsWindowAtIndex(kSettingsVideoTab);
      });
  return {cameras, settings};
}

std::shared_ptr<QvIMMediaPopMenuVC> QvMeetingRootViewCtl::microPopMenu() const {
  // Only a weak reference is kept. The shown check matters as well, because a closed menu may
  // still be held elsewhere and must not count as open.
  auto menu = microPopMenu_.lock();
  return menu && menu->isShown() ? menu : nullptr;
}

std::shared_ptr<QvIMMediaPopMenuVC> QvMeetingRootViewCtl::cameraPopMenu() const {
  auto menu = cameraPopMenu_.lock();
  return menu && menu->isShown() ? menu : nullptr;
}

void QvMeetingRootViewCtl::showMicrophoneMenu(QWidget* anchor) {
  if (microPopMenu()) return;
  auto menu = std::make_shared<QvIMMediaPopMenuVC>(microPopMenuDatasource(), QSizeF(kMicroMenuWidth, kMicroMenuHeight));
  // The shown popover holds the menu; without an anchor nothing shows.
  menu->displayFromSourceView(anchor);
  // If nothing was shown, the local pointer is the last owner, the menu dies on return, and the
  // next press starts afresh.
  microPopMenu_ = menu;
}

void QvMeetingRootViewCtl::showCameraMenu(QWidget* anchor) {
  // A press while the camera menu is open leaves that menu as it is. The microphone menu is
  // checked separately, so both can be open together.
  if (cameraPopMenu()) return;
  auto menu =
      std::make_shared<QvIMMediaPopMenuVC>(cameraPopMenuDatasource(), QSizeF(kCameraMenuWidth, kCameraMenuHeight));
  menu->displayFromSourceView(anchor);
  cameraPopMenu_ = menu;
}

// --- Device switches ---

void QvMeetingRootViewCtl::switchAudioDeviceFromMenu(bool input, const std::shared_ptr<QvIMMediaRowItem>& row) {
  if (!row) return;
  // Name and pid are copied out now, because the completions below run later, when the row may no
  // longer exist.
  const std::string name = row->detailStr().toStdString();
  const std::string pid = row->devicePid().value_or(QString()).toStdString();
  std::optional<AudioDeviceTransType::Error> error;
  AudioDeviceTransType transType;
  const bool beVirtual = transType.ensureTheAudioDevice(pid, input, &error);
  // An error or a virtual device ends the attempt before the SDK is asked. The device in use and
  // the remembered name stay as they were; picking the virtual "Loopback" gives just the log line
  // and the failure toast.
  if (error || beVirtual) {
    devicesLog("[mac-rtc][mac-mervo] " + name + "为虚拟设备或不可用");
    WdSDKCommonTool::showFailureToastOnly(std::string(input ? "麦克风" : "扬声器") + inQuotes(name) +
                                          "不可用,请选择其他设备");
    return;
  }
  // The completion comes on the main queue. The menu has closed by then and
  // let go of its rows; whoever still holds the row sees its tag.
  const auto weak = weakSelf();
  const std::weak_ptr<QvIMMediaRowItem> weakRow = row;
  if (input) {
    meetingManager().setMicrophone(pid, [weak, weakRow, name](bool ok) {
      if (auto shown = weakRow.lock()) {
        // The tag is written on success too, so a retry that works clears the mark left by an
        // earlier failure.
        shown->setShowTag(!ok);
        shown->updateCell();
      }
      // On failure the remembered name stays, so it still matches the microphone that was in use
      // before the attempt.
      if (!ok) return;
      WdSDKCommonTool::showSuccessToastOnly("当前麦克风设备为" + inQuotes(name));
      // Remembering the name here keeps the next device change from announcing the same switch
      // again, as that comparison is made against this value.
      if (auto self = weak.lock()) self->meetingManager().setLastMicName(name);
    });
  } else {
    meetingManager().setSpeaker(pid, [weak, name](bool ok) {
      // Unlike the microphone, a failed speaker switch leaves no tag and shows nothing.
      if (!ok) return;
      WdSDKCommonTool::showSuccessToastOnly("当前扬声器设备为" + inQuotes(name));
      if (auto self = weak.lock()) self->meetingManager().setLastSpeakerName(name);
    });
  }
}

void QvMeetingRootViewCtl::switchCameraFromMenu(const std::shared_ptr<QvIMMediaRowItem>& row) {
  if (!row) return;
  const std::string name = row->detailStr().toStdString();
  const std::string pid = row->devicePid().value_or(QString()).toStdString();
  // The camera's completion runs on the device queue; announced whatever the result.
  meetingManager().setCamera(pid, [weak = weakSelf(), name](bool) {
    // Both the toast and the remembered name are moved to the main thread. The toast needs no
    // controller, so it appears even if the controller is gone by then.
    WdSDKCommonTool::performOnMainThread([weak, name] {
      WdSDKCommonTool::showSuccessToastOnly("当前摄像头设备为" + inQuotes(name));
      if (auto self = weak.lock()) self->meetingManager().setLastCamName(name);
    });
  });
}

// --- Settings window ---

bool QvMeetingRootViewCtl::respondsTo(QvIMSettingsVcDelegate::Method) const { return true; }

std::shared_ptr<QvIMSettingsVC> QvMeetingRootViewCtl::settingsVc() const {
  // The mutex guards the weak pointer itself, which SDK threads also read. The strong reference
  // returned keeps the window controller alive for the caller after the lock is released.
  std::lock_guard<std::mutex> lock(settingsVcMutex_);
  return settingsVc_.lock();
}

void QvMeetingRootViewCtl::setSettingsVc(const std::shared_ptr<QvIMSettingsVC>& vc) {
  std::lock_guard<std::mutex> lock(settingsVcMutex_);
  settingsVc_ = vc;
}

void QvMeetingRootViewCtl::showSettingsWindowAtIndex(int index) {
  // An open window is closed before the new one is created, so there is at most one, and an
  // already open window is replaced rather than switched to the other tab.
  dismissSettingsWindow();
  // A negative index would wrap to a huge value in the unsigned conversion, so it is taken as the
  // first tab.
  auto vc = QvIMSettingsVC::createWithOriginIndex(index < 0 ? 0 : static_cast<uint64_t>(index));
  vc->setActDelegate(std::weak_ptr<QvIMSettingsVcDelegate>(weakSelf()));
  vc->showAsWindow();
  // The member is weak, so it does not keep the window controller alive after the user closes the
  // window; settingsVc() then returns null by itself.
  setSettingsVc(vc);
}

void QvMeetingRootViewCtl::dismissSettingsWindow() {
  // settingsVc() has released the mutex by the time the window is dismissed. Holding it here would
  // deadlock if closing led back into one of these accessors, as std::mutex is not recursive.
  if (auto vc = settingsVc()) vc->dismissWindow();
  // Cleared explicitly, so the window counts as closed at once even if something else still holds
  // its controller.
  setSettingsVc(nullptr);
}

bool QvMeetingRootViewCtl::settingsVcIsOpen() const {
  std::lock_guard<std::mutex> lock(settingsVcMutex_);
  return !settingsVc_.expired();
}

// The levels come on the SDK's thread: the window is touched on the main thread only.
void QvMeetingRootViewCtl::settingsVcOnRtcTestMicVolume(uint32_t volume) {
  // The member and its mutex go in by reference and are locked inside the helper, so this must not
  // be called with the mutex held.
  root_devices::levelToSettings(settingsVcMutex_, settingsVc_, &QvIMSettingsVC::onRtcTestMicVolume, volume);
}

void QvMeetingRootViewCtl::settingsVcOnRtcTestSpeakerVolume(uint32_t volume) {
  root_devices::levelToSettings(settingsVcMutex_, settingsVc_, &QvIMSettingsVC::onRtcTestSpeakerVolume, volume);
}

// --- Device names and toasts ---

std::string QvMeetingRootViewCtl::speakerDeviceText() {
  // With a speaker named "Speaker" this gives 当前扬声器设备为"Speaker"; with none in use it gives the tip
  // alone, without quotes.
  return root_devices::deviceText("当前扬声器设备为", kNoSpeakerTip, root_devices::nameOf(meetingManager().crtSpeaker()));
}

std::string QvMeetingRootViewCtl::microphoneDeviceText() {
  return root_devices::deviceText("当前麦克风设备为", kNoMicrophoneTip,
                                  root_devices::nameOf(meetingManager().crtMicrophone()));
}

std::string QvMeetingRootViewCtl::cameraDeviceText() {
  return root_devices::deviceText("当前摄像头设备为", kNoCameraTip, root_devices::nameOf(meetingManager().crtCamera()));
}

void QvMeetingRootViewCtl::prepareCurrentMediaDeviceName() {
  QvMeetingManager& manager = meetingManager();
  // This marker differs from the placeholder for a missing device too. A comparison made before
  // real names are stored therefore sees a change even for a kind that has no device.
  manager.setLastSpeakerName(kUnknownDeviceName);
  manager.setLastMicName(kUnknownDeviceName);
  manager.setLastCamName(kUnknownDeviceName);
}

void QvMeetingRootViewCtl::showToastForMediaDeviceChangeWhenEnterMeeting() {
  WdSDKCommonTool::showSuccessToastOnly(speakerDeviceText());
  // The toast names the speaker alone, but all three names are stored, so later changes are
  // measured against the devices in use on entry.
  storeCurrentMediaDeviceNames();
}

void QvMeetingRootViewCtl::storeCurrentMediaDeviceNames() {
  QvMeetingManager& manager = meetingManager();
  manager.setLastSpeakerName(root_devices::rememberedFormOf(root_devices::nameOf(manager.crtSpeaker())));
  manager.setLastMicName(root_devices::rememberedFormOf(root_devices::nameOf(manager.crtMicrophone())));
  manager.setLastCamName(root_devices::rememberedFormOf(root_devices::nameOf(manager.crtCamera())));
}

void QvMeetingRootViewCtl::showToastForMediaDeviceChange() {
  QvMeetingManager& manager = meetingManager();
  // Names are compared, not pids: moving to another device with the same name shows no toast.
  const bool speakerChanged =
      root_devices::rememberedFormOf(root_devices::nameOf(manager.crtSpeaker())) != manager.lastSpeakerName();
  const bool micChanged =
      root_devices::rememberedFormOf(root_devices::nameOf(manager.crtMicrophone())) != manager.lastMicName();
  const bool camChanged =
      root_devices::rememberedFormOf(root_devices::nameOf(manager.crtCamera())) != manager.lastCamName();
  std::vector<std::string> texts;
  // The two audio texts go together, even when only one of them changed.
  if (speakerChanged || micChanged) {
    texts.push_back(speakerDeviceText());
    texts.push_back(microphoneDeviceText());
  }
  if (camChanged) texts.push_back(cameraDeviceText());
  // With nothing changed no toast is requested, so plugging in an unused device stays silent.
  if (!texts.empty()) WdSDKCommonTool::showSuccessMsgArray(texts);
  // Stored after the comparisons, which need the old names. A second call with the same devices
  // then finds no difference.
  storeCurrentMediaDeviceNames();
}

// --- Hot-plug ---

void QvMeetingRootViewCtl::onMediaDeviceChange() {
  devicesLog(kLogDeviceChange);
  // Menus, windows and toasts are touched on the main thread only, and a controller released in
  // the meantime ends the refresh before it starts.
  WdSDKCommonTool::performOnMainThread([weak = weakSelf()] {
    auto self = weak.lock();
    if (!self) return;
    if (const auto menu = self->microPopMenu()) {
      devicesLog("onMediaDeviceChange - 刷 microPopMenu - 开始");
      // The open menu gets newly built sections instead of being closed and reopened, so it stays
      // on screen with the same size constants as when it was opened.
      menu->updateWithDatasource(self->microPopMenuDatasource(), QSizeF(kMicroMenuWidth, kMicroMenuHeight));
      devicesLog("onMediaDeviceChange - 刷 microPopMenu - 结束");
    }
    if (const auto menu = self->cameraPopMenu()) {
      devicesLog("onMediaDeviceChange - 刷 cameraPopMenu - 开始");
      menu->updateWithDatasource(self->cameraPopMenuDatasource(), QSizeF(kCameraMenuWidth, kCameraMenuHeight));
      devicesLog("onMediaDeviceChange - 刷 cameraPopMenu - 结束");
    }
    QvMeetingManager& manager = self->meetingManager();
    const auto me = manager.myself();
    // The microphone in use went away while on: switched off.
    if (root_devices::pidOf(manager.crtMicrophone()).empty() && me && me->audioAvailable()) {
      // This goes through the foot menu's own press handler, so it takes the same path as a click.
      // With the microphone already off nothing is pressed.
      self->qvimFootMenuDidPressAudio();
    }
    // The share toolbar is refreshed before the foot menu, and in each the microphone before the
    // camera.
    self->screenShareMenuRefreshWhenAudioStatuChange();
    self->screenShareMenuRefreshWhenVideoStatuChange();
    self->footMenuRefreshWhenAudioStatuChange();
    self->footMenuRefreshWhenVideoStatuChange();
    // The strong reference keeps the window controller alive through the update; with no window
    // open the step is skipped.
    if (const auto vc = self->settingsVc()) {
      devicesLog("onMediaDeviceChange - 刷 settingsVc - 开始");
      vc->onDeviceChange();
      devicesLog("onMediaDeviceChange - 刷 settingsVc - 结束");
    }
    // This also stores the new names, so a repeated notification for the same devices shows no
    // further toast.
    self->showToastForMediaDeviceChange();
    devicesLog("onMediaDeviceChange - 刷 footMenu - 结束");
  });
}
