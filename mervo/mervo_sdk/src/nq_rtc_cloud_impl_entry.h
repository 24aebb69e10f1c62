#pragma once

// What room entry and leaving keep beside the facade's members: the
// preparation's hooks, the bound of the entry's wait, the room manager's
// options and the steps that end the user's log recording. Tests replace the
// hooks before they enter.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"
#include "mervo/modules/core/room/room_manager.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace mervo {

struct NqRTCCloudImpl::EntryServices {
  // The preparation's resolution, requests, pause, system name and log
  // recording set-up; the real ones by default.
  NqRTCRoomPrepare::Hooks prepareHooks = NqRTCRoomPrepare::defaultHooks();
  // stopRecord, removeRecord and stopUpload of the user's log recording;
  // the process-wide log controller by default. Never waits for an upload.
  std::function<void(const std::string& userId, const std::string& roomId)> stopLogRecording;
  // How long an entry waits for its preparation.
  std::chrono::milliseconds waitBound = NqRTCRoomPrepare::kEntryWaitBound;

  // The options the room manager was made with (those of the first entry).
  RoomManager::Options roomOptions;
  bool roomInitialised = false;
  // The microphone configuration's model path; m_micApmConfig points here.
  std::string micModelPath;
  // The preparation of the entry in progress, while the loop waits for it.
  std::shared_ptr<NqRTCRoomPrepareJob> job;
  // The stay's successful preparation, whose log recording starts on
  // "http_mgr" after the entry went on: the stay's end waits for that start.
  std::shared_ptr<NqRTCRoomPrepareJob> loggingJob;
  // Whether this stay in the room already warned that its media goes out
  // unprotected.
  bool unprotectedMediaWarned = false;
  // Exits asked of the room manager whose end the room core has not
  // reported yet (message loop only).
  int pendingUserExits = 0;
};

// The service address sends the user signature in clear: plain http to a
// host other than a loopback one.
bool sendsSignatureInClear(const std::string& serverAddress);

}  // namespace mervo
