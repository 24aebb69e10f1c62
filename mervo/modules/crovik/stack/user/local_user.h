/*
 * Declares the owner of a client's publications. Callers build it from Options, publish under a
 * number they choose, and pass that number to each later stream call. Results come back through
 * callbacks instead of return values. Switching permission relies on weak_from_this, so an
 * instance has to be held by a shared_ptr.
 */
#pragma once

#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/crovik/stack/stream/local_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// The participant on this client: its published streams keyed by
// publication id, and its permission. Lives on the signalling loop.
class LocalUser : public std::enable_shared_from_this<LocalUser> {
 public:
  struct Options {
    std::string userId;
    std::string roomId;
    std::string previousRoomId;
    mervo::UserAgent userAgent;
    mervo::Permission permission;
    mervo::UserData userData;
    // Both pointers are borrowed: the user never deletes them, so they must stay valid for as long
    // as it uses them.
    mervo::JsonRpcClient* rpcClient = nullptr;
    mervo::net::EventLoop* loop = nullptr;
  };

  using ResultCallback = LocalStream::ResultCallback;
  using PermissionCallback = std::function<void(const std::string& roomId, bool success)>;

  explicit LocalUser(Options options);
  ~LocalUser();
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;

  // The callback gets true once the server accepts, and false when it refuses or the request can't
  // be sent.
  void switchPermission(const mervo::Permission& permission, PermissionCallback callback);
  // An unknown kind or a description that does not match it is answered
  // through publishResult at once.
  void publishStream(const std::string& streamId, mervo::StreamType type, mervo::StreamKind kind,
                     int64_t publicationId, const PublishParams& params, ResultCallback publishResult,
                     ResultCallback republishResult);
  // Here and in the calls below, publicationId selects the stream; an unknown one is ignored.
  void unpublishStream(const std::string& streamId, int64_t publicationId);
  void publishControl(const std::string& streamId, int64_t publicationId, PublishControlType type,
                      const PublishControlParams& params);
  void muteAudio(const std::string& streamId, int64_t publicationId);
  void unmuteAudio(const std::string& streamId, int64_t publicationId);
  void muteVideo(const std::string& streamId, int64_t publicationId);
  void unmuteVideo(const std::string& streamId, int64_t publicationId);
  void pauseVideo(const std::string& streamId, int64_t publicationId);
  void resumeVideo(const std::string& streamId, int64_t publicationId);
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& streamId, int64_t publicationId,
                                    const std::string& newOfferSdp);

  const std::string& userId() const { return userId_; }
  const mervo::Permission& permission() const { return permission_; }
  // Null when no stream has this number.
  std::shared_ptr<LocalStream> stream(int64_t publicationId) const;
  size_t streamCount() const { return streams_.size(); }

 private:
  // Non-owning and possibly null; meant for use within a single call.
  LocalStream* find(int64_t publicationId) const;
  // Owning copies, so the map may change while they are visited.
  std::vector<std::shared_ptr<LocalStream>> snapshot() const;

  std::string userId_;
  std::string roomId_;
  std::string previousRoomId_;
  mervo::UserAgent userAgent_;
  // Starts with the value from Options and is replaced only after a successful switchPermission
  // reply.
  mervo::Permission permission_;
  mervo::UserData userData_;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  // Holds at most one stream per publication number; publishing again under the same number
  // replaces it.
  std::unordered_map<int64_t, std::shared_ptr<LocalStream>> streams_;
};

}  // namespace crovik
