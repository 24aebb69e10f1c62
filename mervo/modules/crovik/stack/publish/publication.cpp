#include "mervo/modules/crovik/stack/publish/publication.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/json_rpc_client.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/crovik/stack/room/reply_error.h"

#include <algorithm>

namespace crovik {

namespace {

using Json = nlohmann::json;
constexpr double kPublicationMsPerSecond = 1000.0;
constexpr int kKindAudio = static_cast<int>(mervo::StreamKind::kAudio);
constexpr int kKindVideo = static_cast<int>(mervo::StreamKind::kVideo);
constexpr int kKindAudioVideo = static_cast<int>(mervo::StreamKind::kAudioVideo);

constexpr int32_t kCodeNoResource = -90002;
constexpr int32_t kCodeGrpcError = -32602;
constexpr int32_t kCodeServerGone = -32001;
constexpr int32_t kCodeServerNotFound = -30000;

constexpr const char* kNotInRange = "publish not in publishing/published/republishing/republished, can not ";
constexpr const char* kCaching = "connection is lost, caching operation";
constexpr const char* kCachingInFlight = "now is in publishing or republishing, caching operation";

}  // namespace

struct Publication::CommandInfo {
  const char* action;  // "<action> stream: ..." and the end of the out-of-range line
  bool video;
  const char* noMediaText;
  const char* lostText;
  ControlCommandType type;
  bool withReplies;
  bool value;
  bool mervo::Stream::*streamFlag;
  bool Publication::*cachedFlag;
};

Publication::Publication(Options options)
    : roomId_(std::move(options.roomId)),
      publicationId_(options.publicationId),
      stream_(std::move(options.stream)),
      offerSdp_(std::move(options.offerSdp)),
      rpcClient_(options.rpcClient),
      loop_(options.loop) {
  MERVO_LOG_INFO("Publication ctor[%p], id: %s[%lld]", static_cast<void*>(this), stream_->streamId.c_str(),
                 static_cast<long long>(publicationId_));
  const mervo::Stream& s = *stream_;
  if (!s.hasMediaInfo) {
    MERVO_LOG_ERROR("now not support mix");
    return;
  }
  if (s.hasVideo && s.hasSimulcast) cachedLayers_ = s.simulcastLayers;
  if (s.hasAudio) {
    mediaKind_ = s.hasVideo ? kKindAudioVideo : kKindAudio;
    cachedAudioMuted_ = s.audioMuted;
  } else if (s.hasVideo) {
    mediaKind_ = kKindVideo;
  }
  if (s.hasVideo) {
    cachedVideoMuted_ = s.videoMuted;
    cachedVideoPaused_ = s.videoPaused;
  }
}

Publication::~Publication() {
  MERVO_LOG_INFO("Publication dtor[%p], id: %s[%lld]", static_cast<void*>(this), stream_->streamId.c_str(),
                 static_cast<long long>(publicationId_));
  state_.changeState(PublicationState::Destroy);
}

bool Publication::hasAudioKind() const { return mediaKind_ == kKindAudio || mediaKind_ == kKindAudioVideo; }
bool Publication::hasVideoKind() const { return mediaKind_ == kKindVideo || mediaKind_ == kKindAudioVideo; }
bool Publication::inPublishingRange() const {
  return state_.current() >= PublicationState::Publishing && state_.current() <= PublicationState::Republished;
}

void Publication::publish() {
  MERVO_LOG_INFO("Publish stream: %s", stream_->streamId.c_str());
  if (!state_.changeState(PublicationState::Publishing)) return;
  sendPublish(Attempt::kPublish);
}

void Publication::republish() {
  MERVO_LOG_INFO("Republish stream: %s", stream_->streamId.c_str());
  if (!state_.changeState(PublicationState::Republishing)) return;
  sendPublish(Attempt::kRepublish);
}

void Publication::sendPublish(Attempt attempt) {
  PublishRequest request;
  static_cast<mervo::Stream&>(request) = *stream_;
  request.sdp = offerSdp_;
  Json params;
  to_json(params, request);
  const uint64_t token = ++requestToken_;
  auto handler = [weak = weak_from_this(), attempt, token](bool success) {
    return mervo::WeakCallback<Publication, const Json*>(weak, [attempt, token, success](Publication* self, const Json* v) {
      self->onPublishReply(attempt, token, success, v);
    });
  };
  rpcClient_->call("publish", {handler(true), handler(false)}, &params, false);
}

void Publication::onPublishReply(Attempt attempt, uint64_t token, bool success, const Json* value) {
  if (token != requestToken_) {
    MERVO_LOG_INFO("Publish stream: %s drops the reply of a replaced request", stream_->streamId.c_str());
    return;
  }
  success ? onPublishSuccess(attempt, value) : onPublishError(attempt, value);
}

void Publication::onPublishSuccess(Attempt attempt, const Json* result) {
  const bool first = attempt == Attempt::kPublish;
  const uint32_t target = first ? PublicationState::Published : PublicationState::Republished;
  // An answer the state no longer takes (an unpublish began) is dropped,
  // readable or not; the refused change logs it.
  if (!state_.isTransitionAllowed(state_.current(), target)) {
    state_.changeState(target);
    return;
  }
  PublishResponse response;
  std::string readError = "no result";
  if (!result || !tryFromJson(*result, response, &readError)) {
    // An answer without a usable SDP is no publish; the owner must hear so.
    MERVO_LOG_ERROR("Publish stream: %s unreadable reply: %s", stream_->streamId.c_str(), readError.c_str());
    return failAttempt(attempt, kStatusFailed, compactJsonText(result));
  }
  if (!state_.changeState(target)) return;
  retryDelayMs_ = 0;
  if (first) {
    runRecoveryOperations();
    MERVO_LOG_INFO("Publish stream: %s success", stream_->streamId.c_str());
  } else {
    MERVO_LOG_INFO("Republish stream: %s success", stream_->streamId.c_str());
    runRecoveryOperations();
  }
  const ResultCallback& callback = first ? publishResultCallback : republishResultCallback;
  if (callback) callback(roomId_, response.streamId, mervo::Status::OK(), response.sdp);
}

std::optional<int32_t> Publication::finalStatusCode(int32_t serverCode) {
  switch (serverCode) {
    case kCodeNoResource:
    case kCodeGrpcError:
    case kCodeServerGone:
    case kCodeServerNotFound:
      return std::nullopt;
    case -60014:
      return -110016;
    case -60011:
      return -110015;
    case -60010:
      return -110014;
    default:
      return kStatusFailed;
  }
}

void Publication::onPublishError(Attempt attempt, const Json* error) {
  const bool first = attempt == Attempt::kPublish;
  MERVO_LOG_INFO(first ? "Publish stream: %s error" : "Republish stream: %s error", stream_->streamId.c_str());
  const std::optional<int32_t> code = replyErrorCode(error);
  if (!code) return failAttempt(attempt, kStatusFailed, compactJsonText(error));
  if (*code == mervo::JsonRpcClient::kStatusRefused && linkState_ == Lost) {
    // Not sent because the link is down: the recovery sends it again.
    MERVO_LOG_INFO("Publish: %s not sent while the link is lost, waiting for the recovery", stream_->streamId.c_str());
    return;
  }
  MERVO_LOG_ERROR(first ? "Publish stream: code error: %d" : "Republish stream: code error: %d", *code);
  const std::optional<int32_t> status = finalStatusCode(*code);
  if (status) return failAttempt(attempt, *status, compactJsonText(error));
  if (*code == kCodeNoResource) {
    MERVO_LOG_WARN("Server report: Vornel does not enough of resource!");
  } else if (*code == kCodeGrpcError) {
    MERVO_LOG_WARN(first ? "Server report:gRPC request error, will retry publish"
                         : "Server report:gRPC request error, will retry republish");
  } else {
    MERVO_LOG_WARN(first ? "Server report: VORNEL not found, will retry publish!"
                         : "Server report: VORNEL not found, will retry republish!");
  }
  scheduleRetry(attempt);
}

void Publication::failAttempt(Attempt attempt, int32_t code, const std::string& message) {
  if (attempt == Attempt::kPublish) {
    if (!state_.changeState(PublicationState::Destroy)) return;
    if (publishResultCallback) publishResultCallback(roomId_, stream_->streamId, mervo::Status(code, message), "");
    return;
  }
  // A failed republish leaves the earlier publish standing, but the owner
  // still learns that the new media path has no answer.
  if (!state_.changeState(PublicationState::Published)) return;
  if (republishResultCallback) republishResultCallback(roomId_, stream_->streamId, mervo::Status(code, message), "");
}

void Publication::scheduleRetry(Attempt attempt) {
  retryDelayMs_ = std::min(retryDelayMs_ + retryDelayStepMs_, retryDelayMaxMs_);
  const uint64_t token = requestToken_;
  loop_->runAfter(retryDelayMs_ / kPublicationMsPerSecond,
                  mervo::WeakCallback<Publication>(weak_from_this(),
                                                   [attempt, token](Publication* self) { self->retry(attempt, token); }));
}

void Publication::retry(Attempt attempt, uint64_t token) {
  const uint32_t s = state_.current();
  if (s == PublicationState::Unpublishing || s == PublicationState::Unpublished || s == PublicationState::Destroy)
    return;
  // Something newer (a recovery, a media loss) already went out meanwhile.
  if (token != requestToken_) return;
  replaceStreamId();
  sendPublish(attempt);
}

void Publication::replaceStreamId() {
  const Json params = {{"id", stream_->streamId}};
  rpcClient_->call("unpublish", {}, &params, true);
  stream_->streamId = createUniqueId();
}

void Publication::unpublish() {
  MERVO_LOG_INFO("Unpublish stream: %s", stream_->streamId.c_str());
  if (!state_.changeState(PublicationState::Unpublishing)) return;
  const Json params = {{"id", stream_->streamId}};
  auto weak = weak_from_this();
  rpcClient_->call("unpublish",
                   {mervo::WeakCallback<Publication, const Json*>(weak,
                                                                  [](Publication* self, const Json*) {
                                                                    if (self->state_.changeState(PublicationState::Unpublished))
                                                                      MERVO_LOG_INFO("Unpublish stream: %s success",
                                                                                     self->stream_->streamId.c_str());
                                                                  }),
                    mervo::WeakCallback<Publication, const Json*>(weak,
                                                                  [](Publication* self, const Json*) {
                                                                    if (self->state_.changeState(PublicationState::Unpublished))
                                                                      MERVO_LOG_INFO("Unpublish stream: %s error",
                                                                                     self->stream_->streamId.c_str());
                                                                  })},
                   &params, true);
}

void Publication::publishControl(const SimulcastLayerList& layers) {
  MERVO_LOG_INFO("simulcast stream: %s", stream_->streamId.c_str());
  if (!inPublishingRange()) {
    MERVO_LOG_ERROR("publish not in publishing/published/republishing/republished, can not simulcast");
    return;
  }
  if (!stream_->hasMediaInfo) {
    MERVO_LOG_INFO("now not support mixed stream simulcast");
    return;
  }
  if (!hasVideoKind()) {
    MERVO_LOG_INFO("audio stream can not simulcast");
    return;
  }
  stream_->simulcastLayers = layers;
  cachedLayers_ = layers;
  if (linkState_ == Lost) {
    MERVO_LOG_INFO("%s", kCaching);
    return;
  }
  if (state_.current() == PublicationState::Publishing || state_.current() == PublicationState::Republishing) {
    MERVO_LOG_INFO("%s", kCachingInFlight);
    return;
  }
  PublishControlRequest request;
  request.streamId = stream_->streamId;
  request.layers = stream_->simulcastLayers;
  Json params;
  to_json(params, request);
  auto weak = weak_from_this();
  rpcClient_->call("publishControl",
                   {mervo::WeakCallback<Publication, const Json*>(
                        weak, [](Publication* self, const Json*) {
                          MERVO_LOG_INFO("simulcast stream: %s success", self->stream_->streamId.c_str());
                        }),
                    mervo::WeakCallback<Publication, const Json*>(
                        weak, [](Publication* self, const Json*) {
                          MERVO_LOG_INFO("simulcast stream: %s error", self->stream_->streamId.c_str());
                        })},
                   &params, true);
}

void Publication::control(Command command) {
  static const CommandInfo kCommands[] = {
      {"mute audio", false, "no audio stream, can not mute", kCaching,
       ControlCommandType::kMute, true, true, &mervo::Stream::audioMuted, &Publication::cachedAudioMuted_},
      {"unmute audio", false, "no audio stream, can not unmute", kCaching,
       ControlCommandType::kUnmute, true, false, &mervo::Stream::audioMuted, &Publication::cachedAudioMuted_},
      {"mute video", true, "no video stream, can not mute", kCaching,
       ControlCommandType::kVmute, true, true, &mervo::Stream::videoMuted, &Publication::cachedVideoMuted_},
      {"unmute video", true, "no video stream, can not unmute", kCaching,
       ControlCommandType::kUnvmute, true, false, &mervo::Stream::videoMuted, &Publication::cachedVideoMuted_},
      {"pause video", true, "no video stream, can not pause",
       "connection is lost, caching pause operation", ControlCommandType::kVpause, false, true,
       &mervo::Stream::videoPaused, &Publication::cachedVideoPaused_},
      {"resume video", true, "no video stream, can not resume",
       "connection is lost, caching resume operation", ControlCommandType::kVresume, false, false,
       &mervo::Stream::videoPaused, &Publication::cachedVideoPaused_},
  };
  const CommandInfo& c = kCommands[static_cast<int>(command)];
  if (c.withReplies) {
    MERVO_LOG_INFO("%s stream: %s", c.action, stream_->streamId.c_str());
  } else {
    MERVO_LOG_INFO("%s stream: %s[%lld]", c.action, stream_->streamId.c_str(), static_cast<long long>(publicationId_));
  }
  if (!inPublishingRange()) {
    MERVO_LOG_ERROR("%s%s", kNotInRange, c.action);
    return;
  }
  if (c.video ? !hasVideoKind() : !hasAudioKind()) {
    MERVO_LOG_ERROR("%s", c.noMediaText);
    return;
  }
  this->*c.cachedFlag = c.value;
  if (linkState_ == Lost) {
    MERVO_LOG_INFO("%s", c.lostText);
    return;
  }
  if (state_.current() == PublicationState::Publishing || state_.current() == PublicationState::Republishing) {
    MERVO_LOG_INFO("%s", kCachingInFlight);
    return;
  }
  (*stream_).*c.streamFlag = c.value;
  ControlCommandRequest request;
  request.type = c.type;
  request.hasStreamId = !stream_->streamId.empty();
  request.streamId = stream_->streamId;
  request.member = stream_->userId;
  Json params;
  to_json(params, request);
  mervo::JsonRpcClient::RpcResponseCallbacks callbacks;
  if (c.withReplies) {
    auto weak = weak_from_this();
    callbacks.successCallback = mervo::WeakCallback<Publication, const Json*>(weak, [](Publication* self, const Json*) {
      MERVO_LOG_INFO("control stream: %s success", self->stream_->streamId.c_str());
    });
    callbacks.errorCallback = mervo::WeakCallback<Publication, const Json*>(weak, [](Publication* self, const Json*) {
      MERVO_LOG_INFO("control stream: %s error", self->stream_->streamId.c_str());
    });
  }
  rpcClient_->call("controlCommand", std::move(callbacks), &params, true);
}

void Publication::muteAudio() { control(Command::kMuteAudio); }
void Publication::unmuteAudio() { control(Command::kUnmuteAudio); }
void Publication::muteVideo() { control(Command::kMuteVideo); }
void Publication::unmuteVideo() { control(Command::kUnmuteVideo); }
void Publication::pauseVideo() { control(Command::kPauseVideo); }
void Publication::resumeVideo() { control(Command::kResumeVideo); }

void Publication::runRecoveryOperations() {
  MERVO_LOG_INFO("Publication recovery opertions===");
  // The description's flag changes only when a command really goes out, so
  // one held back again (a republish in flight) is replayed after its success.
  mervo::Stream& s = *stream_;
  if (cachedAudioMuted_ != s.audioMuted && hasAudioKind()) cachedAudioMuted_ ? muteAudio() : unmuteAudio();
  if (cachedVideoMuted_ != s.videoMuted && hasVideoKind()) cachedVideoMuted_ ? muteVideo() : unmuteVideo();
  if (cachedVideoPaused_ != s.videoPaused && hasVideoKind()) cachedVideoPaused_ ? pauseVideo() : resumeVideo();
  if (cachedLayers_.size() != s.simulcastLayers.size()) {
    s.simulcastLayers = cachedLayers_;
    const SimulcastLayerList layers = cachedLayers_;
    publishControl(layers);
  }
}

void Publication::onConnectionLost() { linkState_ = Lost; }

void Publication::markTimeout() {
  if (state_.current() == PublicationState::Publishing) {
    MERVO_LOG_INFO("Publish: %s stream maybe timeout", stream_->streamId.c_str());
    if (state_.changeState(PublicationState::PublishingTimeout)) publish();
  } else if (state_.current() == PublicationState::Republishing) {
    MERVO_LOG_INFO("Publish: %s stream maybe timeout", stream_->streamId.c_str());
    if (state_.changeState(PublicationState::RepublishingTimeout)) republish();
  }
}

void Publication::onConnectionRecovered(bool sessionTimeout) {
  linkState_ = Recovered;
  replaceStreamId();
  if (state_.current() == PublicationState::Published || state_.current() == PublicationState::Republished) {
    republish();
  } else {
    markTimeout();
  }
  if (!sessionTimeout) runRecoveryOperations();
}

void Publication::onMediaTransportDisconnected(const std::string& newOfferSdp) {
  MERVO_LOG_INFO("Publication::onMediaTransportDisconnected");
  if (!newOfferSdp.empty()) offerSdp_ = newOfferSdp;
  if (linkState_ != Connected && linkState_ != Recovered) {
    MERVO_LOG_INFO("Publication::onMediaTransportDisconnected current network is lost, no more action for media lost");
    return;
  }
  if (state_.current() == PublicationState::Republishing) return;
  if (state_.current() == PublicationState::Publishing) {
    // The first publish is still out under the id about to be dropped:
    // publish again under the new id, so its answer is what the owner gets.
    replaceStreamId();
    sendPublish(Attempt::kPublish);
    return;
  }
  replaceStreamId();
  republish();
}

}  // namespace crovik
