// The video receiver of one receive channel: parses incoming RTP, unwraps
// RED/FEC and RTX, keeps the receive statistics and hands payloads to the
// video coding module; incoming RTCP goes to the stream's RTP/RTCP module and
// feeds the remote NTP estimate.
#ifndef VESMO_VIDEO_VIE_RECEIVER_H_
#define VESMO_VIDEO_VIE_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {

class Clock;
class FecReceiver;
class ReceiveStatistics;
class RemoteBitrateEstimator;
class RemoteNtpTimeEstimator;
class RtpHeaderParser;
class RtpRtcp;
class RTPPayloadRegistry;
class VideoCodingModule;

class ViEReceiver : public RtpData {
 public:
  // RTX packets are restored into a buffer of this size; longer ones are
  // dropped.
  static constexpr size_t kMaxRtxPacketLength = 1500;

  ViEReceiver(Clock* clock, VideoCodingModule* module_vcm, RemoteBitrateEstimator* remote_bitrate_estimator,
              ReceiveStatistics* receive_statistics, RtpFeedback* rtp_feedback);
  ~ViEReceiver() override;
  ViEReceiver(const ViEReceiver&) = delete;
  ViEReceiver& operator=(const ViEReceiver&) = delete;

  // Registers the codec as receive payload; RED and ULPFEC records set the
  // encapsulation payload types.
  bool SetReceiveCodec(const VideoCodec& video_codec);
  void SetRtxPayloadType(int payload_type, int associated_payload_type);
  void SetRtxSsrc(uint32_t ssrc);
  bool GetRtxSsrc(uint32_t* ssrc) const;
  bool IsFecEnabled() const;
  uint32_t GetRemoteSsrc() const;

  // The stream's module: incoming RTCP and the sender reports of the NTP
  // estimate.
  void SetRtpRtcpModule(RtpRtcp* module);
  RtpReceiver* GetRtpReceiver() const { return rtp_receiver_.get(); }

  bool EnableReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  bool EnableReceiveRtpHeaderExtension(std::string_view uri, int id);

  void StartReceive();
  void StopReceive();

  // Packet time in microseconds, -1 when the caller has none. Result 0 also
  // for dropped packets; -1 only when the packet cannot be delivered.
  int DeliverRtp(const uint8_t* rtp_packet, size_t rtp_packet_length, int64_t packet_time_us);
  int DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length);
  // For RTCP the module has already taken: the remote NTP estimate follows
  // the module's latest sender report. The RTT is the module's for the
  // remote SSRC, else rtt_when_unknown_ms (a module that only receives hears
  // no report blocks about itself); no update while both are 0.
  void UpdateRemoteNtpEstimate(int64_t rtt_when_unknown_ms);

  // RtpData
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const WebRtcRTPHeader* rtp_header) override;
  bool OnRecoveredPacket(const uint8_t* packet, size_t packet_length) override;
  void OnReceivedSequenceNumber(uint16_t sequence_number) override;

  ReceiveStatistics* GetReceiveStatistics() const { return receive_statistics_; }

 private:
  bool ReceivePacket(const uint8_t* packet, size_t packet_length, const RTPHeader& header, bool in_order);
  bool ParseAndHandleEncapsulatingHeader(const uint8_t* packet, size_t packet_length, const RTPHeader& header);
  void NotifyReceiverOfFecPacket(const RTPHeader& header);
  bool IsPacketInOrder(const RTPHeader& header) const;
  bool IsPacketRetransmitted(const RTPHeader& header, bool in_order) const;
  void UpdateHistograms();

  Clock* const clock_;
  VideoCodingModule* const vcm_;
  RemoteBitrateEstimator* const remote_bitrate_estimator_;
  ReceiveStatistics* const receive_statistics_;
  // RTCP and RTP may come in on different threads.
  mutable CriticalSection ntp_cs_;
  const std::unique_ptr<RemoteNtpTimeEstimator> ntp_estimator_;
  const std::unique_ptr<RtpHeaderParser> rtp_header_parser_;
  const std::unique_ptr<RTPPayloadRegistry> rtp_payload_registry_;
  const std::unique_ptr<RtpReceiver> rtp_receiver_;
  const std::unique_ptr<FecReceiver> fec_receiver_;

  mutable CriticalSection receive_cs_;
  RtpRtcp* rtp_rtcp_ = nullptr;
  bool receiving_ = false;
  bool restored_packet_in_use_ = false;
  uint8_t restored_packet_[kMaxRtxPacketLength];
  // FEC figures for the histograms at destruction.
  uint32_t red_packets_ = 0;
  uint32_t fec_packets_ = 0;
  uint32_t recovered_packets_ = 0;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_VIE_RECEIVER_H_
