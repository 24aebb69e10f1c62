// Renders of the meeting-time prompts, the security menu and the watermark as
// the meeting window's root controller shows them: the service's commands go
// into its command layer, the header's and foot menu's calls into it.
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/qvim_extend_discount_tip_view.h"
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sensitive_alert_ctrl.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/root/qv_meeting_root_view_ctl.h"
#include "app/ui/video_layout/qv_meeting_watermark_view.h"
#include "app/ui/window_chrome/qv_meeting_window_ctl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>

namespace meeting_time_root_snapshots {
namespace {

// The command layer's link: nothing leaves the process.
class QuietLink final : public QvMeetingCommandLink {
 public:
  bool isOpen() const override { return true; }
  bool netAvailable() const override { return true; }
  void sendData(const nlohmann::json&) override {}
  void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk) override {}
};

// A root controller with neither the host link nor the RTC room, which stays
// in the meeting whatever the commands say.
class SnapshotRoot final : public QvMeetingRootViewCtl {
 public:
  std::shared_ptr<QvMeetingSocketCommandMgr> makeSocketCommandMgr() override {
    auto commands = QvMeetingSocketCommandMgr::initWithLink(std::make_shared<QuietLink>());
    commands->setFailureToast([](const std::string&) {});
    commands->setSuccessToast([](const std::string&) {});
    return commands;
  }
  void leaveMeetingForce(bool) override {}

 protected:
  void setUpConnectWithPreModule() override {}
  void enterRoomActionIfNeed() override {}
};

class SnapshotWindow final : public QvMeetingWindowCtl {
 protected:
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<SnapshotRoot>(); }
};

void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

void push(QvMeetingRootViewCtl& root, const std::string& command, const nlohmann::json& data) {
  root.socketCommandMgr()->test_onSocketMsg({{"command", command}, {"data", data}});
  idle();
}

void setRoom(const std::string& lock, bool waitingRoom, bool waterMark) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setLock(lock);
  info->setWaitingRoom(waitingRoom);
  info->setWaterMark(waterMark);
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
}

void printSize(const char* name, const QWidget* view) {
  if (view) std::printf("  %s: %d x %d\n", name, view->width(), view->height());
}

}  // namespace
}  // namespace meeting_time_root_snapshots

CORANDEL_SNAPSHOT_GROUP(meetingTimeRoot) {
  using namespace meeting_time_root_snapshots;
  auto& shots = context.shots;
  // The end warning's leave and the countdowns never come due: a leave would
  // mark the shared manager as ending and empty the later groups' meetings.
  const auto clock = std::make_shared<platform::dispatch::ManualClock>(platform::dispatch::currentClock()->now());
  const platform::dispatch::ScopedClock scopedClock(clock);
  QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  const auto me = QvMeetingManager::shared().myself();
  const uint64_t roleBefore = me->role();
  me->setRole(QvMUserModel::kRoleHost);
  me->setName("王五");
  me->setPhone("13800138000");
  setRoom("off", false, false);

  auto windowCtl = std::make_shared<SnapshotWindow>();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(windowCtl);
  windowCtl->show();
  QWidget* window = windowCtl->window();
  window->resize(snapshots::kWindowWidth, snapshots::kWindowHeight);
  auto* root = windowCtl->rootViewCtl();
  root->connectWebSocket();
  idle();

  // The extension prompt for what the service offers: one, two and four choices.
  for (const int offered : {1799, 1800, 7200}) {
    push(*root, "EXTEND_MEETING_TIME_TIP", {{"time", offered}, {"extendFlag", "1"}});
    const auto prompt = root->extendAlert();
    if (!prompt) {
      std::printf("FAILED no extension prompt for %d s\n", offered);
      continue;
    }
    const std::string name = "root_extend_prompt_" + std::to_string(offered);
    shots.save(prompt->view(), name.c_str());
    printSize(name.c_str(), prompt->view());
    shots.save(window, (name + "_window").c_str());
    prompt->dismissSelf();
    idle();
  }

  // The service's countdown tip, and the host's last-minute sheet at 45 s.
  push(*root, "MEETING_ROOM_REMAIN_TIME", {{"time", 599}});
  if (const auto& tip = root->extendTipToast()) {
    shots.save(tip->view(), "root_remain_tip_599");
    printSize("root_remain_tip_599", tip->view());
  }
  shots.save(window, "root_remain_tip_599_window");
  // The service's countdown armed at 45 s left and shown by the header's next tick.
  push(*root, "MEETING_ROOM_REMAIN_TIME", {{"time", 45}});
  root->qvimExtendViewWillEndAfterSecond();
  idle();
  if (const auto sheet = root->extendLastAlert()) {
    shots.save(sheet->view(), "root_service_countdown_sheet_45");
    printSize("root_service_countdown_sheet_45", sheet->view());
    shots.save(window, "root_service_countdown_sheet_45_window");
  } else {
    std::printf("FAILED no service countdown sheet\n");
  }
  root->closeMeetingTimePrompts();
  idle();
  // The header's own last minute at 45 s left.
  root->qvimHeaderViewLastMinuteCountdown(45);
  idle();
  if (const auto& sheet = root->lastMinutesAlert()) {
    shots.save(sheet->view(), "root_last_minute_sheet_45");
    printSize("root_last_minute_sheet_45", sheet->view());
    shots.save(window, "root_last_minute_sheet_45_window");
    sheet->dismiss();
    root->setLastMinutesAlert(nullptr);
  } else {
    std::printf("FAILED no last-minute sheet\n");
  }
  root->closeMeetingTimePrompts();
  idle();

  // The service's end warning.
  push(*root, "NTY_END_MEETING_TIP", {{"warnTime", "10"}, {"warnMessage", "会议内容违规，会议将在(10)秒后结束"}});
  if (const auto& warning = root->senseAlert()) {
    shots.save(warning->view(), "root_end_warning");
    printSize("root_end_warning", warning->view());
    shots.save(window, "root_end_warning_window");
  } else {
    std::printf("FAILED no end warning\n");
  }
  root->closeMeetingTimePrompts();
  idle();

  // The security menu from a foot-menu button: the host's three items, the co-host's lock.
  QWidget anchor(platform::ui::contentView(windowCtl->mainWindow()->widget()));
  anchor.setGeometry(300, snapshots::kWindowHeight - 56, 60, 56);
  anchor.show();
  const struct {
    uint64_t role;
    const char* name;
  } menus[] = {{QvMUserModel::kRoleHost, "root_security_menu_host"}, {QvMUserModel::kRoleCoHost, "root_security_menu_cohost"}};
  for (const auto& menu : menus) {
    me->setRole(menu.role);
    setRoom("on", false, true);
    root->showSafeMenuView(&anchor, false);
    idle();
    if (QvIMPopMenuView* shown = root->safePopMenu()) {
      shots.save(shown, menu.name);
      printSize(menu.name, shown);
      shown->hide();
      idle();
    } else {
      std::printf("FAILED no security menu for %s\n", menu.name);
    }
  }

  // The watermark over the whole window on a 1440 x 900 main screen.
  me->setRole(QvMUserModel::kRoleHost);
  QvMeetingWatermarkView::setScreenSizeProvider([] { return QSizeF(1440, 900); });
  window->resize(1440, 900);
  idle();
  root->watermarkViewDisplay(true);
  // The meeting view it lies on; the window shows the entry's loading view above it here.
  shots.save(root->view(), "root_watermark_1440x900");
  printSize("root_watermark", root->watermarkView());
  root->watermarkViewDisplay(false);
  QvMeetingWatermarkView::setScreenSizeProvider(nullptr);

  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  windowCtl.reset();
  idle();
  me->setRole(roleBefore);
  QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  // Closing the window left the meeting; the later groups' meetings take participants again.
  QvMeetingManager::shared().resetIgnoreCmdsForTesting();
}
