// What the signalling server tells the room about its members, turned into
// reports on the room's "core_cb" pool. The room keeps no list of remote
// users or streams of its own (the signalling client does); only a drop
// changes the room: it ends its life on the spot, without a logout.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/crovik/stack/stream/remote_stream.h"

#include <utility>

namespace mervo {

namespace {

// The record of the kind named; null when the two do not match, which the
// signalling client never hands over, so such a pair is only discarded.
template <typename Record>
const Record* recordOf(const crovik::Notification& notification) {
  return dynamic_cast<const Record*>(&notification);
}

}  // namespace

void Room::onNotificationInLoop(const std::string& roomId, crovik::NotificationType type,
                                std::shared_ptr<crovik::Notification> notification) {
  // The copy goes when this returns, on every path.
  const std::shared_ptr<crovik::Notification> owned = std::move(notification);
  if (roomState_.state() != RoomStates::Entered) {
    MERVO_LOG_WARN("not in room");
    return;
  }
  // Only the check: the reports hold the callback weakly.
  if (!callback_.lock()) {
    MERVO_LOG_WARN("roomCallback is nullptr");
    return;
  }
  if (!owned) return;
  switch (type) {
    case crovik::NotificationType::kParticipantJoin:
      if (const auto* record = recordOf<crovik::ParticipantJoin>(*owned)) onParticipantJoinInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kParticipantLeave:
      if (const auto* record = recordOf<crovik::ParticipantLeave>(*owned)) onParticipantLeaveInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kStreamAdd:
      if (const auto* record = recordOf<crovik::StreamAdd>(*owned)) onStreamAddInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kStreamUpdate:
      if (const auto* record = recordOf<crovik::StreamUpdate>(*owned)) onStreamUpdateInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kStreamRemove:
      if (const auto* record = recordOf<crovik::StreamRemove>(*owned)) onStreamRemoveInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kDrop:
      if (const auto* record = recordOf<crovik::DropByServer>(*owned)) onDropInLoop(roomId, *record);
      break;
    case crovik::NotificationType::kPermissionChange:
      if (const auto* record = recordOf<crovik::PermissionChange>(*owned)) onPermissionChangeInLoop(roomId, *record);
      break;
  }
}

void Room::onParticipantJoinInLoop(const std::string&, const crovik::ParticipantJoin& notification) {
  if (!notification.participant) return;
  const Participant participant = *notification.participant;
  report(MERVO_LOG_LINE_SENDER,
         reportLine("user:%s(%s) enter room(%s) in threadloop.", participant.userId.c_str(),
                    participant.userData.c_str(), roomId_.c_str()),
         [participant](RoomCallback& callback) { callback.onRemoteUserEnterRoom(participant.userId, participant); });
}

void Room::onParticipantLeaveInLoop(const std::string&, const crovik::ParticipantLeave& notification) {
  const std::string userId = notification.userId;
  // Passed on as the server gave it, known to the enumeration or not.
  const auto reason = static_cast<ParticipantLeaveReason>(notification.reason);
  report(MERVO_LOG_LINE_SENDER,
         reportLine("user:%s leave room(%s) in threadloop, reason: %d", userId.c_str(), roomId_.c_str(),
                    notification.reason),
         [userId, reason](RoomCallback& callback) { callback.onRemoteUserExitRoom(userId, reason); });
}

void Room::onStreamAddInLoop(const std::string& roomId, const crovik::StreamAdd& notification) {
  if (!notification.stream) return;
  const Stream stream = *notification.stream;
  report(MERVO_LOG_LINE_SENDER,
         reportLine(" user(%s) streamid(%s) available in threadpool", stream.userId.c_str(), stream.streamId.c_str()),
         [stream](RoomCallback& callback) { callback.onRemoteStreamAvailable(stream.userId, stream); });
  MERVO_LOG_INFO("room(%s) user(%s) streamid(%s) available", roomId.c_str(), stream.userId.c_str(),
                 stream.streamId.c_str());
}

void Room::onStreamUpdateInLoop(const std::string& roomId, const crovik::StreamUpdate& notification) {
  const std::string userId = notification.userId;
  const std::string streamId = notification.streamId;
  if (notification.hasSimulcast) {
    MERVO_LOG_INFO("user(%s) update stream, the stream id is %s in the room(%s)", userId.c_str(), streamId.c_str(),
                   roomId.c_str());
    const Simulcast layers = notification.simulcastLayers;
    report(MERVO_LOG_LINE_SENDER,
           reportLine("user(%s) update stream, the stream id is %s in threadpool", userId.c_str(), streamId.c_str()),
           [userId, streamId, layers](RoomCallback& callback) {
             callback.onRemoteStreamSimulcastUpdate(userId, streamId, layers);
           });
  }
  if (notification.hasLiveStatus) {
    MERVO_LOG_INFO("user(%s) live status change, the stream id is %s in the room(%s)", userId.c_str(),
                   streamId.c_str(), roomId.c_str());
    const LiveStatus status = LiveStatus::of(notification);
    report(MERVO_LOG_LINE_SENDER,
           reportLine("user(%s) live status change, the stream id is %s in threadpool", userId.c_str(),
                      streamId.c_str()),
           [userId, streamId, status](RoomCallback& callback) {
             callback.onRemoteStreamLiveStatusUpdate(userId, streamId, status);
           });
  }
}

void Room::onStreamRemoveInLoop(const std::string& roomId, const crovik::StreamRemove& notification) {
  const std::string userId = notification.userId;
  const std::string streamId = notification.streamId;
  MERVO_LOG_INFO("user(%s) remove stream, the stream id is %s in the room(%s)", userId.c_str(), streamId.c_str(),
                 roomId.c_str());
  // Subscriptions of the stream stay until they are unsubscribed.
  report(MERVO_LOG_LINE_SENDER,
         reportLine("user(%s) remove stream, the stream id is %s in threadloop", userId.c_str(), streamId.c_str()),
         [userId, streamId](RoomCallback& callback) { callback.onRemoteStreamUnavailable(userId, streamId); });
}

void Room::onDropInLoop(const std::string& roomId, const crovik::DropByServer& notification) {
  const ExitRoomReason reason = exitReasonForDropCause(notification.cause);
  // Posted before the tear-down, so it precedes whatever the streams report.
  report(MERVO_LOG_LINE_SENDER, reportLine("exit room when receive drop notification in threadloop"),
         [reason](RoomCallback& callback) { callback.onExitRoom(reason); });
  dropped_ = true;
  roomState_.changeState(RoomStates::kDestroyed);
  // Local only: the server has already let us go, so no logout is sent.
  release();
  MERVO_LOG_WARN("room(%s) occurs drop, cause: %d", roomId.c_str(), static_cast<int32_t>(notification.cause));
}

void Room::onPermissionChangeInLoop(const std::string& roomId, const crovik::PermissionChange& notification) {
  const Permission permission = permissionFromNotification(notification);
  if (notification.userId == userId_) {
    // The server's latest word on our own rights: publishing and
    // subscribing are judged against it from now on. Groups it does not
    // name stay as they were.
    if (notification.hasPublish) {
      permission_.publishAudio = notification.publishAudio;
      permission_.publishVideo = notification.publishVideo;
    }
    if (notification.hasSubscribe) {
      permission_.subscribeAudio = notification.subscribeAudio;
      permission_.subscribeVideo = notification.subscribeVideo;
    }
    if (notification.hasControl) permission_.control = notification.control;
    // A pending switch's refusal must not put back what this replaced.
    ++permissionSwitches_;
  }
  MERVO_LOG_INFO("user(%s) permission is changed in the room(%s)", notification.userId.c_str(), roomId.c_str());
  const std::string userId = notification.userId;
  report(MERVO_LOG_LINE_SENDER, reportLine("user(%s) permission is changed in threadpool", userId.c_str()),
         [userId, permission](RoomCallback& callback) { callback.onUserPermissionUpdate(userId, permission); });
}

ExitRoomReason Room::exitReasonForDropCause(crovik::DropCause cause) {
  switch (cause) {
    case crovik::DropCause::kDisbanded:
      return kExitRoomDisbanded;
    case crovik::DropCause::kRepeatLogin:
      return kExitRoomRepeatLogin;
    case crovik::DropCause::kKicked:
      break;
  }
  // Kicked, and any cause the server has no name for.
  return kExitRoomKicked;
}

Permission Room::permissionFromNotification(const crovik::PermissionChange& notification) {
  // A group the notification does not give is reported as false.
  Permission permission;
  if (notification.hasPublish) {
    permission.publishAudio = notification.publishAudio;
    permission.publishVideo = notification.publishVideo;
  }
  if (notification.hasSubscribe) {
    permission.subscribeAudio = notification.subscribeAudio;
    permission.subscribeVideo = notification.subscribeVideo;
  }
  if (notification.hasControl) permission.control = notification.control;
  return permission;
}

}  // namespace mervo
