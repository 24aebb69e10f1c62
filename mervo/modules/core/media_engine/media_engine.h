#pragma once

// The room's one doorway to the media engine: the engine streams its
// publications and subscriptions share, the packet dispatch of those streams
// to the room, the codec tables, the hardware switches and the engine's log.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace mervo {

class AudioStream;
class VideoStream;

// The SDK's video codec numbers (not the engine's codec types).
enum class VideoCodecMainType : int32_t { kVp8 = 0, kVp9 = 1, kH264 = 2, kH265 = 3 };

// Which encoder or decoder implementation a channel asks for: 0-3 H.264
// ones, 4-6 H.265 ones (3 and 6 hardware), 98 the default choice.
using VideoCodecSubType = int32_t;
inline constexpr VideoCodecSubType kVideoCodecSubTypeDefault = 98;
inline constexpr VideoCodecSubType kVideoCodecSubTypeH264Hardware = 3;
inline constexpr VideoCodecSubType kVideoCodecSubTypeH265Hardware = 6;

// A subscription's decoder wish: 1 picks the H.264 (2) or H.265 (5) decoder,
// anything else leaves the default choice to the hard-decode switch.
using VideoDecodeType = int32_t;

// One row of the audio codec table. Kinds: 0 opus, 1 AMR-NB, 2 AMR-WB,
// 3 PCMU, 4 PCMA.
struct AudioCodecInfo {
  int kind = 0;
  std::string name;
  int channels = 0;
  int clockRate = 0;   // Hz
  int sampleBits = 16;  // 16 in every row; nothing reads it
  int packetTime = 0;  // ms
  std::string fmtp;
};

// One row of the video codec table; kind is a VideoCodecMainType value.
struct VideoCodecInfo {
  int kind = 0;
  std::string name;
  std::string fmtp;
};

class MediaEngine {
 public:
  // Where a held stream's packets go: packet bytes and their length.
  using PacketSendFunction = std::function<void(const uint8_t* packet, uint64_t length)>;

  MediaEngine();
  ~MediaEngine();
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  // Every subscription and the first microphone publication get the held
  // stream; screen audio and further microphone publications get a stream of
  // their own. The stream goes back to the engine when its last share goes.
  std::shared_ptr<ime::IMediaEngineAudioStream> createAudioStream(bool subscribing, AudioSourceType sourceType);
  // Subscriptions and the first camera publication get the held stream;
  // screens and further cameras get their own.
  std::shared_ptr<ime::IMediaEngineVideoStream> createVideoStream(bool subscribing, bool screen);
  // The deleters of the streams handed out.
  void destroyAudioStream(ime::IMediaEngineAudioStream* stream);
  void destroyVideoStream(ime::IMediaEngineVideoStream* stream);

  // Called by a publishing microphone (not screen-audio) AudioStream, and a
  // publishing camera VideoStream, when it is destroyed, whatever engine
  // stream it had. Any thread.
  void releaseAudioPublisher();
  void releaseVideoPublisher();
  int audioPublisherCount() const { return audioPublisherCount_.load(); }
  int videoPublisherCount() const { return videoPublisherCount_.load(); }

  // Forwards to the held audio stream; results are the engine's.
  int getRenderData(uint8_t* buffer, int32_t byteSize, int32_t* sampleRate, int32_t* channels);
  void setRenderMute(bool mute);
  int setChannelInputVolumeScaling(float scaling);
  int getChannelInputVolumeScaling(float* scaling);
  int setChannelAuxiliaryInputVolumeScaling(float scaling);
  int setChannelAuxiliaryMixVolumeRatio(float ratio);
  int setMixedOutputVolumeScaling(float scaling);
  int getSpeechInputLevel(uint32_t* level);

  // The held streams, for tests and for the wrappers' comparisons.
  const std::shared_ptr<ime::IMediaEngineAudioStream>& heldAudioStream() const { return audioStream_; }
  const std::shared_ptr<ime::IMediaEngineVideoStream>& heldVideoStream() const { return videoStream_; }

  static void enableHardEncode(bool enable);
  static void enableHardDecode(bool enable);
  static bool isHardEncodeEnabled();
  static bool isHardDecodeEnabled();

  // Hands the SDK's current log level (not the requested one) and, when
  // useCallback, the SDK's log callback to the engine.
  static void initLog(const std::string& folder, int requestedLevel, bool useCallback);
  static std::string getVersion();

  static std::vector<AudioCodecInfo> getAudioCodecs();
  static std::vector<VideoCodecInfo> getVideoCodecs();
  // The first row of that kind, else a warning and the table's first row.
  static AudioCodecInfo matchAudioCodec(int kind);
  static VideoCodecInfo matchVideoCodec(int kind);
  // Case-insensitive on the whole name; empty (with an error line) on a miss.
  static std::optional<AudioCodecInfo> findAudioCodecByName(const std::string& name);
  static std::optional<VideoCodecInfo> findVideoCodecByName(const std::string& name);
  static VideoCodecSubType getVideoDecodeSubType(VideoCodecMainType mainType, VideoDecodeType decodeType);

  // Filled by the room once it has entered, before any publication or
  // subscription exists; called on engine threads without a lock. The room
  // appends only set functions to the RTCP lists.
  PacketSendFunction audioRtpSendFunction;
  std::vector<PacketSendFunction> audioRtcpSendFunctions;
  PacketSendFunction videoRtpSendFunction;
  std::vector<PacketSendFunction> videoRtcpSendFunctions;

 private:
  static int32_t sendAudioRtp(void* userData, const uint8_t* packet, size_t length);
  static int32_t sendAudioRtcp(void* userData, const uint8_t* packet, size_t length);
  static int32_t sendVideoRtp(void* userData, const uint8_t* packet, size_t length);
  static int32_t sendVideoRtcp(void* userData, const uint8_t* packet, size_t length);
  static void logBridge(int32_t level, const char* text, int32_t length);

  std::shared_ptr<ime::IMediaEngineAudioStream> shareAudioStream(ime::IMediaEngineAudioStream* stream);
  std::shared_ptr<ime::IMediaEngineVideoStream> shareVideoStream(ime::IMediaEngineVideoStream* stream);

  ime::IMediaEngine* engine_;
  std::shared_ptr<ime::IMediaEngineAudioStream> audioStream_;
  std::shared_ptr<ime::IMediaEngineVideoStream> videoStream_;
  // Raised on the room loop, lowered wherever a wrapper's last owner lets
  // it go (engine or signalling threads).
  std::atomic<int> audioPublisherCount_{0};
  std::atomic<int> videoPublisherCount_{0};

  static std::atomic<bool> hardEncode_;
  static std::atomic<bool> hardDecode_;
};

}  // namespace mervo
