#pragma once

// A meeting window whose root controller's command layer runs over a
// recorded link: commands are pushed in as the service would send them,
// what the controller sends back is recorded, and the neighbours of later
// parts (camera, microphone, focus view, panels, leaving) note their calls.

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_test_fixture.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qv_mouse_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace root_socket_test {

class RecordingRoot : public QvMeetingRootViewCtl {
 public:
  std::shared_ptr<commandtest::FakeLink> link = std::make_shared<commandtest::FakeLink>();
  std::vector<std::string> calls;
  // What the attendee list was told: account id and kind of change.
  std::vector<std::pair<std::string, int>> infoChanges;
  void attendeeInfoChangeAction(const std::shared_ptr<QvMUserModel>& user, int type) override {
    infoChanges.emplace_back(user ? user->accountId() : std::string(), type);
    QvMeetingRootViewCtl::attendeeInfoChangeAction(user, type);
  }
  bool sharing = false;
  // The share toolbar's window content while the local user shares.
  QWidget* shareContent = nullptr;

  std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr() override {
    return commandtest::quietCommandMgr(link);
  }
  void leaveMeetingForce(bool force) override { note(std::string("leaveMeetingForce:") + (force ? "1" : "0")); }
  void switchMicrophoneStateWithAllMuteFlag(bool allMute) override { note(allMute ? "micOff" : "micOn"); }
  void qvimFootMenuDidPressVideo() override { note("camera"); }
  void qvInMeetingCtrlHideRightCtrl() override {
    note("hideRightCtrl");
    QvMeetingRootViewCtl::qvInMeetingCtrlHideRightCtrl();
  }
  void configAudioCallback() override { note("configAudioCallback"); }
  void queryMeetingMaxDuration() override { note("queryMeetingMaxDuration"); }
  void watermarkViewDisplay(bool show) override { note(std::string("watermark:") + (show ? "1" : "0")); }
  void waitRoomCountChange() override { note("waitRoomCountChange"); }
  void setWaitRoomBadges(int64_t count) override { note("badges:" + std::to_string(count)); }
  void hideExtendPrompts() override { note("hideExtendPrompts"); }
  bool someoneIsScreenSharing() const override { return sharing; }
  // The subtitle window is open (or a real controller exists).
  bool subtitleWindow = false;
  bool hasSubtitleCtrl() const override { return subtitleWindow || QvMeetingRootViewCtl::hasSubtitleCtrl(); }
  QWidget* screenShareContentView() const override { return shareContent; }
  void setFocusViewWithRightModel(const std::shared_ptr<QvMUserModel>& user, bool isSet) override {
    note("bigView:" + user->userId() + (isSet ? ":1" : ":0"));
  }

  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

 protected:
  // Neither the host link nor the RTC room: the tables drive the socket side alone.
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
  void queryAvailableLanguage() override { note("queryAvailableLanguage"); }

 protected:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

class WindowCtl final : public QvMeetingWindowCtl {
 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RecordingRoot>(); }
};

class RootSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roottest::resetMeetingState();
    auto& defaults = platform::foundation::UserDefaults::standard();
    for (const char* key : {QvIMSubtitleManager::kSpeakLanguageKey, QvIMSubtitleManager::kTransportLanguageKey,
                            QvIMSubtitleManager::kSubtitleStatusKey})
      defaults.removeObjectForKey(key);
    QvIMSubtitleManager::shared().setSpeakLangArray(std::vector<QvIMAISpeakLangModel>{{"cn", "中文", "Chinese"},
                                                                                      {"en", "英文", "English"}});
    QvIMSubtitleManager::shared().setTranslateLangArray(
        std::vector<QvIMAITranslateLangModel>{{"cn", "中文"}, {"en", "英文"}});
    QvMeetingRootViewCtl::setPreferredLanguagesForTesting([] { return std::vector<std::string>{"zh-Hans-CN"}; });
    QvMeetingManager& manager = QvMeetingManager::shared();
    manager.resetUsersForRoomEntry();
    manager.setMarkExitForReconnect(false);
    manager.myself()->setRole(QvMUserModel::kRoleAttendee);
    manager.myself()->setAudioAvailable(false);
    windowCtl_ = makeWindowCtl();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl_);
    windowCtl_->show();
    ASSERT_NE(root(), nullptr);
    root()->connectWebSocket();
    ASSERT_NE(root()->socketCommandMgr(), nullptr);
  }

  void TearDown() override {
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    windowCtl_.reset();
    // Timers still pending (a leave's exit handling holds the controller)
    // run here, on this thread, and not once the clock is gone: the
    // controller would then be released on the timer thread.
    platform::dispatch::runMainQueueUntilIdle();
    clock_->advance(std::chrono::seconds(30));
    QvMouseView::setConfigBottomMenuShowFlagHandler(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    platform::dispatch::runMainQueueUntilIdle();
    QvMeetingRootViewCtl::setPreferredLanguagesForTesting({});
    QvIMSubtitleManager::shared().setSpeakLangArray(std::nullopt);
    QvIMSubtitleManager::shared().setTranslateLangArray(std::nullopt);
    QvMeetingManager::shared().resetUsersForRoomEntry();
    QvMeetingManager::shared().setMarkExitForReconnect(false);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }

  // A suite whose root controller records more gives its own window here.
  virtual std::shared_ptr<QvMeetingWindowCtl> makeWindowCtl() { return std::make_shared<WindowCtl>(); }

  RecordingRoot* root() const { return windowCtl_ ? static_cast<RecordingRoot*>(windowCtl_->rootViewCtl()) : nullptr; }
  QWidget* window() const { return windowCtl_->window(); }
  QWidget* content() const { return platform::ui::contentView(windowCtl_->mainWindow()->widget()); }

  // A command as the meeting service sends it, handled on the main queue.
  void push(const std::string& command, const nlohmann::json& data = nullptr) {
    nlohmann::json message{{"command", command}};
    if (!data.is_null()) message["data"] = data;
    root()->socketCommandMgr()->test_onSocketMsg(message);
    idle();
  }
  // The meeting socket's report through the controller's delegate.
  template <class Report>
  void report(Report report) {
    const auto delegate = root()->wsObj()->delegate();
    ASSERT_NE(delegate, nullptr);
    report(*delegate);
    idle();
  }

  void idle() {
    QCoreApplication::processEvents();
    platform::dispatch::runMainQueueUntilIdle();
  }
  void advance(platform::dispatch::Duration by) {
    idle();
    clock_->advance(by);
    idle();
  }

  // What the controller sent, by command.
  std::vector<nlohmann::json> sent(const std::string& command) const {
    std::vector<nlohmann::json> found;
    for (const auto& message : root()->link->sent)
      if (message.value("command", "") == command) found.push_back(message.value("data", nlohmann::json()));
    return found;
  }
  std::vector<std::string> sentCommands() const {
    std::vector<std::string> names;
    for (const auto& message : root()->link->sent) names.push_back(message.value("command", ""));
    return names;
  }

  // The persistent toasts of a view, by text.
  static std::vector<std::string> toastsIn(QWidget* view) {
    std::vector<std::string> texts;
    if (!view) return texts;
    // The kit's views carry no meta-object of their own: find them by their C++ type.
    for (QWidget* child : view->findChildren<QWidget*>())
      if (auto* toast = dynamic_cast<QvIMToastView*>(child)) texts.push_back(toast->detailString().toStdString());
    return texts;
  }
  std::vector<std::string> messages() const { return toastTexts(*window()); }

  static std::shared_ptr<QvMeetingPreModuleModel> launchRecord(bool cameraForbid, bool soundForbid) {
    auto record = std::make_shared<QvMeetingPreModuleModel>();
    record->setCameraForbid(cameraForbid);
    record->setSoundForbid(soundForbid);
    return record;
  }

  // Before the window: its timers go while the clock is still in place.
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<QvMeetingWindowCtl> windowCtl_;
};

}  // namespace root_socket_test
