/*
 * Holds one login session in a room together with a live picture of the other users and their
 * streams. Server notifications change that picture while the state is Entered, and the owner
 * hears of the changes through RoomCallback. When the link drops, the stored users and streams are
 * kept; once it is back, either a relogin or a fresh login brings a new reply, and recover()
 * brings the stored picture into line with it. The id lists, the maps, the link status and the
 * recovery counters are plain members without a lock, so calls, timers and link events all have to
 * run on the one loop.
 */
#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/websocket_transport.h"
#include "mervo/modules/crovik/stack/login/login.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/room/room_state.h"
#include "mervo/modules/crovik/stack/user/local_user.h"
#include "mervo/modules/crovik/stack/user/remote_user.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo {
// Forward declarations are enough here because the room holds both classes only through pointers;
// a source file that calls into them includes their full headers.
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// How a room reports to the room core; every member may be empty. Texts and
// the notification are valid only during the call.
struct RoomCallback {
  std::function<void(const std::string& roomId, const mervo::Status& status, const std::string& roomUniqueId,
                     int32_t elapsedMs)>
      onEnterRoom;
  // recover() calls this after a successful relogin or fresh login, with the id from that reply,
  // before it reports anything else about the recovery.
  std::function<void(const std::string& roomId, const std::string& roomUniqueId)> onRoomUniqueId;
  std::function<void(const std::string& roomId, const mervo::Status& status, mervo::ExitRoomReason reason)>
      onExitRoom;
  std::function<void(const std::string& roomId, NotificationType type, const Notification& notification)>
      onNotification;
  // Comes once per outage: a further loss while the link is already lost or retrying is not
  // reported again.
  std::function<void(const std::string& roomId)> onConnectionLost;
  // Can come several times in one outage, both from the link's own retries and from each delayed
  // login attempt.
  std::function<void(const std::string& roomId)> onConnectionRetry;
  // sessionTimeout is true after a fresh login, because the server then holds a new session. The
  // call comes before the join, leave and stream notifications that bring the listener up to date.
  std::function<void(const std::string& roomId, bool sessionTimeout)> onConnectionRecovery;
};

// One signalling session of the local user in one room, on one JSON-RPC
// link. Lives on the stack client's loop; everything it registers holds it
// weakly.
class Room : public std::enable_shared_from_this<Room> {
 public:
  struct Options {
    std::string roomId;
    std::vector<std::string> urls;
    std::string appId;
    // Not owned by the room. Recovery timers are set on this loop, so it has to outlive the room.
    mervo::net::EventLoop* loop = nullptr;
    // Makes the signalling link; empty means the WebSocket client.
    mervo::net::WebSocketTransportFactory transportFactory;
  };

  // A loss sets kLinkLost, a retry kRetrying, and only an accepted login reply sets kRestored; a
  // reopened link alone does not. kConnected and kRestored both count as "up" when the next loss
  // decides whether to report itself.
  enum LinkStatus : int32_t { kNeverConnected = 0, kConnected = 1, kLinkLost = 2, kRetrying = 3, kRestored = 4 };

  using ResultCallback = std::function<void(const std::string&, const std::string&, const mervo::Status&,
                                            const std::string&)>;
  using PermissionReply = std::function<void(const std::string& roomId, bool success)>;
  using ExitDone = std::function<void()>;

  static constexpr double kPerUrlTimeoutSeconds = 2.0;
  static constexpr double kSingleUrlLoginTimeoutSeconds = 5.0;
  // A failed relogin is tried again after a growing delay; after this many
  // failures in a row the session is logged in afresh.
  static constexpr int kReloginAttemptsBeforeFreshLogin = 3;
  // Added before each wait, so the delays run 500, 1000, 1500 ms and so on; the twentieth in a row
  // reaches the 10000 ms cap and later ones stay there.
  static constexpr int kRecoveryDelayStepMs = 500;
  static constexpr int kRecoveryDelayMaxMs = 10000;

  explicit Room(Options options);
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  void setCallbacks(RoomCallback callbacks) { callbacks_ = std::move(callbacks); }
  void init();
  void enter(const std::string& userId, mervo::UserType userType, const std::string& previousRoomId,
             const mervo::Permission& permission, const mervo::UserData& userData,
             const mervo::UserAgent& userAgent);
  // Returns false, dropping done, when the room refuses to exit.
  bool exit(ExitDone done);
  void deinit();

  bool isExiting() const { return state_.current() == RoomState::Exiting; }
  bool isEnterFailed() const { return state_.current() == RoomState::EnterFailed; }
  bool isEnterTimeout() const { return state_.current() == RoomState::EnterTimeout; }
  bool isDropped() const { return dropped_; }

  void publishStream(const std::string& streamId, mervo::StreamType type, mervo::StreamKind kind,
                     int64_t publicationId, const PublishParams& params, ResultCallback publishResult,
                     ResultCallback republishResult);
  void unpublishStream(const std::string& streamId, int64_t publicationId);
  void publishControl(const std::string& streamId, int64_t publicationId, PublishControlType type,
                      const PublishControlParams& params);
  void subscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber, const std::string& userId,
                       mervo::StreamKind kind, const SubscribeParams& params, ResultCallback subscribeResult,
                       ResultCallback resubscribeResult);
  void unsubscribeStream(const std::string& subscriptionId, int64_t subscriptionNumber);
  void subscribeControl(const std::string& subscriptionId, int64_t subscriptionNumber, SubscribeControlType type,
                        const SubscribeControlParams& params);
  void switchPermission(const mervo::Permission& permission, PermissionReply reply);
  void controlCommand(ControlCommandType type, const ControlCommandParams& params);
  void onPubMediaTransportDisconnected(const std::string& streamId, int64_t publicationId,
                                       const std::string& newOfferSdp);
  void onSubMediaTransportDisconnected(const std::string& subscriptionId, int64_t subscriptionNumber,
                                       const std::string& newOfferSdp);

  // Queries for the owner and for tests.
  const std::string& roomId() const { return roomId_; }
  const std::string& roomUniqueId() const { return roomUniqueId_; }
  uint32_t state() const { return state_.current(); }
  int32_t linkStatus() const { return linkStatus_; }
  double loginTimeout() const;
  // Ids in the order they were added. The reference is to the live list, which notifications and
  // recoveries change, so copy it before doing anything that may add or remove a user.
  const std::vector<std::string>& remoteUserIds() const { return remoteUserIds_; }
  const std::vector<std::string>& remoteStreamIds() const { return remoteStreamIds_; }
  std::shared_ptr<RemoteUser> remoteUser(const std::string& userId) const;
  mervo::StreamPtr remoteStream(const std::string& streamId) const;
  // Empty when the subscription number has no owner.
  std::string subscriptionOwner(int64_t subscriptionNumber) const;
  const std::shared_ptr<LocalUser>& localUser() const { return localUser_; }
  const std::shared_ptr<Login>& login() const { return login_; }
  const std::shared_ptr<mervo::JsonRpcClient>& rpcClient() const { return rpcClient_; }

 private:
  using Delivery = std::function<void()>;
  using Deliveries = std::vector<Delivery>;

  // Session (room.cpp).
  void handleLoginResult(Login::LoginResult kind, const mervo::Status& status, const LoginResponseResult* reply);
  void handleLogout(Login::LogoutResult kind);
  std::shared_ptr<Login> makeLogin(const LoginParams& params);
  void sendControlCommand(const ControlCommandRequest& request);
  bool refuseUnlessEntered(const char* error) const;

  // What arrives from the server and the link (room_notifications.cpp).
  void handleNotification(const nlohmann::json* message);
  // This and the three handlers below parse with readers that may throw a JSON exception, so they
  // must be called from inside the try block of handleNotification() and must parse before they
  // change anything.
  void handleParticipant(const nlohmann::json& params, const std::string& type);
  void handleStream(const nlohmann::json& params, const std::string& type);
  void handlePermission(const nlohmann::json& params);
  void handleDrop(const nlohmann::json& params);
  void handleConnectionLost();
  void handleConnectionRetrying();
  void handleConnectionRecovered();
  // The answer to a relogin on the existing session; handleFreshLogin() takes the answer when a
  // new Login had to be made. Both count failures in failedRecoveries_ and meet in recover() on
  // success.
  void handleRelogin(bool success, bool sessionTimeout, const LoginResponseResult* reply);
  void handleFreshLogin(Login::LoginResult kind, const mervo::Status& status, const LoginResponseResult* reply);
  void recover(bool sessionTimeout, const LoginResponseResult& reply);
  void scheduleRecoveryAttempt();
  void runRecoveryAttempt(uint64_t generation);

  void addRemoteUser(const mervo::ParticipantPtr& participant);
  void removeRemoteUser(const std::string& userId);
  void addRemoteStream(const mervo::StreamPtr& stream);
  void removeRemoteStream(const std::string& streamId);
  // Updates the stored users at once but returns the callbacks unrun, so the caller can finish the
  // whole recovery before the owner hears of it. Must run before the stream version, which looks
  // up each stream's owner among the users.
  Deliveries buildRemoteUsersAndCollectNotification(const LoginResponseResult& reply, bool relogin);
  Deliveries buildRemoteStreamsAndCollectNotification(const LoginResponseResult& reply, bool relogin);
  void notify(NotificationType type, const Notification& notification);
  // The deferred counterpart of notify(): it packs a notification for a later call instead of
  // delivering it now.
  Delivery collect(NotificationType type, std::unique_ptr<Notification> notification, std::string logLine);
  bool isLocalUser(const std::string& userId) const;

  std::string roomId_;
  std::string roomUniqueId_;
  std::vector<std::string> urls_;
  std::string appId_;
  mervo::net::EventLoop* loop_;
  mervo::net::WebSocketTransportFactory transportFactory_;
  ExitDone exitDone_;
  RoomState state_;
  // Holds a LinkStatus value.
  int32_t linkStatus_ = kNeverConnected;
  std::shared_ptr<mervo::JsonRpcClient> rpcClient_;
  RoomCallback callbacks_;
  std::shared_ptr<Login> login_;
  std::shared_ptr<LocalUser> localUser_;
  bool dropped_ = false;
  // Keeps arrival order, while remoteUsers_ gives lookup by id. Both must hold the same ids, so
  // change them only through addRemoteUser() and removeRemoteUser().
  std::vector<std::string> remoteUserIds_;
  std::unordered_map<std::string, std::shared_ptr<RemoteUser>> remoteUsers_;
  // Paired with remote_streams_ in the same way, and each stream is also registered with its
  // owner's RemoteUser; addRemoteStream() and removeRemoteStream() keep the three in step.
  std::vector<std::string> remoteStreamIds_;
  std::unordered_map<std::string, mervo::StreamPtr> remote_streams_;
  std::unordered_map<int64_t, std::string> subscriptionOwners_;
  int64_t enterStartMs_ = 0;
  int64_t enterEndMs_ = 0;
  // Recovery after a failed relogin: consecutive failures, the next delay,
  // and a generation that retires attempts scheduled before a new loss.
  int failedRecoveries_ = 0;
  // Grows across failures and goes back to 0 in recover(), so the first wait after a success is
  // 500 ms again.
  int recoveryDelayMs_ = 0;
  uint64_t recoveryGeneration_ = 0;
};

}  // namespace crovik
