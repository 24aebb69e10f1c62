/*
 * Turns a request for RTCP packet types into one or more datagrams and hands them to the
 * transport. Each send goes through SendPackets, which under lock_ settles the types, has the
 * report and SDES built as a head and the feedback as separate items, and packs them; the
 * transport and the observer are called after the lock is released. The setters mostly change
 * state that the next send reads, and nothing leaves until RTCP is switched on and a transport is
 * set. The module polls TimeToSendRTCPReport, and sending the report is what moves the due time
 * on. Send times are kept so that a compact NTP time echoed by the peer can be turned into an RTT.
 */
#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/helpers.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

namespace {

using Bytes = std::vector<uint8_t>;

// The types this sender builds; a report (SR or RR) is decided separately.
constexpr uint32_t kBuiltTypes = kRtcpReport | kRtcpSr | kRtcpRr | kRtcpSdes | kRtcpBye | kRtcpPli | kRtcpNack |
                                 kRtcpFir | kRtcpSli | kRtcpRemb | kRtcpXrReceiverReferenceTime |
                                 kRtcpXrDlrrReportBlock;

// A slice loss of every macroblock of the picture.
constexpr uint16_t kSliAllMacroblocks = 0x1fff;
// Keeps the low six bits of the picture ID, all that the SLI field holds: ID 70 goes out as 6.
constexpr uint8_t kSliPictureIdMask = 0x3f;

// Inserting at the front keeps the newest entry first, which LastSendReport relies on, and
// dropping the back bounds the history to kRtcpNumberOfSr entries.
void RememberSent(std::vector<std::pair<uint32_t, int64_t>>* history, uint32_t compact_ntp, int64_t ntp_ms) {
  history->insert(history->begin(), {compact_ntp, ntp_ms});
  if (history->size() > RTCPSender::kRtcpNumberOfSr) history->pop_back();
}

// Returns 0 for "not found". A compact time of 0 is refused before the search, since in a report
// block it means that no SR was received.
int64_t FindSent(const std::vector<std::pair<uint32_t, int64_t>>& history, uint32_t compact_ntp) {
  if (compact_ntp == 0) return 0;
  for (const auto& [ntp, ms] : history)
    if (ntp == compact_ntp) return ms;
  return 0;
}

}  // namespace

// One send as asked, with the time it is built at.
struct RTCPSender::Request {
  // A reference, not a copy: a Request must not outlive the call that was given the state.
  const FeedbackState& feedback_state;
  uint32_t types;
  uint32_t media_ssrc;
  std::vector<uint16_t> nack_list;
  bool repeat;
  uint64_t picture_id;
  int64_t now_ms;
  uint32_t ntp_seconds;
  uint32_t ntp_fractions;

  // Units of 1/65536 s, wrapping at 32 bits. Delays are unsigned differences of two such values,
  // so they stay right across a wrap.
  uint32_t CompactNow() const { return rtcp::CompactNtp(ntp_seconds, ntp_fractions); }
  // With several bits given, one match is enough: Has(kRtcpSr | kRtcpRr) asks whether there is a
  // report of either kind.
  bool Has(uint32_t type) const { return (types & type) != 0; }
};

// The packets of one send: the head (report and SDES) opens every datagram,
// the items follow in order.
struct RTCPSender::Built {
  Bytes head;
  std::vector<Bytes> items;
  bool counted = false;  // feedback that the packet-type counter counts
};

// A number counts as unique only when it is newer than the highest seen so far. Requests for 10,
// 12, 11, 12 give four requests and two unique ones, because 11 comes after 12. The test for no
// earlier requests lets the first number count whatever its value, 0 included.
void RTCPSender::NackStats::ReportRequest(uint16_t sequence_number) {
  if (requests_ == 0 || IsNewerSequenceNumber(sequence_number, max_sequence_number_)) {
    max_sequence_number_ = sequence_number;
    ++unique_requests_;
  }
  ++requests_;
}

RTCPSender::RTCPSender(bool audio, Clock* clock, ReceiveStatistics* receive_statistics,
                       RtcpPacketTypeCounterObserver* packet_type_counter_observer, Transport* outgoing_transport)
    : audio_(audio),
      clock_(clock),
      transport_(outgoing_transport),
      receive_statistics_(receive_statistics),
      packet_type_counter_observer_(packet_type_counter_observer),
      generator_(CreateRandomId()) {}

RTCPSender::~RTCPSender() = default;

RTCPMethod RTCPSender::Status() const {
  CritScope lock(&lock_);
  return method_;
}

// Only the step from off to on sets the due time; a change between two modes that are both on
// leaves the schedule as it was.
void RTCPSender::SetRTCPStatus(RTCPMethod method) {
  CritScope lock(&lock_);
  if (method_ == kRtcpOff && method != kRtcpOff) {
    next_time_to_send_rtcp_ =
        clock_->TimeInMilliseconds() + (audio_ ? kRtcpIntervalAudioMs : kRtcpMaxIntervalVideoMs) / 2;
  }
  method_ = method;
}

bool RTCPSender::Sending() const {
  CritScope lock(&lock_);
  return sending_;
}

// The flag changes before the BYE is built, so in compound mode that packet opens with an RR, not
// an SR. The inner scope gives up lock_ first, because SendPackets takes it itself and calls the
// transport without it.
int32_t RTCPSender::SetSendingStatus(const FeedbackState& feedback_state, bool sending) {
  bool send_bye = false;
  {
    CritScope lock(&lock_);
    send_bye = method_ != kRtcpOff && sending_ && !sending;
    sending_ = sending;
  }
  return send_bye ? SendRTCP(feedback_state, kRtcpBye) : 0;
}

uint32_t RTCPSender::SSRC() const {
  CritScope lock(&lock_);
  return ssrc_;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  CritScope lock(&lock_);
  ssrc_ = ssrc;
}

// At most 255 characters pass, which is what the one-byte length of an SDES item can express. An
// empty name is accepted and means that no SDES is written.
int32_t RTCPSender::SetCNAME(const char* c_name) {
  if (c_name == nullptr || std::strlen(c_name) >= kRtcpCnameSize) return -1;
  CritScope lock(&lock_);
  cname_ = c_name;
  return 0;
}

// Both values change under one lock, so an SR never pairs one frame's timestamp with another
// frame's capture time.
void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  CritScope lock(&lock_);
  last_rtp_timestamp_ = rtp_timestamp;
  last_frame_capture_time_ms_ = capture_time_ms;
}

void RTCPSender::SetTransport(Transport* outgoing_transport) {
  CritScope lock(&lock_);
  transport_ = outgoing_transport;
}

bool RTCPSender::RegisterReceiveStatistics(ReceiveStatistics* receive_statistics) {
  CritScope lock(&lock_);
  if (receive_statistics_ != nullptr || receive_statistics == nullptr) return false;
  receive_statistics_ = receive_statistics;
  return true;
}

void RTCPSender::DeregisterReceiveStatistics() {
  CritScope lock(&lock_);
  receive_statistics_ = nullptr;
}

bool RTCPSender::REMB() const {
  CritScope lock(&lock_);
  return remb_enabled_;
}

void RTCPSender::SetREMBStatus(bool enable) {
  CritScope lock(&lock_);
  remb_enabled_ = enable;
}

// Storing an estimate does not switch REMB on: a report carries it only while SetREMBStatus has
// enabled it or the type is asked for.
void RTCPSender::SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) {
  CritScope lock(&lock_);
  remb_bitrate_ = bitrate;
  remb_ssrcs_ = ssrcs;
  // A new estimate goes out at once; the caller limits how often it comes.
  next_time_to_send_rtcp_ = clock_->TimeInMilliseconds();
}

bool RTCPSender::RtcpXrReceiverReferenceTime() const {
  CritScope lock(&lock_);
  return xr_send_receiver_reference_time_enabled_;
}

void RTCPSender::SendRtcpXrReceiverReferenceTime(bool enable) {
  CritScope lock(&lock_);
  xr_send_receiver_reference_time_enabled_ = enable;
}

// Only answers whether a report is due and changes nothing, so it stays true until a report is
// sent. For a video key frame, a report due 50 ms from now already counts as due.
bool RTCPSender::TimeToSendRTCPReport(bool send_keyframe_before_rtp) const {
  int64_t now = clock_->TimeInMilliseconds();
  CritScope lock(&lock_);
  if (method_ == kRtcpOff) return false;
  // A report due soon goes before a key frame's burst of packets.
  if (!audio_ && send_keyframe_before_rtp) now += kRtcpSendBeforeKeyFrameMs;
  return now >= next_time_to_send_rtcp_;
}

// Call with lock_ held, as it reads sending_. A video sender at 300 kbit/s gets 360000 / 300 =
// 1200 ms; at 50 kbit/s the result of 7200 ms is cut to 5000. An unknown bitrate of 0 skips the
// division and keeps the maximum.
int64_t RTCPSender::ReportIntervalMs(const FeedbackState& feedback_state) const {
  if (audio_) return kRtcpIntervalAudioMs;
  int64_t interval = kRtcpMaxIntervalVideoMs;
  if (sending_ && feedback_state.send_bitrate_kbps > 0)
    interval = kRtcpVideoIntervalKbpsMs / feedback_state.send_bitrate_kbps;
  return std::min(interval, kRtcpMaxIntervalVideoMs);
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type, uint32_t media_ssrc,
                             int32_t nack_size, const uint16_t* nack_list, bool repeat, uint64_t picture_id) {
  return SendPackets(feedback_state, packet_type, media_ssrc, nack_size, nack_list, repeat, picture_id);
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, RTCPPacketType packet_type) {
  return SendRTCP(feedback_state, packet_type, kRtcpNoMediaSsrc);
}

// The types are merged into one bit mask and sent together. Feedback among them is built with
// kRtcpNoMediaSsrc as its media source.
int32_t RTCPSender::SendCompoundRTCP(const FeedbackState& feedback_state,
                                     const std::set<RTCPPacketType>& packet_types, int32_t nack_size,
                                     const uint16_t* nack_list, bool repeat, uint64_t picture_id) {
  uint32_t types = 0;
  for (RTCPPacketType type : packet_types) types |= type;
  return SendPackets(feedback_state, types, kRtcpNoMediaSsrc, nack_size, nack_list, repeat, picture_id);
}

// Works in two phases: all state is read and updated under lock_, then the finished datagrams go
// out without it. The transport and the observer may therefore take their time without blocking
// the other methods.
int32_t RTCPSender::SendPackets(const FeedbackState& feedback_state, uint32_t packet_types,
                                           uint32_t media_ssrc, int32_t nack_size, const uint16_t* nack_list,
                                           bool repeat, uint64_t picture_id) {
  std::vector<Bytes> datagrams;
  Transport* transport = nullptr;
  bool counted = false;
  RtcpPacketTypeCounter counter;
  {
    CritScope lock(&lock_);
    if (method_ == kRtcpOff) {
      RTC_LOG(LS_WARNING) << "Can't send rtcp if it is disabled.";
      return -1;
    }
    if (transport_ == nullptr) return -1;
    // Taken while locked, since SetTransport may replace the member before the sending loop runs;
    // this send finishes on the transport it started with.
    transport = transport_;
    // Unknown types are logged and masked out below; the known ones in the same request still go
    // out.
    if ((packet_types & ~kBuiltTypes) != 0) {
      RTC_LOG(LS_VERBOSE) << "RTCP packet types not built: 0x" << std::hex << (packet_types & ~kBuiltTypes);
    }

    Request request{feedback_state, packet_types & kBuiltTypes, media_ssrc, {}, repeat, picture_id,
                    clock_->TimeInMilliseconds(), 0, 0};
    clock_->CurrentNtp(request.ntp_seconds, request.ntp_fractions);
    // A null list or a size of 0 or less leaves the list empty, and the NACK type is then dropped.
    // If nothing else was asked for and no report is added, the send ends with -1.
    if (nack_size > 0 && nack_list != nullptr) request.nack_list.assign(nack_list, nack_list + nack_size);
    if (request.nack_list.empty()) request.types &= ~kRtcpNack;

    // Every compound packet opens with a report; a reduced one only when asked.
    if (!request.Has(kRtcpSr | kRtcpRr) && (method_ == kRtcpCompound || request.Has(kRtcpReport)))
      request.types |= sending_ ? kRtcpSr : kRtcpRr;
    // The general request has become an SR or RR by now, and the build steps look only at those
    // two.
    request.types &= ~kRtcpReport;
    if (request.Has(kRtcpSr | kRtcpRr)) {
      // These extras travel with a report only. The reference time is for an endpoint that sends
      // no media, since one that sends can get its RTT from the blocks answering its SRs.
      if (!sending_ && xr_send_receiver_reference_time_enabled_) request.types |= kRtcpXrReceiverReferenceTime;
      if (feedback_state.has_last_xr_rr) request.types |= kRtcpXrDlrrReportBlock;
      if (remb_enabled_) request.types |= kRtcpRemb;
      // An RR asked for while sending (a receive channel's PLI) tells
      // nothing of the stream's own media: the periodic SR stays due.
      if (request.Has(sending_ ? kRtcpSr : kRtcpRr)) {
        // The next report comes after a random time between half and one and a half intervals,
        // counted from this send: 2500 to 7500 ms for an interval of 5000. The spread keeps
        // endpoints from reporting in step.
        const int64_t interval = ReportIntervalMs(feedback_state);
        const int64_t low = interval / 2;
        const int64_t high = interval * 3 / 2;
        const int64_t next =
            random_ ? random_(low, high) : std::uniform_int_distribution<int64_t>(low, high)(generator_);
        next_time_to_send_rtcp_ = request.now_ms + next;
      }
    }

    Built built;
    // The report has to be built first: BuildFeedback sizes the NACKs by the space the head
    // leaves.
    BuildReport(request, &built);
    BuildFeedback(request, &built);
    datagrams = Pack(built);
    if (datagrams.empty()) return -1;
    counted = built.counted;
    // A copy made under the lock, so the observer gets a consistent snapshot after the lock is
    // gone.
    if (counted) counter = packet_type_counters_[media_ssrc];
  }

  bool all_sent = true;
  // The call stands left of && so that a failed datagram does not keep the later ones from being
  // sent; one failure still makes the result -1.
  for (const Bytes& datagram : datagrams) all_sent = transport->SendRtcp(datagram.data(), datagram.size()) && all_sent;
  if (counted && packet_type_counter_observer_ != nullptr)
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(media_ssrc, counter);
  return all_sent ? 0 : -1;
}

// Fills the head with at most one SR or RR, then the SDES. The head stays empty when neither is
// asked for, as with reduced-size feedback.
void RTCPSender::BuildReport(const Request& request, Built* built) {
  std::vector<rtcp::ReportBlock> blocks;
  if (request.Has(kRtcpSr | kRtcpRr) && receive_statistics_ != nullptr) {
    const FeedbackState& state = request.feedback_state;
    // The limit of 31 is the largest number of blocks the five-bit count of an RTCP report header
    // can state.
    for (const RTCPReportBlock& statistics : receive_statistics_->RtcpReportBlocks(kMaxReportBlocks)) {
      rtcp::ReportBlock block;
      block.source_ssrc = statistics.sourceSSRC;
      block.fraction_lost = statistics.fractionLost;
      block.cumulative_lost = statistics.cumulativeLost;
      block.extended_high_seq_num = statistics.extendedHighSeqNum;
      block.jitter = statistics.jitter;
      // Only a source whose SR we hold gets LSR and DLSR; for the others
      // no SR is known, which the fields say with 0.
      if (state.last_sr_of_source) {
        // Locals take the callback's output, so the block keeps its zeros unless the callback
        // returns true.
        uint32_t last_sr = 0;
        uint32_t delay_since_last_sr = 0;
        if (state.last_sr_of_source(statistics.sourceSSRC, &last_sr, &delay_since_last_sr)) {
          block.last_sr = last_sr;
          block.delay_since_last_sr = delay_since_last_sr;
        }
      } else if (state.remote_sr != 0 && statistics.sourceSSRC == state.remote_sr_ssrc) {
        block.last_sr = state.remote_sr;
        // DLSR is how long the SR has been held here, in 1/65536 s: half a second gives 32768. The
        // peer subtracts it, so its RTT covers only the network.
        block.delay_since_last_sr = request.CompactNow() - state.remote_sr_arrival;
      }
      blocks.push_back(block);
    }
    // Feedback about one source opens with that source's block: a media
    // server that gives each subscription its own connection (Janus) takes
    // a compound packet for the stream its first block names, and drops it
    // on the connection of any other.
    if (request.media_ssrc != kRtcpNoMediaSsrc) {
      // The stable form keeps the other blocks in order: sources 10, 20, 30 with feedback about 30
      // become 30, 10, 20.
      std::stable_partition(blocks.begin(), blocks.end(), [&request](const rtcp::ReportBlock& block) {
        return block.source_ssrc == request.media_ssrc;
      });
    }
  }

  if (request.Has(kRtcpSr)) {
    rtcp::SenderReport report;
    report.sender_ssrc = ssrc_;
    report.ntp_seconds = request.ntp_seconds;
    report.ntp_fractions = request.ntp_fractions;
    // The timestamp of a frame captured now: the last frame's, moved on by
    // the time since its capture.
    int64_t rtp_timestamp = last_rtp_timestamp_;
    // A capture time of -1 means no frame yet, and the stored timestamp is used unchanged.
    // Otherwise 40 ms after a frame at 90000 Hz adds 40 * 90000 / 1000 = 3600 ticks. Multiplying
    // before dividing keeps rates that are not whole kilohertz exact to the tick.
    if (last_frame_capture_time_ms_ >= 0) {
      rtp_timestamp += (request.now_ms - last_frame_capture_time_ms_) *
                       request.feedback_state.send_payload_type_frequency / 1000;
    }
    // The sum is made in 64 bits and cut to 32 here, which gives the wrap that RTP timestamps
    // have: 0xFFFFFF00 plus 3600 becomes 0x00000D10.
    report.rtp_timestamp = static_cast<uint32_t>(rtp_timestamp);
    report.sender_packet_count = request.feedback_state.packets_sent;
    report.sender_octet_count = static_cast<uint32_t>(request.feedback_state.media_bytes_sent);
    report.report_blocks = blocks;
    report.Build(&built->head);
    // The key is the compact form of the time written into this SR, which the peer returns as LSR;
    // SendTimeOfSendReport looks it up.
    RememberSent(&last_send_reports_, request.CompactNow(),
                 Clock::NtpToMs(request.ntp_seconds, request.ntp_fractions));
  } else if (request.Has(kRtcpRr)) {
    // An SR takes precedence when both kinds are asked for, so the head never holds two reports.
    rtcp::ReceiverReport report;
    report.sender_ssrc = ssrc_;
    report.report_blocks = blocks;
    report.Build(&built->head);
  }

  // A report brings the SDES with it, and a request for SDES alone also works. It shares the head,
  // so it is repeated in each datagram of a split send.
  if ((request.Has(kRtcpSr | kRtcpRr) || request.Has(kRtcpSdes)) && !cname_.empty()) {
    rtcp::Sdes sdes;
    sdes.AddCName(ssrc_, cname_);
    sdes.Build(&built->head);
  }
}

// Adds each packet as its own item, because Pack splits a send only between items. The order here
// is the order on the wire. PLI, NACK and FIR also update the counters of the media SSRC, and set
// counted so that the observer is told.
void RTCPSender::BuildFeedback(const Request& request, Built* built) {
  if (request.Has(kRtcpPli)) {
    rtcp::Pli pli;
    pli.sender_ssrc = ssrc_;
    pli.media_ssrc = request.media_ssrc;
    built->items.emplace_back();
    pli.Build(&built->items.back());
    RtcpPacketTypeCounter& counter = packet_type_counters_[request.media_ssrc];
    // -1 marks a counter not yet used, so the time of the first counted feedback is kept from then
    // on.
    if (counter.first_packet_time_ms == -1) counter.first_packet_time_ms = request.now_ms;
    ++counter.pli_packets;
    built->counted = true;
  }
  if (request.Has(kRtcpNack)) {
    BuildNack(request, kMaxRtcpPacketLength - built->head.size(), built);
  }
  if (request.Has(kRtcpFir)) {
    // A repeated request keeps the number of the one it repeats.
    uint8_t& sequence_number = fir_sequence_numbers_[request.media_ssrc];
    // The number is kept per media SSRC and starts from 0, so the first new request carries 1;
    // after 255 it wraps to 0. A receiver tells a new request from a repeated one by this number.
    if (!request.repeat) ++sequence_number;
    rtcp::Fir fir;
    fir.sender_ssrc = ssrc_;
    fir.requests.push_back({request.media_ssrc, sequence_number});
    built->items.emplace_back();
    fir.Build(&built->items.back());
    RtcpPacketTypeCounter& counter = packet_type_counters_[request.media_ssrc];
    if (counter.first_packet_time_ms == -1) counter.first_packet_time_ms = request.now_ms;
    ++counter.fir_packets;
    built->counted = true;
  }
  if (request.Has(kRtcpSli)) {
    rtcp::Sli sli;
    sli.sender_ssrc = ssrc_;
    sli.media_ssrc = request.media_ssrc;
    sli.items.push_back({0, kSliAllMacroblocks, static_cast<uint8_t>(request.picture_id & kSliPictureIdMask)});
    built->items.emplace_back();
    sli.Build(&built->items.back());
  }
  if (request.Has(kRtcpRemb)) {
    rtcp::Remb remb;
    remb.sender_ssrc = ssrc_;
    remb.bitrate_bps = remb_bitrate_;
    remb.ssrcs = remb_ssrcs_;
    built->items.emplace_back();
    remb.Build(&built->items.back());
  }
  // The reference time and the DLRR block share one XR packet, which is added only if at least one
  // of them is present.
  rtcp::ExtendedReports xr;
  xr.sender_ssrc = ssrc_;
  if (request.Has(kRtcpXrReceiverReferenceTime)) {
    xr.rrtrs.push_back({request.ntp_seconds, request.ntp_fractions});
    RememberSent(&last_xr_rrs_, request.CompactNow(), Clock::NtpToMs(request.ntp_seconds, request.ntp_fractions));
  }
  const FeedbackState& state = request.feedback_state;
  // The state is checked again because a caller can ask for the DLRR type directly when no
  // reference time has been received.
  if (request.Has(kRtcpXrDlrrReportBlock) && state.has_last_xr_rr) {
    xr.dlrr.push_back({state.last_xr_rr_ssrc, state.last_xr_rr, request.CompactNow() - state.last_xr_rr_arrival});
  }
  if (!xr.rrtrs.empty() || !xr.dlrr.empty()) {
    built->items.emplace_back();
    xr.Build(&built->items.back());
  }
  // Nothing of this source follows its BYE.
  if (request.Has(kRtcpBye)) {
    rtcp::Bye bye;
    bye.sender_ssrc = ssrc_;
    built->items.emplace_back();
    bye.Build(&built->items.back());
  }
}

// Splits the list into NACKs that fit in room and updates the totals of the media SSRC. It is
// called only with a list that is not empty.
void RTCPSender::BuildNack(const Request& request, size_t room, Built* built) {
  NackStats& stats = nack_stats_[request.media_ssrc];
  RtcpPacketTypeCounter& counter = packet_type_counters_[request.media_ssrc];
  if (counter.first_packet_time_ms == -1) counter.first_packet_time_ms = request.now_ms;
  // A list longer than one datagram holds goes out as several NACKs, each
  // fitting beside the head of its datagram.
  rtcp::Nack nack;
  nack.sender_ssrc = ssrc_;
  nack.media_ssrc = request.media_ssrc;
  // Each call adds one packet to nack_packets, so a split list counts as several packets. Clearing
  // the IDs lets the same object start the next one.
  auto flush = [&] {
    built->items.emplace_back();
    nack.Build(&built->items.back());
    nack.packet_ids.clear();
    ++counter.nack_packets;
  };
  for (uint16_t sequence_number : request.nack_list) {
    // The number is added first and taken back if the packet grew too large, because size does not
    // follow the count: one four-byte entry covers a number and the 16 after it, so 100 to 116
    // cost the same as 100 alone. The test for more than one ID keeps flush from building an empty
    // NACK.
    nack.packet_ids.push_back(sequence_number);
    if (nack.packet_ids.size() > 1 && rtcp::Nack::PacketSize(nack.packet_ids) > room) {
      nack.packet_ids.pop_back();
      flush();
      nack.packet_ids.push_back(sequence_number);
    }
    stats.ReportRequest(sequence_number);
  }
  if (!nack.packet_ids.empty()) flush();
  // These are running totals for the media SSRC since the start, not the figures of this send.
  counter.nack_requests = stats.requests();
  counter.unique_nack_requests = stats.unique_requests();
  built->counted = true;
}

// Fills datagrams in order, starting each with a copy of the head. With a head of 100 bytes and
// items of 800, 500 and 200, the first datagram reaches 1400; 200 more would pass 1472, so a
// second one of 300 bytes follows. Without items the head goes alone, and an empty head then gives
// no datagram.
std::vector<Bytes> RTCPSender::Pack(const Built& built) {
  std::vector<Bytes> datagrams;
  if (built.items.empty()) {
    if (!built.head.empty()) datagrams.push_back(built.head);
    return datagrams;
  }
  Bytes datagram = built.head;
  bool has_item = false;
  for (const Bytes& item : built.items) {
    // has_item keeps a datagram with only the head from being sent off before its first item is
    // added.
    if (has_item && datagram.size() + item.size() > kMaxRtcpPacketLength) {
      datagrams.push_back(std::move(datagram));
      datagram = built.head;
    }
    datagram.insert(datagram.end(), item.begin(), item.end());
    has_item = true;
  }
  datagrams.push_back(std::move(datagram));
  return datagrams;
}

int64_t RTCPSender::SendTimeOfSendReport(uint32_t compact_ntp) const {
  CritScope lock(&lock_);
  return FindSent(last_send_reports_, compact_ntp);
}

int64_t RTCPSender::SendTimeOfXrRrReport(uint32_t compact_ntp) const {
  CritScope lock(&lock_);
  return FindSent(last_xr_rrs_, compact_ntp);
}

// Both results come from the front entry, the newest, so they describe the same SR. The pointer
// may be null when only the compact time is wanted.
uint32_t RTCPSender::LastSendReport(int64_t* last_rtcp_time_ms) const {
  CritScope lock(&lock_);
  if (last_send_reports_.empty()) {
    if (last_rtcp_time_ms != nullptr) *last_rtcp_time_ms = 0;
    return 0;
  }
  if (last_rtcp_time_ms != nullptr) *last_rtcp_time_ms = last_send_reports_.front().second;
  return last_send_reports_.front().first;
}

// The source is called with lock_ held, while a send works out the next report time. An empty
// function brings back the built-in generator.
void RTCPSender::SetRandomSourceForTesting(RandomSource random) {
  CritScope lock(&lock_);
  random_ = std::move(random);
}

}  // namespace vesmo
