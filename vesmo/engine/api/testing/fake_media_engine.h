// A stand-in for the media engine behind the ime interface, for tests of its
// callers. Every slot is implemented: it records the call, keeps a copy of
// what it was given (texts and buffers are copied, since the caller owns
// them only for the call) and returns what the real engine returns, for
// good input and bad, unless a test scripts another result. Registered
// callbacks are kept so a test can play the engine's side (emit packets,
// deliver frames, log lines), on the caller's thread or on a thread of the
// fake's own as the engine would. It encodes, decodes and mixes nothing; a
// test may make it refuse chosen codecs.
#ifndef VESMO_ENGINE_API_TESTING_FAKE_MEDIA_ENGINE_H_
#define VESMO_ENGINE_API_TESTING_FAKE_MEDIA_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {
namespace fake {

// The calls an object received, in order, each written as
// "Slot(arg1,arg2,...)": integers in decimal, texts as given ("null" for a
// null text), record pointers as "&" or "null", other pointers as "ptr" or
// "null". Thread-safe: the engine's slots are called from many threads.
class CallLog {
 public:
  template <typename... Args>
  void Record(const char* slot, const Args&... args) {
    std::ostringstream line;
    line << slot << '(';
    [[maybe_unused]] const char* separator = "";
    ((line << separator, Write(line, args), separator = ","), ...);
    line << ')';
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(line.str());
  }

  std::vector<std::string> Calls() const;
  // The calls whose text starts with the slot's name and "(".
  std::vector<std::string> CallsOf(const std::string& slot) const;
  void Clear();

  // A scripted result replaces the default result of every later call of that
  // slot until it is cleared.
  void SetResult(const std::string& slot, int32_t result);
  void ClearResult(const std::string& slot);
  int32_t ResultOr(const std::string& slot, int32_t fallback) const;

  // The whole of a slot that only answers: records the call and returns the
  // scripted result, or `fallback`.
  template <typename... Args>
  int32_t Answer(const char* slot, int32_t fallback, const Args&... args) {
    Record(slot, args...);
    return ResultOr(slot, fallback);
  }

 private:
  template <typename T>
  static void Write(std::ostringstream& line, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      line << (value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      line << static_cast<long long>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      line << value;
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      line << (value ? value : "null");
    } else if constexpr (std::is_same_v<T, std::string>) {
      line << value;
    } else if constexpr (std::is_pointer_v<T>) {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
      if (!value) {
        line << "null";
      } else if constexpr (std::is_class_v<Pointee>) {
        line << '&';
      } else {
        line << "ptr";
      }
    } else {
      static_assert(sizeof(T) == 0, "no text form for this argument");
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int32_t> results_;
};

// Records with the texts they point to, owned. The record's own text
// pointers are set to null; read the strings beside them.
struct AudioProcessConfigCopy {
  AudioProcessConfig config{};
  std::string mode1Path;
  std::string mode2Path;
};

struct AudioCodecConfigCopy {
  AudioCodecConfig config{};
  std::string payloadName;
  std::string channelName;
};

struct AudioCaptureFrameCopy {
  AudioCaptureFrame frame{};  // data set to null
  std::vector<int16_t> samples;  // samplesPerChannel x channels of them
};

struct VideoCodecConfigCopy {
  VideoCodecConfig config{};
  std::optional<std::string> fmtp;  // empty when the caller passed null
  std::string payloadName;
  std::string channelName;
};

struct VideoCaptureFrameCopy {
  VideoCaptureFrame frame{};  // data set to null
  std::vector<uint8_t> bytes;  // the first `length` bytes of data
};

struct Packet {
  int32_t channelId;  // -1 for RTCP
  std::vector<uint8_t> bytes;
};

// A 10 ms block a receive or local-record slot hands out.
struct AudioBlock {
  std::vector<int16_t> samples;
  int32_t samplesPerChannel = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  uint32_t rtpTimestamp = 0;
};

class FakeMediaEngine;

// Converts for real, with the speexdsp push resampler set up as the engine
// sets it up, so what a caller hands on is audio an outside tool can check.
class FakeAudioResampler : public IAudioResampler {
 public:
  ~FakeAudioResampler() override;
  // 0 for positive rates and 1 or 2 channels, else -1 with the previous
  // set-up kept. A rate that is no multiple of 100 Hz has no whole 10 ms
  // block, so it is taken but every Resample then answers -1.
  int32_t InitializeIfNeeded(int32_t sourceRateHz, int32_t destinationRateHz, size_t channels) override;
  // Exactly 10 ms in; output rate / 100 x channels samples out, or -1 on a
  // wrong length or too small a capacity.
  int32_t Resample(const int16_t* source, size_t sourceLength, int16_t* destination,
                   size_t destinationCapacity) override;

  CallLog& Log() { return log_; }

 private:
  CallLog log_;
  vesmo::PushResampler<int16_t> resampler_;
  // False while the triple taken last has no whole 10 ms block.
  bool wholeBlocks_ = false;
  int32_t sourceRate_ = 0;
  int32_t destinationRate_ = 0;
  size_t channels_ = 0;
};

// What the audio and the video stream fakes share: their channels and send
// and receive codecs, the captured frames, received packets, send transport,
// SSRC and CNAME, and the slots that both interfaces have in the same form.
template <typename Interface, typename CodecConfig, typename CodecConfigCopy, typename CaptureFrameCopy>
class FakeStream : public Interface {
 public:
  int32_t CreateSendChannel(const CodecConfig* config, const char* channelName) override;
  int32_t DeleteSendChannel() override;
  int32_t SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                              int32_t rtxPayloadType) override;
  int32_t StartSend() override;
  int32_t StopSend() override;
  int32_t CreateRecvChannel(const CodecConfig* config, const char* channelName) override;
  int32_t DeleteRecvChannel(int32_t channelId) override;
  int32_t IncomingRTCP(const uint8_t* packet, size_t length) override;
  int32_t RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                void* rtcpUserData) override;
  uint32_t GetSSRC() override;
  int32_t SetSendRTCPCNAME(const char* cname) override;

  // --- the test's side ---
  CallLog& Log() { return log_; }
  // The send channel id, or -1 while there is none.
  int32_t SendChannelId() const;
  std::set<int32_t> RecvChannelIds() const;
  std::optional<CodecConfigCopy> SendCodec() const;
  std::optional<CodecConfigCopy> RecvCodec(int32_t channelId) const;
  std::vector<CaptureFrameCopy> CapturedFrames() const;
  std::vector<Packet> ReceivedPackets() const;
  // Packets that arrived on a receive channel, kept or not.
  size_t ReceivedCount() const;
  // Under load: packets on a receive channel are counted only, neither kept
  // nor written to the call log, which cost more than the paths measured;
  // RTCP is then neither kept nor logged.
  void SetCountReceivedOnly(bool countOnly);
  std::string Cname() const;

  // Calls the registered send functions as the engine would; -1 when none
  // is registered.
  int32_t EmitRtp(const std::vector<uint8_t>& packet);
  int32_t EmitRtcp(const std::vector<uint8_t>& packet);
  // The same from a thread of the engine's own (the caller waits for it).
  int32_t EmitRtpFromEngineThread(const std::vector<uint8_t>& packet);
  int32_t EmitRtcpFromEngineThread(const std::vector<uint8_t>& packet);

  void SetSsrc(uint32_t ssrc);

  // The longest CNAME the engine's RTCP sender takes.
  static constexpr size_t kMaxCnameLength = 255;

 protected:
  FakeStream(FakeMediaEngine* engine, uint32_t ssrc) : engine_(engine), ssrc_(ssrc) {}

  // Where the two engines' streams differ. The engine makes a send or
  // receive channel (a new id, and a new send channel replaces the old one)
  // before it finds the codec unusable, then deletes it again.
  // Under mutex_: whether the stream makes a send channel at all.
  virtual bool SendChannelAllowedLocked() const { return true; }
  virtual bool SendCodecAccepted(const CodecConfig& config) const = 0;
  virtual bool RecvCodecAccepted(const CodecConfig& config) const = 0;
  // Under mutex_, each time the send channel goes (or is asked to go).
  virtual void SendChannelDeletedLocked() {}
  virtual bool CnameNeedsSendChannel() const = 0;

  // Whether the test made the engine refuse this codec.
  bool CodecRefused(const char* payloadName) const;
  // Keeps a packet that arrived on a receive channel, with the call's line
  // unless only counting; -1 for an unknown channel.
  template <typename... Args>
  int32_t ReceiveRtp(const char* slot, int32_t channelId, const uint8_t* packet, size_t length, const Args&... more) {
    if (!countReceivedOnly_.load(std::memory_order_relaxed)) log_.Record(slot, channelId, packet, length, more...);
    return KeepReceived(slot, channelId, packet, length);
  }
  // For a slot that names a receive channel: 0, or -1 for an unknown channel.
  int32_t ChannelResult(const char* slot, int32_t channelId) const;
  // Under mutex_.
  bool HasRecvChannel(int32_t channelId) const { return recvChannels_.count(channelId) != 0; }

  FakeMediaEngine* const engine_;
  CallLog log_;
  mutable std::mutex mutex_;
  uint32_t ssrc_;
  int32_t sendChannelId_ = -1;
  std::set<int32_t> recvChannels_;
  std::optional<CodecConfigCopy> sendCodec_;
  std::map<int32_t, CodecConfigCopy> recvCodecs_;
  std::vector<CaptureFrameCopy> captured_;
  std::vector<Packet> received_;
  size_t receivedCount_ = 0;
  std::atomic<bool> countReceivedOnly_{false};
  SendTransport transport_{};
  std::string cname_;

 private:
  int32_t Emit(bool rtp, const std::vector<uint8_t>& packet);
  int32_t KeepReceived(const char* slot, int32_t channelId, const uint8_t* packet, size_t length);
};

class FakeAudioStream
    : public FakeStream<IMediaEngineAudioStream, AudioCodecConfig, AudioCodecConfigCopy, AudioCaptureFrameCopy> {
 public:
  FakeAudioStream(FakeMediaEngine* engine, int32_t type, uint32_t ssrc);
  ~FakeAudioStream() override;

  void ConfigAudioProcess(const AudioProcessConfig* config) override;
  int32_t SetSendHowlingSuppressionConfig(bool enable) override;
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) override;
  int32_t IncomingCaptureData(AudioCaptureFrame* frame) override;
  void SetLocalRecordStatus(bool enable) override;
  int32_t GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels, uint32_t& length,
                             int32_t& moreData) override;
  int32_t GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) override;
  int32_t SetSendMute(bool mute) override;
  int32_t SetRenderMute(bool mute) override;
  int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType, uint32_t rtxSsrc,
                              int32_t associatedPayloadType) override;
  int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, const void* perPacket) override;
  int32_t GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel, int32_t& channels) override;
  int32_t GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame, uint32_t rtpTimestampHint) override;
  int32_t GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) override;
  int32_t EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) override;
  int32_t StartPlayout(int32_t channelId) override;
  int32_t StopPlayout(int32_t channelId) override;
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

  // --- the test's side ---
  int32_t type() const { return type_; }
  std::optional<AudioProcessConfigCopy> ProcessConfig() const;

  // What the output slots hand out. Samples are copied up to the caller's
  // byte length; a block shorter than that leaves the rest untouched.
  void SetRenderBlock(const AudioBlock& block);
  // A fixed answer for the channel's pull, whether the channel exists or not.
  void SetChannelRenderBlock(int32_t channelId, const AudioBlock& block);
  // Decoded blocks buffered on a receive channel, as the decoder leaves
  // them. A pull takes the first block newer than its timestamp hint (a hint
  // of 0 takes the first; the comparison allows for wrap-around) and drops
  // it and every block before it; with none newer it hands silence. Queued
  // blocks take precedence over a fixed answer; an unknown channel hands
  // silence.
  void QueueDecodedAudio(int32_t channelId, const AudioBlock& block);
  // Each channel pull takes at least this long, as a busy decoder would.
  void SetChannelRenderDelay(std::chrono::microseconds delay) { renderDelayUs_.store(delay.count()); }
  // `count` consecutive 10 ms blocks: the RTP timestamp starts at
  // firstRtpTimestamp and advances by the samples per channel, wrapping at
  // 2^32; the sample values count up from firstSample, wrapping at 2^16.
  static std::vector<AudioBlock> MakeDecodedAudio(int count, int32_t sampleRate, int32_t channels,
                                                  uint32_t firstRtpTimestamp, int16_t firstSample = 0);
  // a newer than b, allowing for wrap-around.
  static bool IsNewerTimestamp(uint32_t a, uint32_t b) { return a != b && static_cast<uint32_t>(a - b) < 0x80000000u; }
  bool RenderMuted() const;
  void SetLocalRecordBlock(const AudioBlock& block, int32_t moreData);
  void SetSendStatistics(const AudioQOSStatistics& statistics);
  void SetRecvStatistics(int32_t channelId, const AudioQOSStatistics& statistics);
  void SetSpeechInputLevel(int32_t level);
  void SetRecvAudioLevel(int32_t channelId, int32_t level);
  // The level IncomingCaptureData writes back into the frame, as gain
  // control would; unset leaves the frame's level alone.
  void SetMicLevelOut(std::optional<int32_t> level);

  // The ranges the engine takes; a value outside is refused and not stored.
  static constexpr float kMaxVolumeScaling = 1.5f;
  static constexpr float kMaxAuxiliaryMixRatio = 1.0f;
  // The header extension type that switches audio retransmission as RED on.
  static constexpr int32_t kRetransmissionRedExtension = 240;

  // Whether the engine's codec table takes the record as a send or a
  // receive codec (send codecs after the engine's bitrate rules).
  static bool IsUsableSendCodec(const AudioCodecConfig& config);
  static bool IsUsableRecvCodec(const AudioCodecConfig& config);

 protected:
  // A send channel needs ConfigAudioProcess first, and again after every
  // deletion of the send channel.
  bool SendChannelAllowedLocked() const override { return configured_; }
  bool SendCodecAccepted(const AudioCodecConfig& config) const override { return IsUsableSendCodec(config); }
  bool RecvCodecAccepted(const AudioCodecConfig& config) const override { return IsUsableRecvCodec(config); }
  void SendChannelDeletedLocked() override { configured_ = false; }
  bool CnameNeedsSendChannel() const override { return false; }

 private:
  // A slot that stores its argument when it lies in [0, maximum]; kept for
  // the next send channel when there is none.
  int32_t StoreScaling(const char* slot, float& member, float value, float maximum);
  // A slot that hands a stored value out: 0 with a send channel, -1 (and
  // the stored value) without.
  template <typename T>
  int32_t Report(const char* slot, T& out, const T& member);
  // Under mutex_.
  bool HasSendChannel() const { return sendChannelId_ >= 0; }

  const int32_t type_;
  bool configured_ = false;
  std::optional<AudioProcessConfigCopy> processConfig_;
  std::optional<AudioBlock> renderBlock_;
  std::map<int32_t, AudioBlock> channelBlocks_;
  std::map<int32_t, std::deque<AudioBlock>> decodedBlocks_;
  bool renderMuted_ = false;
  std::atomic<int64_t> renderDelayUs_{0};
  std::optional<AudioBlock> localRecordBlock_;
  int32_t localRecordMore_ = 0;
  AudioQOSStatistics sendStatistics_{};
  std::map<int32_t, AudioQOSStatistics> recvStatistics_;
  int32_t speechInputLevel_ = 0;
  std::map<int32_t, int32_t> recvLevels_;
  std::optional<int32_t> micLevelOut_;
  float inputScaling_ = 1.0f;
  float auxiliaryInputScaling_ = 1.0f;
  float auxiliaryMixRatio_ = 0.5f;
  float mixedOutputScaling_ = 1.0f;
  std::map<int32_t, float> outputScalings_;
};

class FakeVideoStream
    : public FakeStream<IMediaEngineVideoStream, VideoCodecConfig, VideoCodecConfigCopy, VideoCaptureFrameCopy> {
 public:
  FakeVideoStream(FakeMediaEngine* engine, int32_t mode, uint32_t ssrc);
  ~FakeVideoStream() override;

  int32_t UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate, int32_t maxBitrate) override;
  // Takes the codec type, size, bitrates, frame rate and implementation
  // choice into the send codec; payload, NACK, FEC and the rest stay the
  // send channel's, as the engine re-applies its stored payload.
  int32_t UpdateSendChannel(const VideoCodecConfig* config) override;
  int32_t IncomingCaptureData(const VideoCaptureFrame* frame) override;
  int32_t GetVideoQOSStatistics(VideoQOSStatistics* statistics) override;
  int32_t SetVideoRID(int32_t rid) override;
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) override;
  int32_t SetMute(bool muted) override;
  int32_t DeleteRecvChannel(int32_t channelId) override;
  int32_t EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) override;
  int32_t SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                              int32_t rtxPayloadType) override;
  int32_t IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, int64_t packetTime) override;
  int32_t RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render, void* userData) override;
  int32_t RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate, ForceIntraFunction forceIntra,
                                        void* userData) override;
  int32_t GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) override;
  int32_t StartRecv(int32_t channelId) override;
  int32_t StopRecv(int32_t channelId) override;
  // Keeps the codec as the channel's receive codec.
  int32_t SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) override;
  int32_t RequestRemoteKeyFrame(int32_t channelId) override;
  int32_t SetRecvKeyFrameRequestMethod(int32_t channelId, int32_t method) override;
  int32_t Reserved() override;

  // --- the test's side ---
  int32_t mode() const { return mode_; }
  // Every UpdateSendChannel record as it came, refused ones too.
  std::vector<VideoCodecConfigCopy> SendCodecUpdates() const;

  // Calls the channel's render callback; false when it has none.
  bool DeliverFrame(int32_t channelId, const VideoRenderFrame& frame);
  // Delivers one decoded frame of the kind (0 I420, 5 and 14 32-bit with
  // alpha, 94 and 98 native frames) with the bytes of DecodedFrameBytes,
  // from a decoding thread of the fake's own; false without a callback.
  bool DeliverDecodedFrame(int32_t channelId, int32_t type, int32_t width, int32_t height,
                           int32_t renderTime = 0);
  // A frame's bytes: I420 and native frames width x height x 3 / 2, the
  // 32-bit kinds width x height x 4, with values that differ per kind and
  // position.
  static std::vector<uint8_t> DecodedFrameBytes(int32_t type, int32_t width, int32_t height);
  // Call the external encoder callbacks; false when none is registered.
  bool RequestEncoderBitrate(uint32_t bitrateKbps);
  bool RequestEncoderIntraFrame();

  void SetSendStatistics(const VideoQOSStatistics& statistics);
  void SetRecvStatistics(int32_t channelId, const VideoQOSStatistics& statistics);

  // The engine's rules for a codec record: three bitrates above zero (send
  // side), and an implementation choice its codec type can have.
  static bool HasAllBitrates(const VideoCodecConfig& config);
  static bool IsUsableSelection(const VideoCodecConfig& config);

 protected:
  bool SendCodecAccepted(const VideoCodecConfig& config) const override {
    return HasAllBitrates(config) && IsUsableSelection(config);
  }
  bool RecvCodecAccepted(const VideoCodecConfig& config) const override { return IsUsableSelection(config); }
  bool CnameNeedsSendChannel() const override { return true; }

 private:
  // Under mutex_.
  bool HasSendChannel() const { return sendChannelId_ >= 0; }

  const int32_t mode_;
  bool muted_ = false;
  std::vector<VideoCodecConfigCopy> sendCodecUpdates_;
  std::map<int32_t, RenderFrameCallback> renderCallbacks_;
  ExternalEncoderCallback encoderCallback_{};
  VideoQOSStatistics sendStatistics_{};
  std::map<int32_t, VideoQOSStatistics> recvStatistics_;
};

class FakeMediaEngine : public IMediaEngine {
 public:
  static constexpr const char* kVersion = "5.2024.6.0_00_hotfix1";
  // 0 is a valid channel id: callers must not take it for "none".
  static constexpr int32_t kFirstChannelId = 0;

  // One InitLog call as it came, including those the engine ignores.
  struct InitLogCall {
    LogCallback callback;
    int32_t level;
    std::string path;
  };

  FakeMediaEngine();
  ~FakeMediaEngine() override;

  int32_t InitLog(LogCallback callback, int32_t level, const char* logPath) override;
  IMediaEngineAudioStream* CreateAudioStream(int32_t type) override;
  int32_t DeleteAudioStream(IMediaEngineAudioStream* stream) override;
  IMediaEngineVideoStream* CreateVideoStream(int32_t mode) override;
  int32_t DeleteVideoStream(IMediaEngineVideoStream* stream) override;
  IAudioResampler* CreateResampler() override;
  int32_t DeleteResampler(IAudioResampler* resampler) override;
  const char* GetVersion() override;
  void NoOperation() override;
  int32_t SetEngineFlag(int32_t value) override;
  int32_t QueryConstantA(int32_t unused, int32_t* value) override;
  int32_t QueryConstantB(int32_t unused, int32_t* value) override;

  // --- the test's side ---
  CallLog& Log() { return log_; }
  // The live objects, in creation order.
  std::vector<FakeAudioStream*> AudioStreams() const;
  std::vector<FakeVideoStream*> VideoStreams() const;
  std::vector<FakeAudioResampler*> Resamplers() const;
  // Objects handed out and not deleted yet, of every kind.
  size_t LiveObjects() const;

  // What the first InitLog gave; later calls change nothing, as in the engine.
  LogCallback InstalledLogCallback() const;
  int32_t LogLevel() const;
  std::string LogPath() const;
  int32_t EngineFlag() const;
  // Hands a line to the installed log callback as the engine's log would;
  // false when there is none.
  bool EmitLog(int32_t severity, const std::string& text);
  std::vector<InitLogCall> InitLogCalls() const;

  // Channels of a refused codec (payload name, any letter case) are made
  // and deleted again, as for a codec the engine cannot use: the create
  // slots answer -1, and so do UpdateSendChannel and SetRecvCodecPayload.
  void RefuseCodec(const std::string& payloadName);
  void AcceptAllCodecs();
  bool IsCodecRefused(const char* payloadName) const;

  // While set, CreateAudioStream and CreateVideoStream record the call and
  // hand out no stream, as an engine that cannot make one.
  void SetStreamCreationFails(bool fails) { streamCreationFails_ = fails; }

  // Runs the task on a new thread, as the engine's own threads call out,
  // and waits for it.
  static void RunOnEngineThread(const std::function<void()>& task);

  // One channel id sequence for every stream of this engine, from 0.
  int32_t NextChannelId() { return nextChannelId_.fetch_add(1); }

 private:
  CallLog log_;
  mutable std::mutex mutex_;
  std::vector<FakeAudioStream*> audioStreams_;
  std::vector<FakeVideoStream*> videoStreams_;
  std::vector<FakeAudioResampler*> resamplers_;
  bool logInitialized_ = false;
  LogCallback logCallback_ = nullptr;
  int32_t logLevel_ = 0;
  std::string logPath_;
  std::vector<InitLogCall> initLogCalls_;
  std::vector<std::string> refusedCodecs_;
  int32_t engineFlag_ = 0;
  std::atomic<bool> streamCreationFails_{false};
  std::atomic<int32_t> nextChannelId_{kFirstChannelId};
  std::atomic<uint32_t> nextSsrc_{0x10000001u};
};

}  // namespace fake
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_FAKE_MEDIA_ENGINE_H_
