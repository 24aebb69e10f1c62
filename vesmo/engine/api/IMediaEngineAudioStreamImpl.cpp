/*
 * Implements the SDK's audio stream by passing calls on to one stream that the engine core creates
 * in the constructor and takes back in the destructor. Most methods forward their arguments and
 * result as they are. The rest adapt the interface to the core: they replace null texts with empty
 * ones, turn codec settings into the branch's record, hold send bitrates to what a codec takes,
 * and undo a channel whose codec is refused. Send calls need no channel id, while receive calls
 * mostly name the channel by the id CreateRecvChannel returned.
 */
#include "vesmo/engine/api/IMediaEngineAudioStreamImpl.h"

#include <cstring>
#include <string>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

namespace ime {
namespace {

// The SDK promises texts; a null one is taken as empty, never read.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Neither text may be null here, as strcmp reads both; the payload name has been through
// TextOrEmpty before it arrives.
bool NameIs(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// The branch's codec record of an interface record. The packet size is in
// samples: whole kHz of the clock rate times the packet time.
vesmo::CodecInst CodecRecordOf(const AudioCodecConfig& config, int32_t rate) {
  vesmo::CodecInst codec;
  codec.pltype = config.payloadType;
  // strncpy writes no terminator when the name fills the space, so the next line sets one. A
  // longer name is cut off without an error.
  std::strncpy(codec.plname, TextOrEmpty(config.payloadName), sizeof(codec.plname) - 1);
  codec.plname[sizeof(codec.plname) - 1] = '\0';
  codec.plfreq = config.payloadFreq;
  // The division comes first: 48000 Hz and 20 ms give 48 * 20 = 960 samples per channel, and 8000
  // Hz gives 160.
  codec.pacsize = config.payloadFreq / 1000 * config.pactime;
  codec.channels = static_cast<size_t>(config.payloadChannels);
  // Taken from the argument and not from config.encodeRate, because the send side passes a clamped
  // value and the receive side the original one.
  codec.rate = rate;
  codec.pactime = config.pactime;
  return codec;
}

// The send bitrate each codec can take; names match exactly, in lower case.
int32_t ClampedSendRate(const char* name, int32_t rate) {
  using Impl = IMediaEngineAudioStreamImpl;
  // Opus accepts a range: 5000 becomes 6000, 70000 becomes 64000, and 32000 stays as it is.
  if (NameIs(name, "opus")) {
    if (rate < Impl::kOpusMinBitrate) return Impl::kOpusMinBitrate;
    if (rate > Impl::kOpusMaxBitrate) return Impl::kOpusMaxBitrate;
    return rate;
  }
  // From here on the codecs have one fixed rate each, whatever the caller asked for.
  if (NameIs(name, "amr-wb")) return Impl::kAmrWbBitrate;
  if (NameIs(name, "amr-nb")) return Impl::kAmrNbBitrate;
  if (NameIs(name, "pcmu") || NameIs(name, "pcma")) return Impl::kG711Bitrate;
  // Reached by each name not matched above, including an empty one or a known codec in capitals.
  // The requested rate is then used unchecked.
  RTC_LOG(LS_WARNING) << "this codec rate unlimited";
  return rate;
}

}  // namespace

// A null core selects the shared one. The choice is kept in core_, so that the destructor returns
// the stream to the core that made it.
IMediaEngineAudioStreamImpl::IMediaEngineAudioStreamImpl(int32_t audioStreamType, WebRTCMediaEngine* core)
    : core_(core != nullptr ? core : WebRTCMediaEngine::GetWebRTCMediaEngine()), audio_stream_type_(audioStreamType) {
  RTC_LOG(LS_INFO) << "";
  stream_ = core_->CreateAudioStream(audioStreamType);
}

IMediaEngineAudioStreamImpl::~IMediaEngineAudioStreamImpl() {
  RTC_LOG(LS_INFO) << "";
  // The core owns the stream, so it is handed back and not deleted here. A pointer obtained from
  // stream() must not be used after this.
  core_->DeleteAudioStream(stream_);
}

void IMediaEngineAudioStreamImpl::ConfigAudioProcess(const AudioProcessConfig* config) {
  // Without a config the current settings stay in force.
  if (config == nullptr) return;
  // The caller may free both texts after the call: the stream keeps copies.
  // The high-pass filter has no switch; the stream keeps it on.
  const std::string mode1_path = TextOrEmpty(config->mode1_path);
  const std::string mode2_path = TextOrEmpty(config->mode2_path);
  // Copies all settings and then redirects the two paths to the local strings, which turns null
  // into an empty text. Those strings have to live until SetAudioProcessConfig returns.
  AudioProcessConfig process = *config;
  process.mode1_path = mode1_path.c_str();
  process.mode2_path = mode2_path.c_str();
  stream_->SetAudioProcessConfig(process);
}

// Creates the channel first and then fits the codec to it, since bitrate, payload and FEC are all
// set on the stream's send side. Returns the channel id, or -1 with no channel left behind when
// the codec is refused.
int32_t IMediaEngineAudioStreamImpl::CreateSendChannel(const AudioCodecConfig* config, const char* channelName) {
  if (config == nullptr) return -1;
  const char* name = TextOrEmpty(channelName);
  const char* payload_name = TextOrEmpty(config->payloadName);
  RTC_LOG(LS_INFO) << "Create audio send channel[" << name << "], Config info: "
                   << " payload type[" << static_cast<char>(config->payloadType) << "], "
                   << " payload name[" << payload_name << "], "
                   << " payload freq[" << config->payloadFreq << "], "
                   << " payload channels[" << config->payloadChannels << "], "
                   << " codec encodeRate[" << config->encodeRate << "], "
                   << " codec pactime[" << config->pactime << "], "
                   << " enable opus fec[" << config->enableOpusFec << "]. ";
  WebRTCAudioSendChannelAPI* channel = stream_->CreateSendChannel(name);
  if (channel == nullptr) return -1;
  const int32_t channel_id = channel->GetChannelId();

  // The clamped rate goes into the record and, on the next line, to the stream as well, so both
  // work with the same number. An opus request for 100000 sets 64000 in both places.
  const vesmo::CodecInst codec = CodecRecordOf(*config, ClampedSendRate(payload_name, config->encodeRate));
  stream_->SetSendBitRate(codec.rate);
  if (stream_->SetSendCodecPayload(static_cast<uint8_t>(config->payloadType), codec) != 0) {
    // A channel without an encoder would never send: it goes again.
    RTC_LOG(LS_ERROR) << "Create audio send channel[" << name << "] failed, codec not accepted: " << payload_name;
    // Takes no id, as the stream addresses its send channel without one.
    stream_->DeleteSendChannel();
    return -1;
  }
  // Set only once the codec is accepted; the outcome does not change the returned id.
  stream_->SetSendOpusFEC(config->enableOpusFec);
  return channel_id;
}

int32_t IMediaEngineAudioStreamImpl::DeleteSendChannel() { return stream_->DeleteSendChannel(); }

int32_t IMediaEngineAudioStreamImpl::SetSendHowlingSuppressionConfig(bool enable) {
  return stream_->SetSendHowlingSuppressionConfig(enable);
}

int32_t IMediaEngineAudioStreamImpl::SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                                         int32_t rtxPayloadType) {
  return stream_->SetSendRtxConfigure(enable, mediaPayloadType, rtxSsrc, rtxPayloadType);
}

int32_t IMediaEngineAudioStreamImpl::SetSendRtpHeaderExtension(bool enable, int32_t extensionType,
                                                               uint8_t extensionId) {
  return stream_->SetSendRtpHeaderExtension(enable, extensionType, extensionId);
}

// The frame is passed on without a look at it, so its checks are left to the stream.
int32_t IMediaEngineAudioStreamImpl::IncomingCaptureData(AudioCaptureFrame* frame) {
  return stream_->IncomingCaptureData(frame);
}

void IMediaEngineAudioStreamImpl::SetLocalRecordStatus(bool enable) { stream_->SetLocalRecordStatus(enable); }

// The length and moreData references go straight through, so the stream writes the caller's
// variables directly.
int32_t IMediaEngineAudioStreamImpl::GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels,
                                                        uint32_t& length, int32_t& moreData) {
  return stream_->GetLocalRecordData(buffer, sampleRate, channels, length, moreData);
}

int32_t IMediaEngineAudioStreamImpl::GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) {
  if (statistics == nullptr) return -1;
  // Starts from zeros, so a field the stream does not fill reads as 0. The caller's record is
  // overwritten even when the result reports a failure, so the result has to be checked before the
  // numbers are used.
  AudioQOSStatistics window{};
  const int32_t result = stream_->GetAudioSendQOSStatistics(&window);
  *statistics = window;
  return result;
}

int32_t IMediaEngineAudioStreamImpl::StartSend() { return stream_->StartSend(); }

int32_t IMediaEngineAudioStreamImpl::StopSend() { return stream_->StopSend(); }

int32_t IMediaEngineAudioStreamImpl::SetSendMute(bool mute) { return stream_->SetSendMute(mute); }

int32_t IMediaEngineAudioStreamImpl::SetRenderMute(bool mute) { return stream_->SetRenderMute(mute); }

// Mirrors CreateSendChannel, but there can be several receive channels, so the codec is set by
// channel id and a refusal deletes only the new channel.
int32_t IMediaEngineAudioStreamImpl::CreateRecvChannel(const AudioCodecConfig* config, const char* channelName) {
  if (config == nullptr) return -1;
  const char* name = TextOrEmpty(channelName);
  // A null name has become an empty text by now, so the stream gets a readable string in either
  // case.
  WebRTCAudioRecvChannelAPI* channel = stream_->CreateRecvChannel(name);
  if (channel == nullptr) return -1;
  // Read before the codec is set, because both the payload call and the clean-up after a refusal
  // need it.
  const int32_t channel_id = channel->GetChannelId();
  // The far end chose the rate: no clamping here.
  const vesmo::CodecInst codec = CodecRecordOf(*config, config->encodeRate);
  if (stream_->SetRecvCodecPayload(channel_id, static_cast<uint8_t>(config->payloadType), codec) != 0) {
    // A channel that cannot decode its payload would only drop packets.
    RTC_LOG(LS_ERROR) << "Create audio recv channel[" << name << "] failed, codec not accepted: " << codec.plname;
    stream_->DeleteRecvChannel(channel_id);
    return -1;
  }
  return channel_id;
}

// Reports 0 for each id, so the result does not tell whether such a channel existed. StartPlayout
// and StopPlayout do the same.
int32_t IMediaEngineAudioStreamImpl::DeleteRecvChannel(int32_t channelId) {
  stream_->DeleteRecvChannel(channelId);
  return 0;
}

int32_t IMediaEngineAudioStreamImpl::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType,
                                                         uint32_t rtxSsrc, int32_t associatedPayloadType) {
  return stream_->SetRecvRTXConfigure(channelId, enable, rtxPayloadType, rtxSsrc, associatedPayloadType);
}

// Unlike IncomingRTP this takes no channel id: RTCP goes to the stream as a whole.
int32_t IMediaEngineAudioStreamImpl::IncomingRTCP(const uint8_t* packet, size_t length) {
  return stream_->IncomingRTCP(packet, length);
}

// perPacket is handed on as an opaque pointer and not read here.
int32_t IMediaEngineAudioStreamImpl::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length,
                                                 const void* perPacket) {
  return stream_->IncomingRTP(channelId, packet, length, perPacket);
}

int32_t IMediaEngineAudioStreamImpl::GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel,
                                                   int32_t& channels) {
  return stream_->GetRenderData(buffer, length, samplesPerChannel, channels);
}

// Renders one channel into a local frame and copies the requested number of bytes out of it. The
// caller's record is changed only after all its checks have passed.
int32_t IMediaEngineAudioStreamImpl::GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame,
                                                          uint32_t rtpTimestampHint) {
  if (frame == nullptr) return -1;
  if (frame->data == nullptr) {
    RTC_LOG(LS_WARNING) << " audioFrame.data == nullptr";
    return -1;
  }
  // The length counts bytes, not samples: 10 ms of 48000 Hz stereo takes 480 * 2 * 2 = 1920. The
  // upper limit bounds the copy out of the local frame below.
  if (frame->length < 1 || frame->length > kMaxChannelRenderLength) {
    RTC_LOG(LS_WARNING) << " audioFrame.len error len = " << frame->length;
    return -1;
  }
  // An unknown channel leaves the frame empty: the caller gets zeros and an
  // all-zero format.
  vesmo::AudioFrame audio;
  // The whole buffer is cleared because the copy below takes the full requested length, however
  // little the stream renders. Without this, old memory contents could reach the caller.
  std::memset(audio.mutable_data(), 0, vesmo::AudioFrame::kMaxDataSizeSamples * sizeof(int16_t));
  audio.samples_per_channel_ = 0;
  audio.sample_rate_hz_ = 0;
  audio.num_channels_ = 0;
  audio.timestamp_ = 0;
  // The outcome is not looked at, so 0 is returned for an unknown channel too. The caller
  // recognises that case by samplesPerChannel being 0.
  stream_->GetChannelRenderData(channelId, &audio, rtpTimestampHint);
  // Copies exactly the requested bytes. With a length of 1920 and 480 mono samples rendered, 960
  // bytes are audio and the rest is whatever follows them in the local frame, zeros unless the
  // stream wrote there.
  std::memcpy(frame->data, audio.data(), static_cast<size_t>(frame->length));
  frame->samplesPerChannel = static_cast<int32_t>(audio.samples_per_channel_);
  frame->sampleRate = audio.sample_rate_hz_;
  frame->channels = static_cast<int32_t>(audio.num_channels_);
  frame->rtpTimestamp = audio.timestamp_;
  return 0;
}

int32_t IMediaEngineAudioStreamImpl::GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) {
  if (statistics == nullptr) return -1;
  // Zeroed and copied back as for the send statistics: on failure the caller's record is
  // overwritten all the same.
  AudioQOSStatistics window{};
  const int32_t result = stream_->GetAudioRecvQOSStatistics(channelId, &window);
  *statistics = window;
  return result;
}

int32_t IMediaEngineAudioStreamImpl::EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri,
                                                                     int32_t extensionId) {
  // A null uri becomes an empty text. The copy lives only until this method returns.
  const std::string text = TextOrEmpty(uri);
  return stream_->EnableReceiveRtpHeaderExtension(channelId, text.c_str(), extensionId);
}

int32_t IMediaEngineAudioStreamImpl::StartPlayout(int32_t channelId) {
  stream_->StartPlayout(channelId);
  return 0;
}

int32_t IMediaEngineAudioStreamImpl::StopPlayout(int32_t channelId) {
  stream_->StopPlayout(channelId);
  return 0;
}

int32_t IMediaEngineAudioStreamImpl::RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData,
                                                           SendPacketFunction sendRtcp, void* rtcpUserData) {
  // Each callback is packed with its own user data, so RTP and RTCP can go to different receivers.
  return stream_->RegisterSendTransport(SendTransport{sendRtp, rtpUserData, sendRtcp, rtcpUserData});
}

uint32_t IMediaEngineAudioStreamImpl::GetSSRC() { return stream_->GetSSRC(); }

int32_t IMediaEngineAudioStreamImpl::SetSendRTCPCNAME(const char* cname) {
  // A null name is sent on as an empty one, so the stream is never given a null pointer here.
  return stream_->SetSendRTCPCNAME(TextOrEmpty(cname));
}

int32_t IMediaEngineAudioStreamImpl::SetChannelInputVolumeScaling(float scaling) {
  return stream_->SetChannelInputVolumeScaling(scaling);
}

int32_t IMediaEngineAudioStreamImpl::SetChannelAuxiliaryInputVolumeScaling(float scaling) {
  return stream_->SetChannelAuxiliaryInputVolumeScaling(scaling);
}

int32_t IMediaEngineAudioStreamImpl::SetChannelAuxiliaryMixVolumeRatio(float ratio) {
  return stream_->SetChannelAuxiliaryMixVolumeRatio(ratio);
}

int32_t IMediaEngineAudioStreamImpl::GetChannelInputVolumeScaling(float& scaling) {
  return stream_->GetChannelInputVolumeScaling(scaling);
}

int32_t IMediaEngineAudioStreamImpl::GetChannelAuxiliaryInputVolumeScaling(float& scaling) {
  return stream_->GetChannelAuxiliaryInputVolumeScaling(scaling);
}

int32_t IMediaEngineAudioStreamImpl::GetChannelAuxiliaryMixVolumeRatio(float& ratio) {
  return stream_->GetChannelAuxiliaryMixVolumeRatio(ratio);
}

int32_t IMediaEngineAudioStreamImpl::GetSpeechInputLevel(int32_t& level) {
  return stream_->GetSpeechInputLevel(level);
}

// Scales one receive channel, whereas the mixed variant below takes no id and applies to the mix.
int32_t IMediaEngineAudioStreamImpl::SetOutputVolumeScaling(int32_t channelId, float scaling) {
  return stream_->SetOutputVolumeScaling(channelId, scaling);
}

int32_t IMediaEngineAudioStreamImpl::SetMixedOutputVolumeScaling(float scaling) {
  return stream_->SetMixedOutputVolumeScaling(scaling);
}

// Returns the factor itself, not a status, so there is no separate way to report a failure.
float IMediaEngineAudioStreamImpl::GetMixedOutputVolumeScaling() { return stream_->GetMixedOutputVolumeScaling(); }

int32_t IMediaEngineAudioStreamImpl::GetRecvAudioLevel(int32_t channelId, int32_t& level) {
  return stream_->GetRecvAudioLevel(channelId, level);
}

}  // namespace ime
