// The room's local publications: publish refusals and their reports, the
// records a new publisher is built from, and every later request about a
// publication, with the layer and volume settings remembered for the next.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_maps.h"
#include "mervo/modules/core/room/transport_policy.h"

#include <mutex>
#include <utility>

namespace mervo {

using room_maps::findOne;
using room_maps::takeOne;

namespace {

// These texts reach the application unchanged, as the message of the Status given to onPublish.
// The three repeat texts begin with a space and the permission texts do not, so code comparing
// them must keep that difference.
constexpr const char* kAudioRepeatedText = " publish audio repeatedly";
constexpr const char* kVideoRepeatedText = " publish video repeatedly";
constexpr const char* kScreenRepeatedText = " publish screen repeatedly";
constexpr const char* kNoAudioPermissionText = "no permission publish audio";
constexpr const char* kNoVideoPermissionText = "no permission publish video";
constexpr const char* kNoScreenPermissionText = "no permission publish screen";

// int64_t is long on some platforms and long long on others; the cast makes an id match the %lld
// in the log formats everywhere.
long long publishLogId(int64_t id) { return static_cast<long long>(id); }

// The publisher tells the service first, then leaves its map; it is let go
// outside the map's lock.
template <typename Map>
void unpublishFrom(bool entered, const std::string& roomId, const char* kind, std::mutex& mutex, Map& map,
                   int64_t publishId) {
  // Being outside the room is only logged: no report goes to the application, and the map is left
  // as it is.
  if (!entered) {
    MERVO_LOG_WARN("room: %s have not entered, can not unpublish %s!", roomId.c_str(), kind);
    return;
  }
  // The shared pointer found here lives only for this statement. The one taken from the map below
  // may therefore be the last, in which case the publisher is destroyed when this function
  // returns. An unknown id passes through both steps without effect.
  if (auto publisher = findOne(map, publishId)) publisher->unpublish(false);
  auto taken = takeOne(mutex, map, publishId);
}

// A publication that ended on its own leaves its map as after an unpublish,
// with nothing more said to the service or the application: the source can
// be published again, and a later unpublish of its id finds nothing.
template <typename Map>
StreamPublisher::EndedCallback forgetWhenEnded(const std::weak_ptr<Room>& weak, std::mutex Room::*mutex,
                                               Map Room::*map) {
  // The publisher sits in a map of the room and holds this callback, so a strong room pointer here
  // would make a cycle that keeps both alive. The mutex and map travel as pointers to members, not
  // references, because references could outlive the room; they are applied only once the room is
  // locked.
  return [weak, mutex, map](int64_t publishId) {
    // The locked pointer keeps the room, and with it the mutex and the map, alive until the
    // callback returns. It is declared before the taken publisher, so the publisher's reference is
    // dropped first.
    const std::shared_ptr<Room> room = weak.lock();
    if (!room) return;
    // Let go here, outside the lock; the publisher still holds itself.
    auto taken = takeOne((*room).*mutex, (*room).*map, publishId);
  };
}

}  // namespace

// ---- Records and reports.

bool Room::serverAddressIsIpv4() const { return serverUrls_.empty() ? true : isIpv4ServerUrl(serverUrls_.front()); }

// What every publisher record takes from the room.
template <typename Config, typename EncodeParam>
void Room::fillShared(Config& config, int64_t publishId, const EncodeParam& encodeParam) const {
  // A template, because the audio and the video record are separate types that share these field
  // names; a field renamed in one of them stops this from compiling. Values are read at the time
  // of the call, so later changes to the room's settings do not alter a record already filled.
  config.roomId = roomId_;
  config.userId = userId_;
  config.publishId = publishId;
  config.roomCallback = callback_;
  config.encodeParam = encodeParam;
  config.mediaSecurity = mediaSecure_;
  config.signallingClient = stackClient_;
  config.mediaEngine = mediaEngine_;
  config.callbackPool = callbackPool_;
  // Only the first server URL is looked at, and an empty list counts as IPv4.
  config.serverAddressIsIpv4 = serverAddressIsIpv4();
  config.secureType = secureMode_;
  // The room keeps the transport setting as a string; it is turned into a policy anew for each
  // record.
  config.transportPolicy = transportPolicyFromString(mediaTransport_);
}

// The consumer is taken by value and moved on, so the record shares ownership of it without an
// extra reference count step. Besides the shared fields, audio adds the source type, the
// start-muted flag and the processing settings.
AudioPublisherConfig Room::audioPublisherConfig(int64_t publishId, std::shared_ptr<AudioConsumer> consumer,
                                                AudioSourceType sourceType, const AudioEncParam& encodeParam,
                                                bool startMuted, const AudioProcessConfig& processConfig) const {
  AudioPublisherConfig config;
  config.consumer = std::move(consumer);
  fillShared(config, publishId, encodeParam);
  config.sourceType = sourceType;
  config.startMuted = startMuted;
  config.audioProcessing = processConfig;
  return config;
}

// Used for camera and screen alike, so both carry the room's send QoS setting. Simulcast layers
// are not part of the record; publishVideo adds them on the publisher itself.
VideoPublisherConfig Room::videoPublisherConfig(int64_t publishId, std::shared_ptr<VideoConsumer> consumer,
                                                const VideoEncodeParam& encodeParam, bool startMuted) const {
  VideoPublisherConfig config;
  config.consumer = std::move(consumer);
  fillShared(config, publishId, encodeParam);
  config.qosParam = sendQosParam_;
  config.startMuted = startMuted;
  return config;
}

// The publish methods return nothing, so a refused caller learns the outcome only through
// onPublish with its own id. The lambda holds copies of the status and the id, so it does not
// depend on this call's locals.
void Room::postPublishRefusal(int64_t publishId, int32_t code, const char* message) {
  const Status status(code, message);
  report(MERVO_LOG_LINE_SENDER, reportLine("pub[%lld] error in threadloop", publishLogId(publishId)),
         [status, publishId](RoomCallback& callback) { callback.onPublish(status, publishId); });
}

// ---- Publishing.

void Room::publishAudio(int64_t publishId, std::shared_ptr<AudioConsumer> consumer, AudioSourceType sourceType,
                        const AudioEncParam& encodeParam, bool startMuted, const AudioProcessConfig& processConfig) {
  // The checks run in a fixed order: entered, repeated, permission. Each one that fails reports
  // and returns, so a request failing several gets one result, that of the first. For example, a
  // repeated id without permission is reported as repeated.
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not publish audio[%lld] now!", roomId_.c_str(), publishLogId(publishId));
    postPublishRefusal(publishId, kStatusRoomNotEntered, kStatusRoomNotEnteredText);
    return;
  }
  // A second publication of a source type gets an engine stream that the
  // room never sends from: refused like a repeated id.
  bool sourceTypePublished = false;
  // The map is keyed by publication id, so finding a source type takes a walk over the entries.
  for (const auto& entry : audioPublishers_)
    if (entry.second->sourceType() == sourceType) sourceTypePublished = true;
  // Say id 7 is live with one source type. Id 7 again is refused, and so is id 8 with that same
  // type; id 8 with another type passes as long as the map holds fewer than kMaxAudioPublications
  // entries.
  if (audioPublishers_.count(publishId) != 0 || audioPublishers_.size() >= kMaxAudioPublications ||
      sourceTypePublished) {
    MERVO_LOG_WARN("room: %s cannot publish audio repeatedly, pub size: %d!", roomId_.c_str(),
                   static_cast<int>(audioPublishers_.size()));
    postPublishRefusal(publishId, kStatusPublishRepeated, kAudioRepeatedText);
    return;
  }
  if (!permission_.publishAudio) {
    MERVO_LOG_WARN("room: %s does not has the permission to pushlish audio[%lld]", roomId_.c_str(), publishLogId(publishId));
    postPublishRefusal(publishId, kStatusNoPublishPermission, kNoAudioPermissionText);
    return;
  }
  MERVO_LOG_INFO("publish audio[%lld] source_type: %d in room: %s", publishLogId(publishId), static_cast<int>(sourceType),
                 roomId_.c_str());
  // The consumer is moved into the record here and is empty afterwards; later code must reach it
  // through the record.
  const AudioPublisherConfig config =
      audioPublisherConfig(publishId, std::move(consumer), sourceType, encodeParam, startMuted, processConfig);
  net::EventLoop* iceLoop = nextIceLoop();
  auto publisher = std::make_shared<AudioPublisher>(loop(), iceLoop, config);
  // Set before publish(), so a publication that ends early already has its handler.
  // weak_from_this() needs the room to be owned by a shared_ptr; otherwise the weak pointer is
  // empty and the handler does nothing.
  publisher->setEndedCallback(forgetWhenEnded(weak_from_this(), &Room::audioPublishersMutex_, &Room::audioPublishers_));
  {
    // The entry must be in the map before the volume calls below. They look the publisher up by
    // id, and without the entry they would set the volume on the media engine instead of on this
    // publication. The inner scope releases the mutex before those calls.
    std::lock_guard<std::mutex> lock(audioPublishersMutex_);
    audioPublishers_[publishId] = publisher;
  }
  // The range test keeps a value the setter would refuse from producing a warning on every
  // publish. For a valid value the setter just stores the same number again.
  if (localMainAudioVolume_ >= 0.0f && localMainAudioVolume_ <= kMaxCaptureVolume)
    setLocalMainAudioVolume(publishId, localMainAudioVolume_);
  // Each remembered sub-audio value only when one was accepted; an unset
  // one would only log its refusal.
  if (localAuxiliaryMixRatio_ >= 0.0f) SetSubAudioMixVolumeRatio(publishId, localAuxiliaryMixRatio_);
  if (localScreenAudioVolume_ >= 0.0f) SetSubAudioVolume(publishId, localScreenAudioVolume_);
  // Comes last, so the remembered volumes are handed to the publisher before publishing begins.
  publisher->publish();
}

void Room::publishVideo(int64_t publishId, std::shared_ptr<VideoConsumer> consumer, const VideoEncodeParam& encodeParam,
                        bool startMuted) {
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not publish video[%lld] now!", roomId_.c_str(), publishLogId(publishId));
    postPublishRefusal(publishId, kStatusRoomNotEntered, kStatusRoomNotEnteredText);
    return;
  }
  // One camera publication at a time, whatever its id: while id 7 is in the map, id 8 is refused
  // too. Once 7 is unpublished or has ended, 8 can be published.
  if (!videoPublishers_.empty()) {
    MERVO_LOG_WARN("room: %s cannot publish video repeatedly!", roomId_.c_str());
    postPublishRefusal(publishId, kStatusPublishRepeated, kVideoRepeatedText);
    return;
  }
  if (!permission_.publishVideo) {
    MERVO_LOG_WARN("room: %s does not has the permission to pushlish video[%lld]", roomId_.c_str(), publishLogId(publishId));
    postPublishRefusal(publishId, kStatusNoPublishPermission, kNoVideoPermissionText);
    return;
  }
  MERVO_LOG_INFO("publish video[%lld] in room: %s", publishLogId(publishId), roomId_.c_str());
  const VideoPublisherConfig config = videoPublisherConfig(publishId, std::move(consumer), encodeParam, startMuted);
  net::EventLoop* iceLoop = nextIceLoop();
  auto publisher = std::make_shared<VideoPublisher>(loop(), iceLoop, config);
  publisher->setEndedCallback(forgetWhenEnded(weak_from_this(), &Room::videoPublishersMutex_, &Room::videoPublishers_));
  // Middle before small, so that the request lists the layers in order.
  if (middleLayerEnabled_) publisher->enableMiddleVideo(middleVideoParam_, middleVideoConsumer_);
  // The remembered consumers are passed as copies, not moved, so the room still has them for the
  // publication after this one. Both layers are enabled before publish(), as the request is built
  // from them.
  if (smallLayerEnabled_) publisher->enableSmallVideo(smallVideoParam_, smallVideoConsumer_);
  publisher->publish();
  std::lock_guard<std::mutex> lock(videoPublishersMutex_);
  // The local pointer is moved away here, so this has to stay after the last use of it.
  videoPublishers_[publishId] = std::move(publisher);
}

void Room::publishScreen(int64_t publishId, std::shared_ptr<VideoConsumer> consumer,
                         const VideoEncodeParam& encodeParam, bool startMuted) {
  // The first two refusals are reported like audio's and video's: the
  // caller holds an id and waits for its result.
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not publish screen[%lld] now!", roomId_.c_str(), publishLogId(publishId));
    postPublishRefusal(publishId, kStatusRoomNotEntered, kStatusRoomNotEnteredText);
    return;
  }
  // Same rule as for the camera, but on a separate map: a camera and a screen publication can be
  // live together.
  if (!screenPublishers_.empty()) {
    MERVO_LOG_WARN("room: %s cannot publish screen repeatedly!", roomId_.c_str());
    postPublishRefusal(publishId, kStatusPublishRepeated, kScreenRepeatedText);
    return;
  }
  // Screen sharing is governed by the video permission; only the refusal text differs from the
  // camera's.
  if (!permission_.publishVideo) {
    MERVO_LOG_WARN("room: %s does not has the permission to pushlish screen[%lld]", roomId_.c_str(),
                   publishLogId(publishId));
    postPublishRefusal(publishId, kStatusNoPublishPermission, kNoScreenPermissionText);
    return;
  }
  MERVO_LOG_INFO("publish screen[%lld] in room: %s", publishLogId(publishId), roomId_.c_str());
  // The record is the camera's, yet the remembered middle and small layers are not applied to a
  // screen publisher.
  const VideoPublisherConfig config = videoPublisherConfig(publishId, std::move(consumer), encodeParam, startMuted);
  net::EventLoop* iceLoop = nextIceLoop();
  auto publisher = std::make_shared<ScreenPublisher>(loop(), iceLoop, config);
  publisher->setEndedCallback(
      forgetWhenEnded(weak_from_this(), &Room::screenPublishersMutex_, &Room::screenPublishers_));
  publisher->publish();
  std::lock_guard<std::mutex> lock(screenPublishersMutex_);
  screenPublishers_[publishId] = std::move(publisher);
}

// ---- Unpublishing.

void Room::unpublishAudio(int64_t publishId) {
  unpublishFrom(isEntered(), roomId_, "audio", audioPublishersMutex_, audioPublishers_, publishId);
}

void Room::unpublishVideo(int64_t publishId) {
  unpublishFrom(isEntered(), roomId_, "video", videoPublishersMutex_, videoPublishers_, publishId);
}

void Room::unpublishScreen(int64_t publishId) {
  unpublishFrom(isEntered(), roomId_, "screen", screenPublishersMutex_, screenPublishers_, publishId);
}

// ---- Capture sources and encoder parameters.

void Room::updateAudioConsumer(int64_t publishId, std::shared_ptr<AudioConsumer> consumer) {
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not update audio vonsumer!", roomId_.c_str());
    return;
  }
  // The new source goes only to a live publication with this id. If there is none, the consumer is
  // dropped when the call returns, with no log or report.
  if (auto publisher = findOne(audioPublishers_, publishId)) publisher->updateAudioConsumer(std::move(consumer));
}

void Room::updateVideoConsumer(int64_t publishId, std::shared_ptr<VideoConsumer> consumer) {
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not update video vonsumer!", roomId_.c_str());
    return;
  }
  if (auto publisher = findOne(videoPublishers_, publishId)) publisher->updateVideoConsumer(std::move(consumer));
}

void Room::updateVideoEncodeParam(int64_t publishId, const VideoEncodeParam& param, SimulcastType type) {
  MERVO_LOG_INFO("update video codec, update video simulcast: %d codec info", static_cast<int>(type));
  // No entered check is made here; finding the publisher is the only condition.
  const auto publisher = findOne(videoPublishers_, publishId);
  if (!publisher) {
    MERVO_LOG_INFO("can not update video codec info, not found publish[%lld]", publishLogId(publishId));
    return;
  }
  // The publisher takes the layer as a plain int. For the small and middle layers the parameters
  // are also remembered, so the next publishVideo starts that layer with them if it is enabled;
  // any other type changes only the live publication. Nothing is remembered when the id is
  // unknown, because of the return above.
  publisher->updateEncodeParam(param, static_cast<int>(type));
  if (type == SimulcastType::kSmall)
    smallVideoParam_ = param;
  else if (type == SimulcastType::kMiddle)
    middleVideoParam_ = param;
}

void Room::updateScreenEncodeParam(int64_t publishId, const VideoEncodeParam& param) {
  MERVO_LOG_INFO("update screen codec info");
  if (auto publisher = findOne(screenPublishers_, publishId))
    publisher->updateEncodeParam(param);
  else
    MERVO_LOG_INFO("can not update screen codec info, not found publish[%lld]", publishLogId(publishId));
}

// ---- Simulcast layers, remembered for the next camera publication.

void Room::enableMiddleVideo(int64_t publishId, const VideoEncodeParam& param,
                             std::shared_ptr<VideoConsumer> consumer) {
  // The publisher gets a copy of the consumer pointer before the room moves its own into place;
  // the other way round it would receive an empty one. The settings are remembered even when no
  // publication has this id, which allows a layer to be set up before publishing.
  if (auto publisher = findOne(videoPublishers_, publishId)) publisher->enableMiddleVideo(param, consumer);
  middleLayerEnabled_ = true;
  middleVideoParam_ = param;
  middleVideoConsumer_ = std::move(consumer);
}

// The remembered layer is cleared whatever the id. Its parameters stay behind, but they go unused
// while the flag is false, and resetting the consumer gives up the room's hold on the capture
// source.
void Room::disableMiddleVideo(int64_t publishId) {
  if (auto publisher = findOne(videoPublishers_, publishId)) publisher->disableMiddleVideo();
  middleLayerEnabled_ = false;
  middleVideoConsumer_.reset();
}

// Works as enableMiddleVideo does, including the copy before the move. The two layers have
// separate flags, so either can be on without the other.
void Room::enableSmallVideo(int64_t publishId, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer) {
  if (auto publisher = findOne(videoPublishers_, publishId)) publisher->enableSmallVideo(param, consumer);
  smallLayerEnabled_ = true;
  smallVideoParam_ = param;
  smallVideoConsumer_ = std::move(consumer);
}

// Affects the live publication, if found, and the next one; the middle layer is untouched.
void Room::disableSmallVideo(int64_t publishId) {
  if (auto publisher = findOne(videoPublishers_, publishId)) publisher->disableSmallVideo();
  smallLayerEnabled_ = false;
  smallVideoConsumer_.reset();
}

// ---- Sub audio and processed frames.

void Room::mixSubAudio(int64_t publishId, SubAudioSource kind, std::shared_ptr<AudioConsumer> consumer) {
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not mix sub audio!", roomId_.c_str());
    return;
  }
  const auto publisher = findOne(audioPublishers_, publishId);
  // Unlike the simulcast layers, a sub-audio source is not remembered: without a live publication
  // the request has no effect and must be made again after publishing.
  if (!publisher) return;
  publisher->mixSubAudio(kind, std::move(consumer));
  // Remembered levels are sent again once the source is mixed in. The setters find this same
  // publisher by id, so the values go to it and not to the engine.
  if (localAuxiliaryMixRatio_ > 0.0f) SetSubAudioMixVolumeRatio(publishId, localAuxiliaryMixRatio_);
  if (localScreenAudioVolume_ > 0.0f) SetSubAudioVolume(publishId, localScreenAudioVolume_);
}

void Room::unmixSubAudio(int64_t publishId, SubAudioSource kind) {
  if (!isEntered()) {
    MERVO_LOG_WARN("room: %s have not entered, can not mix sub audio!", roomId_.c_str());
    return;
  }
  if (auto publisher = findOne(audioPublishers_, publishId)) publisher->unmixSubAudio(kind);
}

void Room::enableAudioProcessedFrameAcquisition(int64_t publishId, bool enable) {
  // Applies only to a live publication and is not remembered, so a new publication has to be asked
  // again.
  if (auto publisher = findOne(audioPublishers_, publishId)) publisher->enableAudioProcessedFrameAcquisition(enable);
}

// ---- Capture volumes, remembered for the next audio publication.

void Room::setLocalMainAudioVolume(int64_t publishId, float volume) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well; testing for below zero or above the limit would let it through.
  if (!(volume >= 0.0f && volume <= kMaxCaptureVolume)) {
    MERVO_LOG_WARN("set local audio volume failed,valid value is 0 ~ 1.5,not set is %.2f",
                   static_cast<double>(localMainAudioVolume_));
    return;
  }
  // Stored whether or not a publication exists, and without an entered check, so a volume chosen
  // before publishing is picked up by publishAudio. With no publisher under this id the engine
  // itself is set.
  localMainAudioVolume_ = volume;
  if (auto publisher = findOne(audioPublishers_, publishId))
    publisher->setChannelInputVolumeScaling(volume);
  else
    mediaEngine_->setChannelInputVolumeScaling(volume);
}

void Room::SetSubAudioMixVolumeRatio(int64_t publishId, float ratio) {
  // NaN is refused here too. A ratio of 0.4 goes to the publisher or, failing that, the engine,
  // and is then remembered, so the next publishAudio applies 0.4 again. A refused ratio leaves the
  // earlier remembered one in force.
  if (!(ratio >= 0.0f && ratio <= kMaxSubAudioMixRatio)) {
    MERVO_LOG_WARN("SetSubAudioMixVolumeRatio failed,valid range value is 0~1.0, but input value is %.02f",
                   static_cast<double>(ratio));
    return;
  }
  if (auto publisher = findOne(audioPublishers_, publishId))
    publisher->setChannelAuxiliaryMixVolumeRatio(ratio);
  else
    mediaEngine_->setChannelAuxiliaryMixVolumeRatio(ratio);
  localAuxiliaryMixRatio_ = ratio;
  MERVO_LOG_INFO("SetSubAudioMixVolumeRatio value is %.02f", static_cast<double>(ratio));
}

void Room::SetSubAudioVolume(int64_t publishId, float volume) {
  // Shares its upper limit with the main capture volume, not with the mix ratio above.
  if (!(volume >= 0.0f && volume <= kMaxCaptureVolume)) {
    MERVO_LOG_WARN("SetSubAudioVolume failed,valid range value is 0~1.5, but input value is %.02f",
                   static_cast<double>(volume));
    return;
  }
  if (auto publisher = findOne(audioPublishers_, publishId))
    publisher->setChannelAuxiliaryInputVolumeScaling(volume);
  else
    mediaEngine_->setChannelAuxiliaryInputVolumeScaling(volume);
  // Despite its name, this field holds the sub-audio volume in general; it is applied again by
  // publishAudio and mixSubAudio.
  localScreenAudioVolume_ = volume;
  MERVO_LOG_INFO("SetSubAudioVolume value is %.02f", static_cast<double>(volume));
}

// ---- Tests only.

std::shared_ptr<AudioPublisher> Room::audioPublicationForTesting(int64_t publishId) const {
  // Hands out shared ownership, so a test that keeps the pointer also keeps the publisher alive
  // after it has left the map. The pointer is empty for an unknown id.
  return findOne(audioPublishers_, publishId);
}

std::shared_ptr<VideoPublisher> Room::videoPublicationForTesting(int64_t publishId) const {
  return findOne(videoPublishers_, publishId);
}

std::shared_ptr<ScreenPublisher> Room::screenPublicationForTesting(int64_t publishId) const {
  return findOne(screenPublishers_, publishId);
}

}  // namespace mervo
