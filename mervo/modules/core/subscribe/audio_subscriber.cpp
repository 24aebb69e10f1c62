/*
 * Receives one remote audio stream: it requests the subscription, offers the engine's codecs,
 * checks the answer, opens a receive channel from it and hands decoded audio to whoever pulls.
 * readAnswer() has to accept an answer before initStream() uses its values. The stream, its
 * channel and the last pulled timestamp are shared between setup, playback pulls and teardown, and
 * streamMutex_ guards them. Results go to the room callback through tasks posted to the report
 * pool, not by direct calls.
 */
#include "mervo/modules/core/subscribe/audio_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"

#include <chrono>
#include <cinttypes>
#include <utility>

namespace mervo {

namespace {

// Carried to the engine, which does not use them on a receive channel.
constexpr int kRecvEncodeRate = 32000;
// Channel counts an audio codec line may name.
constexpr int32_t kMaxChannels = 8;

// Accepts exactly one digit from '1' to '8': "2" gives 2, while "", "0", "9" and "10" give
// nothing.
std::optional<int32_t> parseChannels(const std::string& text) {
  int32_t value = 0;
  if (text.empty() || text.size() > 1) return std::nullopt;
  if (text[0] < '1' || text[0] > '0' + kMaxChannels) return std::nullopt;
  value = text[0] - '0';
  return value;
}

}  // namespace

// The stream exists from here on, but pulls yield no samples until initStream() has opened a
// channel on it.
AudioSubscriber::AudioSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop,
                                 const AudioSubscriberConfig& config, IceTransportFactory iceTransportFactory)
    : ChannelSubscriber(roomLoop, iceLoop, streamSubscriberConfigOf(config, "audio", "AudioSubscriber")),
      sourceType_(config.sourceType),
      mediaEngine_(config.mediaEngine),
      remoteSourceKey_(makeRemoteSourceKey(config.localUserId, config.streamId)) {
  logLifetime("ctor");
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_ = std::make_shared<AudioStream>(mediaEngine_.get(), sourceType_, true);
  }
  setUpTransport(iceTransportFactory);
}

// Order matters: the pull callback is cleared and the registry entry dropped before the channel
// closes, so playback is cut off from this object first. The stream goes in the body, while
// mediaEngine_, whose raw pointer it was given, is still a member.
AudioSubscriber::~AudioSubscriber() {
  logLifetime("dtor");
  unregisterRemoteSource();
  remoteSource_.reset();
  // A timer left by a media start after unsubscribe goes too.
  releaseTransport();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Called with streamMutex_ held, which is not recursive, so a function named ...Locked must
    // not take it again.
    closeRecvChannelLocked();
    stream_.reset();
  }
  changeState(Destroy);
}

// When beginSubscribe() returns false, no request is sent.
void AudioSubscriber::subscribe() {
  if (!beginSubscribe()) return;
  crovik::SubscribeAudioParams params;
  sendSubscribe(StreamKind::kAudio, &params);
}

// Payload types go out in pairs: with a first type P, the first codec gets P and its RTX P+1, the
// second P+2 and P+3. The last RtxInfo field names the codec type it repeats.
void AudioSubscriber::addOfferMedia(sdp::OfferParams*, sdp::MediaParams* media) {
  int payloadType = kFirstOfferPayloadType;
  for (const AudioCodecInfo& codec : MediaEngine::getAudioCodecs()) {
    const std::string channels = std::to_string(codec.channels);
    const std::string clockRate = std::to_string(codec.clockRate);
    media->codecs.push_back(sdp::CodecInfo{std::to_string(payloadType), codec.name, channels, clockRate, codec.fmtp});
    media->rtx.push_back(
        sdp::RtxInfo{std::to_string(payloadType + 1), channels, clockRate, std::to_string(payloadType)});
    payloadType += 2;
  }
  // initStream() checks the answer's extension ids against this same table.
  for (const auto& [id, uri] : kAudioRtpExtensions) media->headerExtensions.emplace_back(std::to_string(id), uri);
}

// Safe to repeat: a second call keeps the source already registered.
void AudioSubscriber::registerRemoteSource() {
  if (remoteSource_) return;
  remoteSource_ = std::make_shared<RemoteAudioSource>(remoteUserId_, remoteSourceKey_);
  MediaRegistry::GetInstance().addRemoteAudioSource(remoteSourceKey_, remoteSource_);
}

// Clock rate and channels are written to `values` only after both have parsed. The returned status
// is the same for either refusal; only the log tells which it was.
Status AudioSubscriber::readAnswer(const std::string& answer, AnswerValues* values) const {
  Status read = readCommonAnswer(answer, values);
  if (!read.ok()) return read;
  const sdp::RemoteMediaInfo& info = values->info;
  const auto refuse = [](const char* why) {
    MERVO_LOG_ERROR("AudioSubscriber: unusable answer: %s", why);
    return Status(kStatusNoUsableAnswer, kStatusNoUsableAnswerText);
  };
  const std::optional<uint32_t> clockRate = sdp::ParseClockRate(info.audioCodec.clockRate);
  if (!clockRate) return refuse("invalid clock rate");
  // SDP may leave the channel count out for mono, so "PCMU/8000" counts as 1, while "opus/48000/2"
  // gives 2.
  const std::optional<int32_t> channels = parseChannels(info.audioCodec.channels.empty() ? "1" : info.audioCodec.channels);
  if (!channels) return refuse("invalid channel count");
  values->clockRate = *clockRate;
  values->channels = *channels;
  // The RTX stream is told apart by its SSRC, so the codec's payload type
  // serves for both.
  values->rtxPayloadType = values->payloadType;
  return Status::OK();
}

// Returns the codec kind, or nothing when the codec is unknown, the stream is gone or the engine
// refuses the channel.
std::optional<int> AudioSubscriber::initStream(const AnswerValues& values) {
  const std::optional<AudioCodecInfo> codec = MediaEngine::findAudioCodecByName(values.info.audioCodec.name);
  if (!codec) {
    MERVO_LOG_ERROR("AudioSubscriber: Codec mismatched!!!");
    return std::nullopt;
  }
  AudioChannelConfig config;
  config.codecKind = codec->kind;
  config.packetTime = codec->packetTime;
  config.clockRate = static_cast<int>(values.clockRate);
  config.channels = values.channels;
  config.payloadType = values.payloadType;
  config.payloadName = values.info.audioCodec.name;
  config.encodeRate = kRecvEncodeRate;
  config.opusFec = true;

  // Held until the return, so a pull on another thread cannot meet a channel that is only half
  // configured.
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return std::nullopt;
  const int channel = stream_->createReceiveChannel(config, remoteUserId_.c_str());
  if (channel < 0) {
    MERVO_LOG_ERROR("room(%s) subscribe userid(%s) audio: the engine refused the receive channel", roomId_.c_str(),
                    remoteUserId_.c_str());
    return std::nullopt;
  }
  // Set only after the engine accepted the channel; pulls, volume and level calls all test it
  // before using recvChannel_.
  hasRecvChannel_ = true;
  recvChannel_ = channel;
  lastPulledTimestamp_ = 0;

  for (const sdp::HeaderExtension& extension : values.info.audioHeaderExtensions) {
    // Checked by readAnswer.
    const uint8_t id = sdp::ParseExtensionId(extension.first).value_or(0);
    if (kAudioRtpExtensions.count(id)) {
      stream_->enableReceiveRtpHeaderExtension(recvChannel_, extension.second, id);
    } else {
      // An extension outside the offered table is skipped and does not fail the subscription.
      MERVO_LOG_WARN("local audio not support rtp extmapinfo: %d %s", id, extension.second.c_str());
    }
  }
  configureRtxLocked(values);
  // Chosen before the channel starts, so it begins in the wanted decode state. With decoding off
  // the channel is still started.
  if (isAudioDecodeEnabled()) {
    stream_->enableDecode();
  } else {
    stream_->disableDecode();
  }
  stream_->startRecvChannel(recvChannel_);
  return codec->kind;
}

void AudioSubscriber::logUpdateNotRead(const Status& read) const {
  MERVO_LOG_ERROR("subscriber[%" PRId64 "]: %s parse sdp failed: %s, maybe cause ice abnormal", localId_,
                  subscriptionId_.c_str(), read.toString().c_str());
}

void AudioSubscriber::logUpdateApplied() const {
  MERVO_LOG_INFO("room: %s subscriber[%" PRId64 "]: %s userid %s  update success,start transport...",
                 roomId_.c_str(), localId_, subscriptionId_.c_str(), remoteUserId_.c_str());
}

// Runs on the puller's thread. Without a channel both counts come back as 0 and `data` is left
// unwritten; either count pointer may be null.
void AudioSubscriber::getFrameFromeMediaEngine(uint8_t* data, int32_t length, int32_t* samplesPerChannel,
                                               int32_t* channels) {
  xlogRegisterThread("mtid");
  // Counts the bytes asked for, whether or not this pull yields a frame.
  playedBytes_.fetch_add(length, std::memory_order_relaxed);
  pulledFrames_.fetch_add(1, std::memory_order_relaxed);

  int32_t samples = 0;
  int32_t frameChannels = 0;
  bool decoded = false;
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (stream_ && hasRecvChannel_) {
      const uint32_t before = lastPulledTimestamp_;
      const int result =
          stream_->getRecvAudioFrame(recvChannel_, data, length, &samples, &frameChannels, &lastPulledTimestamp_);
      // Samples alone are not proof of received audio, so the timestamp must move too. With 0
      // before, 480 samples at timestamp 960 count as decoded; another 480 still at 960 do not.
      decoded = result >= 0 && samples > 0 && lastPulledTimestamp_ != before;
    }
  }
  // Includes any wait for streamMutex_, so a long setup on another thread can also show up as a
  // slow pull.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (samplesPerChannel) *samplesPerChannel = samples;
  if (channels) *channels = frameChannels;
  // The cast drops fractions: a pull that lasts kSlowPullMs and 0.9 ms is not reported.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() > kSlowPullMs) {
    MERVO_LOG_WARN("webrtc_audio_channel GetRenderData use %.2f ms",
                   std::chrono::duration<double, std::milli>(elapsed).count());
  }

  // Only a decoded frame means audio arrived.
  if (decoded && !firstFrameReported_.exchange(true)) postFirstFrameReport();
}

// remoteSource_ itself stays set, so registerRemoteSource() does nothing until it is reset, as the
// destructor does.
void AudioSubscriber::unregisterRemoteSource() {
  if (!remoteSource_) return;
  remoteSource_->SetPullDataCb({});
  // The key names the stream, not this subscriber: a later subscription of
  // the same stream may hold it by now.
  MediaRegistry& registry = MediaRegistry::GetInstance();
  if (registry.getRemoteAudioSource(remoteSourceKey_) == remoteSource_) registry.removeRemoteAudioSource(remoteSourceKey_);
}

// Without a channel the value is dropped, not kept for a later one.
void AudioSubscriber::setOutputVolumeScaling(float scaling) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_ && hasRecvChannel_) stream_->setOutputVolumeScaling(recvChannel_, scaling);
}

void AudioSubscriber::GetAudioVolume() { MERVO_LOG_WARN("AudioSubscriber::GetAudioVolume not support!!!"); }

// 0 can mean silence, no channel or an engine error; callers cannot tell these apart.
uint32_t AudioSubscriber::getRecvAudioLevel() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_ || !hasRecvChannel_) return 0;
  int level = 0;
  if (stream_->getRecvAudioLevel(recvChannel_, &level) < 0 || level < 0) return 0;
  return static_cast<uint32_t>(level);
}

// The task captures copies, not `this`, so it does not depend on the subscriber still existing.
// Both reports share one task, which keeps onSubscribe ahead of the encoder report.
void AudioSubscriber::postSubscribeSuccess(int codecKind) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] success in threadloop", id),
             [id, user = remoteUserId_, type = sourceType_, codecKind](RoomCallback& callback) {
               callback.onSubscribe(Status::OK(), id);
               callback.onRemoteUserAudioStreamEncoder(user, type, static_cast<AudioCodecType>(codecKind));
             });
}

// Called from the pull after streamMutex_ is released; the exchange on firstFrameReported_ lets
// just one of several concurrent pulls get here.
void AudioSubscriber::postFirstFrameReport() {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("sub[%" PRId64 "] onFirstRemoteAudioFrame in threadloop", id),
             [id](RoomCallback& callback) { callback.onFirstRemoteAudioFrame(id); });
}

}  // namespace mervo
