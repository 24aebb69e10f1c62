#pragma once

// What the SDK does with an engine audio stream, for the cross-component
// tests: the codec records it builds, the order in which it sets up a send
// channel and a receive channel, capture in 10 ms blocks, and a send
// transport that hands the stream's packets to functions of the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"

namespace corandel::engine_test {

constexpr uint8_t kVoiceOpusPayloadType = 111;
constexpr uint8_t kVoiceRtxPayloadType = 112;
constexpr int kVoiceOpusRate = 48000;
constexpr int kVoiceOpusBitrate = 32000;
// The audio level travels under ID 1, where the two-byte parse reads it.
constexpr uint8_t kVoiceAudioLevelId = 1;
constexpr int32_t kVoiceAudioLevelType = 2;
constexpr const char* kVoiceAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
constexpr const char* kVoiceRetransmissionRedUri = "urn:ietf:params:rtp-hdrext:audio-retransmission-red";

// A codec record as the stream interface builds it: packet size = clock rate
// / 1000 x packet time.
inline vesmo::CodecInst VoiceCodecRecord(const char* name, uint8_t payload_type, int rate, size_t channels,
                                         int bitrate, int packet_ms = 20) {
  vesmo::CodecInst record;
  record.pltype = payload_type;
  std::snprintf(record.plname, sizeof(record.plname), "%s", name);
  record.plfreq = rate;
  record.pacsize = rate / 1000 * packet_ms;
  record.channels = channels;
  record.rate = bitrate;
  record.pactime = packet_ms;
  return record;
}

inline vesmo::CodecInst VoiceOpusRecord(size_t channels) {
  return VoiceCodecRecord("opus", kVoiceOpusPayloadType, kVoiceOpusRate, channels, kVoiceOpusBitrate);
}

// Every switch of capture processing off (the high-pass filter has none).
inline ime::AudioProcessConfig ProcessingOff() {
  ime::AudioProcessConfig config{};
  config.mode1_path = "";
  config.mode2_path = "";
  return config;
}

struct VoiceSendSetup {
  vesmo::CodecInst codec = VoiceOpusRecord(1);
  const char* channel_name = "microphone";
  bool audio_level = true;
  // The send header extension of type 240: audio retransmission as RED.
  bool retransmission_red = false;
  // 0: no RTX.
  uint32_t rtx_ssrc = 0;
  uint8_t rtx_payload_type = kVoiceRtxPayloadType;
  bool opus_fec = false;
};

// The send channel as the SDK sets it up and starts it; null when refused.
// The transport is registered by the caller before.
inline ime::WebRTCAudioSendChannelAPI* SetUpVoiceSend(ime::WebRTCAudioStream* stream, const VoiceSendSetup& setup) {
  stream->SetAudioProcessConfig(ProcessingOff());
  ime::WebRTCAudioSendChannelAPI* channel = stream->CreateSendChannel(setup.channel_name);
  if (channel == nullptr) return nullptr;
  stream->SetSendBitRate(setup.codec.rate);
  if (stream->SetSendCodecPayload(static_cast<uint8_t>(setup.codec.pltype), setup.codec) != 0) return nullptr;
  stream->SetSendOpusFEC(setup.opus_fec);
  if (setup.audio_level) stream->SetSendRtpHeaderExtension(true, kVoiceAudioLevelType, kVoiceAudioLevelId);
  if (setup.retransmission_red) {
    stream->SetSendRtpHeaderExtension(true, ime::WebRTCAudioStream::kAudioRetransmissionRedExtension,
                                      static_cast<uint8_t>(ime::WebRTCAudioStream::kAudioRetransmissionRedExtension));
  }
  if (setup.rtx_ssrc != 0) {
    stream->SetSendRtxConfigure(true, setup.codec.pltype, setup.rtx_ssrc, setup.rtx_payload_type);
  }
  stream->StartSend();
  return channel;
}

struct VoiceRecvSetup {
  vesmo::CodecInst codec = VoiceOpusRecord(2);
  const char* channel_name = "remote audio";
  uint32_t rtx_ssrc = 0;
  uint8_t rtx_payload_type = kVoiceRtxPayloadType;
};

// A receive channel as the SDK sets it up, playing; its id, or -1.
inline int32_t SetUpVoiceRecv(ime::WebRTCAudioStream* stream, const VoiceRecvSetup& setup) {
  ime::WebRTCAudioRecvChannelAPI* channel = stream->CreateRecvChannel(setup.channel_name);
  if (channel == nullptr) return -1;
  const int32_t id = channel->GetChannelId();
  if (stream->SetRecvCodecPayload(id, static_cast<uint8_t>(setup.codec.pltype), setup.codec) != 0) {
    stream->DeleteRecvChannel(id);
    return -1;
  }
  stream->EnableReceiveRtpHeaderExtension(id, kVoiceAudioLevelUri, kVoiceAudioLevelId);
  stream->EnableReceiveRtpHeaderExtension(id, kVoiceRetransmissionRedUri,
                                          ime::WebRTCAudioStream::kAudioRetransmissionRedExtension);
  if (setup.rtx_ssrc != 0) {
    stream->SetRecvRTXConfigure(id, true, setup.rtx_payload_type, setup.rtx_ssrc, setup.codec.pltype);
  }
  stream->StartPlayout(id);
  return id;
}

// One 10 ms block of interleaved samples into the stream, as the SDK's
// capture thread hands it over.
inline int32_t PushCapture(ime::WebRTCAudioStream* stream, const int16_t* samples, int rate, int channels,
                           int32_t input_kind = 0) {
  ime::AudioCaptureFrame frame{};
  frame.data = samples;
  frame.samplesPerChannel = rate / 100;
  frame.byteLength = static_cast<uint32_t>(frame.samplesPerChannel * channels * 2);
  frame.sampleRate = rate;
  frame.channels = channels;
  frame.totalDelayMs = 0;
  frame.micLevel = 100;
  frame.inputKind = input_kind;
  return stream->IncomingCaptureData(&frame);
}

// 10 ms of the stream's playout mix at 48000 Hz stereo.
struct RenderBlock {
  static constexpr int32_t kSamples = 960;
  int16_t samples[kSamples] = {};
  int32_t samples_per_channel = 0;
  int32_t channels = 0;
};
inline int32_t PullRender(ime::WebRTCAudioStream* stream, RenderBlock* block) {
  return stream->GetRenderData(block->samples, RenderBlock::kSamples * 2, block->samples_per_channel,
                               block->channels);
}

// A stream's send transport that hands every packet to a function; set the
// handlers before packets flow.
class VoicePacketSink {
 public:
  using Handler = std::function<void(const uint8_t* packet, size_t length)>;

  VoicePacketSink() = default;
  VoicePacketSink(const VoicePacketSink&) = delete;
  VoicePacketSink& operator=(const VoicePacketSink&) = delete;

  void SetRtpHandler(Handler handler) { rtp_ = std::move(handler); }
  void SetRtcpHandler(Handler handler) { rtcp_ = std::move(handler); }
  void RegisterWith(ime::WebRTCAudioStream* stream) {
    stream->RegisterSendTransport(ime::SendTransport{&Rtp, this, &Rtcp, this});
  }

 private:
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<VoicePacketSink*>(user);
    if (self->rtp_) self->rtp_(packet, length);
    return 0;
  }
  static int32_t Rtcp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<VoicePacketSink*>(user);
    if (self->rtcp_) self->rtcp_(packet, length);
    return 0;
  }

  Handler rtp_;
  Handler rtcp_;
};

inline uint32_t VoiceRtpSsrc(const uint8_t* packet, size_t length) {
  return length >= 12 ? (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) | (uint32_t{packet[10]} << 8) |
                            packet[11]
                      : 0;
}

// Channel 0 of interleaved audio appended to out.
inline void AppendFirstChannel(const int16_t* samples, int32_t samples_per_channel, int32_t channels,
                               std::vector<int16_t>* out) {
  for (int32_t i = 0; i < samples_per_channel; ++i) out->push_back(samples[i * std::max(channels, 1)]);
}

}  // namespace corandel::engine_test
