// The RtpRtcp module: ties the RTP sender, the RTCP sender and the RTCP
// receiver of one stream together and runs their periodic work.
#ifndef VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
#define VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"

namespace vesmo {

// No lock of its own guards the calls into the parts: each part locks
// itself. The module's own state is atomic, except the NACK state per remote
// SSRC and the receiver-report watch, which have small locks of their own
// that are never held while anything is sent.
class ModuleRtpRtcpImpl : public RtpRtcp, private RtcpReceiverOwner {
 public:
  // Process runs at least this often.
  static constexpr int64_t kMaxIdleTimeProcessMs = 5;
  static constexpr int64_t kBitrateProcessIntervalMs = 10;
  static constexpr int64_t kRttProcessIntervalMs = 1000;
  // A sending module warns when no receiver report about its streams came
  // for this long, or when their extended highest sequence number did not
  // grow for this long; audio and video alike.
  static constexpr int64_t kRrTimeoutMs = 5000;
  // SendNACK: the whole list again after 5 + 1.5 x RTT ms, this while the
  // RTT is unknown; at most kMaxNackFields numbers per call.
  static constexpr int64_t kNackBaseWaitMs = 5;
  static constexpr int64_t kStartUpRttMs = 100;
  static constexpr uint16_t kMaxNackFields = 253;
  // IP and UDP headers around every RTP packet.
  static constexpr uint16_t kPacketOverhead = 28;
  static constexpr uint16_t kDefaultMtu = 1500;

  explicit ModuleRtpRtcpImpl(const Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;
  ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
  ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // Receiver side.
  int32_t IncomingRtcpPacket(const uint8_t* rtcp_packet, size_t length) override;
  void SetRemoteSSRC(uint32_t ssrc) override;

  // Sender side.
  int32_t SetMaxTransferUnit(uint16_t mtu) override;
  void SetTransport(Transport* transport) override;
  int32_t RegisterSendPayload(const CodecInst& voice_codec) override;
  int32_t RegisterVideoSendPayload(int payload_type, const char* payload_name) override;
  int32_t DeRegisterSendPayload(int8_t payload_type) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  uint32_t StartTimestamp() const override;
  void SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  void SetSequenceNumber(uint16_t sequence_number) override;
  uint32_t SSRC() const override;
  void SetSSRC(uint32_t ssrc) override;
  void SetCsrcs(const std::vector<uint32_t>& csrcs) override;
  void SetRtxSendStatus(int modes) override;
  int RtxSendStatus() const override;
  void SetRtxSsrc(uint32_t ssrc) override;
  uint32_t RtxSsrc() const override;
  void SetRtxSendPayloadType(int payload_type, int associated_payload_type) override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  void SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                   uint32_t* nack_rate) const override;
  void SetTargetSendBitrate(uint32_t bitrate_bps) override;
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           const uint8_t* payload_data, size_t payload_size,
                           const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtp_video_header) override;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission) override;
  size_t TimeToSendPadding(size_t bytes) override;

  // RTCP.
  RTCPMethod RTCP() const override;
  void SetRTCPStatus(RTCPMethod method) override;
  int32_t SetCNAME(const char* c_name) override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
                    uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const override;
  int32_t RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
              int64_t* max_rtt) const override;
  int32_t SendRTCP(uint32_t remote_ssrc, RTCPPacketType packet_type) override;
  int32_t SendCompoundRTCP(const std::set<RTCPPacketType>& packet_types) override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
  bool REMB() const override;
  void SetREMBStatus(bool enable) override;
  void SetREMBData(uint32_t bitrate_bps, const std::vector<uint32_t>& ssrcs) override;
  void SetRtcpXrRrtrStatus(bool enable) override;
  bool RtcpXrRrtrStatus() const override;
  void RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) override;
  void DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) override;
  std::vector<RtcpStatisticsCallback*> GetRtcpStatisticsCallbacks() const override;
  void RegisterSendChannelRtpStatisticsCallback(StreamDataCountersCallback* callback) override;
  StreamDataCountersCallback* GetSendChannelRtpStatisticsCallback() const override;
  bool RegisterReceiveStatistics(ReceiveStatistics* receive_statistics) override;
  bool DeregisterReceiveStatistics() override;

  // Retransmission.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;
  int32_t SendNACK(uint32_t remote_ssrc, const uint16_t* nack_list, uint16_t size) override;
  void SendNack(uint32_t remote_ssrc, const std::vector<uint16_t>& sequence_numbers) override;

  // Audio.
  int32_t SetAudioLevel(uint8_t level_dbov) override;
  int32_t EnableAudioRetraRedPack(bool enable) override;
  int32_t ResetRedStatus() override;

  // Video.
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
  int32_t RequestKeyFrame(uint32_t remote_ssrc) override;
  int32_t SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps) override;
  int32_t SendRTCPSliceLossIndication(uint32_t remote_ssrc, uint8_t picture_id) override;
  void SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) override;
  void GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const override;
  int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) override;
  int32_t SetVideoRID(uint8_t rid) override;

  // The RTT the module last took from its RTT statistics (0: none).
  int64_t rtt_ms() const { return rtt_ms_.load(); }

  // For tests: the parts, as the module drives them.
  RTPSender& rtp_sender_for_testing() { return rtp_sender_; }
  RTCPSender& rtcp_sender_for_testing() { return rtcp_sender_; }

 private:
  // Stands between the RTCP receiver and the configured bandwidth observer,
  // so the module sees when receiver reports about its streams arrive.
  class ReportWatch : public RtcpBandwidthObserver {
   public:
    explicit ReportWatch(RtcpBandwidthObserver* forward) : forward_(forward) {}
    void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
    void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms, int64_t now_ms) override;

    // Starts a watch at now_ms (sending began): both times count from it.
    void Restart(int64_t now_ms);
    // The warning due at now_ms, each once until reports (or growth) return:
    // 0 none, 1 no report, 2 no growth.
    int Check(int64_t now_ms);

   private:
    RtcpBandwidthObserver* const forward_;
    CriticalSection lock_;
    int64_t last_report_ms_ = 0;
    int64_t last_increase_ms_ = 0;
    bool report_warned_ = false;
    bool increase_warned_ = false;
    // (reporter, our SSRC) -> extended highest sequence number.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> highest_;
  };

  struct NackState {
    uint16_t last_sequence_number_sent = 0;
    int64_t last_full_list_ms = 0;
  };

  // RtcpReceiverOwner.
  void OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) override;
  void OnRequestSendReport() override;
  bool SentSenderReport(uint32_t compact_ntp) const override;
  bool SentReceiverReferenceTime(uint32_t compact_ntp) const override;

  RTCPSender::FeedbackState GetFeedbackState();
  void SetRtcpReceiverSsrcs(uint32_t main_ssrc);
  // The module's processed RTT, else the RTCP receiver's average for the
  // remote SSRC it tracks.
  int64_t NackRtt() const;
  void ReportSendCounters();

  const bool audio_;
  Clock* const clock_;
  RtcpRttStats* const rtt_stats_;
  RemoteBitrateEstimator* const remote_bitrate_;

  RTPSender rtp_sender_;
  RTCPSender rtcp_sender_;
  ReportWatch report_watch_;
  RTCPReceiver rtcp_receiver_;

  std::atomic<int64_t> last_process_time_ms_;
  std::atomic<int64_t> last_bitrate_process_time_ms_;
  std::atomic<int64_t> last_rtt_process_time_ms_;
  std::atomic<int64_t> rtt_ms_{0};
  std::atomic<bool> collision_detected_{false};
  std::atomic<int> key_frame_request_method_{kKeyFrameReqPliRtcp};

  std::atomic<StreamDataCountersCallback*> send_counters_callback_{nullptr};
  uint32_t reported_rtp_packets_ = 0;  // process thread only
  uint32_t reported_rtx_packets_ = 0;

  CriticalSection nack_lock_;
  std::map<uint32_t, NackState> nack_states_;  // by remote SSRC
};

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
