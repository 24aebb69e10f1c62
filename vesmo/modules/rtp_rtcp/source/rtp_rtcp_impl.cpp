/*
 * Joins an RTP sender, an RTCP sender and an RTCP receiver into one module. Many methods forward
 * to one of the three; the others keep them in step, above all when our SSRC or the RTX setup
 * changes. Process is meant to be called repeatedly, paced by TimeUntilNextProcess, and drives
 * bitrate, RTT, report timeouts and periodic reports. Incoming RTCP goes to the receiver, which is
 * handed report_watch_ and the module itself for its callbacks. Each outgoing RTCP message takes a
 * new snapshot from GetFeedbackState.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

namespace {

// The compact form is the middle 32 bits of the NTP time: 16 bits of seconds and 16 of fraction,
// so 0x00010000 is one second. It wraps about every 18 hours, so only differences between two such
// values are meaningful.
uint32_t ModuleCompactNow(Clock* clock) {
  uint32_t seconds = 0;
  uint32_t fractions = 0;
  clock->CurrentNtp(seconds, fractions);
  return rtcp::CompactNtp(seconds, fractions);
}

}  // namespace

std::unique_ptr<RtpRtcp> RtpRtcp::CreateRtpRtcp(const Configuration& configuration) {
  return std::make_unique<ModuleRtpRtcpImpl>(configuration);
}

// ------------------------------------------------------------ report watch

void ModuleRtpRtcpImpl::ReportWatch::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  if (forward_ != nullptr) forward_->OnReceivedEstimatedBitrate(bitrate_bps);
}

// Notes when reports arrive and when they show progress, then passes the report on. Check later
// compares the two noted times with the timeout.
void ModuleRtpRtcpImpl::ReportWatch::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks,
                                                                  int64_t rtt_ms, int64_t now_ms) {
  // A report without blocks says nothing about our streams, so it does not move the timers, but it
  // is still forwarded below.
  if (!report_blocks.empty()) {
    CritScope lock(&lock_);
    last_report_ms_ = now_ms;
    report_warned_ = false;
    for (const RTCPReportBlock& block : report_blocks) {
      // Progress is tracked per pair of reporter and reported stream, so two peers that report on
      // the same stream do not hide each other's numbers.
      const auto key = std::make_pair(block.remoteSSRC, block.sourceSSRC);
      const auto it = highest_.find(key);
      // The first block of a pair counts as progress. The extended number carries the wrap count
      // in its upper half, so it still grows when the 16-bit number wraps: 0x0000FFFF is followed
      // by 0x00010000.
      if (it == highest_.end() || block.extendedHighSeqNum > it->second) {
        highest_[key] = block.extendedHighSeqNum;
        last_increase_ms_ = now_ms;
        increase_warned_ = false;
      }
    }
  }
  // lock_ has been released by now, so the observer does not run under it.
  if (forward_ != nullptr) forward_->OnReceivedRtcpReceiverReport(report_blocks, rtt_ms, now_ms);
}

// Starts both timeouts anew, so that the time spent not sending does not count as silence.
// highest_ is kept: a known pair must still pass its old mark to count as progress.
void ModuleRtpRtcpImpl::ReportWatch::Restart(int64_t now_ms) {
  CritScope lock(&lock_);
  last_report_ms_ = now_ms;
  last_increase_ms_ = now_ms;
  report_warned_ = false;
  increase_warned_ = false;
}

// Returns 1 when no report has arrived for longer than kRrTimeoutMs, 2 when reports arrive but
// show no progress for that long, and 0 otherwise. Each warning is given once and armed again by
// new data or by Restart.
int ModuleRtpRtcpImpl::ReportWatch::Check(int64_t now_ms) {
  CritScope lock(&lock_);
  if (now_ms - last_report_ms_ > kRrTimeoutMs) {
    // Returning 0 here also keeps back the second warning: while no report arrives at all, a lack
    // of progress is not news.
    if (report_warned_) return 0;
    report_warned_ = true;
    return 1;
  }
  if (now_ms - last_increase_ms_ > kRrTimeoutMs && !increase_warned_) {
    increase_warned_ = true;
    return 2;
  }
  return 0;
}

// ------------------------------------------------------------------ module

ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& configuration)
    : audio_(configuration.audio),
      clock_(configuration.clock != nullptr ? configuration.clock : Clock::GetRealTimeClock()),
      rtt_stats_(configuration.rtt_stats),
      remote_bitrate_(configuration.remote_bitrate_estimator),
      rtp_sender_(configuration.audio, clock_, configuration.outgoing_transport, configuration.paced_sender,
                  configuration.transport_sequence_number_allocator, configuration.transport_feedback_callback,
                  configuration.send_bitrate_observer, configuration.send_frame_count_observer,
                  configuration.send_side_delay_observer),
      rtcp_sender_(configuration.audio, clock_, configuration.receive_statistics,
                   configuration.rtcp_packet_type_counter_observer, configuration.outgoing_transport),
      report_watch_(configuration.bandwidth_callback),
      rtcp_receiver_(clock_, configuration.receiver_only, configuration.rtcp_packet_type_counter_observer,
                     &report_watch_, configuration.intra_frame_callback, this),
      last_process_time_ms_(clock_->TimeInMilliseconds()),
      last_bitrate_process_time_ms_(clock_->TimeInMilliseconds()),
      last_rtt_process_time_ms_(clock_->TimeInMilliseconds()) {
  // The RTP sender owns the choice of SSRC; the RTCP sender and receiver start from the same
  // value.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  SetMaxTransferUnit(kDefaultMtu);
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() = default;

// Counts down from the start of the last Process call. The result is zero or negative once the
// next call is due.
int64_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  return kMaxIdleTimeProcessMs - (clock_->TimeInMilliseconds() - last_process_time_ms_.load());
}

void ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  // Taken before the work is done, so the time that Process itself needs does not stretch the
  // interval.
  last_process_time_ms_ = now;

  if (now >= last_bitrate_process_time_ms_.load() + kBitrateProcessIntervalMs) {
    rtp_sender_.ProcessBitrate();
    ReportSendCounters();
    last_bitrate_process_time_ms_ = now;
  }

  // Decided once up front, because the steps below still need the old last_rtt_process_time_ms_,
  // which is moved forward only after them.
  const bool process_rtt = now >= last_rtt_process_time_ms_.load() + kRttProcessIntervalMs;
  if (rtcp_sender_.Sending()) {
    // The largest RTT among the peers that reported since the last round.
    if (process_rtt && rtcp_receiver_.LastReceivedReceiverReport() > last_rtt_process_time_ms_.load()) {
      std::vector<RTCPReportBlock> blocks;
      rtcp_receiver_.StatisticsReceived(&blocks);
      int64_t max_rtt = 0;
      for (const RTCPReportBlock& block : blocks) {
        // Starts at 0, so a peer whose RTT is not filled in cannot raise the maximum.
        int64_t rtt = 0;
        rtcp_receiver_.RTT(block.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
        max_rtt = std::max(max_rtt, rtt);
      }
      // A maximum of 0 means that no peer had a measured RTT, and it is not reported as a sample.
      if (rtt_stats_ != nullptr && max_rtt != 0) rtt_stats_->OnRttUpdate(max_rtt);
    }

    switch (report_watch_.Check(now)) {
      case 1:
        RTC_LOG(LS_WARNING) << "Process" << ": " << "Timeout: No RTCP RR received.";
        break;
      case 2:
        RTC_LOG(LS_WARNING) << "Process" << ": "
                            << "Timeout: No increase in RTCP RR extended highest sequence number.";
        break;
      default:
        break;
    }
  } else if (process_rtt) {
    // A module that only receives learns its RTT from the DLRR answers to
    // its receiver reference times.
    int64_t rtt_ms = 0;
    // rtt_stats_ is tested first, so without a consumer the pending value is not fetched and
    // reset.
    if (rtt_stats_ != nullptr && rtcp_receiver_.GetAndResetXrRrRtt(&rtt_ms)) rtt_stats_->OnRttUpdate(rtt_ms);
  }

  if (process_rtt) {
    last_rtt_process_time_ms_ = now;
    // Kept here for the NACK code. Without rtt_stats_ this step is skipped, and while rtt_ms_ is 0
    // the NACK code uses the RTCP receiver's average.
    if (rtt_stats_ != nullptr) rtt_ms_ = rtt_stats_->LastProcessedRtt();
  }

  if (rtcp_sender_.TimeToSendRTCPReport()) rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
}

// Tells the callback about the RTP and the RTX stream separately, each only when its packet count
// differs from the one last reported. Runs from Process at the bitrate interval.
void ModuleRtpRtcpImpl::ReportSendCounters() {
  StreamDataCountersCallback* const callback = send_counters_callback_.load();
  // Returns before the reported counts are touched, so a callback registered later still hears of
  // packets sent in the meantime.
  if (callback == nullptr) return;
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  rtp_sender_.GetDataCounters(&rtp_stats, &rtx_stats);
  if (rtp_stats.transmitted.packets != reported_rtp_packets_) {
    reported_rtp_packets_ = rtp_stats.transmitted.packets;
    callback->DataCountersUpdated(rtp_stats, rtp_sender_.SSRC());
  }
  if (rtx_stats.transmitted.packets != reported_rtx_packets_) {
    reported_rtx_packets_ = rtx_stats.transmitted.packets;
    callback->DataCountersUpdated(rtx_stats, rtp_sender_.RtxSsrc());
  }
}

// ----------------------------------------------------------- receiver side

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* rtcp_packet, size_t length) {
  if (rtcp_packet == nullptr || length == 0) return -1;
  return rtcp_receiver_.IncomingPacket(rtcp_packet, length) ? 0 : -1;
}

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_receiver_.SetRemoteSSRC(ssrc);

  // The exchange is reached only when the remote SSRC equals ours, so other SSRCs leave the flag
  // alone. Once it is set, further collisions are ignored until SetSendingStatus clears it on a
  // change of state.
  if (rtp_sender_.SSRC() != ssrc || collision_detected_.exchange(true)) return;
  // A collision: we move to a new SSRC, once, unless ours was set from outside.
  const uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
  // Zero means that there is no new SSRC to move to, so the RTCP side keeps the old one too.
  if (new_ssrc == 0) return;
  // The BYE still carries the old SSRC.
  if (rtcp_sender_.Status() != kRtcpOff) SendRTCP(ssrc, kRtcpBye);
  // Must follow the BYE, which has to leave under the old SSRC.
  rtcp_sender_.SetSSRC(new_ssrc);
  SetRtcpReceiverSsrcs(new_ssrc);
}

void ModuleRtpRtcpImpl::OnReceivedNack(const std::vector<uint16_t>& sequence_numbers) {
  // Without stored packets there is nothing to resend.
  if (!rtp_sender_.StorePackets() || sequence_numbers.empty()) return;
  int64_t avg_rtt = rtt_ms_.load();
  // No processed RTT yet: use the average measured for the remote SSRC. avg_rtt starts at 0 and
  // stays there if none is filled in.
  if (avg_rtt == 0) rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  rtp_sender_.OnReceivedNACK(std::list<uint16_t>(sequence_numbers.begin(), sequence_numbers.end()), avg_rtt);
}

void ModuleRtpRtcpImpl::OnRequestSendReport() {
  rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpSr, kRtcpNoMediaSsrc);
}

// A nonzero send time means that the RTCP sender remembers a sender report with this compact NTP
// time.
bool ModuleRtpRtcpImpl::SentSenderReport(uint32_t compact_ntp) const {
  return rtcp_sender_.SendTimeOfSendReport(compact_ntp) != 0;
}

bool ModuleRtpRtcpImpl::SentReceiverReferenceTime(uint32_t compact_ntp) const {
  return rtcp_sender_.SendTimeOfXrRrReport(compact_ntp) != 0;
}

// ------------------------------------------------------------- sender side

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
  // At least one byte must remain for the payload; a smaller mtu would make the difference zero or
  // negative.
  if (mtu <= kPacketOverhead) return -1;
  return rtp_sender_.SetMaxPayloadLength(mtu - kPacketOverhead);
}

void ModuleRtpRtcpImpl::SetTransport(Transport* transport) {
  // RTP and RTCP leave through the same transport, so both senders have to be switched together.
  rtp_sender_.SetTransport(transport);
  rtcp_sender_.SetTransport(transport);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voice_codec) {
  return rtp_sender_.RegisterPayload(voice_codec);
}

int32_t ModuleRtpRtcpImpl::RegisterVideoSendPayload(int payload_type, const char* payload_name) {
  // The payload type field of an RTP header has 7 bits, hence 0 to 127.
  if (payload_name == nullptr || payload_type < 0 || payload_type > 127) return -1;
  char name[kPayloadNameSize] = {};
  // strncpy writes no terminator when the name fills the space. Copying one byte less into the
  // zeroed array keeps the last byte zero, so a long name is cut but still terminated.
  std::strncpy(name, payload_name, kPayloadNameSize - 1);
  return rtp_sender_.RegisterPayload(name, static_cast<int8_t>(payload_type), 90000, 0, 0);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
  return rtp_sender_.DeRegisterSendPayload(payload_type);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const { return rtp_sender_.StartTimestamp(); }

void ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) { rtp_sender_.SetStartTimestamp(timestamp, true); }

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const { return rtp_sender_.SequenceNumber(); }

void ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t sequence_number) {
  rtp_sender_.SetSequenceNumber(sequence_number);
}

uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtp_sender_.SSRC(); }

void ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  // All three parts must agree: the RTCP sender signs its packets with this SSRC, and the receiver
  // uses it to know which blocks and requests are meant for us.
  rtp_sender_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
}

void ModuleRtpRtcpImpl::SetCsrcs(const std::vector<uint32_t>& csrcs) { rtp_sender_.SetCsrcs(csrcs); }

void ModuleRtpRtcpImpl::SetRtxSendStatus(int modes) {
  // Must come first, since SetRtcpReceiverSsrcs reads the RTX status back to decide whether the
  // RTX SSRC belongs in the set.
  rtp_sender_.SetRtxStatus(modes);
  SetRtcpReceiverSsrcs(rtp_sender_.SSRC());
}

int ModuleRtpRtcpImpl::RtxSendStatus() const { return rtp_sender_.RtxStatus(); }

void ModuleRtpRtcpImpl::SetRtxSsrc(uint32_t ssrc) {
  // The RTCP receiver holds its own copy of the SSRC set, so it has to be rebuilt after the
  // change.
  rtp_sender_.SetRtxSsrc(ssrc);
  SetRtcpReceiverSsrcs(rtp_sender_.SSRC());
}

uint32_t ModuleRtpRtcpImpl::RtxSsrc() const { return rtp_sender_.RtxSsrc(); }

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type, int associated_payload_type) {
  rtp_sender_.SetRtxPayloadType(payload_type, associated_payload_type);
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  // Repeating the current state does nothing: it sends no BYE, keeps the SSRC and does not restart
  // the report timeouts.
  if (rtcp_sender_.Sending() == sending) return 0;
  // Stopping sends a BYE.
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    // The failure is only logged; the change of state goes on and the method still returns 0.
    RTC_LOG(LS_WARNING) << "Failed to send RTCP BYE";
  }
  // The new state may again answer one SSRC collision.
  collision_detected_ = false;
  // Stopping draws the SSRC of the next "call" unless it was set.
  rtp_sender_.SetSendingStatus(sending);
  // Read only now, because the call above may have drawn a new SSRC that the RTCP side has to
  // follow.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  if (sending) report_watch_.Restart(clock_->TimeInMilliseconds());
  return 0;
}

// This state lives in the RTCP sender. Whether media may flow is a separate switch in the RTP
// sender, see SetSendingMediaStatus.
bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) { rtp_sender_.SetSendingMediaStatus(sending); }

bool ModuleRtpRtcpImpl::SendingMedia() const { return rtp_sender_.SendingMedia(); }

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  // Each output may be null and is then skipped.
  if (total_rate != nullptr) *total_rate = rtp_sender_.BitrateSent();
  if (video_rate != nullptr) *video_rate = rtp_sender_.MediaBitrateSent();
  if (fec_rate != nullptr) *fec_rate = 0;
  if (nack_rate != nullptr) *nack_rate = rtp_sender_.NackOverheadRate();
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate_bps) { rtp_sender_.SetTargetBitrate(bitrate_bps); }

// Sends one encoded frame, after updating the RTCP sender's clock mapping and sending a report if
// one is due. The wire timestamp is the random start plus the frame's own, modulo 2^32: a start of
// 0xFFFFFFF0 and a timestamp of 0x20 give 0x10. The result is that of the RTP sender; a failed
// report does not hold back the frame.
int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t timestamp,
                                            int64_t capture_time_ms, const uint8_t* payload_data,
                                            size_t payload_size, const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_header) {
  // The SR's RTP timestamp runs on the wire's timeline.
  rtcp_sender_.SetLastRtpTime(rtp_sender_.StartTimestamp() + timestamp, capture_time_ms);
  // A report due soon goes out before a key frame's packets, not behind them.
  if (rtcp_sender_.TimeToSendRTCPReport(frame_type == kVideoFrameKey)) {
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
  }
  return rtp_sender_.SendOutgoingData(frame_type, payload_type, timestamp, capture_time_ms, payload_data,
                                      payload_size, fragmentation, rtp_video_header);
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                         bool retransmission) {
  // A packet of another SSRC, or one that comes up after media was stopped, gets true without
  // reaching the RTP sender. False can therefore come only from the sender itself.
  if (!SendingMedia() || ssrc != rtp_sender_.SSRC()) return true;
  return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms, retransmission);
}

size_t ModuleRtpRtcpImpl::TimeToSendPadding(size_t bytes) { return rtp_sender_.TimeToSendPadding(bytes); }

// -------------------------------------------------------------------- RTCP

RTCPMethod ModuleRtpRtcpImpl::RTCP() const { return rtcp_sender_.Status(); }

void ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) { rtcp_sender_.SetRTCPStatus(method); }

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* c_name) { return rtcp_sender_.SetCNAME(c_name); }

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  return rtcp_receiver_.NTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs, rtcp_arrival_time_frac,
                            rtcp_timestamp)
             ? 0
             : -1;
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt, int64_t* min_rtt,
                               int64_t* max_rtt) const {
  // Outputs that are not wanted may be null; Process and NackRtt call the receiver that way.
  return rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt) ? 0 : -1;
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t remote_ssrc, RTCPPacketType packet_type) {
  // remote_ssrc names the stream that the message is about, not the sender of the message.
  return rtcp_sender_.SendRTCP(GetFeedbackState(), packet_type, remote_ssrc);
}

int32_t ModuleRtpRtcpImpl::SendCompoundRTCP(const std::set<RTCPPacketType>& packet_types) {
  return rtcp_sender_.SendCompoundRTCP(GetFeedbackState(), packet_types);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  if (receive_blocks == nullptr) return -1;
  return rtcp_receiver_.StatisticsReceived(receive_blocks) ? 0 : -1;
}

bool ModuleRtpRtcpImpl::REMB() const { return rtcp_sender_.REMB(); }

void ModuleRtpRtcpImpl::SetREMBStatus(bool enable) { rtcp_sender_.SetREMBStatus(enable); }

void ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
  rtcp_sender_.SetREMBData(bitrate_bps, ssrcs);
}

void ModuleRtpRtcpImpl::SetRtcpXrRrtrStatus(bool enable) { rtcp_sender_.SendRtcpXrReceiverReferenceTime(enable); }

bool ModuleRtpRtcpImpl::RtcpXrRrtrStatus() const { return rtcp_sender_.RtcpXrReceiverReferenceTime(); }

void ModuleRtpRtcpImpl::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  rtcp_receiver_.RegisterRtcpStatisticsCallback(callback);
}

void ModuleRtpRtcpImpl::DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  rtcp_receiver_.DeregisterRtcpStatisticsCallback(callback);
}

std::vector<RtcpStatisticsCallback*> ModuleRtpRtcpImpl::GetRtcpStatisticsCallbacks() const {
  return rtcp_receiver_.GetRtcpStatisticsCallbacks();
}

void ModuleRtpRtcpImpl::RegisterSendChannelRtpStatisticsCallback(StreamDataCountersCallback* callback) {
  // A single atomic pointer: a new callback replaces the old one, and null turns the reports off.
  send_counters_callback_ = callback;
}

StreamDataCountersCallback* ModuleRtpRtcpImpl::GetSendChannelRtpStatisticsCallback() const {
  return send_counters_callback_.load();
}

bool ModuleRtpRtcpImpl::RegisterReceiveStatistics(ReceiveStatistics* receive_statistics) {
  return rtcp_sender_.RegisterReceiveStatistics(receive_statistics);
}

bool ModuleRtpRtcpImpl::DeregisterReceiveStatistics() {
  rtcp_sender_.DeregisterReceiveStatistics();
  return true;
}

// Collects what an RTCP packet needs to know from the RTP sender and the RTCP receiver. It is
// built anew for each message, so the counters and times are current.
RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  rtp_sender_.GetDataCounters(&rtp_stats, &rtx_stats);
  state.send_payload_type_frequency = rtp_sender_.SendPayloadFrequency();
  // Media and RTX are added up, in packets here and in payload bytes below.
  state.packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
  state.media_bytes_sent = rtp_stats.transmitted.payload_bytes + rtx_stats.transmitted.payload_bytes;
  state.send_bitrate_kbps = rtp_sender_.BitrateSent() / 1000;

  // One module hears the SRs of every receive channel: each report block
  // carries the LSR of its own source's last SR.
  state.last_sr_of_source = [this](uint32_t source_ssrc, uint32_t* last_sr, uint32_t* delay_since_last_sr) {
    // Captures this, so the state must not outlive the module.
    return rtcp_receiver_.LastReceivedSenderReport(source_ssrc, last_sr, delay_since_last_sr);
  };

  RTCPReceiver::XrReferenceTime xr;
  // Filled in only when the peer has sent a receiver reference time, which a DLRR block answers.
  if (rtcp_receiver_.LastReceivedXrReferenceTimeInfo(&xr)) {
    state.has_last_xr_rr = true;
    state.last_xr_rr_ssrc = xr.source_ssrc;
    state.last_xr_rr = xr.last_rr;
    // The arrival time is found by going back from now. With a compact now of 0x00050000 (5 s) and
    // a delay of 0x00018000 (1.5 s) it is 0x00038000 (3.5 s). Unsigned arithmetic keeps this right
    // across a wrap.
    state.last_xr_rr_arrival = ModuleCompactNow(clock_) - xr.delay_since_last_rr;
  }
  return state;
}

// Rebuilds the set of SSRCs that the RTCP receiver treats as ours. Has to be called after each
// change of the main SSRC, the RTX SSRC or the RTX status.
void ModuleRtpRtcpImpl::SetRtcpReceiverSsrcs(uint32_t main_ssrc) {
  std::set<uint32_t> ssrcs{main_ssrc};
  // With RTX off its SSRC is left out, so RTCP about it is not taken as ours.
  if (rtp_sender_.RtxStatus() != kRtxOff) ssrcs.insert(rtp_sender_.RtxSsrc());
  rtcp_receiver_.SetSsrcs(main_ssrc, ssrcs);
}

// ---------------------------------------------------------- retransmission

void ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  rtp_sender_.SetStorePacketsStatus(enable, number_to_store);
}

bool ModuleRtpRtcpImpl::StorePackets() const { return rtp_sender_.StorePackets(); }

// The processed RTT if there is one, else the receiver's average for the remote SSRC, else 0.
// SendNACK takes 0 as unknown.
int64_t ModuleRtpRtcpImpl::NackRtt() const {
  int64_t rtt = rtt_ms_.load();
  if (rtt == 0) rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &rtt, nullptr, nullptr);
  return rtt;
}

// Sends the caller's list of missing packets without repeating itself too soon. The whole list
// goes out for a new source or once wait_ms has passed since the last whole list; in between only
// the entries after the last one sent go out. Returns 0 without sending when nothing was added.
int32_t ModuleRtpRtcpImpl::SendNACK(uint32_t remote_ssrc, const uint16_t* nack_list, uint16_t size) {
  if (nack_list == nullptr || size == 0) return -1;
  const int64_t rtt = NackRtt();
  // The wait is one and a half RTTs plus a base, which gives a resent packet time to arrive: an
  // RTT of 100 ms waits 150 ms plus kNackBaseWaitMs.
  const int64_t wait_ms = rtt == 0 ? kStartUpRttMs : kNackBaseWaitMs + rtt * 3 / 2;
  const int64_t now = clock_->TimeInMilliseconds();

  uint16_t start = 0;
  uint16_t length = size;
  {
    CritScope lock(&nack_lock_);
    // Each receive channel's list is compared only with what went to its
    // own source: one channel's NACKs never hold back another's.
    const auto found = nack_states_.find(remote_ssrc);
    // Only whole lists set this time. The partial sends below leave it alone, so a steady flow of
    // new losses cannot put off the repeat of old ones.
    if (found == nack_states_.end() || now - found->second.last_full_list_ms > wait_ms) {
      nack_states_[remote_ssrc].last_full_list_ms = now;
    } else {
      const uint16_t last_sent = found->second.last_sequence_number_sent;
      // The list ends where the last send ended, so there is nothing new. This also guarantees
      // that start stays below size in the loop.
      if (nack_list[size - 1] == last_sent) return 0;
      // If 12 was sent last, the list 10, 11, 12, 13, 14 gives start 3 and length 2, so 13 and 14
      // go out. If the last one sent is no longer in the list, start stays 0 and the whole list
      // goes out.
      for (uint16_t i = 0; i < size; ++i) {
        if (nack_list[i] == last_sent) {
          start = i + 1;
          break;
        }
      }
      length = size - start;
    }
    // One message holds at most kMaxNackFields entries. What is noted below is the last entry that
    // fits, so the next call goes on with the rest.
    length = std::min(length, kMaxNackFields);
    nack_states_[remote_ssrc].last_sequence_number_sent = nack_list[start + length - 1];
  }
  // Sent after nack_lock_ is released. The state above was already updated, so a failed send is
  // not repeated until the wait has passed.
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, remote_ssrc, length, nack_list + start);
}

void ModuleRtpRtcpImpl::SendNack(uint32_t remote_ssrc, const std::vector<uint16_t>& sequence_numbers) {
  // The plain variant: it sends the list as given, with no wait, no length limit and no effect on
  // nack_states_. Repeats are up to the caller.
  if (sequence_numbers.empty()) return;
  rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, remote_ssrc, static_cast<int32_t>(sequence_numbers.size()),
                        sequence_numbers.data());
}

// ------------------------------------------------------------------- audio

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dbov) { return rtp_sender_.SetAudioLevel(level_dbov); }

int32_t ModuleRtpRtcpImpl::EnableAudioRetraRedPack(bool enable) {
  // Refused on a video module before the RTP sender is touched.
  if (!audio_) return -1;
  return rtp_sender_.EnableAudioRetraRedPack(enable);
}

int32_t ModuleRtpRtcpImpl::ResetRedStatus() { return rtp_sender_.ResetRedStatus(); }

// ------------------------------------------------------------------- video

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method) {
  key_frame_request_method_ = method;
  return 0;
}

// Sends the request in the form chosen by SetKeyFrameRequestMethod. Any method other than PLI or
// FIR over RTCP sends nothing and returns -1.
int32_t ModuleRtpRtcpImpl::RequestKeyFrame(uint32_t remote_ssrc) {
  switch (key_frame_request_method_.load()) {
    case kKeyFrameReqPliRtcp:
      return SendRTCP(remote_ssrc, kRtcpPli);
    case kKeyFrameReqFirRtcp:
      RTC_LOG(LS_INFO) << "===WEBRTC rtcp Send PSFB::FIR request. l_SSRC:" << SSRC() << ", r_SSRC:" << remote_ssrc
                       << "===";
      return SendRTCP(remote_ssrc, kRtcpFir);
    default:
      return -1;
  }
}

int32_t ModuleRtpRtcpImpl::SetRedFractionLost(uint32_t fraction_lost, uint32_t* target_bitrate_bps) {
  return rtp_sender_.SetRedFractionLost(fraction_lost, target_bitrate_bps);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint32_t remote_ssrc, uint8_t picture_id) {
  // The zero and the null pointer fill the places of the NACK count and list, which this message
  // does not use.
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpSli, remote_ssrc, 0, nullptr, false, picture_id);
}

void ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  rtp_sender_.SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
}

void ModuleRtpRtcpImpl::GenericFECStatus(bool* enable, uint8_t* payload_type_red,
                                         uint8_t* payload_type_fec) const {
  rtp_sender_.GenericFECStatus(enable, payload_type_red, payload_type_fec);
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* /*delta_params*/,
                                            const FecProtectionParams* /*key_params*/) {
  // No FEC is produced; the parameters are accepted.
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetVideoRID(uint8_t rid) { return rtp_sender_.SetVideoRID(rid); }

}  // namespace vesmo
