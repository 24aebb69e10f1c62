#pragma once

// The stage the meeting bars are rendered on: an authorised camera, the
// pointer parked off screen and a local participant with an account id.

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <string>

namespace snapshots {

// The pointer entering the middle of `element`.
inline void hover(QWidget* element) {
  const QPointF at(element->width() / 2.0, element->height() / 2.0);
  QEnterEvent event(at, at, element->mapToGlobal(at));
  QCoreApplication::sendEvent(element, &event);
}

// Puts the stage up; down again, the pointer and the account id are back.
class MeetingStage {
 public:
  MeetingStage()
      : camera_(makeCamera()), scopedCamera_(camera_), pointer_(QCursor::pos()),
        account_(QvMeetingManager::shared().myself()->accountId()) {
    QCursor::setPos(-1000, -1000);
    // Without an account id the local participant is left out of the set.
    if (account_.empty()) QvMeetingManager::shared().myself()->setAccountId("snapshot-me");
  }
  ~MeetingStage() {
    QvMeetingManager::shared().myself()->setAccountId(account_);
    QCursor::setPos(pointer_);
  }
  MeetingStage(const MeetingStage&) = delete;
  MeetingStage& operator=(const MeetingStage&) = delete;

  platform::video::VirtualCameraBackend& camera() const { return *camera_; }

 private:
  static std::shared_ptr<platform::video::VirtualCameraBackend> makeCamera() {
    auto camera = platform::video::VirtualCameraBackend::create();
    camera->setAuthorizationStatus(platform::video::AuthorizationStatus::Authorized);
    return camera;
  }

  std::shared_ptr<platform::video::VirtualCameraBackend> camera_;
  const platform::video::ScopedBackend scopedCamera_;
  QPoint pointer_;
  std::string account_;
};

}  // namespace snapshots
