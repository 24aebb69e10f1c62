// The half of the room that handles what arrives from the server and from
// the link: notifications, the users and streams of a login or relogin
// reply, and a lost link that is retried and restored.

#include "mervo/modules/crovik/stack/room/room.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/weak_callback.h"

#include <algorithm>

namespace crovik {

namespace {

using Json = nlohmann::json;
// A double on purpose: 500 / 1000.0 gives 0.5 seconds, where integer division would give 0 and run
// the timer at once.
constexpr double kMsPerSecond = 1000.0;

// The unqualified from_json call picks the overload by the record type. Its exceptions are left to
// the caller, and handleNotification() catches them.
template <typename Record>
Record read(const Json& params) {
  Record record;
  from_json(params, record);
  return record;
}

// Takes out one entry at most and keeps the order of the rest; an id that is not in the list
// changes nothing.
void eraseFirst(std::vector<std::string>& ids, const std::string& id) {
  auto position = std::find(ids.begin(), ids.end(), id);
  if (position != ids.end()) ids.erase(position);
}

}  // namespace

// Notifications ---------------------------------------------------------------

void Room::notify(NotificationType type, const Notification& notification) {
  if (callbacks_.onNotification) callbacks_.onNotification(roomId_, type, notification);
}

Room::Delivery Room::collect(NotificationType type, std::unique_ptr<Notification> notification, std::string logLine) {
  // std::function needs a copyable callable, and a lambda that captured the unique_ptr would be
  // move-only, so ownership moves to a shared_ptr first.
  std::shared_ptr<Notification> owned = std::move(notification);
  // Run within the same room call that collected it, so `this` is held.
  return [this, type, owned, logLine = std::move(logLine)] {
    // Tested when the delivery runs, not when it is collected, so it follows whatever callback is
    // set at that time. The log line is skipped along with the call.
    if (!callbacks_.onNotification) return;
    MERVO_LOG_INFO("%s", logLine.c_str());
    callbacks_.onNotification(roomId_, type, *owned);
  };
}

void Room::handleNotification(const Json* message) {
  MERVO_LOG_DEBUG("room: %s receive notification", roomId_.c_str());
  // Notifications that arrive before the login is accepted, or once the room has begun to leave,
  // are dropped and not queued; the users and streams present at login come from the login reply
  // instead.
  if (state_.current() != RoomState::Entered) {
    MERVO_LOG_ERROR("We are not enter room, ignore this notification");
    return;
  }
  if (!message || !message->is_object()) return;
  auto method = message->find("method");
  if (method == message->end() || !method->is_string()) return;
  const std::string name = method->get<std::string>();
  try {
    // Only these two methods carry a "type" inside params, so it is read here once for both. at()
    // throws when a key is missing and get() when the value is not a string, and both end in the
    // catch below.
    if (name == "participant" || name == "stream") {
      const Json& params = message->at("params");
      const std::string type = params.at("type").get<std::string>();
      if (name == "participant") return handleParticipant(params, type);
      return handleStream(params, type);
    }
    if (name == "permission") return handlePermission(message->at("params"));
    if (name == "drop") return handleDrop(message->at("params"));
    MERVO_LOG_ERROR("unknown notification!!!");
  } catch (const Json::exception& e) {
    // Every reader runs before anything changes, so the room is as it was.
    MERVO_LOG_WARN("room: %s drop unreadable %s notification: %s", roomId_.c_str(), name.c_str(), e.what());
  }
}

void Room::handleParticipant(const Json& params, const std::string& type) {
  if (type == "join") {
    const auto join = read<ParticipantJoin>(params);
    const std::string& userId = join.participant->userId;
    if (isLocalUser(userId)) return;
    // A repeated join is dropped with no notification. Adding the user again would replace the
    // RemoteUser, streams included, and list the id twice.
    if (remoteUsers_.contains(userId)) {
      MERVO_LOG_WARN("user: %s has existed in room", userId.c_str());
      return;
    }
    addRemoteUser(join.participant);
    if (callbacks_.onNotification) {
      MERVO_LOG_INFO("user: %s join notification", userId.c_str());
      notify(NotificationType::kParticipantJoin, join);
    }
  } else if (type == "leave") {
    const auto leave = read<ParticipantLeave>(params);
    if (isLocalUser(leave.userId)) return;
    // The user's streams go with the user and get no remove notifications of their own, so a
    // listener has to treat a leave as the end of them too. The leave itself is reported even when
    // the user was not stored.
    if (remoteUsers_.contains(leave.userId)) removeRemoteUser(leave.userId);
    if (callbacks_.onNotification) {
      MERVO_LOG_INFO("user: %s leave notification", leave.userId.c_str());
      notify(NotificationType::kParticipantLeave, leave);
    }
  } else {
    MERVO_LOG_ERROR("participant notification type error!!!");
  }
}

void Room::handleStream(const Json& params, const std::string& type) {
  if (type == "add") {
    const auto add = read<StreamAdd>(params);
    const mervo::Stream& s = *add.stream;
    // The owner has to be known first. This also turns away the local user's own streams, since
    // the local user is never put into remoteUsers_.
    if (!remoteUsers_.contains(s.userId)) {
      MERVO_LOG_INFO("user is not existed, can not add stream: %s", s.streamId.c_str());
    } else if (remote_streams_.contains(s.streamId)) {
      MERVO_LOG_INFO("strem: %s is existed, can not add", s.streamId.c_str());
    } else {
      addRemoteStream(add.stream);
      if (callbacks_.onNotification) {
        MERVO_LOG_INFO("user: %s, stream: %s add notification", s.userId.c_str(), s.streamId.c_str());
        // The room reads the notice on its own loop while updates change the
        // stored stream here: it gets a copy of its own.
        StreamAdd notice = add;
        notice.stream = std::make_shared<mervo::Stream>(s);
        notify(NotificationType::kStreamAdd, notice);
      }
    }
  } else if (type == "remove") {
    const auto remove = read<StreamRemove>(params);
    if (!remoteUsers_.contains(remove.userId)) {
      MERVO_LOG_WARN("user: %s not exist", remove.userId.c_str());
    } else if (remote_streams_.contains(remove.streamId)) {
      removeRemoteStream(remove.streamId);
      if (callbacks_.onNotification) {
        MERVO_LOG_INFO("user: %s, stream: %s remove notification", remove.userId.c_str(), remove.streamId.c_str());
        notify(NotificationType::kStreamRemove, remove);
      }
    }
  } else if (type == "update") {
    const auto update = read<StreamUpdate>(params);
    if (isLocalUser(update.userId)) return;
    auto owner = remoteUser(update.userId);
    if (!owner) {
      MERVO_LOG_WARN("user: %s not exist", update.userId.c_str());
      return;
    }
    // Updates change the stored stream in place, and addRemoteStream() gave the owner the same
    // pointer. The owner is still told separately through its update calls below.
    auto stored = remoteStream(update.streamId);
    if (!stored) {
      MERVO_LOG_WARN("user: %s  stream: %s not exist", update.userId.c_str(), update.streamId.c_str());
      return;
    }
    if (update.hasSimulcast) {
      stored->simulcastLayers = update.simulcastLayers;
      owner->updateStreamSimulcast(update.streamId, update.simulcastLayers);
    }
    if (update.hasLiveStatus) {
      // Only the groups marked as present are copied. An update with hasAudio set and hasVideo
      // clear changes the three audio flags and leaves the video flags as they were, instead of
      // overwriting them with defaults.
      if (update.hasAudio) {
        stored->audioMuted = update.audioMuted;
        stored->audioFloor = update.audioFloor;
        stored->audioPaused = update.audioPaused;
      }
      if (update.hasVideo) {
        stored->videoMuted = update.videoMuted;
        stored->videoFloor = update.videoFloor;
        stored->videoPaused = update.videoPaused;
      }
      owner->updateStreamLiveStatus(update.streamId, LiveStatus::of(update));
    }
    if (callbacks_.onNotification) {
      MERVO_LOG_INFO("user: %s, stream: %s update notification", update.userId.c_str(), update.streamId.c_str());
      notify(NotificationType::kStreamUpdate, update);
    }
  } else {
    MERVO_LOG_ERROR("Stream notification type error!!!");
  }
}

void Room::handlePermission(const Json& params) {
  const auto change = read<PermissionChange>(params);
  // Sent before the local-user check, so a change to the local user's own rights is reported too,
  // and ahead of any join or leave that the change brings about.
  if (callbacks_.onNotification) {
    MERVO_LOG_INFO("permission change notification");
    notify(NotificationType::kPermissionChange, change);
  }
  // Our own rights never make us one of the remote participants.
  if (isLocalUser(change.userId)) return;
  // One medium is enough: audio off and video on still counts as able to publish. A remote
  // participant here is someone who can publish, so gaining the right becomes a join and losing it
  // a leave; when known and canPublish agree, the user list stays as it is.
  const bool canPublish = change.hasPublish && (change.publishAudio || change.publishVideo);
  const bool known = remoteUsers_.contains(change.userId);
  if (known && !canPublish) {
    removeRemoteUser(change.userId);
    if (callbacks_.onNotification) {
      ParticipantLeave leave;
      leave.userId = change.userId;
      leave.reason = 0;
      MERVO_LOG_INFO("user: %s leave notification", change.userId.c_str());
      notify(NotificationType::kParticipantLeave, leave);
    }
  } else if (!known && canPublish) {
    // The change names only the user, so the other fields of this participant keep their defaults.
    auto participant = std::make_shared<mervo::Participant>();
    participant->userId = change.userId;
    addRemoteUser(participant);
    if (callbacks_.onNotification) {
      ParticipantJoin join;
      join.participant = participant;
      MERVO_LOG_INFO("user: %s join notification", change.userId.c_str());
      notify(NotificationType::kParticipantJoin, join);
    }
  }
}

void Room::handleDrop(const Json& params) {
  const auto drop = read<DropByServer>(params);
  // The flag is set and the link stopped before the callback runs, so an owner that queries the
  // room from inside it already sees isDropped() return true.
  dropped_ = true;
  state_.changeState(RoomState::kDeinited);
  // The server has ended this session: nothing more will come on the link.
  ++recoveryGeneration_;
  if (rpcClient_) rpcClient_->stop();
  if (callbacks_.onNotification) {
    MERVO_LOG_INFO("drop notification");
    notify(NotificationType::kDrop, drop);
  }
}

// Users and streams -------------------------------------------------------------

void Room::addRemoteUser(const mervo::ParticipantPtr& participant) {
  // The user must not be stored yet: the map would just replace the entry, but push_back would
  // list the id a second time, and removal takes out only one. The RemoteUser gets raw pointers to
  // the client and the loop, so ownership of the client stays with rpcClient_.
  remoteUsers_[participant->userId] = std::make_shared<RemoteUser>(roomId_, participant, rpcClient_.get(), loop_);
  remoteUserIds_.push_back(participant->userId);
}

void Room::removeRemoteUser(const std::string& userId) {
  auto user = remoteUser(userId);
  if (!user) {
    MERVO_LOG_WARN("user: %s not found ,can not delete", userId.c_str());
    return;
  }
  // A copy, because each removeRemoteStream() call below deletes a stream from this same user.
  const std::vector<std::string> streamIds = user->streamIds();
  // Streams go before the user: removeRemoteStream() looks up the owner in remoteUsers_ and gives
  // up when it is gone, which would leave the streams behind in the map and the list.
  for (const std::string& streamId : streamIds) removeRemoteStream(streamId);
  remoteUsers_.erase(userId);
  eraseFirst(remoteUserIds_, userId);
}

void Room::addRemoteStream(const mervo::StreamPtr& stream) {
  // at() throws std::out_of_range for an unknown owner, which the JSON catch in
  // handleNotification() does not cover, so callers check the owner first. Being the first step,
  // it leaves the map and the list untouched if it does throw.
  remoteUsers_.at(stream->userId)->addStream(stream);
  remote_streams_[stream->streamId] = stream;
  remoteStreamIds_.push_back(stream->streamId);
}

void Room::removeRemoteStream(const std::string& streamId) {
  auto stored = remoteStream(streamId);
  if (!stored) {
    MERVO_LOG_WARN("stream: %s not found ,can not delete", streamId.c_str());
    return;
  }
  auto owner = remoteUser(stored->userId);
  if (!owner) {
    MERVO_LOG_WARN("user: %s not found , can not delete stream for the user", stored->userId.c_str());
    return;
  }
  owner->deleteStream(streamId);
  // streamId is read again after this erase, so callers must not pass a reference to the map's own
  // key; those here pass copies or fields of a parsed record.
  remote_streams_.erase(streamId);
  eraseFirst(remoteStreamIds_, streamId);
}

Room::Deliveries Room::buildRemoteUsersAndCollectNotification(const LoginResponseResult& reply, bool relogin) {
  Deliveries out;
  // In the server's order: a client entering late lists the others as they came.
  for (const std::string& userId : reply.participantOrder) {
    const auto found = reply.participants.find(userId);
    // An id in the order list with no participant record is skipped.
    if (found == reply.participants.end()) continue;
    const mervo::ParticipantPtr& participant = found->second;
    if (isLocalUser(userId) || !participant) continue;
    // On a relogin only newcomers are added and reported. With A and B stored and a reply listing
    // B and C, C joins here, B is passed over, and the loop further down lets A leave.
    if (relogin && remoteUsers_.contains(userId)) continue;
    addRemoteUser(participant);
    auto join = std::make_unique<ParticipantJoin>();
    join->participant = participant;
    std::string line = relogin ? "user: " + userId + " join notification"
                               : "user: " + userId + "(" + participant->userData + ") join notification";
    out.push_back(collect(NotificationType::kParticipantJoin, std::move(join), std::move(line)));
  }
  if (!relogin) return out;
  // Copied because removeRemoteUser() edits remoteUserIds_ during the loop. The newcomers added
  // above are in the copy too, but they are in the reply and so are kept.
  const std::vector<std::string> known = remoteUserIds_;
  for (const std::string& userId : known) {
    if (reply.participants.contains(userId)) continue;
    removeRemoteUser(userId);
    auto leave = std::make_unique<ParticipantLeave>();
    leave->userId = userId;
    leave->reason = 0;
    out.push_back(collect(NotificationType::kParticipantLeave, std::move(leave), "user: " + userId + " leave notification"));
  }
  return out;
}

Room::Deliveries Room::buildRemoteStreamsAndCollectNotification(const LoginResponseResult& reply, bool relogin) {
  Deliveries out;
  if (relogin) {
    // Streams of users who left are already gone from this list, because removeRemoteUser() took
    // them out; only streams whose owner stayed are reported as removed here. The copy is needed
    // since the loop shortens the list.
    const std::vector<std::string> known = remoteStreamIds_;
    for (const std::string& streamId : known) {
      if (reply.streams.contains(streamId)) continue;
      auto stored = remoteStream(streamId);
      if (!stored) {
        MERVO_LOG_ERROR("Stream id not found in remote_streams_!");
        continue;
      }
      const std::string owner = stored->userId;
      removeRemoteStream(streamId);
      auto remove = std::make_unique<StreamRemove>();
      remove->userId = owner;
      remove->streamId = streamId;
      out.push_back(collect(NotificationType::kStreamRemove, std::move(remove),
                            "user: " + owner + ", stream: " + streamId + " remove notification"));
    }
  }
  for (const auto& [streamId, record] : reply.streams) {
    if (!record || isLocalUser(record->userId)) continue;
    const std::string updateLine = "user: " + record->userId + ", stream: " + streamId + " update notification";
    // Left null on a first login, which sends each stream to the add path below; on a relogin a
    // stored stream is compared with the reply instead.
    auto stored = relogin ? remoteStream(streamId) : nullptr;
    if (stored) {
      auto owner = remoteUser(stored->userId);
      // Audio, video and layers are compared one by one, and each group that differs makes its own
      // update with only its own flags set. A stream whose audio was muted and whose layers
      // changed during the outage gives two updates; one that did not change gives none.
      if (record->hasAudio && (record->audioMuted != stored->audioMuted || record->audioFloor != stored->audioFloor ||
                               record->audioPaused != stored->audioPaused)) {
        stored->audioMuted = record->audioMuted;
        stored->audioFloor = record->audioFloor;
        stored->audioPaused = record->audioPaused;
        auto update = std::make_unique<StreamUpdate>();
        update->userId = stored->userId;
        update->streamId = streamId;
        update->hasLiveStatus = true;
        update->hasAudio = true;
        update->audioMuted = record->audioMuted;
        update->audioFloor = record->audioFloor;
        update->audioPaused = record->audioPaused;
        if (owner) owner->updateStreamLiveStatus(streamId, LiveStatus::of(*update));
        out.push_back(collect(NotificationType::kStreamUpdate, std::move(update), updateLine));
      }
      if (record->hasVideo && (record->videoMuted != stored->videoMuted || record->videoFloor != stored->videoFloor ||
                               record->videoPaused != stored->videoPaused)) {
        stored->videoMuted = record->videoMuted;
        stored->videoFloor = record->videoFloor;
        stored->videoPaused = record->videoPaused;
        auto update = std::make_unique<StreamUpdate>();
        update->userId = stored->userId;
        update->streamId = streamId;
        update->hasLiveStatus = true;
        update->hasVideo = true;
        update->videoMuted = record->videoMuted;
        update->videoFloor = record->videoFloor;
        update->videoPaused = record->videoPaused;
        if (owner) owner->updateStreamLiveStatus(streamId, LiveStatus::of(*update));
        out.push_back(collect(NotificationType::kStreamUpdate, std::move(update), updateLine));
      }
      // Layers that changed in value count too, not only a changed number of them.
      if (record->hasVideo && record->hasSimulcast && record->simulcastLayers != stored->simulcastLayers) {
        stored->simulcastLayers = record->simulcastLayers;
        auto update = std::make_unique<StreamUpdate>();
        update->userId = stored->userId;
        update->streamId = streamId;
        update->hasSimulcast = true;
        update->simulcastLayers = record->simulcastLayers;
        if (owner) owner->updateStreamSimulcast(streamId, update->simulcastLayers);
        out.push_back(collect(NotificationType::kStreamUpdate, std::move(update), updateLine));
      }
      continue;
    }
    // On a first login stored is null even for a stream the room already holds, so this test is
    // what keeps such a stream from being added twice.
    if (remote_streams_.contains(streamId)) continue;
    if (!remoteUsers_.contains(record->userId)) {
      // One stray stream must not hide the others.
      MERVO_LOG_ERROR("Stream %s no related user!", streamId.c_str());
      continue;
    }
    // The reply's own object becomes the stored stream, while the notification gets a copy, so
    // later updates to the stored one do not show through in it.
    addRemoteStream(record);
    auto add = std::make_unique<StreamAdd>();
    add->stream = std::make_shared<mervo::Stream>(*record);
    out.push_back(collect(NotificationType::kStreamAdd, std::move(add),
                          "user: " + record->userId + ", stream: " + streamId + " add notification"));
  }
  return out;
}

// The link -------------------------------------------------------------------------

void Room::handleConnectionLost() {
  MERVO_LOG_INFO("room: %s connection lost!!!", roomId_.c_str());
  // Read before it is overwritten, since both the report and the reconnect below depend on what
  // the link was before this loss.
  const int32_t previous = linkStatus_;
  linkStatus_ = kLinkLost;
  // A relogin retry scheduled before this loss is void now.
  ++recoveryGeneration_;
  if (login_) login_->markLinkLost();
  if (localUser_) localUser_->onConnectionLost();
  // Iterates over a copy, so a change to the user list during these calls cannot invalidate the
  // loop.
  const std::vector<std::string> ids = remoteUserIds_;
  for (const std::string& id : ids)
    if (auto user = remoteUser(id)) user->onConnectionLost();
  // After kConnected or kRestored the loss is reported and tryReconnect() gets false. After
  // kRetrying, as when the link fails again in mid-recovery, nothing is reported and it gets true.
  const bool wasUp = previous == kConnected || previous == kRestored;
  if (wasUp && callbacks_.onConnectionLost) callbacks_.onConnectionLost(roomId_);
  if (state_.current() == RoomState::Entered) rpcClient_->tryReconnect(!wasUp);
}

void Room::handleConnectionRetrying() {
  MERVO_LOG_INFO("room: %s connection retring ......", roomId_.c_str());
  linkStatus_ = kRetrying;
  if (callbacks_.onConnectionRetry) callbacks_.onConnectionRetry(roomId_);
}

// An open link is not yet a restored session, so linkStatus_ stays as it is here; recover() sets
// kRestored once a login has been accepted.
void Room::handleConnectionRecovered() {
  MERVO_LOG_INFO("room: %s connection recovery!!!", roomId_.c_str());
  if (state_.current() != RoomState::Entered || !login_) return;
  switch (login_->state()) {
    case LoginState::Logining:
      // A fresh login was sent before this loss: send it again.
      rpcClient_->sendCacheRequests();
      return;
    case LoginState::LoginFailed:
    case LoginState::LoginTimeout:
      // Voids a timer that may still be pending. Without this the old timer and the one set next
      // would carry the same generation, and both could start a login.
      ++recoveryGeneration_;
      return scheduleRecoveryAttempt();
    default:
      login_->onLinkRecovered();
      return;
  }
}

void Room::handleRelogin(bool success, bool sessionTimeout, const LoginResponseResult* reply) {
  if (!success || !reply) {
    // The room core is told through the retries; the link stays "retrying".
    MERVO_LOG_ERROR("room: %s relogin failed", roomId_.c_str());
    if (login_) login_->markLinkLost();
    // Success with no reply is counted as a failure too, since recover() needs the reply's users
    // and streams. The third failure in a row makes the next attempt a fresh login.
    ++failedRecoveries_;
    return scheduleRecoveryAttempt();
  }
  recover(sessionTimeout, *reply);
}

void Room::handleFreshLogin(Login::LoginResult kind, const mervo::Status& status, const LoginResponseResult* reply) {
  if (kind == Login::kLoginSuccess && reply) {
    // A new session on the server: everything published must be published again.
    return recover(true, *reply);
  }
  MERVO_LOG_ERROR("room: %s login again failed: %d", roomId_.c_str(), status.code());
  ++failedRecoveries_;
  scheduleRecoveryAttempt();
}

void Room::scheduleRecoveryAttempt() {
  if (state_.current() != RoomState::Entered) return;
  // The delay grows before it is used, so the first wait is 500 ms and not 0.
  recoveryDelayMs_ = std::min(recoveryDelayMs_ + kRecoveryDelayStepMs, kRecoveryDelayMaxMs);
  const uint64_t generation = recoveryGeneration_;
  // Held weakly so that a pending timer does not keep the room alive; if the room is gone when it
  // fires, nothing happens. The room must be owned by a shared_ptr, or this pointer is empty and
  // the attempt never runs.
  std::weak_ptr<Room> weak = weak_from_this();
  loop_->runAfter(recoveryDelayMs_ / kMsPerSecond, [weak, generation] {
    if (auto self = weak.lock()) self->runRecoveryAttempt(generation);
  });
}

void Room::runRecoveryAttempt(uint64_t generation) {
  // A newer loss owns the recovery now; the link's own reopen restarts it.
  if (generation != recoveryGeneration_ || state_.current() != RoomState::Entered || !rpcClient_->ready()) return;
  linkStatus_ = kRetrying;
  if (callbacks_.onConnectionRetry) callbacks_.onConnectionRetry(roomId_);
  // With a limit of 3, one or two failures lead to another relogin, and at three the test fails
  // and a new Login is made. A Login that is neither Logined nor Relogined skips straight to the
  // fresh login whatever the count.
  if (failedRecoveries_ < kReloginAttemptsBeforeFreshLogin && login_ &&
      (login_->state() == LoginState::Logined || login_->state() == LoginState::Relogined)) {
    login_->relogin();
    return;
  }
  MERVO_LOG_INFO("room: %s login again after %d failed recoveries", roomId_.c_str(), failedRecoveries_);
  // A copy, so the parameters outlive the Login that is replaced on the next line.
  LoginParams params = login_->params();
  login_ = makeLogin(params);
  // Set before login() is called, so that the answer goes to handleFreshLogin() and counts as a
  // recovery, not as a first entry into the room.
  login_->loginCallback = mervo::makeWeakCallback(shared_from_this(), &Room::handleFreshLogin);
  login_->login();
}

// Shared end of a relogin and a fresh login. The order matters: the stored users and streams are
// first matched to the reply, then the local and remote users resume, then the owner is told, and
// only then do the collected notifications run.
void Room::recover(bool sessionTimeout, const LoginResponseResult& reply) {
  failedRecoveries_ = 0;
  recoveryDelayMs_ = 0;
  linkStatus_ = kRestored;
  if (callbacks_.onRoomUniqueId) callbacks_.onRoomUniqueId(roomId_, reply.roomUniqueId);
  rpcClient_->sendCacheRequests();
  // Users come first: the stream step skips a stream whose owner is not stored, so a newcomer's
  // streams would be lost if the two were swapped.
  const Deliveries participants = buildRemoteUsersAndCollectNotification(reply, true);
  const Deliveries streams = buildRemoteStreamsAndCollectNotification(reply, true);
  if (localUser_) localUser_->onConnectionRecovered(sessionTimeout);
  // Taken after the two build steps, so users who joined during the outage are included and those
  // who left are not.
  const std::vector<std::string> ids = remoteUserIds_;
  for (const std::string& id : ids)
    if (auto user = remoteUser(id)) user->onConnectionRecovered(sessionTimeout);
  if (callbacks_.onConnectionRecovery) callbacks_.onConnectionRecovery(roomId_, sessionTimeout);
  // Run last, so the owner hears that the connection is back before it hears what changed
  // meanwhile, and a callback that queries the room sees the finished state. Joins and leaves come
  // before stream changes, so a stream is never announced ahead of its user.
  for (const Delivery& d : participants) d();
  for (const Delivery& d : streams) d();
}

}  // namespace crovik
