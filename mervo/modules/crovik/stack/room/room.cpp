#include "mervo/modules/crovik/stack/room/room.h"

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"

namespace crovik {

namespace {
using Json = nlohmann::json;

int64_t nowMs() { return mervo::Timestamp::now().milliSecondsSinceEpoch(); }
}  // namespace

Room::Room(Options options)
    : roomId_(std::move(options.roomId)),
      urls_(std::move(options.urls)),
      appId_(std::move(options.appId)),
      loop_(options.loop),
      transportFactory_(std::move(options.transportFactory)) {
  remoteUsers_.max_load_factor(1.0f);
  remote_streams_.max_load_factor(1.0f);
  subscriptionOwners_.max_load_factor(1.0f);
  MERVO_LOG_INFO("Room ctor[%p], id: %s", static_cast<void*>(this), roomId_.c_str());
}

Room::~Room() {
  MERVO_LOG_INFO("Room dtor[%p], id: %s", static_cast<void*>(this), roomId_.c_str());
  // Streams and users before the client their publications point at.
  subscriptionOwners_.clear();
  remote_streams_.clear();
  remoteStreamIds_.clear();
  remoteUsers_.clear();
  remoteUserIds_.clear();
  localUser_.reset();
  login_.reset();
  rpcClient_.reset();
}

double Room::loginTimeout() const {
  if (urls_.size() < 2) return kSingleUrlLoginTimeoutSeconds;
  return static_cast<double>(urls_.size()) * kPerUrlTimeoutSeconds;
}

void Room::init() {
  if (!state_.changeState(RoomState::kInited)) return;
  mervo::JsonRpcClientOptions options;
  options.urls = urls_;
  options.firstConnectTimeout = kPerUrlTimeoutSeconds;
  options.loop = loop_;
  options.transportFactory = transportFactory_;
  rpcClient_ = std::make_shared<mervo::JsonRpcClient>(std::move(options));
  const auto self = shared_from_this();
  rpcClient_->connectionLostCallback = mervo::makeWeakCallback(self, &Room::handleConnectionLost);
  rpcClient_->connectionRetryCallback = mervo::makeWeakCallback(self, &Room::handleConnectionRetrying);
  rpcClient_->connectionRecoveryCallback = mervo::makeWeakCallback(self, &Room::handleConnectionRecovered);
  rpcClient_->notificationCallback = mervo::makeWeakCallback(self, &Room::handleNotification);
  rpcClient_->start();
}

std::shared_ptr<Login> Room::makeLogin(const LoginParams& params) {
  auto login = std::make_shared<Login>(Login::Options{params, rpcClient_.get(), loginTimeout(), loop_});
  const auto self = shared_from_this();
  login->reloginCallback = mervo::makeWeakCallback(self, &Room::handleRelogin);
  login->logoutCallback = mervo::makeWeakCallback(self, &Room::handleLogout);
  return login;
}

void Room::enter(const std::string& userId, mervo::UserType userType, const std::string& previousRoomId,
                 const mervo::Permission& permission, const mervo::UserData& userData,
                 const mervo::UserAgent& userAgent) {
  if (!state_.changeState(RoomState::Entering)) return;
  enterStartMs_ = nowMs();
  MERVO_LOG_INFO("Enter room: %s ", roomId_.c_str());
  rpcClient_->setIdPrefix(userId);
  LoginParams params;
  params.userId = userId;
  params.userType = userType;
  params.roomId = roomId_;
  params.previousRoomId = previousRoomId;
  params.appId = appId_;
  params.permission = permission;
  params.userAgent = userAgent;
  params.userData = userData;
  login_ = makeLogin(params);
  login_->loginCallback = mervo::makeWeakCallback(shared_from_this(), &Room::handleLoginResult);
  localUser_ = std::make_shared<LocalUser>(LocalUser::Options{userId, roomId_, previousRoomId, userAgent, permission,
                                                              userData, rpcClient_.get(), loop_});
  login_->login();
}

void Room::handleLoginResult(Login::LoginResult kind, const mervo::Status& status, const LoginResponseResult* reply) {
  switch (kind) {
    case Login::kLoginSuccess: {
      linkStatus_ = kConnected;
      if (!state_.changeState(RoomState::Entered)) return;
      MERVO_LOG_INFO("Enter room: %s success", roomId_.c_str());
      const LoginResponseResult empty;
      const LoginResponseResult& result = reply ? *reply : empty;
      roomUniqueId_ = result.roomUniqueId;
      if (callbacks_.onEnterRoom) {
        enterEndMs_ = nowMs();
        callbacks_.onEnterRoom(roomId_, mervo::Status::OK(), roomUniqueId_,
                               static_cast<int32_t>(enterEndMs_ - enterStartMs_));
      }
      if (callbacks_.onRoomUniqueId) callbacks_.onRoomUniqueId(roomId_, result.roomUniqueId);
      const Deliveries joins = buildRemoteUsersAndCollectNotification(result, false);
      const Deliveries adds = buildRemoteStreamsAndCollectNotification(result, false);
      for (const Delivery& d : joins) d();
      for (const Delivery& d : adds) d();
      return;
    }
    case Login::kLoginTimeout:
      if (!state_.changeState(RoomState::EnterTimeout)) return;
      MERVO_LOG_INFO("Enter room: %s timeout", roomId_.c_str());
      if (callbacks_.onEnterRoom)
        callbacks_.onEnterRoom(roomId_, mervo::Status(RoomErrors::kEnterTimeout, "enter room timeout"), "", -1);
      rpcClient_->stop();
      return;
    case Login::kLoginFailed:
      if (!state_.changeState(RoomState::EnterFailed)) return;
      MERVO_LOG_INFO("Enter room: %s failed", roomId_.c_str());
      if (callbacks_.onEnterRoom) callbacks_.onEnterRoom(roomId_, status, "", -1);
      rpcClient_->stop();
      return;
  }
  MERVO_LOG_ERROR("Enter room result type: %d is invalid!", static_cast<int>(kind));
}

bool Room::exit(ExitDone done) {
  // A second exit while the first is under way: the first one reports.
  const bool exiting = state_.current() == RoomState::Exiting;
  if (!state_.changeState(RoomState::Exiting)) {
    // Nothing will answer this exit, so say so now.
    if (!exiting && callbacks_.onExitRoom)
      callbacks_.onExitRoom(roomId_, mervo::Status(RoomErrors::kExitRefused, "room not entered, can not exit"), 0);
    return false;
  }
  MERVO_LOG_INFO("Leave room: %s ", roomId_.c_str());
  exitDone_ = std::move(done);
  login_->logout();
  return true;
}

void Room::handleLogout(Login::LogoutResult kind) {
  switch (kind) {
    case Login::kLogoutTimeout:
      if (!state_.changeState(RoomState::ExitTimeout)) return;
      MERVO_LOG_INFO("Exit room: %s timeout", roomId_.c_str());
      if (callbacks_.onExitRoom)
        callbacks_.onExitRoom(roomId_, mervo::Status(RoomErrors::kExitTimeout, "entexiter room timeout"), 0);
      break;
    case Login::kLogoutDone:
      if (!state_.changeState(RoomState::Exited)) return;
      MERVO_LOG_INFO("Exit room: %s success", roomId_.c_str());
      if (callbacks_.onExitRoom) callbacks_.onExitRoom(roomId_, mervo::Status::OK(), 0);
      break;
    default:
      MERVO_LOG_ERROR("Exit room result type: %d is invalid!", static_cast<int>(kind));
      break;
  }
  if (exitDone_) exitDone_();
}

void Room::deinit() {
  if (!state_.changeState(RoomState::kDeinited)) return;
  if (rpcClient_) rpcClient_->stop();
}

bool Room::refuseUnlessEntered(const char* error) const {
  if (state_.current() == RoomState::Entered) return false;
  MERVO_LOG_ERROR("%s", error);
  return true;
}

namespace {
mervo::Status notEntered() { return mervo::Status(RoomErrors::kRoomNotEntered, "room not entered"); }
}  // namespace

void Room::publishStream(const std::string& streamId, mervo::StreamType type, mervo::StreamKind kind,
                         int64_t publicationId, const PublishParams& params, ResultCallback publishResult,
                         ResultCallback republishResult) {
  if (refuseUnlessEntered("We are not enter room, can not publish stream")) {
    if (publishResult) publishResult(roomId_, streamId, notEntered(), "");
    return;
  }
  localUser_->publishStream(streamId, type, kind, publicationId, params, std::move(publishResult),
                            std::move(republishResult));
}

void Room::unpublishStream(const std::string& streamId, int64_t publicationId) {
  if (refuseUnlessEntered("We are not enter room, can not unpublish stream")) return;
  localUser_->unpublishStream(streamId, publicationId);
}

void Room::publishControl(const std::string& streamId, int64_t publicationId, PublishControlType type,
                          const PublishControlParams& params) {
  if (refuseUnlessEntered("We arn not enter room, can not publish control stream")) return;
  localUser_->publishControl(streamId, publicationId, type, params);
}

void Room::subscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber, const std::string& userId,
                           mervo::StreamKind kind, const SubscribeParams& params, ResultCallback subscribeResult,
                           ResultCallback resubscribeResult) {
  if (refuseUnlessEntered("We are not enter room, can not subscribe stream")) {
    if (subscribeResult) subscribeResult(roomId_, subscriptionId, notEntered(), "");
    return;
  }
  auto user = remoteUser(userId);
  if (!user) {
    MERVO_LOG_ERROR("user: %s not exist, can not subscribe", userId.c_str());
    if (subscribeResult)
      subscribeResult(roomId_, subscriptionId, mervo::Status(RoomErrors::kUserNotFound, "user not exist"), "");
    return;
  }
  user->subscribeStream(subscriptionId, subscriptionNumber, kind, params, std::move(subscribeResult),
                        std::move(resubscribeResult));
  subscriptionOwners_[subscriptionNumber] = userId;
}

void Room::unsubscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber) {
  if (refuseUnlessEntered("We are not enter room, can not unsubscribe stream")) return;
  auto owner = subscriptionOwners_.find(subscriptionNumber);
  if (owner == subscriptionOwners_.end()) {
    MERVO_LOG_ERROR("Subscription: %s[%lld] not exist", subscriptionId.c_str(),
                    static_cast<long long>(subscriptionNumber));
    return;
  }
  auto user = remoteUser(owner->second);
  subscriptionOwners_.erase(owner);
  if (!user) {
    MERVO_LOG_INFO("Subscription: %s[%lld] no related user", subscriptionId.c_str(),
                   static_cast<long long>(subscriptionNumber));
    // The user's streams went with it, but the server still holds the
    // subscription until told.
    const Json params = {{"id", subscriptionId}};
    rpcClient_->call("unsubscribe", {}, &params, true);
    return;
  }
  user->unsubscribeStream(subscriptionId, subscriptionNumber);
}

void Room::subscribeControl(const std::string& subscriptionId, int64_t subscriptionNumber, SubscribeControlType type,
                            const SubscribeControlParams& params) {
  if (refuseUnlessEntered("We are not enter room, can not subscribe control stream")) return;
  auto owner = subscriptionOwners_.find(subscriptionNumber);
  if (owner == subscriptionOwners_.end()) {
    MERVO_LOG_INFO("Subscription: %s[%lld] not exist", subscriptionId.c_str(),
                   static_cast<long long>(subscriptionNumber));
    return;
  }
  if (auto user = remoteUser(owner->second)) user->subscribeControl(subscriptionId, subscriptionNumber, type, params);
}

void Room::switchPermission(const mervo::Permission& permission, PermissionReply reply) {
  if (refuseUnlessEntered("We are not enter room, can not switch permission")) {
    if (reply) reply(roomId_, false);
    return;
  }
  std::weak_ptr<Room> weak = weak_from_this();
  localUser_->switchPermission(permission, [weak, permission, reply = std::move(reply)](const std::string& roomId,
                                                                                       bool ok) {
    auto self = weak.lock();
    if (!self) return;
    // Later relogins send what the server accepted.
    if (ok && self->login_) self->login_->setPermission(permission);
    if (reply) reply(roomId, ok);
  });
}

void Room::controlCommand(ControlCommandType type, const ControlCommandParams& params) {
  if (refuseUnlessEntered("We are not enter room, can not send control command")) return;
  const bool own = params.member == localUser_->userId();
  switch (type) {
    case ControlCommandType::kKick: {
      ControlCommandRequest request;
      request.type = type;
      request.member = params.streamId;
      return sendControlCommand(request);
    }
    case ControlCommandType::kFloor: {
      ControlCommandRequest request;
      request.type = type;
      request.member = params.member;
      request.hasStreamId = !params.streamId.empty();
      request.streamId = params.streamId;
      return sendControlCommand(request);
    }
    default:
      break;
  }
  // Commands on our own publication; the server is not asked.
  struct LocalCommand {
    ControlCommandType type;
    void (LocalUser::*apply)(const std::string&, int64_t);
    const char* refusal;
  };
  static constexpr LocalCommand kLocalCommands[] = {
      {ControlCommandType::kMute, &LocalUser::muteAudio, "now can not mute remote user audio"},
      {ControlCommandType::kUnmute, &LocalUser::unmuteAudio, "now can not unmute remote user audio"},
      {ControlCommandType::kVmute, &LocalUser::muteVideo, "now can not mute remote user video"},
      {ControlCommandType::kUnvmute, &LocalUser::unmuteVideo, "now can not unmute remote user video"},
      {ControlCommandType::kVpause, &LocalUser::pauseVideo, "now can not pause remote user video"},
      {ControlCommandType::kVresume, &LocalUser::resumeVideo, "now can not resume remote user video"},
  };
  for (const LocalCommand& command : kLocalCommands) {
    if (command.type != type) continue;
    if (!own) {
      MERVO_LOG_ERROR("%s", command.refusal);
      return;
    }
    (localUser_.get()->*command.apply)(params.streamId, params.publicationId);
    return;
  }
  MERVO_LOG_ERROR("Invalid COntrol command type");
}

void Room::sendControlCommand(const ControlCommandRequest& request) {
  Json params = Json::object();
  to_json(params, request);
  std::weak_ptr<Room> weak = weak_from_this();
  mervo::JsonRpcClient::RpcResponseCallbacks handlers;
  handlers.successCallback = [weak](const Json*) {
    if (weak.lock()) MERVO_LOG_INFO("control command success");
  };
  handlers.errorCallback = [weak](const Json*) {
    if (weak.lock()) MERVO_LOG_INFO("control command error");
  };
  rpcClient_->call("controlCommand", std::move(handlers), &params, true);
}

void Room::onPubMediaTransportDisconnected(const std::string& streamId, int64_t publicationId,
                                           const std::string& newOfferSdp) {
  if (localUser_) localUser_->onMediaTransportDisconnected(streamId, publicationId, newOfferSdp);
}

void Room::onSubMediaTransportDisconnected(const std::string& subscriptionId, int64_t subscriptionNumber,
                                           const std::string& newOfferSdp) {
  auto owner = subscriptionOwners_.find(subscriptionNumber);
  auto user = owner == subscriptionOwners_.end() ? nullptr : remoteUser(owner->second);
  if (!user) {
    MERVO_LOG_INFO("Subscription: %s[%lld] not exist", subscriptionId.c_str(),
                   static_cast<long long>(subscriptionNumber));
    return;
  }
  user->onMediaTransportDisconnected(subscriptionId, subscriptionNumber, newOfferSdp);
}

std::shared_ptr<RemoteUser> Room::remoteUser(const std::string& userId) const {
  auto found = remoteUsers_.find(userId);
  return found == remoteUsers_.end() ? nullptr : found->second;
}

mervo::StreamPtr Room::remoteStream(const std::string& streamId) const {
  auto found = remote_streams_.find(streamId);
  return found == remote_streams_.end() ? nullptr : found->second;
}

std::string Room::subscriptionOwner(int64_t subscriptionNumber) const {
  auto found = subscriptionOwners_.find(subscriptionNumber);
  return found == subscriptionOwners_.end() ? std::string() : found->second;
}

bool Room::isLocalUser(const std::string& userId) const { return localUser_ && localUser_->userId() == userId; }

}  // namespace crovik
