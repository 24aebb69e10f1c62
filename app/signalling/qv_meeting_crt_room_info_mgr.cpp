#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include "app/core/qv_meeting_pre_module_model.h"

QvMeetingCrtRoomInfoMgr& QvMeetingCrtRoomInfoMgr::shared() {
  static QvMeetingCrtRoomInfoMgr* instance = new QvMeetingCrtRoomInfoMgr();  // lives for the process
  return *instance;
}

void QvMeetingCrtRoomInfoMgr::prepareForPreModel() { preModel_.reset(); }
