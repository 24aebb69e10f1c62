#include "mervo/modules/core/room/room.h"

namespace mervo {

// Placeholder bodies; the notification handling lands here.

void Room::onNotificationInLoop(const std::string&, crovik::NotificationType,
                                std::shared_ptr<crovik::Notification> notification) {
  notification.reset();
}

void Room::onParticipantJoinInLoop(const std::string&, const crovik::ParticipantJoin&) {}
void Room::onParticipantLeaveInLoop(const std::string&, const crovik::ParticipantLeave&) {}
void Room::onStreamAddInLoop(const std::string&, const crovik::StreamAdd&) {}
void Room::onStreamUpdateInLoop(const std::string&, const crovik::StreamUpdate&) {}
void Room::onStreamRemoveInLoop(const std::string&, const crovik::StreamRemove&) {}
void Room::onDropInLoop(const std::string&, const crovik::DropByServer&) {}
void Room::onPermissionChangeInLoop(const std::string&, const crovik::PermissionChange&) {}

ExitRoomReason Room::exitReasonForDropCause(crovik::DropCause) { return kExitRoomKicked; }

Permission Room::permissionFromNotification(const crovik::PermissionChange&) { return {}; }

}  // namespace mervo
