// The media engine's whole public face: the process-wide entry, the audio and
// video stream interfaces and every record that crosses them. The SDK includes
// nothing else of the engine, so this header stands alone: standard integer
// types only, no engine type leaks through it.
//
// Slot order and record layouts are part of the contract: callers may be
// built separately from the engine. Records use natural alignment, no
// packing; add nothing in the middle of a record or an interface.
#ifndef VESMO_ENGINE_API_INCLUDE_IMEDIAENGINE_H_
#define VESMO_ENGINE_API_INCLUDE_IMEDIAENGINE_H_

#include <cstddef>
#include <cstdint>

namespace ime {

// ---------------------------------------------------------------------------
// Records of the audio stream interface.

// Processing switches of one audio stream. The high-pass filter is always on
// and therefore has no switch. The engine copies both texts.
struct AudioProcessConfig {
  bool ans_enable;
  bool agc_enable;
  bool aec_enable;
  bool ains_enable;
  bool aiaec_enable;
  const char* mode1_path;  // not null
  const char* mode2_path;  // not null
};

// Codec of an audio send or receive channel.
struct AudioCodecConfig {
  int32_t codecKind;         // the SDK's codec number; the engine does not read it
  int32_t payloadFreq;       // clock rate, Hz
  uint64_t payloadChannels;  // channel count
  int32_t encodeRate;        // bits per second
  int32_t pactime;           // packet time, ms
  int8_t payloadType;
  const char* payloadName;   // lower case, at most 31 characters, not null
  bool extraFlag;            // not read by the engine
  bool enableOpusFec;
  int16_t extraValue;        // not read by the engine
};

// Sends one packet; 0 means sent, anything else a failure.
using SendPacketFunction = int32_t (*)(void* userData, const uint8_t* packet, size_t length);

// Where a stream's outgoing packets go. Registered as four values together;
// the engine never frees the user pointers.
struct SendTransport {
  SendPacketFunction sendRtp;
  void* rtpUserData;
  SendPacketFunction sendRtcp;
  void* rtcpUserData;
};

// One block of captured 16-bit audio.
struct AudioCaptureFrame {
  const int16_t* data;        // interleaved samples
  uint32_t byteLength;        // not read by the engine
  int32_t samplesPerChannel;
  int32_t sampleRate;         // Hz
  int32_t channels;
  uint16_t totalDelayMs;      // device delay
  int32_t clockDrift;
  int32_t micLevel;           // in: current analog level; out: the level gain control recommends
  int32_t spare;              // not read by the engine
  int32_t inputKind;          // 0 microphone, 1 auxiliary input, 2 music
};

// One decoded frame of a receive channel, into the caller's buffer.
struct AudioRenderFrame {
  int16_t* data;              // caller's buffer, not null
  int32_t length;             // bytes to deliver, 1 to 3839
  int32_t samplesPerChannel;  // out
  int32_t sampleRate;         // out, Hz
  int32_t channels;           // out
  int32_t reserved[3];        // neither read nor written by the engine
  uint32_t rtpTimestamp;      // out
};

// Audio figures of the window since the previous call of the same slot. The
// first and second rates count different things on the send and the receive
// side.
struct AudioQOSStatistics {
  int32_t firstRate;      // send: captured frames/s; receive: RTP packets/s
  int32_t inputBitrate;   // kbit/s: captured audio, or received RTP
  int32_t secondRate;     // send: RTP packets sent/s; receive: frames mixed/s
  int32_t outputBitrate;  // send: RTP kbit/s; receive: 0
  int32_t rtt;            // ms
  float loss;             // 0..1
  int32_t quality;        // grade, 1 (best) to 5; receive 0 while RTT is unknown
  int32_t reserved;
  int32_t levels[4];      // speech level: recent, loudest, quietest, average
};

// The engine's log output: one line without its elapsed-time prefix.
using LogCallback = void (*)(int32_t severity, const char* text, int32_t length);

// ---------------------------------------------------------------------------
// Records of the video stream interface.

struct VideoCodecConfig {
  int32_t codecType;          // 3 H.265, anything else H.264
  uint16_t width;             // 0: not given
  uint16_t height;            // 0: not given
  uint32_t startBitrate;      // kbps
  uint32_t maxBitrate;        // kbps
  uint32_t minBitrate;        // kbps
  uint8_t maxFramerate;       // receive codec only
  uint8_t extraByte;          // filled by the SDK, not read by the engine
  int32_t codecSelected;      // 0-3 H.264, 4-6 H.265 implementations, 99 no choice
  const char* fmtp;           // may be null
  uint8_t hasAlphaChannel;
  uint8_t enableTextMovieDetect;
  uint8_t payloadType;
  const char* payloadName;    // shorter than 32 characters
  uint8_t enableNack;
  uint8_t enableFec;
  uint8_t payloadTypeFec;
  uint8_t payloadTypeRed;
  int32_t preference;         // network QoS preference
};

struct VideoCaptureFrame {
  const uint8_t* data;        // the picture or the pre-encoded frame
  int32_t length;             // bytes of data; read for the pre-encoded types
  int32_t width;
  int32_t height;
  int32_t rawVideoType;       // 0 I420, 5 and 14 32-bit with alpha, 6 32-bit, 91-98 pre-encoded
  uint32_t timestamp;
  int64_t renderTimeMs;
  int32_t rotation;           // degrees: 0, 90, 180, 270
  int32_t reserved;           // not read
  double frameAttribute;      // passed on unchanged
};

struct VideoRenderFrame {
  const uint8_t* data;        // type 0: Y plane, with U and V right behind it
  int32_t length;             // type 0: width x height x 3 / 2
  int32_t width;
  int32_t height;
  int32_t type;               // 0 I420, else the decoded frame's raw video type
  int32_t renderTime;         // low 32 bits of the render time, ms
  int64_t reserved[3];        // always 0
};

// Video figures since the previous call for the same channel.
struct VideoQOSStatistics {
  uint32_t infps;
  uint32_t inkbps;
  uint32_t outfps;
  uint32_t outkbps;
  uint32_t rtt;               // ms
  float loss;                 // 0..1
  uint32_t qualityLevel;      // 1 (best) to 5
  uint32_t reserved1;
  uint32_t reserved2;
  uint8_t reserved3[12];
  uint32_t width;
  uint32_t height;
  uint32_t reserved4;
  uint32_t videoFreezeRate;   // percent; receive channels only
};

using RenderFrameFunction = void (*)(void* userData, const VideoRenderFrame* frame);

// One per receive channel; called on the channel's decoding thread.
struct RenderFrameCallback {
  RenderFrameFunction render;
  void* userData;
};

using SetBitrateFunction = void (*)(void* userData, uint32_t bitrateKbps);
using ForceIntraFunction = void (*)(void* userData);

// How the send channel asks an external encoder for a new rate or a key frame.
struct ExternalEncoderCallback {
  SetBitrateFunction setBitrate;
  ForceIntraFunction forceIntra;
  void* userData;
};

// ---------------------------------------------------------------------------
// Interfaces. Results are 0 for success and -1 for failure unless a comment
// says otherwise; channel ids are the ones the create slots returned.

// Converts 16-bit interleaved audio in 10 ms blocks.
class IAudioResampler {
 public:
  virtual ~IAudioResampler() {}
  virtual int32_t InitializeIfNeeded(int32_t sourceRateHz, int32_t destinationRateHz, size_t channels) = 0;
  // Returns the number of samples written, or -1.
  virtual int32_t Resample(const int16_t* source, size_t sourceLength, int16_t* destination,
                           size_t destinationCapacity) = 0;
};

class IMediaEngineAudioStream {
 public:
  virtual ~IMediaEngineAudioStream() {}
  virtual void ConfigAudioProcess(const AudioProcessConfig* config) = 0;
  // Returns the send channel id.
  virtual int32_t CreateSendChannel(const AudioCodecConfig* config, const char* channelName) = 0;
  virtual int32_t DeleteSendChannel() = 0;
  virtual int32_t SetSendHowlingSuppressionConfig(bool enable) = 0;
  virtual int32_t SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                      int32_t rtxPayloadType) = 0;
  virtual int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) = 0;
  virtual int32_t IncomingCaptureData(AudioCaptureFrame* frame) = 0;
  virtual void SetLocalRecordStatus(bool enable) = 0;
  // length: in the buffer's capacity, out the bytes written, both in bytes.
  virtual int32_t GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels, uint32_t& length,
                                     int32_t& moreData) = 0;
  virtual int32_t GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) = 0;
  virtual int32_t StartSend() = 0;
  virtual int32_t StopSend() = 0;
  virtual int32_t SetSendMute(bool mute) = 0;
  virtual int32_t SetRenderMute(bool mute) = 0;
  // Returns the receive channel id.
  virtual int32_t CreateRecvChannel(const AudioCodecConfig* config, const char* channelName) = 0;
  virtual int32_t DeleteRecvChannel(int32_t channelId) = 0;
  // Note the order: the RTX payload type first, the media payload type last.
  virtual int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType, uint32_t rtxSsrc,
                                      int32_t associatedPayloadType) = 0;
  virtual int32_t IncomingRTCP(const uint8_t* packet, size_t length) = 0;
  virtual int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, const void* perPacket) = 0;
  // The mixed playout of every receive channel; length in bytes, at most 7680.
  // The outputs are samples per channel and channels, not a rate.
  virtual int32_t GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel,
                                int32_t& channels) = 0;
  virtual int32_t GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame, uint32_t rtpTimestampHint) = 0;
  virtual int32_t GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) = 0;
  virtual int32_t EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) = 0;
  virtual int32_t StartPlayout(int32_t channelId) = 0;
  virtual int32_t StopPlayout(int32_t channelId) = 0;
  virtual int32_t RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                        void* rtcpUserData) = 0;
  virtual uint32_t GetSSRC() = 0;
  virtual int32_t SetSendRTCPCNAME(const char* cname) = 0;
  virtual int32_t SetChannelInputVolumeScaling(float scaling) = 0;
  virtual int32_t SetChannelAuxiliaryInputVolumeScaling(float scaling) = 0;
  virtual int32_t SetChannelAuxiliaryMixVolumeRatio(float ratio) = 0;
  virtual int32_t GetChannelInputVolumeScaling(float& scaling) = 0;
  virtual int32_t GetChannelAuxiliaryInputVolumeScaling(float& scaling) = 0;
  virtual int32_t GetChannelAuxiliaryMixVolumeRatio(float& ratio) = 0;
  virtual int32_t GetSpeechInputLevel(int32_t& level) = 0;
  virtual int32_t SetOutputVolumeScaling(int32_t channelId, float scaling) = 0;
  virtual int32_t SetMixedOutputVolumeScaling(float scaling) = 0;
  virtual float GetMixedOutputVolumeScaling() = 0;
  virtual int32_t GetRecvAudioLevel(int32_t channelId, int32_t& level) = 0;
};

class IMediaEngineVideoStream {
 public:
  virtual ~IMediaEngineVideoStream() {}
  // Returns the send channel id.
  virtual int32_t CreateSendChannel(const VideoCodecConfig* config, const char* channelName) = 0;
  virtual int32_t DeleteSendChannel() = 0;
  // Bitrates in bits per second.
  virtual int32_t UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate, int32_t maxBitrate) = 0;
  virtual int32_t UpdateSendChannel(const VideoCodecConfig* config) = 0;
  virtual int32_t IncomingCaptureData(const VideoCaptureFrame* frame) = 0;
  virtual int32_t GetVideoQOSStatistics(VideoQOSStatistics* statistics) = 0;
  virtual int32_t SetVideoRID(int32_t rid) = 0;
  virtual int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) = 0;
  virtual int32_t SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                      int32_t rtxPayloadType) = 0;
  virtual int32_t StartSend() = 0;
  virtual int32_t StopSend() = 0;
  virtual int32_t SetMute(bool muted) = 0;
  // Returns the receive channel id.
  virtual int32_t CreateRecvChannel(const VideoCodecConfig* config, const char* channelName) = 0;
  virtual int32_t DeleteRecvChannel(int32_t channelId) = 0;
  virtual int32_t EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) = 0;
  virtual int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                      int32_t rtxPayloadType) = 0;
  virtual int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, int64_t packetTime) = 0;
  virtual int32_t IncomingRTCP(const uint8_t* packet, size_t length) = 0;
  virtual int32_t RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render, void* userData) = 0;
  virtual int32_t RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate, ForceIntraFunction forceIntra,
                                                void* userData) = 0;
  virtual int32_t GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) = 0;
  virtual int32_t StartRecv(int32_t channelId) = 0;
  virtual int32_t StopRecv(int32_t channelId) = 0;
  virtual int32_t SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) = 0;
  virtual int32_t RequestRemoteKeyFrame(int32_t channelId) = 0;
  virtual int32_t RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                        void* rtcpUserData) = 0;
  virtual uint32_t GetSSRC() = 0;
  // Holds its slot; does nothing.
  virtual int32_t Reserved() = 0;
  virtual int32_t SetSendRTCPCNAME(const char* cname) = 0;
  // How a receive channel asks the sender for a key frame, as its answer
  // negotiated: 0 PLI, 1 FIR (the default); -1 for an unknown channel or
  // method.
  virtual int32_t SetRecvKeyFrameRequestMethod(int32_t channelId, int32_t method) = 0;
};

class IMediaEngine {
 public:
  // The one engine of the process, made on the first call (thread-safe) and
  // kept until exit.
  static IMediaEngine* GetInstance();

  virtual ~IMediaEngine() {}
  // An empty path writes no log file; lines then reach only the callback.
  virtual int32_t InitLog(LogCallback callback, int32_t level, const char* logPath) = 0;
  // Type 0 microphone (or the shared receive stream), 1 screen audio.
  virtual IMediaEngineAudioStream* CreateAudioStream(int32_t type) = 0;
  virtual int32_t DeleteAudioStream(IMediaEngineAudioStream* stream) = 0;
  virtual IMediaEngineVideoStream* CreateVideoStream(int32_t mode) = 0;
  virtual int32_t DeleteVideoStream(IMediaEngineVideoStream* stream) = 0;
  virtual IAudioResampler* CreateResampler() = 0;
  virtual int32_t DeleteResampler(IAudioResampler* resampler) = 0;
  // Static storage; the caller does not free it.
  virtual const char* GetVersion() = 0;
  virtual void NoOperation() = 0;
  virtual int32_t SetEngineFlag(int32_t value) = 0;
  virtual int32_t QueryConstantA(int32_t unused, int32_t* value) = 0;
  virtual int32_t QueryConstantB(int32_t unused, int32_t* value) = 0;
};

}  // namespace ime

#endif  // VESMO_ENGINE_API_INCLUDE_IMEDIAENGINE_H_
