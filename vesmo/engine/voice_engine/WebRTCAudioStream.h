// One audio stream of the engine: its module process thread, the one RTP/RTCP
// module shared by its send channel and all its receive channels, the receive
// statistics, at most one send channel, any number of receive channels, the
// processing modules, the playout mix and the statistics. The stream is its
// module's transport: every outgoing packet leaves through the SDK's send
// transport. One object serves both roles, publishing and the shared
// subscribing stream, and may hold a send channel and receive channels at
// once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/voice_engine/audio_stream_statistics.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
class AudioFrame;
class AudioProcessing;
class Clock;
class ProcessThread;
class ReceiveStatistics;
class RtpRtcp;
class RWLockWrapper;
struct CodecInst;
}  // namespace vesmo

namespace ime {

class WebRTCAudioSendChannelAPI;
class WebRTCAudioRecvChannelAPI;

// What the stream asks of the engine core that made it. A stream built
// without one skips these calls.
class AudioStreamEngineCore {
 public:
  // A send channel was created (true) or deleted (false) on the stream.
  virtual void OnAudioSendChannelChanged(const void* stream, bool created) = 0;
  // A send sample's mean fraction lost (0-255) and RTT (ms).
  virtual void ReportStreamQuality(const void* stream, uint8_t fraction_lost, int64_t rtt_ms) = 0;
  // The stream's mixed playout, offered to every screen-audio stream as its
  // echo reference.
  virtual void ProcessAuxiliaryReverseStream(const vesmo::AudioFrame& frame) = 0;

 protected:
  virtual ~AudioStreamEngineCore() = default;
};

// The last decoded 10 ms of one receive channel and its recent levels.
struct MixAudioEntry {
  static constexpr size_t kLevelHistory = 10;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 16;
  std::vector<uint8_t> data;  // reallocated only when the length changes
  int32_t levels[kLevelHistory] = {};
  size_t levelCount = 0;  // oldest at levelHead
  size_t levelHead = 0;
  int32_t levelSum = 0;
  int32_t levelMean = 0;
  uint32_t rtpTimestamp = 0;

  // Keeps the last kLevelHistory levels, their sum and integer mean.
  void AddLevel(int32_t level);
};

class WebRTCAudioStream : public vesmo::Transport,
                          public vesmo::RtcpRttStats,
                          public FractionLossSink,
                          public AudioStatisticsSource {
 public:
  static constexpr int32_t kBoostKind = 16;
  // The largest frame, samples over all channels.
  static constexpr size_t kMaxFrameSamples = 3840;
  // The largest playout request, bytes.
  static constexpr int32_t kMaxRenderLength = 7680;
  static constexpr size_t kMaxMixedChannels = 5;
  static constexpr uint16_t kRtxPacketStoreSize = 300;
  static constexpr int32_t kAudioRetransmissionRedExtension = 240;
  static constexpr float kMaxVolumeScaling = 1.5f;

  // The clock is the real-time clock unless a test hands its own.
  explicit WebRTCAudioStream(int32_t audio_stream_type, vesmo::Clock* clock = nullptr);
  ~WebRTCAudioStream() override;
  WebRTCAudioStream(const WebRTCAudioStream&) = delete;
  WebRTCAudioStream& operator=(const WebRTCAudioStream&) = delete;

  void SetEngineCore(AudioStreamEngineCore* core);
  int32_t BoostKind() const { return boost_kind_.load(); }
  int32_t AudioStreamType() const { return audio_stream_type_; }

  // Channels.
  WebRTCAudioSendChannelAPI* CreateSendChannel(const char* name);
  int32_t DeleteSendChannel();
  WebRTCAudioRecvChannelAPI* CreateRecvChannel(const char* name);
  int32_t DeleteRecvChannel(int32_t channel_id);

  // Configuration.
  int32_t SetAudioProcessConfig(const AudioProcessConfig& config);
  void ConfigAudioProcess(const AudioProcessConfig& config);
  int32_t SetSendBitRate(int32_t bits_per_second);
  int32_t SetSendCodecPayload(uint8_t payload_type, const vesmo::CodecInst& codec);
  int32_t SetSendOpusFEC(bool enable);
  int32_t SetSendHowlingSuppressionConfig(bool enable);
  int32_t SetSendMute(bool mute);
  int32_t SetLocalRecordStatus(bool enable);
  int32_t GetLocalRecordData(int16_t* buffer, int32_t sample_rate, int32_t channels, uint32_t& length,
                             int32_t& more_data);
  int32_t GetSpeechInputLevel(int32_t& level);
  int32_t StartSend();
  int32_t StopSend();

  int32_t SetChannelInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryInputVolumeScaling(float scaling);
  int32_t SetChannelAuxiliaryMixVolumeRatio(float ratio);
  int32_t GetChannelInputVolumeScaling(float& scaling);
  int32_t GetChannelAuxiliaryInputVolumeScaling(float& scaling);
  int32_t GetChannelAuxiliaryMixVolumeRatio(float& ratio);
  int32_t SetMixedOutputVolumeScaling(float scaling);
  float GetMixedOutputVolumeScaling();

  int32_t SetSendRtxConfigure(bool enable, int32_t media_payload_type, uint32_t rtx_ssrc, int32_t rtx_payload_type);
  int32_t SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id);
  uint32_t GetSSRC();
  int32_t SetSendRTCPCNAME(const char* cname);
  int32_t RegisterSendTransport(const SendTransport& transport);
  int32_t SetRenderMute(bool mute);

  // Receive channels.
  int32_t SetRecvCodecPayload(int32_t channel_id, uint8_t payload_type, const vesmo::CodecInst& codec);
  int32_t EnableReceiveRtpHeaderExtension(int32_t channel_id, const char* uri, int32_t extension_id);
  int32_t SetRecvRTXConfigure(int32_t channel_id, bool enable, int32_t rtx_payload_type, uint32_t rtx_ssrc,
                              int32_t associated_payload_type);
  void StartPlayout(int32_t channel_id);
  void StopPlayout(int32_t channel_id);
  int32_t SetOutputVolumeScaling(int32_t channel_id, float scaling);
  int32_t GetRecvAudioLevel(int32_t channel_id, int32_t& level);

  // Packets and audio.
  // micLevel of the frame gets the level gain control recommends.
  int32_t IncomingCaptureData(AudioCaptureFrame* frame);
  int32_t IncomingRTP(int32_t channel_id, const uint8_t* packet, size_t length, const void* per_packet);
  int32_t IncomingRTCP(const uint8_t* packet, size_t length);
  // length in bytes; -1 above kMaxRenderLength or below 0.
  int32_t GetRenderData(int16_t* buffer, int32_t length, int32_t& samples_per_channel, int32_t& channels);
  int32_t GetChannelRenderData(int32_t channel_id, vesmo::AudioFrame* frame, uint32_t rtp_timestamp_hint);
  int32_t GetAudioSendQOSStatistics(AudioQOSStatistics* statistics);
  int32_t GetAudioRecvQOSStatistics(int32_t channel_id, AudioQOSStatistics* statistics);

  // Called by the engine core.
  void ProcessAuxiliaryReverse(const vesmo::AudioFrame& frame);
  void SetRedSize(int32_t value);

  // vesmo::Transport: the module sends through the stream.
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  // vesmo::RtcpRttStats.
  void OnRttUpdate(int64_t rtt_ms) override;
  int64_t LastProcessedRtt() const override;

  // FractionLossSink: the RTCP observer's weighted fraction lost.
  void OnIncomingFractionLoss(uint8_t fraction_lost) override;

  // AudioStatisticsSource.
  int64_t StreamRttMs() const override;
  bool GetSendLevels(int32_t levels[4]) override;
  bool GetRecvChannelFigures(int32_t channel_id, int32_t* fraction_lost, int64_t* rtt_ms,
                             int32_t levels[4]) override;
  void ReportStreamQuality(uint8_t fraction_lost, int64_t rtt_ms) override;

  // For tests.
  vesmo::RtpRtcp* rtp_rtcp() const;
  vesmo::ReceiveStatistics* receive_statistics() const;
  AudioStreamRtcpObserver* rtcp_observer() const;
  AudioStreamStatistics* statistics() const;
  vesmo::AudioProcessing* main_processing_module();
  vesmo::AudioProcessing* auxiliary_processing_module();
  WebRTCAudioSendChannelAPI* send_channel();
  std::shared_ptr<WebRTCAudioRecvChannelAPI> recv_channel(int32_t channel_id);
  bool configured() const { return configured_.load(); }
  bool started();
  int64_t played_out_frames();
  int64_t played_out_bytes();
  // Far-end frames the auxiliary module took from the engine core.
  int64_t auxiliary_reverse_frames() const { return auxiliary_reverse_frames_.load(); }

 private:
  using RecvChannelMap = std::map<int32_t, std::shared_ptr<WebRTCAudioRecvChannelAPI>>;
  using MixAudioMap = std::map<int32_t, std::unique_ptr<MixAudioEntry>>;

  struct ProcessConfig {
    bool hp_enable = true;
    bool ans_enable = true;
    bool agc_enable = true;
    bool aec_enable = true;
    bool ains_enable = false;
    bool aiaec_enable = false;
    std::string mode1_path;
    std::string mode2_path;
  };

  void ConfigAudioProcessLocked(const ProcessConfig& config);
  void MarkStarted();
  void MarkStopped();
  void SetRecvChannelCountLocked();
  std::string This(const char* operation) const;
  std::string Address() const;

  const int32_t audio_stream_type_;
  vesmo::Clock* const clock_;
  std::atomic<AudioStreamEngineCore*> engine_core_{nullptr};
  std::atomic<int32_t> boost_kind_{0};
  std::atomic<bool> configured_{false};
  std::atomic<bool> render_mute_{false};
  std::atomic<int64_t> rtt_ms_{0};
  std::atomic<int64_t> auxiliary_reverse_frames_{0};

  vesmo::CriticalSection channel_lock_;
  vesmo::CriticalSection send_lock_;
  vesmo::CriticalSection transport_lock_;
  std::unique_ptr<vesmo::RWLockWrapper> recv_channel_lock_;

  std::unique_ptr<vesmo::ProcessThread> process_thread_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<AudioStreamRtcpObserver> rtcp_observer_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_rtcp_;
  std::unique_ptr<AudioStreamStatistics> statistics_;

  // Under the send lock.
  std::unique_ptr<WebRTCAudioSendChannelAPI> send_channel_;
  std::unique_ptr<vesmo::AudioProcessing> main_apm_;
  std::unique_ptr<vesmo::AudioProcessing> auxiliary_apm_;
  ProcessConfig process_config_;
  float input_scaling_ = 1.0f;
  float auxiliary_input_scaling_ = 1.0f;
  float auxiliary_mix_ratio_ = 0.5f;
  // Written under the send lock, read by the playout without it.
  std::atomic<float> mixed_output_scaling_{1.0f};

  // Under the receive channel lock.
  RecvChannelMap recv_channels_;
  MixAudioMap mix_audio_map_;

  // Under the transport lock.
  SendTransport transport_{nullptr, nullptr, nullptr, nullptr};

  // Under the channel lock.
  bool started_ = false;

  // Playout thread only: the channels mixed into the current frame, and the
  // entries ordered by level.
  std::vector<int32_t> mixed_ids_;
  std::vector<MixAudioEntry*> mix_order_;
};

}  // namespace ime
