#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_crash_report_mgr.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include <QCoreApplication>
#include <QWidget>

QvMeetingRootViewCtl::QvMeetingRootViewCtl() = default;

QvMeetingRootViewCtl::~QvMeetingRootViewCtl() {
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
}

void QvMeetingRootViewCtl::onMeetingWindowDidPressClose() {
  // No meeting has been entered yet, so there is nothing to leave: closing
  // ends the client through the normal termination path.
  QCoreApplication::exit(0);
}
