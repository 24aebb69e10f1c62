#include "mervo/modules/core/media_engine/media_engine.h"

#include <strings.h>

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {
namespace {

constexpr const char* kMediaThreadName = "mtid";
// Engine levels run the other way round from the SDK's.
constexpr int kEngineLevelTop = 5;

// The engine is process-wide: the streams go back to it even when a share
// outlives the adapter that handed it out.
void returnAudioStream(ime::IMediaEngine* engine, ime::IMediaEngineAudioStream* stream) {
  MERVO_LOG_INFO("MediaEngine destroyAudioStream %p", static_cast<void*>(stream));
  if (engine && stream) engine->DeleteAudioStream(stream);
}

void returnVideoStream(ime::IMediaEngine* engine, ime::IMediaEngineVideoStream* stream) {
  MERVO_LOG_INFO("MediaEngine destroyVideoStream %p", static_cast<void*>(stream));
  if (engine && stream) engine->DeleteVideoStream(stream);
}

void callEach(const std::vector<MediaEngine::PacketSendFunction>& functions, const uint8_t* packet,
              size_t length) {
  for (const auto& function : functions)
    if (function) function(packet, static_cast<uint64_t>(length));
}

bool sameName(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::atomic<bool> MediaEngine::hardEncode_{false};
std::atomic<bool> MediaEngine::hardDecode_{false};

MediaEngine::MediaEngine() : engine_(ime::IMediaEngine::GetInstance()) {
  MERVO_LOG_INFO("MediaEngine ctor[%p]", static_cast<void*>(this));
  if (!engine_) return;
  audioStream_ = shareAudioStream(engine_->CreateAudioStream(0));
  if (audioStream_) audioStream_->RegisterSendTransport(&MediaEngine::sendAudioRtp, this, &MediaEngine::sendAudioRtcp, this);
  videoStream_ = shareVideoStream(engine_->CreateVideoStream(1));
  if (videoStream_) videoStream_->RegisterSendTransport(&MediaEngine::sendVideoRtp, this, &MediaEngine::sendVideoRtcp, this);
}

MediaEngine::~MediaEngine() {
  MERVO_LOG_INFO("MediaEngine dtor[%p]", static_cast<void*>(this));
  audioStream_.reset();
  videoStream_.reset();
  audioRtpSendFunction = nullptr;
  audioRtcpSendFunctions.clear();
  videoRtpSendFunction = nullptr;
  videoRtcpSendFunctions.clear();
}

std::shared_ptr<ime::IMediaEngineAudioStream> MediaEngine::shareAudioStream(ime::IMediaEngineAudioStream* stream) {
  if (!stream) return nullptr;
  ime::IMediaEngine* engine = engine_;
  return std::shared_ptr<ime::IMediaEngineAudioStream>(
      stream, [engine](ime::IMediaEngineAudioStream* s) { returnAudioStream(engine, s); });
}

std::shared_ptr<ime::IMediaEngineVideoStream> MediaEngine::shareVideoStream(ime::IMediaEngineVideoStream* stream) {
  if (!stream) return nullptr;
  ime::IMediaEngine* engine = engine_;
  return std::shared_ptr<ime::IMediaEngineVideoStream>(
      stream, [engine](ime::IMediaEngineVideoStream* s) { returnVideoStream(engine, s); });
}

std::shared_ptr<ime::IMediaEngineAudioStream> MediaEngine::createAudioStream(bool subscribing,
                                                                             AudioSourceType sourceType) {
  if (subscribing) {
    MERVO_LOG_INFO("MediaEngine createAudioStream: sub audio reuse existed stream");
    return audioStream_;
  }
  if (sourceType == AudioSourceType::kScreen) {
    MERVO_LOG_INFO("MediaEngine createAudioStream: pub audio return new screen audio stream");
    return engine_ ? shareAudioStream(engine_->CreateAudioStream(1)) : nullptr;
  }
  const int previous = audioPublisherCount_.fetch_add(1);
  if (previous < 1) {
    MERVO_LOG_INFO("MediaEngine createAudioStream: pub audio reuse existed stream");
    return audioStream_;
  }
  MERVO_LOG_INFO("MediaEngine createAudioStream: pub audio return new stream");
  return engine_ ? shareAudioStream(engine_->CreateAudioStream(0)) : nullptr;
}

std::shared_ptr<ime::IMediaEngineVideoStream> MediaEngine::createVideoStream(bool subscribing, bool screen) {
  if (subscribing) {
    MERVO_LOG_INFO("MediaEngine createVideoStream: sub video/screen reuse existed stream");
    return videoStream_;
  }
  if (screen) {
    MERVO_LOG_INFO("MediaEngine createVideoStream: pub screen return new stream");
    return engine_ ? shareVideoStream(engine_->CreateVideoStream(1)) : nullptr;
  }
  const int previous = videoPublisherCount_.fetch_add(1);
  if (previous < 1) {
    MERVO_LOG_INFO("MediaEngine createVideoStream: pub video reuse existed stream ,pub_count: %d", previous + 1);
    return videoStream_;
  }
  MERVO_LOG_INFO("MediaEngine createVideoStream: pub video return new stream, pub_count: %d", previous + 1);
  return engine_ ? shareVideoStream(engine_->CreateVideoStream(1)) : nullptr;
}

void MediaEngine::destroyAudioStream(ime::IMediaEngineAudioStream* stream) { returnAudioStream(engine_, stream); }

void MediaEngine::destroyVideoStream(ime::IMediaEngineVideoStream* stream) { returnVideoStream(engine_, stream); }

void MediaEngine::releaseAudioPublisher() { audioPublisherCount_.fetch_sub(1); }

void MediaEngine::releaseVideoPublisher() { videoPublisherCount_.fetch_sub(1); }

int32_t MediaEngine::sendAudioRtp(void* userData, const uint8_t* packet, size_t length) {
  xlogRegisterThread(kMediaThreadName);
  auto* self = static_cast<MediaEngine*>(userData);
  if (self->audioRtpSendFunction) self->audioRtpSendFunction(packet, static_cast<uint64_t>(length));
  return 0;
}

int32_t MediaEngine::sendAudioRtcp(void* userData, const uint8_t* packet, size_t length) {
  xlogRegisterThread(kMediaThreadName);
  callEach(static_cast<MediaEngine*>(userData)->audioRtcpSendFunctions, packet, length);
  return 0;
}

int32_t MediaEngine::sendVideoRtp(void* userData, const uint8_t* packet, size_t length) {
  xlogRegisterThread(kMediaThreadName);
  auto* self = static_cast<MediaEngine*>(userData);
  if (self->videoRtpSendFunction) self->videoRtpSendFunction(packet, static_cast<uint64_t>(length));
  return 0;
}

int32_t MediaEngine::sendVideoRtcp(void* userData, const uint8_t* packet, size_t length) {
  xlogRegisterThread(kMediaThreadName);
  callEach(static_cast<MediaEngine*>(userData)->videoRtcpSendFunctions, packet, length);
  return 0;
}

int MediaEngine::getRenderData(uint8_t* buffer, int32_t byteSize, int32_t* sampleRate, int32_t* channels) {
  if (!audioStream_) return -1;
  int32_t rate = 0;
  int32_t count = 0;
  const int result = audioStream_->GetRenderData(reinterpret_cast<int16_t*>(buffer), byteSize, rate, count);
  if (sampleRate) *sampleRate = rate;
  if (channels) *channels = count;
  return result;
}

void MediaEngine::setRenderMute(bool mute) {
  if (audioStream_) audioStream_->SetRenderMute(mute);
}

int MediaEngine::setChannelInputVolumeScaling(float scaling) {
  return audioStream_ ? audioStream_->SetChannelInputVolumeScaling(scaling) : -1;
}

int MediaEngine::getChannelInputVolumeScaling(float* scaling) {
  if (!audioStream_ || !scaling) return -1;
  return audioStream_->GetChannelInputVolumeScaling(*scaling);
}

int MediaEngine::setChannelAuxiliaryInputVolumeScaling(float scaling) {
  return audioStream_ ? audioStream_->SetChannelAuxiliaryInputVolumeScaling(scaling) : -1;
}

int MediaEngine::setChannelAuxiliaryMixVolumeRatio(float ratio) {
  return audioStream_ ? audioStream_->SetChannelAuxiliaryMixVolumeRatio(ratio) : -1;
}

int MediaEngine::setMixedOutputVolumeScaling(float scaling) {
  return audioStream_ ? audioStream_->SetMixedOutputVolumeScaling(scaling) : -1;
}

int MediaEngine::getSpeechInputLevel(uint32_t* level) {
  if (!audioStream_) return -1;
  int32_t speechLevel = 0;
  const int result = audioStream_->GetSpeechInputLevel(speechLevel);
  if (level) *level = static_cast<uint32_t>(speechLevel);
  return result;
}

void MediaEngine::enableHardEncode(bool enable) {
  const bool previous = hardEncode_.exchange(enable);
  MERVO_LOG_INFO("MediaEngine::enableHardEncode from %d to %d", previous ? 1 : 0, enable ? 1 : 0);
}

void MediaEngine::enableHardDecode(bool enable) {
  const bool previous = hardDecode_.exchange(enable);
  MERVO_LOG_INFO("MediaEngine::enableHardDecode from %d to %d", previous ? 1 : 0, enable ? 1 : 0);
}

bool MediaEngine::isHardEncodeEnabled() { return hardEncode_.load(); }

bool MediaEngine::isHardDecodeEnabled() { return hardDecode_.load(); }

void MediaEngine::logBridge(int32_t level, const char* text, int32_t length) {
  if (XlogFunc callback = xlogGetCallback()) callback(kEngineLevelTop - level, text, length);
}

void MediaEngine::initLog(const std::string& folder, int /*requestedLevel*/, bool useCallback) {
  const int sdkLevel = xlogGetLevel();
  const int engineLevel = sdkLevel < 6 ? kEngineLevelTop - sdkLevel : kEngineLevelTop;
  ime::IMediaEngine* engine = ime::IMediaEngine::GetInstance();
  if (!engine) return;
  engine->InitLog(useCallback ? &MediaEngine::logBridge : nullptr, engineLevel, folder.c_str());
}

std::string MediaEngine::getVersion() {
  ime::IMediaEngine* engine = ime::IMediaEngine::GetInstance();
  const char* version = engine ? engine->GetVersion() : nullptr;
  return version ? std::string(version) : std::string();
}

std::vector<AudioCodecInfo> MediaEngine::getAudioCodecs() {
  return {
      {0, "opus", 2, 48000, 16, 10, "minptime=10;useinbandfec=1;sprop-stereo=1"},
      {1, "amr-nb", 1, 8000, 16, 20, ""},
      {2, "amr-wb", 1, 16000, 16, 20, ""},
      {4, "pcma", 1, 8000, 16, 10, ""},
      {3, "pcmu", 1, 8000, 16, 10, ""},
  };
}

std::vector<VideoCodecInfo> MediaEngine::getVideoCodecs() {
  return {
      {2, "h264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
      {3, "h265", "profile-id=2"},
      {0, "vp8", ""},
      {1, "vp9", ""},
  };
}

AudioCodecInfo MediaEngine::matchAudioCodec(int kind) {
  const auto codecs = getAudioCodecs();
  for (const auto& codec : codecs)
    if (codec.kind == kind) return codec;
  MERVO_LOG_WARN("audio codec mismatched, use first codec!");
  return codecs.front();
}

VideoCodecInfo MediaEngine::matchVideoCodec(int kind) {
  const auto codecs = getVideoCodecs();
  for (const auto& codec : codecs)
    if (codec.kind == kind) return codec;
  MERVO_LOG_WARN("video codec mismatched, use first codec!");
  return codecs.front();
}

std::optional<AudioCodecInfo> MediaEngine::findAudioCodecByName(const std::string& name) {
  for (const auto& codec : getAudioCodecs())
    if (sameName(codec.name, name)) return codec;
  MERVO_LOG_ERROR("audio codec mismatched!!!");
  return std::nullopt;
}

std::optional<VideoCodecInfo> MediaEngine::findVideoCodecByName(const std::string& name) {
  for (const auto& codec : getVideoCodecs())
    if (sameName(codec.name, name)) return codec;
  MERVO_LOG_ERROR("video codec mismatched!!!");
  return std::nullopt;
}

VideoCodecSubType MediaEngine::getVideoDecodeSubType(VideoCodecMainType mainType, VideoDecodeType decodeType) {
  constexpr VideoDecodeType kChosenDecoder = 1;
  if (decodeType == kChosenDecoder) {
    if (mainType == VideoCodecMainType::kH264) return 2;
    if (mainType == VideoCodecMainType::kH265) return 5;
  }
  return kVideoCodecSubTypeDefault;
}

}  // namespace mervo
