#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_pre_meeting_socket_mgr.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace {

void applyHostLinkUrlFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* url = std::getenv(QvMeetingRootViewCtl::kHostLinkUrlEnv); url && *url) {
      QvPreMeetingSocketMgr::setHostUrlForTesting(url);
    }
  });
}

}  // namespace

QvMeetingRootViewCtl::QvMeetingRootViewCtl() = default;

QvMeetingRootViewCtl::~QvMeetingRootViewCtl() {
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(connectionLostToken_);
  if (preMeetingSocketMgr_) preMeetingSocketMgr_->close();
  // A view nobody hosted is still ours.
  if (view_ && !view_->parent()) delete view_.data();
}

QWidget* QvMeetingRootViewCtl::view() {
  if (!view_) {
    view_ = new QWidget();
    viewDidLoad();
  }
  return view_.data();
}

void QvMeetingRootViewCtl::viewDidLoad() {
  QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
  QvIMCrashReportMgr::uploadLogToCrashReportWith(QvIMCrashReportMgr::kPhaseWindowRender, room.windowCreateTime(),
                                                 room.meetingId(), QvMeetingSdkConfig::shared().accountId(),
                                                 room.pmi());
  openHostLink();
}

void QvMeetingRootViewCtl::openHostLink() {
  applyHostLinkUrlFromEnvironment();
  preMeetingSocketMgr_ = std::make_unique<QvPreMeetingSocketMgr>();

  // The link calls these on its own queue; the work belongs to the main thread.
  auto onMain = [this, alive = std::weak_ptr<int>(alive_)](void (QvMeetingRootViewCtl::*handler)()) {
    return [this, alive, handler] {
      platform::dispatch::mainQueue()->async([this, alive, handler] {
        if (alive.lock()) (this->*handler)();
      });
    };
  };
  preMeetingSocketMgr_->setOnNotifyActiveMeeting(onMain(&QvMeetingRootViewCtl::onNotifyActiveMeeting));
  preMeetingSocketMgr_->setOnNotifyQuitMeeting(onMain(&QvMeetingRootViewCtl::onNotifyQuitMeeting));
  preMeetingSocketMgr_->open([](bool) {});

  connectionLostToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      QvPreSocketObj::kConnectionLostNotification, [](const platform::foundation::Notification&) {
        platform::dispatch::mainQueue()->async([] { QvMeetingManager::shared().cleanState(); });
      });
}

void QvMeetingRootViewCtl::onNotifyActiveMeeting() {
  if (amiScreenSharing()) return;
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(kLogActiveMeeting);
  if (!view_) return;
  QWidget* window = view_->window();
  window->raise();
  window->activateWindow();
}

void QvMeetingRootViewCtl::onNotifyQuitMeeting() {
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(kLogQuitMeeting);
  onMeetingWindowDidPressClose();
}

void QvMeetingRootViewCtl::meetingManagerDidCleanState() {}

void QvMeetingRootViewCtl::onMeetingWindowDidPressClose() {
  // No meeting has been entered yet, so there is nothing to leave: closing
  // ends the client through the normal termination path.
  QCoreApplication::exit(0);
}
