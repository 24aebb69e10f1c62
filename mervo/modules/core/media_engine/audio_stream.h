#pragma once

// What a publication or subscription holds instead of a raw engine audio
// stream: the stream comes from the room's MediaEngine, so subscriptions and
// the first microphone publication share the room's held stream.

#include <cstdint>
#include <memory>
#include <string>

#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/media_source/media_frame.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace mervo {

// Codec of an audio send or receive channel. Kinds: 0 opus, 1 AMR-NB,
// 2 AMR-WB, 3 PCMU, 4 PCMA, 5 other.
struct AudioChannelConfig {
  int codecKind = 0;
  int clockRate = 0;   // Hz
  int channels = 0;
  int encodeRate = 0;  // bit/s
  int packetTime = 0;  // ms
  uint8_t payloadType = 0;
  std::string payloadName;
  bool opusFec = false;
};

// The processing switches of a publication's audio, in this order, and the
// model file of the AI processors.
struct AudioProcessConfig {
  uint8_t ans = 0;       // noise suppression
  uint8_t agc = 0;       // gain control
  uint8_t aec = 0;       // echo cancellation
  uint8_t aiAns = 0;     // AI noise suppression
  uint8_t aiAecAns = 0;  // AI echo cancellation with noise suppression
  std::string modelPath;
};

// One stream's figures as the engine reports them for the window since the
// previous query, audio or video, send or receive side.
struct StreamStatistics {
  int32_t inRate = 0;      // audio: captured frames/s (send), RTP packets/s (receive); video: fps in
  int32_t inBitrate = 0;   // kbit/s
  int32_t outRate = 0;     // audio: RTP packets/s (send), frames mixed/s (receive); video: fps out
  int32_t outBitrate = 0;  // kbit/s
  int32_t rtt = 0;         // ms
  float loss = 0.0f;       // 0..1
  int32_t quality = 0;     // network quality grade: 0 unknown, larger is worse
  int32_t width = 0;       // video only
  int32_t height = 0;      // video only
  int32_t freezeRate = 0;  // percent; video receive channels only
  int32_t levels[4] = {};  // audio only: speech level recent, loudest, quietest, average
};

class AudioStream {
 public:
  using PacketSendFunction = MediaEngine::PacketSendFunction;

  AudioStream(MediaEngine* engine, AudioSourceType sourceType, bool subscribing);
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Only the first CNAME counts; later ones are refused.
  void setCNAME(const std::string& cname);
  // Takes the engine stream's packets away from the adapter's dispatchers;
  // for publications with an engine stream of their own.
  void setRtpRtcpDataNeedSendCallback(PacketSendFunction rtp, PacketSendFunction rtcp);

  // Configures the processing first: the engine makes no send channel
  // before it.
  void createSendChannel(const AudioChannelConfig& codec, const AudioProcessConfig& processing,
                         const char* channelName);
  // The receive channel id, or -1.
  int createReceiveChannel(const AudioChannelConfig& codec, const char* channelName);
  int configAudioProcess(const AudioProcessConfig& processing);
  int startSendChannel();
  int stopSendChannel();
  int destroySendChannel();
  int startRecvChannel(int channel);
  int stopRecvChannel(int channel);
  int destroyRecvChannel(int channel);

  // Read from the engine once, then cached; the RTX SSRC is the SSRC + 1.
  uint32_t getSsrc();
  uint32_t getRtxSsrc();

  // 240 switches retransmission as RED on, 1 the audio level; others nothing.
  void enableSendRtpHeaderExtension(uint8_t id);
  int enableReceiveRtpHeaderExtension(int channel, const std::string& uri, int id);
  int setSendRtxConfigure(int mediaPayloadType, uint32_t rtxSsrc, int rtxPayloadType);
  // The media SSRC is not the engine's business.
  int setRecvRtxConfigure(int channel, int mediaPayloadType, uint32_t mediaSsrc, uint32_t rtxSsrc,
                          int rtxPayloadType);

  int incomingRtcp(const uint8_t* packet, size_t length);
  int incomingRtp(int channel, const uint8_t* packet, size_t length, const void* extra);

  // The channel's next decoded frame newer than *rtpTimestamp (0: none taken
  // yet); *rtpTimestamp becomes the new frame's.
  int getRecvAudioFrame(int channel, uint8_t* buffer, int32_t size, int32_t* samplesPerChannel, int32_t* channels,
                        uint32_t* rtpTimestamp);

  // Captured audio: the microphone (its capture volume goes back through the
  // frame's feedback), screen audio and music mixed into it.
  int inputAudioData(const AudioFrame& frame);
  int inputAuxiliaryAudioData(const AudioFrame& frame);
  int inputMusicAudioData(const AudioFrame& frame);
  // Processed local audio into the frame's buffer in its format.
  bool getLocalRecordData(AudioFrame* frame, int32_t* moreData);
  void setLocalRecordStatus(bool enable);
  void setSendMute(bool mute);

  int setOutputVolumeScaling(int channel, float scaling);
  int getRecvAudioLevel(int channel, int* level);
  int setChannelInputVolumeScaling(float scaling);
  int getChannelInputVolumeScaling(float* scaling);
  int setChannelAuxiliaryInputVolumeScaling(float scaling);
  int setChannelAuxiliaryMixVolumeRatio(float ratio);
  int setMixedOutputVolumeScaling(float scaling);
  int getSpeechInputLevel(uint32_t* level);
  int getSendQosStatistics(StreamStatistics* statistics);
  int getRecvQosStatistics(int channel, StreamStatistics* statistics);

  void disableDecode();
  void enableDecode();

  const std::shared_ptr<ime::IMediaEngineAudioStream>& engineStream() const { return stream_; }
  AudioSourceType sourceType() const { return sourceType_; }
  bool publishing() const { return publishing_; }

  // Receive encode rates (bit/s) by codec kind.
  static int receiveEncodeRate(int codecKind);
  static StreamStatistics toStreamStatistics(const ime::AudioQOSStatistics& statistics);

  static constexpr uint8_t kRetransmissionRedExtensionId = 240;
  static constexpr uint8_t kAudioLevelExtensionId = 1;
  static constexpr int32_t kRetransmissionRedExtensionType = 240;
  static constexpr int32_t kAudioLevelExtensionType = 2;
  static constexpr int kOtherCodecKind = 5;

 private:
  static int32_t sendRtpTrampoline(void* user, const uint8_t* packet, size_t length);
  static int32_t sendRtcpTrampoline(void* user, const uint8_t* packet, size_t length);
  int inputCapture(const AudioFrame& frame, int32_t inputKind, int32_t* micLevel);

  MediaEngine* const engine_;
  const AudioSourceType sourceType_;
  const bool publishing_;
  std::shared_ptr<ime::IMediaEngineAudioStream> stream_;
  PacketSendFunction rtpSend_;
  PacketSendFunction rtcpSend_;
  std::string cname_;
  uint32_t ssrc_ = 0;
  uint32_t rtxSsrc_ = 0;
};

}  // namespace mervo
