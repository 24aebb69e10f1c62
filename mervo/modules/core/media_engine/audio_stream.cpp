/*
 * Wraps an engine audio stream obtained from a MediaEngine and translates between this module's
 * codec, processing, frame and statistics structs and the engine's records. Captured audio goes in
 * through one shared input path, decoded audio is pulled out by channel id, and outgoing packets
 * come back through static trampolines that find the wrapper by its user pointer. The engine
 * stream may be null: calls that need it then return -1 or false, or do nothing. A publishing
 * wrapper can call the MediaEngine again on destruction, so the MediaEngine must outlive it.
 */
#include "mervo/modules/core/media_engine/audio_stream.h"

#include <algorithm>
#include <utility>

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

// Input kinds of the engine's capture record. Only the microphone path hands a capture volume
// along; the other two pass null for it.
constexpr int32_t kInputMicrophone = 0;
constexpr int32_t kInputAuxiliary = 1;
constexpr int32_t kInputMusic = 2;
// The engine record's trailing pair, which the engine does not read.
constexpr int16_t kCodecTrailer = 255;

// The log's %p conversion requires a void pointer, hence the cast.
const void* self(const AudioStream* stream) { return static_cast<const void*>(stream); }

// The two path pointers borrow from processing.modelPath, so the record may be used only while
// that string lives unchanged. Callers here keep it on the stack and hand it over at once.
ime::AudioProcessConfig engineProcessConfig(const AudioProcessConfig& processing) {
  ime::AudioProcessConfig config{};
  config.ans_enable = processing.ans != 0;
  config.agc_enable = processing.agc != 0;
  config.aec_enable = processing.aec != 0;
  config.ains_enable = processing.aiAns != 0;
  config.aiaec_enable = processing.aiAecAns != 0;
  // One model file serves both AI processors.
  config.mode1_path = processing.modelPath.c_str();
  config.mode2_path = processing.modelPath.c_str();
  return config;
}

// Shared by the send and receive sides, which then adjust their own fields. payloadName borrows
// the string inside codec, so the record must not outlive it.
ime::AudioCodecConfig engineCodecConfig(const AudioChannelConfig& codec) {
  ime::AudioCodecConfig config{};
  config.codecKind = codec.codecKind;
  config.payloadFreq = codec.clockRate;
  // The target is unsigned: without the clamp, -1 channels would turn into 18446744073709551615
  // instead of 0.
  config.payloadChannels = static_cast<uint64_t>(std::max(codec.channels, 0));
  config.encodeRate = codec.encodeRate;
  config.pactime = codec.packetTime;
  // RTP payload types are 7-bit (0 to 127), so a valid one such as 111 keeps its value in the
  // signed field.
  config.payloadType = static_cast<int8_t>(codec.payloadType);
  config.payloadName = codec.payloadName.c_str();
  config.enableOpusFec = codec.opusFec;
  config.extraValue = kCodecTrailer;
  return config;
}

}  // namespace

AudioStream::AudioStream(MediaEngine* engine, AudioSourceType sourceType, bool subscribing)
    : engine_(engine), sourceType_(sourceType), publishing_(!subscribing) {
  MERVO_LOG_INFO("AudioStream ctor[%p]", self(this));
  // The result may be null, which is why the other methods test stream_ before using it.
  stream_ = engine_->createAudioStream(subscribing, sourceType);
}

AudioStream::~AudioStream() {
  MERVO_LOG_INFO("AudioStream dtor[%p]", self(this));
  // Mirrors the count taken when the stream was created: a microphone publication counts as one
  // publisher, while screen audio and subscriptions never do. The body runs before stream_ is
  // destroyed, so the count drops before this wrapper's reference does.
  if (publishing_ && sourceType_ != AudioSourceType::kScreen) engine_->releaseAudioPublisher();
}

void AudioStream::setCNAME(const std::string& cname) {
  // A non-empty cname_ marks the name as taken. An empty name passes this test and leaves the way
  // open for a later one.
  if (!cname_.empty()) {
    MERVO_LOG_INFO("AudioStream[%p] setCNAME: %s failed, already set", self(this), cname.c_str());
    return;
  }
  cname_ = cname;
  // The pointer refers to the member rather than the argument, so it stays valid after the
  // caller's string is gone.
  if (stream_) stream_->SetSendRTCPCNAME(cname_.c_str());
  MERVO_LOG_INFO("AudioStream[%p] setCNAME: %s", self(this), cname_.c_str());
}

void AudioStream::setRtpRtcpDataNeedSendCallback(PacketSendFunction rtp, PacketSendFunction rtcp) {
  // Both functions are in place before the transport is registered, because the engine may emit a
  // packet from its own thread as soon as it knows the trampolines.
  rtpSend_ = std::move(rtp);
  rtcpSend_ = std::move(rtcp);
  MERVO_LOG_INFO("AudioStream::setRtpRtcpDataNeedSendCallback this %p", self(this));
  if (stream_) {
    stream_->RegisterSendTransport(&AudioStream::sendRtpTrampoline, this, &AudioStream::sendRtcpTrampoline, this);
  }
}

int32_t AudioStream::sendRtpTrampoline(void* user, const uint8_t* packet, size_t length) {
  // Runs on the engine's thread. Registering it first gives the log lines written inside the send
  // function the media thread's name.
  xlogRegisterThread("mtid");
  auto* stream = static_cast<AudioStream*>(user);
  // With no function set the packet is dropped, and the engine is still told 0.
  if (stream->rtpSend_) stream->rtpSend_(packet, length);
  return 0;
}

int32_t AudioStream::sendRtcpTrampoline(void* user, const uint8_t* packet, size_t length) {
  xlogRegisterThread("mtid");
  auto* stream = static_cast<AudioStream*>(user);
  if (stream->rtcpSend_) stream->rtcpSend_(packet, length);
  return 0;
}

void AudioStream::createSendChannel(const AudioChannelConfig& codec, const AudioProcessConfig& processing,
                                    const char* channelName) {
  // The log shows a null name as empty text; the engine receives the pointer unchanged.
  MERVO_LOG_INFO("AudioStream[%p] createSendChannel: %s", self(this), channelName ? channelName : "");
  if (!stream_) return;
  const ime::AudioProcessConfig processConfig = engineProcessConfig(processing);
  stream_->ConfigAudioProcess(&processConfig);
  ime::AudioCodecConfig config = engineCodecConfig(codec);
  // Kinds above 5 are sent as 5, "other": 9 becomes 5, while 0 to 5 stay as they are.
  if (config.codecKind > kOtherCodecKind) config.codecKind = kOtherCodecKind;
  stream_->CreateSendChannel(&config, channelName);
}

// Kinds 3 and 4 are G.711, 8000 samples a second of 8 bits each, hence 64000. A kind outside the
// list gives 0.
int AudioStream::receiveEncodeRate(int codecKind) {
  switch (codecKind) {
    case 0:
      return 32000;
    case 1:
      return 12000;
    case 2:
      return 24000;
    case 3:
    case 4:
      return 64000;
    default:
      return 0;
  }
}

int AudioStream::createReceiveChannel(const AudioChannelConfig& codec, const char* channelName) {
  MERVO_LOG_INFO("AudioStream[%p] createReceiveChannel: %s", self(this), channelName ? channelName : "");
  if (!stream_) return -1;
  ime::AudioCodecConfig config = engineCodecConfig(codec);
  // The caller's encodeRate is ignored here: an opus config asking for 1234 still gets 32000.
  // Forward error correction is likewise switched off whatever the caller set.
  config.encodeRate = receiveEncodeRate(codec.codecKind);
  config.enableOpusFec = false;
  return stream_->CreateRecvChannel(&config, channelName);
}

int AudioStream::configAudioProcess(const AudioProcessConfig& processing) {
  if (!stream_) return -1;
  const ime::AudioProcessConfig config = engineProcessConfig(processing);
  stream_->ConfigAudioProcess(&config);
  // Says only that there was a stream to configure; no engine result is looked at.
  return 0;
}

int AudioStream::startSendChannel() {
  MERVO_LOG_INFO("AudioStream[%p] startSendChannel", self(this));
  return stream_ ? stream_->StartSend() : -1;
}

int AudioStream::stopSendChannel() {
  MERVO_LOG_INFO("AudioStream[%p] stopSendChannel", self(this));
  return stream_ ? stream_->StopSend() : -1;
}

int AudioStream::destroySendChannel() {
  MERVO_LOG_INFO("AudioStream[%p] destroySendChannel", self(this));
  return stream_ ? stream_->DeleteSendChannel() : -1;
}

int AudioStream::startRecvChannel(int channel) {
  MERVO_LOG_INFO("AudioStream[%p] startRecvChannel: %d", self(this), channel);
  // The engine has no separate start for receiving: a receive channel is started and stopped
  // through its playout.
  return stream_ ? stream_->StartPlayout(channel) : -1;
}

int AudioStream::stopRecvChannel(int channel) {
  MERVO_LOG_INFO("AudioStream[%p] stopRecvChannel: %d", self(this), channel);
  return stream_ ? stream_->StopPlayout(channel) : -1;
}

int AudioStream::destroyRecvChannel(int channel) {
  MERVO_LOG_INFO("AudioStream[%p] destroyRecvChannel: %d", self(this), channel);
  return stream_ ? stream_->DeleteRecvChannel(channel) : -1;
}

uint32_t AudioStream::getSsrc() {
  // 0 stands for "not read yet", so the engine is asked once and later calls use the cached value.
  if (ssrc_ == 0 && stream_) ssrc_ = stream_->GetSSRC();
  MERVO_LOG_INFO("AudioStream[%p] get ssrc: %u", self(this), ssrc_);
  return ssrc_;
}

uint32_t AudioStream::getRtxSsrc() {
  if (rtxSsrc_ == 0) {
    // Fills the same cache as getSsrc, so whichever getter comes first, the engine is asked once.
    if (ssrc_ == 0 && stream_) ssrc_ = stream_->GetSSRC();
    // Modulo 2^32: SSRC 0xFFFFFFFF gives 0, recomputed from the cached SSRC
    // on the next call.
    rtxSsrc_ = ssrc_ + 1u;
  }
  MERVO_LOG_INFO("AudioStream[%p] get rtxssrc: %u", self(this), rtxSsrc_);
  return rtxSsrc_;
}

void AudioStream::enableSendRtpHeaderExtension(uint8_t id) {
  if (!stream_) return;
  // The constants hold both a type and an id, and they differ for the audio level: id 1 goes out
  // as type 2, id 1. The comparison is on the id.
  if (id == kRetransmissionRedExtensionId) {
    stream_->SetSendRtpHeaderExtension(true, kRetransmissionRedExtensionType, kRetransmissionRedExtensionId);
  } else if (id == kAudioLevelExtensionId) {
    stream_->SetSendRtpHeaderExtension(true, kAudioLevelExtensionType, kAudioLevelExtensionId);
  }
}

int AudioStream::enableReceiveRtpHeaderExtension(int channel, const std::string& uri, int id) {
  return stream_ ? stream_->EnableReceiveRtpHeaderExtension(channel, uri.c_str(), id) : -1;
}

int AudioStream::setSendRtxConfigure(int mediaPayloadType, uint32_t rtxSsrc, int rtxPayloadType) {
  // The enable flag is fixed to true, so this wrapper can set retransmission up or change it but
  // not switch it off.
  return stream_ ? stream_->SetSendRtxConfigure(true, mediaPayloadType, rtxSsrc, rtxPayloadType) : -1;
}

int AudioStream::setRecvRtxConfigure(int channel, int mediaPayloadType, uint32_t /*mediaSsrc*/, uint32_t rtxSsrc,
                                     int rtxPayloadType) {
  // The engine slot takes the RTX payload type first and the media one last.
  return stream_ ? stream_->SetRecvRTXConfigure(channel, true, rtxPayloadType, rtxSsrc, mediaPayloadType) : -1;
}

int AudioStream::incomingRtcp(const uint8_t* packet, size_t length) {
  return stream_ ? stream_->IncomingRTCP(packet, length) : -1;
}

int AudioStream::incomingRtp(int channel, const uint8_t* packet, size_t length, const void* extra) {
  return stream_ ? stream_->IncomingRTP(channel, packet, length, extra) : -1;
}

int AudioStream::getRecvAudioFrame(int channel, uint8_t* buffer, int32_t size, int32_t* samplesPerChannel,
                                   int32_t* channels, uint32_t* rtpTimestamp) {
  // Zeroed so that the outputs below are defined even when the engine fills nothing in.
  ime::AudioRenderFrame frame{};
  frame.data = reinterpret_cast<int16_t*>(buffer);
  frame.length = size;
  // Read before the call, because the same variable later receives the new frame's timestamp.
  const uint32_t taken = rtpTimestamp ? *rtpTimestamp : 0;
  const int result = stream_ ? stream_->GetChannelRenderData(channel, &frame, taken) : -1;
  if (samplesPerChannel) *samplesPerChannel = frame.samplesPerChannel;
  if (channels) *channels = frame.channels;
  // Written on failure too. A pull that leaves the record untouched sets the timestamp to 0, so
  // the next pull starts again as if no frame had been taken.
  if (rtpTimestamp) *rtpTimestamp = frame.rtpTimestamp;
  return result;
}

// Common path of the three inputs. Samples are 16-bit, so samplesPerChannel is bytes / (channels *
// 2): 1920 bytes in 2 channels make 480. micLevel is both input and output; null leaves the
// record's level at 0 and reports nothing back.
int AudioStream::inputCapture(const AudioFrame& frame, int32_t inputKind, int32_t* micLevel) {
  if (!stream_) return -1;
  ime::AudioCaptureFrame capture{};
  capture.data = reinterpret_cast<const int16_t*>(frame.data_);
  capture.byteLength = static_cast<uint32_t>(frame.length_);
  // A frame without channels carries no whole sample.
  capture.samplesPerChannel = frame.channels_ > 0 ? frame.length_ / (frame.channels_ * 2) : 0;
  capture.sampleRate = frame.sample_rate_;
  capture.channels = frame.channels_;
  capture.inputKind = inputKind;
  if (micLevel) capture.micLevel = *micLevel;
  const int result = stream_->IncomingCaptureData(&capture);
  if (micLevel) *micLevel = capture.micLevel;
  return result;
}

int AudioStream::inputAudioData(const AudioFrame& frame) {
  // The frame carries the current capture volume in extra_. It doubles as the fallback: if the
  // engine is never reached, the callback below gets the same value back.
  int32_t level = frame.extra_;
  const int result = inputCapture(frame, kInputMicrophone, &level);
  // Gain control may have moved the capture volume; the device follows it.
  if (frame.callback_) frame.callback_(static_cast<uint32_t>(level));
  return result;
}

int AudioStream::inputAuxiliaryAudioData(const AudioFrame& frame) {
  return inputCapture(frame, kInputAuxiliary, nullptr);
}

int AudioStream::inputMusicAudioData(const AudioFrame& frame) { return inputCapture(frame, kInputMusic, nullptr); }

bool AudioStream::getLocalRecordData(AudioFrame* frame, int32_t* moreData) {
  if (!stream_ || !frame) return false;
  // In: the buffer's capacity in bytes. Out: the bytes written. Because length_ is overwritten, a
  // caller reusing the frame has to restore the capacity before the next call.
  uint32_t length = static_cast<uint32_t>(frame->length_);
  int32_t more = 0;
  const int32_t result = stream_->GetLocalRecordData(reinterpret_cast<int16_t*>(frame->data_), frame->sample_rate_,
                                                     frame->channels_, length, more);
  frame->length_ = static_cast<int32_t>(length);
  if (moreData) *moreData = more;
  return result == 0;
}

void AudioStream::setLocalRecordStatus(bool enable) {
  if (stream_) stream_->SetLocalRecordStatus(enable);
}

void AudioStream::setSendMute(bool mute) {
  if (stream_) stream_->SetSendMute(mute);
}

int AudioStream::setOutputVolumeScaling(int channel, float scaling) {
  return stream_ ? stream_->SetOutputVolumeScaling(channel, scaling) : -1;
}

int AudioStream::getRecvAudioLevel(int channel, int* level) {
  if (!stream_ || !level) return -1;
  // Starts from the caller's value, so a query that writes nothing leaves *level as it was.
  int32_t value = *level;
  const int result = stream_->GetRecvAudioLevel(channel, value);
  *level = value;
  return result;
}

int AudioStream::setChannelInputVolumeScaling(float scaling) {
  return stream_ ? stream_->SetChannelInputVolumeScaling(scaling) : -1;
}

int AudioStream::getChannelInputVolumeScaling(float* scaling) {
  if (!stream_ || !scaling) return -1;
  return stream_->GetChannelInputVolumeScaling(*scaling);
}

int AudioStream::setChannelAuxiliaryInputVolumeScaling(float scaling) {
  return stream_ ? stream_->SetChannelAuxiliaryInputVolumeScaling(scaling) : -1;
}

int AudioStream::setChannelAuxiliaryMixVolumeRatio(float ratio) {
  return stream_ ? stream_->SetChannelAuxiliaryMixVolumeRatio(ratio) : -1;
}

int AudioStream::setMixedOutputVolumeScaling(float scaling) {
  return stream_ ? stream_->SetMixedOutputVolumeScaling(scaling) : -1;
}

int AudioStream::getSpeechInputLevel(uint32_t* level) {
  if (!stream_) return -1;
  int32_t value = 0;
  const int result = stream_->GetSpeechInputLevel(value);
  // level may be null; the engine is queried and its result returned all the same.
  if (level) *level = static_cast<uint32_t>(value);
  return result;
}

// Serves both directions: the engine's first and second rate become inRate and outRate, whose
// units depend on the side. width, height and freezeRate keep their 0, being video figures.
StreamStatistics AudioStream::toStreamStatistics(const ime::AudioQOSStatistics& statistics) {
  StreamStatistics out;
  out.inRate = statistics.firstRate;
  out.inBitrate = statistics.inputBitrate;
  out.outRate = statistics.secondRate;
  out.outBitrate = statistics.outputBitrate;
  out.rtt = statistics.rtt;
  out.loss = statistics.loss;
  out.quality = statistics.quality;
  // Copies as many levels as the engine record holds, so out.levels must be at least that long.
  std::copy(std::begin(statistics.levels), std::end(statistics.levels), std::begin(out.levels));
  return out;
}

int AudioStream::getSendQosStatistics(StreamStatistics* statistics) {
  if (!stream_) return -1;
  ime::AudioQOSStatistics engineStatistics{};
  const int result = stream_->GetAudioSendQOSStatistics(&engineStatistics);
  // The output is replaced whole even when the query fails, then with whatever the zeroed record
  // holds.
  if (statistics) *statistics = toStreamStatistics(engineStatistics);
  return result;
}

int AudioStream::getRecvQosStatistics(int channel, StreamStatistics* statistics) {
  if (!stream_) return -1;
  ime::AudioQOSStatistics engineStatistics{};
  const int result = stream_->GetAudioRecvQOSStatistics(channel, &engineStatistics);
  if (statistics) *statistics = toStreamStatistics(engineStatistics);
  return result;
}

void AudioStream::disableDecode() { MERVO_LOG_WARN("AudioStream::disableDecode Not implemented"); }

void AudioStream::enableDecode() { MERVO_LOG_WARN("AudioStream::enableDecode Not implemented"); }

}  // namespace mervo
