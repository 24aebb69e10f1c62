// ime::IMediaEngineAudioStream over one WebRTCAudioStream of the engine core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {

// Declared by name only, as this header just holds pointers to them. Code that includes it does
// not pull in the core's headers.
class WebRTCAudioStream;
class WebRTCMediaEngine;

// Lives as long as its stream: the constructor obtains one and the destructor gives it back, so
// all calls must fall between the two. Channels are made with the create calls, and the ids from
// CreateRecvChannel are what the channelId parameters expect.
class IMediaEngineAudioStreamImpl : public IMediaEngineAudioStream {
 public:
  // Send bitrates (bit/s) the codecs are held to; other codecs keep theirs.
  static constexpr int32_t kOpusMinBitrate = 6000;
  // Both opus limits are themselves allowed values.
  static constexpr int32_t kOpusMaxBitrate = 64000;
  // This and the next two are fixed rates that replace the requested one, not upper limits.
  static constexpr int32_t kAmrWbBitrate = 24000;
  static constexpr int32_t kAmrNbBitrate = 12000;
  // Used for both pcmu and pcma.
  static constexpr int32_t kG711Bitrate = 64000;
  // The most bytes GetChannelRenderData delivers in one call (at least 1).
  static constexpr int32_t kMaxChannelRenderLength = 3839;

  // The stream comes from the given core, the process's core when null.
  explicit IMediaEngineAudioStreamImpl(int32_t audioStreamType, WebRTCMediaEngine* core = nullptr);
  ~IMediaEngineAudioStreamImpl() override;
  // Copying is ruled out because two objects would each hand the same stream back to the core.
  IMediaEngineAudioStreamImpl(const IMediaEngineAudioStreamImpl&) = delete;
  IMediaEngineAudioStreamImpl& operator=(const IMediaEngineAudioStreamImpl&) = delete;

  // Lends the pointer without giving up control of it: it is valid only while this object exists.
  WebRTCAudioStream* stream() const { return stream_; }

  // A null config is ignored. The texts in it need to last only for the call.
  void ConfigAudioProcess(const AudioProcessConfig* config) override;
  // Returns the channel id, or -1 for a null config, a channel that could not be made or a refused
  // codec.
  int32_t CreateSendChannel(const AudioCodecConfig* config, const char* channelName) override;
  int32_t DeleteSendChannel() override;
  int32_t SetSendHowlingSuppressionConfig(bool enable) override;
  int32_t SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                              int32_t rtxPayloadType) override;
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) override;
  int32_t IncomingCaptureData(AudioCaptureFrame* frame) override;
  void SetLocalRecordStatus(bool enable) override;
  int32_t GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels, uint32_t& length,
                             int32_t& moreData) override;
  // Returns -1 and writes nothing when statistics is null; otherwise the record is overwritten
  // whatever the result.
  int32_t GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) override;
  int32_t StartSend() override;
  int32_t StopSend() override;
  int32_t SetSendMute(bool mute) override;
  int32_t SetRenderMute(bool mute) override;
  // Fails like CreateSendChannel, but takes the bitrate from the config unchanged.
  int32_t CreateRecvChannel(const AudioCodecConfig* config, const char* channelName) override;
  // Returns 0 whether or not the channel exists.
  int32_t DeleteRecvChannel(int32_t channelId) override;
  int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType, uint32_t rtxSsrc,
                              int32_t associatedPayloadType) override;
  int32_t IncomingRTCP(const uint8_t* packet, size_t length) override;
  int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, const void* perPacket) override;
  int32_t GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel, int32_t& channels) override;
  // The caller supplies data and its length in bytes; the format fields are filled in on return.
  // Zero samples with a result of 0 means nothing was rendered.
  int32_t GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame, uint32_t rtpTimestampHint) override;
  int32_t GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) override;
  int32_t EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) override;
  int32_t StartPlayout(int32_t channelId) override;
  int32_t StopPlayout(int32_t channelId) override;
  int32_t RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                void* rtcpUserData) override;
  uint32_t GetSSRC() override;
  int32_t SetSendRTCPCNAME(const char* cname) override;
  int32_t SetChannelInputVolumeScaling(float scaling) override;
  int32_t SetChannelAuxiliaryInputVolumeScaling(float scaling) override;
  int32_t SetChannelAuxiliaryMixVolumeRatio(float ratio) override;
  int32_t GetChannelInputVolumeScaling(float& scaling) override;
  int32_t GetChannelAuxiliaryInputVolumeScaling(float& scaling) override;
  int32_t GetChannelAuxiliaryMixVolumeRatio(float& ratio) override;
  int32_t GetSpeechInputLevel(int32_t& level) override;
  int32_t SetOutputVolumeScaling(int32_t channelId, float scaling) override;
  int32_t SetMixedOutputVolumeScaling(float scaling) override;
  float GetMixedOutputVolumeScaling() override;
  int32_t GetRecvAudioLevel(int32_t channelId, int32_t& level) override;

 private:
  // Kept for the destructor, which must return the stream to the same core.
  WebRTCMediaEngine* const core_;
  const int32_t audio_stream_type_;
  WebRTCAudioStream* stream_ = nullptr;  // owned by the core
};

}  // namespace ime
