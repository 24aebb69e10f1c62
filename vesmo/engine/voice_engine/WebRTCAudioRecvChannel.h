// One remote audio stream of an engine audio stream: RTX restore, unpacking
// of repeated frames carried in the two-byte header extension, receive
// statistics and remote levels, a silence gate for large calls, the jitter
// buffer of its own coding module, NACK, and decoded 10 ms frames out.
#ifndef VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNEL_H_
#define VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/remote_ntp_time_estimator.h"
#include "vesmo/engine/voice_engine/FileRecorder.h"
#include "vesmo/engine/voice_engine/RtcpStatisticsProxy.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module_typedefs.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace vesmo {
class Clock;
class RtpRtcp;
}  // namespace vesmo

namespace ime {

struct AudioRecvChannelStatistics {
  uint16_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence_number = 0;
  uint32_t jitter = 0;  // RTP timestamp units
  int64_t rtt_ms = 0;
  size_t bytes_sent = 0;
  int32_t packets_sent = 0;
  size_t bytes_received = 0;
  uint32_t packets_received = 0;
  int64_t capture_start_ntp_time_ms = -1;
};

// The playout recording's parameters. The codec is ignored: recordings are
// always 8000 Hz mono L16 in a WAV file.
struct RecordingParameters {
  std::string file_name;
  const vesmo::CodecInst* codec = nullptr;
  size_t max_size_bytes = 0;  // 0: no cap
};

class WebRTCAudioRecvChannel : public vesmo::RtpData,
                               public vesmo::RtpFeedback,
                               public vesmo::FileCallback {
 public:
  // Playout states.
  static constexpr int32_t kStateCreated = 0;
  static constexpr int32_t kStateInitialised = 1;
  static constexpr int32_t kStatePlaying = 3;
  static constexpr int32_t kStateStopped = 4;

  // The module and the receive statistics belong to the stream and must
  // outlive the channel; a null clock means the real-time clock. A given
  // coding module replaces the one the channel would create (tests).
  WebRTCAudioRecvChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp, vesmo::ReceiveStatistics* receive_statistics,
                         vesmo::Clock* clock = nullptr,
                         std::unique_ptr<vesmo::AudioCodingModule> coding_module = nullptr);
  ~WebRTCAudioRecvChannel() override;
  WebRTCAudioRecvChannel(const WebRTCAudioRecvChannel&) = delete;
  WebRTCAudioRecvChannel& operator=(const WebRTCAudioRecvChannel&) = delete;

  int32_t GetChannelId() const { return channel_id_; }

  void SetRecvChannelCount(int32_t count);
  // Refused (0, nothing changed) while playing; payload type -1 removes.
  int32_t SetRecvCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec);
  int32_t SetRecvRTXConfigure(bool enable, int rtx_payload_type, uint32_t rtx_ssrc, int associated_payload_type);
  int32_t EnableReceiveRtpHeaderExtension(const std::string& uri, int id);

  int32_t StartPlayout();
  int32_t StopPlayout();
  int32_t PlayoutState() const;

  // One packet from the network; arrival time in ms, -1 when unknown.
  int32_t ReceivedRTPPacket(const uint8_t* packet, size_t length, int64_t arrival_time_ms);
  int32_t ReceivedRTCPPacket(const uint8_t* packet, size_t length);

  // One 10 ms stereo frame at the frame's sample rate field.
  int32_t GetAudioFrame(vesmo::AudioFrame* frame);

  int32_t SetChannelOutputVolumeScaling(float gain);
  int32_t GetChannelOutputVolumeScaling(float* gain) const;
  int32_t SetOutputVolumePan(float left, float right);
  int32_t GetOutputVolumePan(float* left, float* right) const;
  // 0..10.
  int32_t GetSpeechOutputLevel(uint32_t* level);
  int32_t GetSpeechOutputLevel(uint32_t* recent, uint32_t* loudest, uint32_t* quietest, uint32_t* average);

  int32_t GetRTPStatistics(AudioRecvChannelStatistics* stats);
  int32_t GetRecvJitter(int32_t* jitter_ms, int32_t* max_jitter_ms, int32_t* discarded_packets);
  int32_t GetNetworkStatistics(vesmo::NetworkStatistics* stats);
  int32_t GetDecodingCallStatistics(vesmo::AudioDecodingCallStats* stats) const;
  int32_t GetRoundTripTime(int64_t* rtt_ms) const;
  int32_t GetRemoteRTCPData(uint32_t* ntp_secs, uint32_t* ntp_frac, uint32_t* rtp_timestamp,
                            uint32_t* playout_timestamp, uint32_t* jitter = nullptr,
                            uint16_t* fraction_lost = nullptr);
  int32_t SetRTCP_CNAME(const std::string& cname);

  void EnableReceiving();
  void DisableReceiving();

  // Lip sync.
  int32_t GetPlayoutTimestamp(uint32_t* timestamp);
  int32_t SetMinimumPlayoutDelay(int32_t delay_ms);
  int32_t GetDelayEstimate() const;
  int32_t GetLeastRequiredDelay() const;
  int32_t GetRtpRtcp(vesmo::RtpRtcp** rtp_rtcp, vesmo::RtpReceiver** rtp_receiver) const;
  int32_t NeededFrequency(int32_t id) const;
  int32_t GetPlayoutFrequency() const;

  int32_t StartRecordingPlayout(const RecordingParameters* parameters);
  int32_t StopRecordingPlayout();
  bool IsRecordingPlayout() const;

  // vesmo::RtpData
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const vesmo::WebRtcRTPHeader* rtp_header) override;
  bool OnRecoveredPacket(const uint8_t* packet, size_t packet_length) override;

  // vesmo::RtpFeedback
  int32_t OnInitializeDecoder(int8_t payload_type, const char payload_name[vesmo::kPayloadNameSize], int frequency,
                              size_t channels, uint32_t rate) override;
  void OnIncomingSSRCChanged(uint32_t ssrc) override;
  void OnIncomingCSRCChanged(uint32_t csrc, bool added) override;

  // vesmo::FileCallback
  void PlayNotification(int32_t id, uint32_t duration_ms) override;
  void RecordNotification(int32_t id, uint32_t duration_ms) override;
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

  // Figures for tests and the stream's statistics.
  int32_t RtpTimeStampInterval() const { return rtp_timestamp_interval_; }
  int32_t DiscardedPackets() const { return discarded_packets_.load(); }
  int32_t PacketDelayMs() const;
  uint32_t AverageJitterBufferDelayUs() const;
  uint32_t RemoteSSRC() const { return remote_ssrc_.load(); }
  vesmo::AudioCodingModule* coding_module() const { return coding_module_.get(); }

 private:
  // ", this:0X" and the address, which ends every line of the channel.
  std::string Tag() const;
  int32_t InitRegister();
  int32_t UnInitRegister();
  void UpdatePlayoutTimestamp();
  void UpdatePacketDelay(uint32_t rtp_timestamp);
  // Parses, unpacks and hands on every payload of one packet; -1 when the
  // packet or one of its payloads was refused.
  int32_t DeliverPacket(const uint8_t* packet, size_t length);
  // Asks the remote for what the jitter buffer still misses.
  void SendNackList();
  bool HandleRedCompoundPacket(const uint8_t* packet, size_t* length, const vesmo::RTPHeader& header);
  bool HandleRtxPacket(const uint8_t* packet, size_t length, const vesmo::RTPHeader& header);
  // Records the level; false when the silence gate drops the packet.
  bool AddLevelAndPassGate(uint8_t level);
  int64_t RemoteRtt() const;

  const int32_t channel_id_;
  vesmo::RtpRtcp* const rtp_rtcp_;
  vesmo::ReceiveStatistics* const receive_statistics_;
  vesmo::Clock* const clock_;

  std::unique_ptr<vesmo::RTPPayloadRegistry> payload_registry_;
  std::unique_ptr<vesmo::RtpReceiver> rtp_receiver_;
  vesmo::TelephoneEventHandler* telephone_event_handler_ = nullptr;
  std::unique_ptr<vesmo::RtpHeaderParser> rtp_header_parser_;
  std::unique_ptr<vesmo::AudioCodingModule> coding_module_;
  vesmo::AudioCodingModule::IsacDecoderFactory isac_factory_;
  std::unique_ptr<RtcpStatisticsProxy> rtcp_statistics_proxy_;

  // Packet path only (one network thread at a time).
  vesmo::AudioRetransmissionRedUnpacker red_unpacker_;
  uint8_t restore_buffer_[vesmo::RTPPayloadRegistry::kRestoreBufferSize] = {};
  bool restore_buffer_in_use_ = false;
  vesmo::RTPHeader popped_header_;
  std::vector<uint8_t> popped_bytes_;

  mutable std::mutex timing_lock_;
  vesmo::RemoteNtpTimeEstimator ntp_estimator_;
  vesmo::TimestampUnwrapper timestamp_unwrapper_;
  int64_t first_rtp_timestamp_ = -1;
  int64_t capture_start_ntp_time_ms_ = -1;

  mutable std::mutex volume_lock_;
  float pan_left_ = 1.0f;
  float pan_right_ = 1.0f;
  float output_gain_ = 1.0f;
  std::deque<uint8_t> level_history_;
  int32_t level_sum_ = 0;
  uint8_t average_level_ = 127;
  uint8_t loudest_level_ = 127;
  uint8_t quietest_level_ = 0;
  int32_t silence_counter_ = 0;
  int32_t recv_channel_count_ = 0;

  mutable std::mutex sync_lock_;
  uint32_t playout_rtp_timestamp_ = 0;
  int32_t playout_delay_ms_ = 0;
  uint32_t average_jitter_buffer_delay_us_ = 0;
  int32_t packet_delay_ms_ = 20;

  // Packet path only.
  uint32_t jitter_buffer_playout_timestamp_ = 0;
  uint32_t previous_packet_timestamp_ = 0;

  mutable std::mutex file_lock_;
  std::unique_ptr<vesmo::FileRecorder> output_file_recorder_;
  bool recording_ = false;
  const int32_t recorder_id_;

  mutable std::mutex state_lock_;
  std::atomic<int32_t> playout_state_{kStateCreated};

  std::atomic<int32_t> discarded_packets_{0};
  std::atomic<bool> receiving_{true};
  std::atomic<uint32_t> remote_ssrc_{0};
  std::atomic<int32_t> rtp_timestamp_interval_{0};
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_WEBRTCAUDIORECVCHANNEL_H_
