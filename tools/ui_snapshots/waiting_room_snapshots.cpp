// Renders of the attendee's waiting-room window: the window itself, its two
// connection tips, the reconnection message and the four reconnection
// alerts, each reached through the socket events that bring it on a manual
// clock.
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/waitroom/qvim_wait_room_root_view_ctrl.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <string>

namespace waiting_room_snapshots {
namespace {

// A loopback port nothing listens on: the window's host link goes nowhere.
std::string closedHostUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const std::string url = "ws://localhost:" + std::to_string(probe.serverPort());
  probe.close();
  return url;
}

}  // namespace
}  // namespace waiting_room_snapshots

CORANDEL_SNAPSHOT_GROUP(waitingRoomWindow) {
  namespace dispatch = platform::dispatch;
  using namespace std::chrono_literals;
  auto& shots = context.shots;
  auto clock = std::make_shared<dispatch::ManualClock>(dispatch::currentClock()->now());
  const dispatch::ScopedClock scopedClock(clock);
  const auto pass = [&](dispatch::Duration by) {
    dispatch::runMainQueueUntilIdle();
    clock->advance(by);
    dispatch::runMainQueueUntilIdle();
    QApplication::processEvents();
  };
  QvPreMeetingSocketMgr::setHostUrlForTesting(waiting_room_snapshots::closedHostUrl());
  auto model = std::make_shared<QvMeetingPreModuleModel>();
  model->setTopic("产品规划周会");
  model->setPmi("8800960001");
  model->setName("等候者 戊");
  QvMeetingCrtRoomInfoMgr::shared().setPreModel(model);

  // Without a meeting address the window's socket never opens: every
  // socket event below is the render's own.
  auto waitRoom = std::make_shared<QvIMWaitRoomRootViewCtrl>();
  waitRoom->showWaitRoomView();
  QWidget* window = waitRoom->window();
  pass(0s);
  shots.save(window, "waiting_room");

  const auto saveAlert = [&](const char* name) {
    const std::shared_ptr<QvIMFocusViewAlertCtrl> alert = waitRoom->wsTimeoutAlert();
    shots.save(window, name);
    if (!alert) {
      std::printf("FAILED %s: no alert\n", name);
      return alert;
    }
    shots.save(alert->view(), (std::string(name) + "_card").c_str());
    return alert;
  };

  // The network gone for 5 s: the network tip; back: gone.
  waitRoom->qvimSocketNetworkAvailable(false);
  pass(5100ms);
  shots.save(window, "waiting_room_network_tip");
  waitRoom->qvimSocketNetworkAvailable(true);
  pass(0s);

  // A reconnection not done within 5 s: the service tip.
  waitRoom->qvimSocketReconnectStart();
  pass(5100ms);
  shots.save(window, "waiting_room_service_tip");

  // Its time-out: the service retry alert; "重连", then the next time-out leaves only.
  waitRoom->qvimSocketReconnectFail();
  pass(0s);
  if (auto alert = saveAlert("waiting_room_service_retry_alert")) alert->sureAction();
  pass(0s);
  shots.save(window, "waiting_room_service_tip_after_retry");
  waitRoom->qvimSocketReconnectFail();
  pass(0s);
  if (auto alert = saveAlert("waiting_room_service_leave_alert")) alert->dismiss();
  pass(0s);

  // Back: the success message, whatever was shown.
  waitRoom->qvimSocketReconnectSuccess();
  pass(0s);
  shots.save(window, "waiting_room_reconnected");
  pass(5s);

  // A time-out without a tip: the network retry alert, then leave only.
  waitRoom->qvimSocketReconnectFail();
  pass(0s);
  if (auto alert = saveAlert("waiting_room_network_retry_alert")) alert->sureAction();
  pass(0s);
  shots.save(window, "waiting_room_network_tip_after_retry");
  waitRoom->qvimSocketReconnectFail();
  pass(0s);
  if (auto alert = saveAlert("waiting_room_network_leave_alert")) alert->dismiss();
  pass(0s);

  // The meeting window gets its slot back for any later group.
  window->hide();
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(context.meeting);
  QvPreMeetingSocketMgr::setHostUrlForTesting({});
}
