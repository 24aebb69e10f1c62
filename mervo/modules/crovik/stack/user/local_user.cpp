/*
 * Runs the publishing side of a room: a publish request becomes a stream description, which is
 * handed to a new LocalStream and kept in a map under its publication number. Later mute, pause,
 * simulcast, unpublish and media transport calls find the stream by that number; the stream id
 * they carry serves logs at most. Connection changes go to each stream through a copied list. A
 * permission change goes straight to the RPC client instead, and the stored permission moves only
 * when the success reply arrives.
 */
#include "mervo/modules/crovik/stack/user/local_user.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"

#include <nlohmann/json.hpp>

namespace crovik {

namespace {

// Fills the media part of a new description from the publish request;
// false when the request does not match the kind.
bool fillMedia(mervo::StreamKind kind, const PublishParams& params, mervo::Stream& s) {
  // The kind picks the type the request must have, and dynamic_cast checks it. A video request
  // sent under kAudio gives a null pointer and so false, before any media field of the description
  // is written.
  switch (kind) {
    case mervo::StreamKind::kAudio: {
      const auto* audio = dynamic_cast<const PublishAudioParams*>(&params);
      if (!audio) return false;
      s.hasAudio = true;
      s.audioSource = audio->audioSource;
      s.audioMuted = audio->muted;
      s.audioFloor = audio->floor;
      s.audioPaused = audio->paused;
      return true;
    }
    case mervo::StreamKind::kVideo: {
      const auto* video = dynamic_cast<const PublishVideoParams*>(&params);
      if (!video) return false;
      s.hasVideo = true;
      s.videoSource = video->videoSource;
      s.videoMuted = video->muted;
      s.videoFloor = video->floor;
      s.videoPaused = video->paused;
      // The layers are copied whatever the flag says, so the flag has to travel with them.
      s.hasSimulcast = video->hasSimulcast;
      s.simulcastLayers = video->layers;
      return true;
    }
    case mervo::StreamKind::kAudioVideo: {
      const auto* both = dynamic_cast<const PublishAudioVideoParams*>(&params);
      if (!both) return false;
      s.hasAudio = true;
      s.audioSource = both->audioSource;
      s.audioMuted = both->audioMuted;
      s.audioFloor = both->audioFloor;
      s.audioPaused = both->audioPaused;
      s.hasVideo = true;
      s.videoSource = both->videoSource;
      s.videoMuted = both->videoMuted;
      s.videoFloor = both->videoFloor;
      s.videoPaused = both->videoPaused;
      s.hasSimulcast = both->hasSimulcast;
      s.simulcastLayers = both->layers;
      return true;
    }
  }
  // Reached by a value outside the enum, such as 9 cast to StreamKind. There is no default label,
  // so such a value drops out of the switch and is refused like a mismatch.
  return false;
}

}  // namespace

LocalUser::LocalUser(Options options)
    : userId_(std::move(options.userId)),
      roomId_(std::move(options.roomId)),
      previousRoomId_(std::move(options.previousRoomId)),
      userAgent_(std::move(options.userAgent)),
      permission_(options.permission),
      userData_(std::move(options.userData)),
      rpcClient_(options.rpcClient),
      loop_(options.loop) {
  // One is also the standard container's starting value; the call fixes it explicitly.
  streams_.max_load_factor(1.0f);
  MERVO_LOG_INFO("LocalUser ctor[%p], id: %s", static_cast<void*>(this), userId_.c_str());
}

LocalUser::~LocalUser() {
  MERVO_LOG_INFO("LocalUser dtor[%p], id: %s", static_cast<void*>(this), userId_.c_str());
  streams_.clear();
}

// Asks the server first and changes nothing locally until it agrees. The user must be owned by a
// shared_ptr: otherwise weak_from_this gives an empty pointer and both reply handlers return
// without calling back.
void LocalUser::switchPermission(const mervo::Permission& permission, PermissionCallback callback) {
  MERVO_LOG_INFO("LocalUser switch permission");
  nlohmann::json params = nlohmann::json::object();
  to_json(params, permission);
  // The handlers hold the user weakly, so a pending request does not prolong its life. A reply
  // that comes after the user is gone is dropped, callback included.
  std::weak_ptr<LocalUser> weak = weak_from_this();
  const std::string roomId = roomId_;
  // Both handlers share the callback; the reply comes once.
  auto shared = std::make_shared<PermissionCallback>(std::move(callback));
  mervo::JsonRpcClient::RpcResponseCallbacks handlers;
  handlers.successCallback = [weak, roomId, permission, shared](const nlohmann::json*) {
    auto self = weak.lock();
    if (!self) return;
    MERVO_LOG_INFO("LocalUser switch permission success!");
    // Stored before the callback runs, so a callback that reads permission() already sees the new
    // value.
    self->permission_ = permission;
    if (*shared) (*shared)(roomId, true);
  };
  handlers.errorCallback = [weak, roomId, shared](const nlohmann::json*) {
    // Only checks that the user still exists. The old permission stays, so there is nothing to
    // roll back.
    if (!weak.lock()) return;
    MERVO_LOG_INFO("LocalUser switch permission error!");
    if (*shared) (*shared)(roomId, false);
  };
  const mervo::Status status = rpcClient_->call("switchPermission", std::move(handlers), &params, true);
  // A client that refuses to send will never answer.
  if (!status.ok() && *shared) (*shared)(roomId, false);
}

void LocalUser::publishStream(const std::string& streamId, mervo::StreamType type, mervo::StreamKind kind,
                              int64_t publicationId, const PublishParams& params, ResultCallback publishResult,
                              ResultCallback republishResult) {
  MERVO_LOG_INFO("LocalUser publish stream");
  auto description = std::make_shared<mervo::Stream>();
  description->userId = userId_;
  description->streamId = streamId;
  description->type = type;
  // Set before the media part is filled; on a mismatch the whole description is dropped with it.
  description->hasMediaInfo = true;
  if (!fillMedia(kind, params, *description)) {
    MERVO_LOG_ERROR("LocalUser publish stream: %s bad kind %d or description", streamId.c_str(),
                    static_cast<int>(kind));
    // Nothing has been stored or sent yet, so a refused request leaves the stream count as it was.
    // Only publishResult hears of it, not republishResult.
    if (publishResult)
      publishResult(roomId_, streamId, mervo::Status(RoomErrors::kInvalidParams, "invalid publish params"), "");
    return;
  }
  auto stream = std::make_shared<LocalStream>(
      LocalStream::Options{roomId_, publicationId, std::move(description), params.sdp, rpcClient_, loop_});
  // Both callbacks are in place before publish() starts, so a result reported early would still
  // find them.
  stream->setPublishResultCallback(std::move(publishResult));
  stream->setRepublishResultCallback(std::move(republishResult));
  stream->publish();
  // Assignment, not insertion: a second publish under number 7 replaces the first stream and drops
  // this map's hold on it.
  streams_[publicationId] = std::move(stream);
}

// An unknown number is logged and otherwise ignored. The entry leaves the map before unpublish()
// runs, so lookups made during that call no longer find the stream.
void LocalUser::unpublishStream(const std::string& streamId, int64_t publicationId) {
  MERVO_LOG_INFO("LocalUser unpublish stream: %s[%lld]", streamId.c_str(), static_cast<long long>(publicationId));
  auto found = streams_.find(publicationId);
  if (found == streams_.end()) return;
  // Keep the stream alive through its own unpublish.
  auto stream = found->second;
  streams_.erase(found);
  stream->unpublish();
}

void LocalUser::publishControl(const std::string& streamId, int64_t publicationId, PublishControlType type,
                               const PublishControlParams& params) {
  MERVO_LOG_INFO("LocalUser publishControl stream: %s[%lld]", streamId.c_str(),
                 static_cast<long long>(publicationId));
  // An unknown publication, another control type or parameters of the wrong class all end quietly,
  // with no request and no callback.
  LocalStream* stream = find(publicationId);
  if (!stream || type != PublishControlType::kSimulcast) return;
  const auto* simulcast = dynamic_cast<const PublishControlSimulcastParams*>(&params);
  if (!simulcast) return;
  stream->simulcast(simulcast->layers);
}

// Generates one method per name that passes the call to the stream method of the same name. The
// unnamed stream id is not checked against the publication, and an unknown number does nothing.
#define CROVIK_LOCAL_USER_FORWARD(name)                                 \
  void LocalUser::name(const std::string&, int64_t publicationId) {     \
    if (LocalStream* stream = find(publicationId)) stream->name();      \
  }
CROVIK_LOCAL_USER_FORWARD(muteAudio)
CROVIK_LOCAL_USER_FORWARD(unmuteAudio)
CROVIK_LOCAL_USER_FORWARD(muteVideo)
CROVIK_LOCAL_USER_FORWARD(unmuteVideo)
CROVIK_LOCAL_USER_FORWARD(pauseVideo)
CROVIK_LOCAL_USER_FORWARD(resumeVideo)
#undef CROVIK_LOCAL_USER_FORWARD

void LocalUser::onConnectionLost() {
  for (const auto& stream : snapshot()) stream->onConnectionLost();
}

void LocalUser::onConnectionRecovered(bool sessionTimeout) {
  for (const auto& stream : snapshot()) stream->onConnectionRecovered(sessionTimeout);
}

void LocalUser::onMediaTransportDisconnected(const std::string&, int64_t publicationId,
                                             const std::string& newOfferSdp) {
  if (LocalStream* stream = find(publicationId)) stream->onMediaTransportDisconnected(newOfferSdp);
}

// Hands out shared ownership, so the caller's stream outlives an unpublish; find() gives a bare
// pointer that is good only while something else owns the stream.
std::shared_ptr<LocalStream> LocalUser::stream(int64_t publicationId) const {
  auto found = streams_.find(publicationId);
  return found == streams_.end() ? nullptr : found->second;
}

LocalStream* LocalUser::find(int64_t publicationId) const {
  auto found = streams_.find(publicationId);
  return found == streams_.end() ? nullptr : found->second.get();
}

// A result callback may publish or unpublish; visit a copy.
std::vector<std::shared_ptr<LocalStream>> LocalUser::snapshot() const {
  std::vector<std::shared_ptr<LocalStream>> all;
  all.reserve(streams_.size());
  // The copied pointers also keep each stream alive for the whole visit. The map is unordered, so
  // no visiting order can be relied on.
  for (const auto& entry : streams_) all.push_back(entry.second);
  return all;
}

}  // namespace crovik
