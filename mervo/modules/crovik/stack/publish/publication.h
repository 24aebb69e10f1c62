#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/crovik/stack/publish/publication_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mervo {
class JsonRpcClient;
namespace net {
class EventLoop;
}
}  // namespace mervo

namespace crovik {

// Signalling side of one published local stream: publish, retries,
// re-publish under fresh stream ids, control commands held back while they
// cannot be sent and replayed afterwards. Lives on the signalling loop.
class Publication : public std::enable_shared_from_this<Publication> {
 public:
  enum LinkState { Connected = 1, Lost = 2, Recovered = 4 };

  struct Options {
    std::string roomId;
    int64_t publicationId = 0;
    mervo::StreamPtr stream;
    std::string offerSdp;
    mervo::JsonRpcClient* rpcClient = nullptr;
    // The JSON-RPC client's loop; carries the retry timers.
    mervo::net::EventLoop* loop = nullptr;
  };

  using ResultCallback = std::function<void(const std::string& roomId, const std::string& streamId,
                                            const mervo::Status& status, const std::string& sdp)>;

  static constexpr int kRetryDelayStepMs = 500;
  static constexpr int kRetryDelayMaxMs = 10000;
  static constexpr int32_t kStatusFailed = -130000;

  explicit Publication(Options options);
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  void publish();
  void republish();
  void unpublish();
  void publishControl(const SimulcastLayerList& layers);
  void muteAudio();
  void unmuteAudio();
  void muteVideo();
  void unmuteVideo();
  void pauseVideo();
  void resumeVideo();
  void onConnectionLost();
  void onConnectionRecovered(bool sessionTimeout);
  void onMediaTransportDisconnected(const std::string& newOfferSdp);

  uint32_t state() const { return state_.current(); }
  int linkState() const { return linkState_; }
  int mediaKind() const { return mediaKind_; }
  int retryDelayMs() const { return retryDelayMs_; }
  const std::string& offerSdp() const { return offerSdp_; }
  const mervo::StreamPtr& stream() const { return stream_; }
  bool cachedAudioMuted() const { return cachedAudioMuted_; }
  bool cachedVideoMuted() const { return cachedVideoMuted_; }
  bool cachedVideoPaused() const { return cachedVideoPaused_; }
  const SimulcastLayerList& cachedLayers() const { return cachedLayers_; }

  // Installed by the owner before publish.
  ResultCallback publishResultCallback;
  ResultCallback republishResultCallback;

 private:
  enum class Attempt { kPublish, kRepublish };
  enum class Command { kMuteAudio, kUnmuteAudio, kMuteVideo, kUnmuteVideo, kPauseVideo, kResumeVideo };
  struct CommandInfo;

  void sendPublish(Attempt attempt);
  void onPublishReply(Attempt attempt, uint64_t token, bool success, const nlohmann::json* value);
  void onPublishSuccess(Attempt attempt, const nlohmann::json* result);
  void onPublishError(Attempt attempt, const nlohmann::json* error);
  void failAttempt(Attempt attempt, int32_t code, const std::string& message);
  void scheduleRetry(Attempt attempt);
  void retry(Attempt attempt, uint64_t token);
  void replaceStreamId();
  void markTimeout();
  void runRecoveryOperations();
  void control(Command command);
  bool inPublishingRange() const;
  bool hasAudioKind() const;
  bool hasVideoKind() const;
  static std::optional<int32_t> finalStatusCode(int32_t serverCode);

  std::string roomId_;
  int64_t publicationId_;
  mervo::StreamPtr stream_;
  std::string offerSdp_;
  int mediaKind_ = 0;
  PublicationState state_;
  int linkState_ = Connected;
  mervo::JsonRpcClient* rpcClient_;
  mervo::net::EventLoop* loop_;
  SimulcastLayerList cachedLayers_;
  bool cachedAudioMuted_ = false;
  bool cachedVideoMuted_ = false;
  bool cachedVideoPaused_ = false;
  int retryDelayStepMs_ = kRetryDelayStepMs;
  int retryDelayMs_ = 0;
  int retryDelayMaxMs_ = kRetryDelayMaxMs;
  // Only the reply to the latest publish or republish counts: one whose
  // stream id was since dropped on the server must not be taken.
  uint64_t requestToken_ = 0;
};

}  // namespace crovik
