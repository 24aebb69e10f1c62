/*
 * Turns one received RTCP compound packet into stored state and observer calls, in steps that keep
 * the locks apart. IncomingPacket parses the bytes and asks the owner which echoed times are its
 * own, with no lock held. Handler then applies the sub-packets in order under lock_, updating the
 * maps and noting in Events what others must hear. Deliver passes Events on after lock_ is
 * released, so observers can call back into the receiver. The query methods read the same state
 * under lock_, and callbacks_lock_ guards just the list of statistics callbacks.
 */
#include "vesmo/modules/rtp_rtcp/source/rtcp_receiver.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {
namespace {

// RTPFB 5 (RFC 6051): a request for a sender report, nothing but the
// feedback header (sender SSRC, media SSRC).
constexpr uint8_t kSrRequestFeedbackMessageType = 5;
// Two 32-bit SSRCs of 4 bytes each. IncomingPacket checks for this size before it reads either.
constexpr size_t kFeedbackHeaderSize = 8;

struct SrRequest {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
};

using SubPacket = std::variant<rtcp::SenderReport, rtcp::ReceiverReport, rtcp::Sdes, rtcp::Bye, rtcp::Nack, rtcp::Pli,
                               rtcp::Sli, rtcp::Fir, rtcp::Remb, rtcp::ExtendedReports, SrRequest>;

// Queries use this to work out how long ago a report arrived. Compact times are 32-bit counts of
// 1/65536 s, so unsigned subtraction of two of them stays right when the count wraps.
uint32_t CompactNow(const Clock& clock) {
  uint32_t secs = 0;
  uint32_t frac = 0;
  clock.CurrentNtp(secs, frac);
  return rtcp::CompactNtp(secs, frac);
}

}  // namespace

// A compound packet taken apart, before any state is touched.
struct RTCPReceiver::Parsed {
  // Kept in wire order, which Handler relies on: a BYE must wipe what an earlier sub-packet of the
  // same compound stored, not the other way round.
  std::vector<SubPacket> packets;
  // LSR and DLRR last-RR values the owner recognised as its own.
  std::set<uint32_t> own_sr_times;
  std::set<uint32_t> own_rrtr_times;
  // Counts bodies that failed to parse. A broken header is recorded in complete instead, because
  // it ends the walk.
  size_t malformed = 0;
  bool complete = true;
};

// What one compound packet makes the receiver tell its observers.
struct RTCPReceiver::Events {
  int64_t now_ms = 0;
  uint32_t local_ssrc = 0;
  std::vector<uint16_t> nack;
  bool request_report = false;
  bool intra_frame_request = false;
  bool sli = false;
  uint8_t sli_picture_id = 0;
  bool remb = false;
  uint32_t remb_bps = 0;
  bool report = false;  // an SR or RR arrived
  // Copies taken under the lock, so delivery doesn't depend on report_blocks_, which a BYE in the
  // same compound may already have emptied.
  ReportBlockList report_blocks;  // its blocks about our streams
  // Stays 0 when no block of this compound gave an RTT. When several did, the last one wins.
  int64_t rtt_ms = 0;
  std::vector<std::pair<uint32_t, RtcpPacketTypeCounter>> counters;
  std::vector<std::pair<uint32_t, std::string>> cnames;
  // Set by SetSsrcs alone.
  bool local_ssrc_changed = false;
  uint32_t old_local_ssrc = 0;
};

// Applies a parsed compound to the receiver's state, under its lock.
struct RTCPReceiver::Handler {
  // Whoever runs the handler must hold r.lock_, since the members below are read and written
  // directly.
  RTCPReceiver& r;
  const Parsed& parsed;
  Events& events;
  // The clock is read once per compound, so all its sub-packets share one arrival time and one
  // basis for RTT.
  const uint32_t now_ntp_secs;
  const uint32_t now_ntp_frac;
  const uint32_t now_compact_ntp;
  // A set, so a compound with several NACKs and PLIs still gives one counter update per SSRC, sent
  // with the final totals.
  std::set<uint32_t> counted;  // media SSRCs whose counters changed

  // Feedback about media is ours when it names the stream we send or no
  // particular one; a receiver-only module sends none.
  bool ForUs(uint32_t media_ssrc) const {
    // An RTX SSRC isn't accepted here although it is registered: report blocks are matched against
    // the registered set, feedback against the main SSRC.
    return !r.receiver_only_ && (media_ssrc == r.main_ssrc_ || media_ssrc == kRtcpNoMediaSsrc);
  }

  // Call this just for feedback that has been accepted as ours, as it marks the counters as
  // changed. They are kept by SSRC, so a new main SSRC starts from fresh counters while the old
  // ones stay in the map.
  Counter& CounterOfOurs() {
    counted.insert(r.main_ssrc_);
    Counter& counter = r.counters_[r.main_ssrc_];
    counter.counter.first_packet_time_ms = r.first_packet_time_ms_;
    return counter;
  }

  // A report without blocks still sets last_report_ms_ and reaches the bandwidth observer with an
  // empty list. The two time-outs depend on blocks about our streams instead.
  void ReportBlocks(uint32_t reporter, const std::vector<rtcp::ReportBlock>& blocks) {
    r.last_report_ms_ = events.now_ms;
    events.report = true;
    for (const rtcp::ReportBlock& block : blocks) {
      // Blocks about streams that are not ours are the reporter's business.
      if (r.registered_ssrcs_.count(block.source_ssrc) == 0) continue;
      r.last_received_rr_ms_ = events.now_ms;
      RTCPReportBlock& stored = r.report_blocks_[{reporter, block.source_ssrc}];
      // Must run before stored is overwritten below, or the comparison would never see growth.
      // With 100 stored, a block saying 105 moves the time forward; a repeated 105 doesn't.
      if (block.extended_high_seq_num > stored.extendedHighSeqNum) r.last_increased_seq_nr_ms_ = events.now_ms;
      stored.remoteSSRC = reporter;
      stored.sourceSSRC = block.source_ssrc;
      stored.fractionLost = block.fraction_lost;
      stored.cumulativeLost = block.cumulative_lost;
      stored.extendedHighSeqNum = block.extended_high_seq_num;
      stored.jitter = block.jitter;
      stored.lastSR = block.last_sr;
      stored.delaySinceLastSR = block.delay_since_last_sr;
      events.report_blocks.push_back(stored);

      // From here on just the RTT is at stake: the block is already stored and queued for the
      // observers. An LSR of 0 means the reporter has had no sender report from us yet, so there
      // is nothing to measure.
      if (r.receiver_only_ || block.last_sr == 0) continue;
      // Without an owner nobody can tell which reports were sent, so any nonzero LSR is accepted.
      if (r.owner_ != nullptr && parsed.own_sr_times.count(block.last_sr) == 0) continue;
      // Time now, less when our report left, less how long the peer held it. With now 0x00050000,
      // LSR 0x00020000 and a delay of 0x00010000, 0x00020000 remains, which is 2 s. The
      // subtraction is modulo 2^32, so a wrap between sending and arrival does no harm.
      const int64_t rtt = rtcp::CompactNtpRttToMs(now_compact_ntp - block.last_sr - block.delay_since_last_sr);
      RttStats& stats = r.sources_[reporter].rtt;
      stats.last_ms = rtt;
      // The first sample sets both bounds. Comparing it with the initial 0 would pin the minimum
      // at 0 for good.
      stats.min_ms = stats.count == 0 ? rtt : std::min(stats.min_ms, rtt);
      stats.max_ms = stats.count == 0 ? rtt : std::max(stats.max_ms, rtt);
      stats.sum_ms += rtt;
      ++stats.count;
      events.rtt_ms = rtt;
    }
  }

  // Replaces the source's previous report and stamps it with our arrival time, from which
  // LastReceivedSenderReport later derives the delay. Its report blocks are then treated like
  // those of a receiver report.
  void operator()(const rtcp::SenderReport& sr) {
    Source& source = r.sources_[sr.sender_ssrc];
    source.has_sr = true;
    source.sr_ntp_secs = sr.ntp_seconds;
    source.sr_ntp_frac = sr.ntp_fractions;
    source.sr_rtp_timestamp = sr.rtp_timestamp;
    source.sr_arrival_ntp_secs = now_ntp_secs;
    source.sr_arrival_ntp_frac = now_ntp_frac;
    ReportBlocks(sr.sender_ssrc, sr.report_blocks);
  }

  void operator()(const rtcp::ReceiverReport& rr) {
    r.sources_[rr.sender_ssrc];
    ReportBlocks(rr.sender_ssrc, rr.report_blocks);
  }

  // CNAMEs aren't stored in the receiver; they travel through Events to the statistics callbacks.
  void operator()(const rtcp::Sdes& sdes) {
    for (const rtcp::Sdes::Chunk& chunk : sdes.chunks) events.cnames.emplace_back(chunk.ssrc, chunk.cname);
  }

  // Applies to peers we have no record of as well, where it changes nothing.
  void operator()(const rtcp::Bye& bye) {
    r.ForgetSourceLocked(bye.sender_ssrc);
    for (uint32_t csrc : bye.csrcs) r.ForgetSourceLocked(csrc);
  }

  void operator()(const rtcp::Nack& nack) {
    if (!ForUs(nack.media_ssrc)) return;
    Counter& counter = CounterOfOurs();
    ++counter.counter.nack_packets;
    // Each number is passed on for resending, repeats included; the unique count rises just for
    // numbers newer than the highest so far. With 100 as the highest, a NACK for 99, 101, 101 adds
    // 3 requests but 1 unique one.
    for (uint16_t sequence_number : nack.packet_ids) {
      // The first request needs its own test because max_nack_sequence_number starts at 0, which
      // is also a valid sequence number.
      if (counter.counter.nack_requests == 0 ||
          IsNewerSequenceNumber(sequence_number, counter.max_nack_sequence_number)) {
        ++counter.counter.unique_nack_requests;
        counter.max_nack_sequence_number = sequence_number;
      }
      ++counter.counter.nack_requests;
      events.nack.push_back(sequence_number);
    }
  }

  void operator()(const rtcp::Pli& pli) {
    if (!ForUs(pli.media_ssrc)) return;
    ++CounterOfOurs().counter.pli_packets;
    events.intra_frame_request = true;
  }

  void operator()(const rtcp::Sli& sli) {
    if (!ForUs(sli.media_ssrc) || sli.items.empty()) return;
    events.sli = true;
    // With several items, the last one's picture id is reported.
    events.sli_picture_id = sli.items.back().picture_id;
  }

  void operator()(const rtcp::Fir& fir) {
    if (r.receiver_only_) return;
    bool to_us = false;
    // Requests are matched by their own SSRC against the main SSRC, without the
    // no-particular-source case that ForUs allows.
    for (const rtcp::Fir::Request& request : fir.requests) {
      if (request.ssrc != r.main_ssrc_) continue;
      to_us = true;
      // A sender repeats a request with its old number until it sees the
      // key frame; only a new number asks again.
      Source& source = r.sources_[fir.sender_ssrc];
      // The number is remembered per sender, so two peers using the same number both get through.
      // The initial -1 equals no real number, so a first request counts. Numbers 5, 5, 6 from one
      // peer ask for a key frame twice.
      if (source.last_fir_seq_nr == request.seq_nr) continue;
      source.last_fir_seq_nr = request.seq_nr;
      events.intra_frame_request = true;
    }
    // Counts packets, not requests: repeats with an old number are included, and several matching
    // requests in one packet add 1.
    if (to_us) ++CounterOfOurs().counter.fir_packets;
  }

  void operator()(const rtcp::Remb& remb) {
    if (r.receiver_only_) return;
    events.remb = true;
    // The parsed bitrate is 64 bits wide and the observer takes 32. A plain cast would wrap
    // 5,000,000,000 to about 705 million; the clamp gives 4,294,967,295.
    events.remb_bps = static_cast<uint32_t>(
        std::min<uint64_t>(remb.bitrate_bps, std::numeric_limits<uint32_t>::max()));
  }

  void operator()(const rtcp::ExtendedReports& xr) {
    // One reference time is kept for the whole receiver, so a later one from any peer replaces it.
    // Within a packet the last block counts.
    if (!xr.rrtrs.empty()) {
      r.has_xr_rr_ = true;
      r.xr_rr_source_ssrc_ = xr.sender_ssrc;
      r.xr_rr_compact_ntp_ = rtcp::CompactNtp(xr.rrtrs.back().ntp_seconds, xr.rrtrs.back().ntp_fractions);
      r.xr_rr_arrival_compact_ntp_ = now_compact_ntp;
    }
    // A receiver-only module gets its RTT this way, so no check of that here.
    for (const rtcp::ExtendedReports::DlrrItem& item : xr.dlrr) {
      if (r.registered_ssrcs_.count(item.ssrc) == 0 || item.last_rr == 0) continue;
      if (r.owner_ != nullptr && parsed.own_rrtr_times.count(item.last_rr) == 0) continue;
      // Same arithmetic as for report blocks. The value waits here until GetAndResetXrRrRtt
      // fetches it, and a newer item overwrites one not yet read.
      r.xr_rr_rtt_ms_ = rtcp::CompactNtpRttToMs(now_compact_ntp - item.last_rr - item.delay_since_last_rr);
    }
  }

  void operator()(const SrRequest& request) {
    if (ForUs(request.media_ssrc)) events.request_report = true;
  }
};

RTCPReceiver::RTCPReceiver(Clock* clock, bool receiver_only,
                           RtcpPacketTypeCounterObserver* packet_type_counter_observer,
                           RtcpBandwidthObserver* bandwidth_observer, RtcpIntraFrameObserver* intra_frame_observer,
                           RtcpReceiverOwner* owner)
    : clock_(clock),
      receiver_only_(receiver_only),
      packet_type_counter_observer_(packet_type_counter_observer),
      bandwidth_observer_(bandwidth_observer),
      intra_frame_observer_(intra_frame_observer),
      owner_(owner) {}

RTCPReceiver::~RTCPReceiver() = default;

// Reports and counters already stored are left as they are; the new SSRCs apply to packets handled
// from now on.
void RTCPReceiver::SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs) {
  uint32_t old_ssrc = 0;
  {
    CritScope cs(&lock_);
    old_ssrc = main_ssrc_;
    main_ssrc_ = main_ssrc;
    registered_ssrcs_ = registered_ssrcs;
    // ReportBlocks looks only in the registered set, so the main SSRC has to be in it even when
    // the caller left it out.
    registered_ssrcs_.insert(main_ssrc);
  }
  // Runs after lock_ is released, so the observer can call back into the receiver. The initial
  // SSRC is 0, so the first call with a nonzero one is reported as a change too.
  if (intra_frame_observer_ != nullptr && old_ssrc != main_ssrc) {
    intra_frame_observer_->OnLocalSsrcChanged(old_ssrc, main_ssrc);
  }
}

uint32_t RTCPReceiver::LocalSsrc() const {
  CritScope cs(&lock_);
  return main_ssrc_;
}

void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  CritScope cs(&lock_);
  remote_ssrc_ = ssrc;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CritScope cs(&lock_);
  return remote_ssrc_;
}

// A false return doesn't mean nothing happened: sub-packets ahead of the broken header are applied
// and delivered. Bodies that fail to parse are counted but leave the result true.
bool RTCPReceiver::IncomingPacket(const uint8_t* packet, size_t length) {
  // Taken apart without the lock: the owner's answers come from its RTCP
  // sender, whose lock must never be taken inside ours.
  Parsed parsed;
  // A null or empty packet skips the walk, counts as one skipped packet and makes the call return
  // false.
  parsed.complete = packet != nullptr && length > 0;
  const uint8_t* next = packet;
  const uint8_t* const end = parsed.complete ? packet + length : packet;
  while (next < end) {
    rtcp::CommonHeader header;
    // The header's length is what locates the next sub-packet, so once a header fails there is no
    // way to find the rest.
    if (!header.Parse(next, static_cast<size_t>(end - next))) {
      parsed.complete = false;
      break;
    }
    next = header.NextPacket();
    // The argument serves just to name the type to parse. A body that fails is counted and
    // dropped, and the walk goes on, since next has already moved past it.
    auto take = [&](auto packet_type) {
      using Packet = decltype(packet_type);
      Packet parsed_packet;
      if (!parsed_packet.Parse(header)) {
        ++parsed.malformed;
        return;
      }
      parsed.packets.emplace_back(std::move(parsed_packet));
    };
    switch (header.type()) {
      case rtcp::SenderReport::kPacketType:
        take(rtcp::SenderReport());
        break;
      case rtcp::ReceiverReport::kPacketType:
        take(rtcp::ReceiverReport());
        break;
      case rtcp::Sdes::kPacketType:
        take(rtcp::Sdes());
        break;
      case rtcp::Bye::kPacketType:
        take(rtcp::Bye());
        break;
      case rtcp::Rtpfb::kPacketType:
        if (header.fmt() == rtcp::Nack::kFeedbackMessageType) {
          take(rtcp::Nack());
        } else if (header.fmt() == kSrRequestFeedbackMessageType) {
          // The two reads below take 8 bytes from the payload without checking, so a shorter one
          // has to be turned away here.
          if (header.payload_size_bytes() < kFeedbackHeaderSize) {
            ++parsed.malformed;
          } else {
            parsed.packets.emplace_back(SrRequest{ByteReader<uint32_t>::ReadBigEndian(header.payload()),
                                                  ByteReader<uint32_t>::ReadBigEndian(header.payload() + 4)});
          }
        }
        // TMMBR, TMMBN and transport feedback are never negotiated.
        break;
      case rtcp::Psfb::kPacketType:
        if (header.fmt() == rtcp::Pli::kFeedbackMessageType) {
          take(rtcp::Pli());
        } else if (header.fmt() == rtcp::Sli::kFeedbackMessageType) {
          take(rtcp::Sli());
        } else if (header.fmt() == rtcp::Fir::kFeedbackMessageType) {
          take(rtcp::Fir());
        } else if (header.fmt() == rtcp::Remb::kFeedbackMessageType) {
          take(rtcp::Remb());
        }
        break;
      case rtcp::ExtendedReports::kPacketType:
        take(rtcp::ExtendedReports());
        break;
      default:
        break;  // APP and anything else
    }
  }

  if (owner_ != nullptr) {
    for (const SubPacket& sub : parsed.packets) {
      const std::vector<rtcp::ReportBlock>* blocks = nullptr;
      if (const auto* sr = std::get_if<rtcp::SenderReport>(&sub)) blocks = &sr->report_blocks;
      if (const auto* rr = std::get_if<rtcp::ReceiverReport>(&sub)) blocks = &rr->report_blocks;
      if (blocks != nullptr) {
        for (const rtcp::ReportBlock& block : *blocks) {
          // Asked for blocks about any SSRC, because the registered set can be read only under
          // lock_. Handler drops the foreign ones later.
          if (block.last_sr != 0 && owner_->SentSenderReport(block.last_sr)) parsed.own_sr_times.insert(block.last_sr);
        }
      }
      if (const auto* xr = std::get_if<rtcp::ExtendedReports>(&sub)) {
        for (const auto& item : xr->dlrr) {
          if (item.last_rr != 0 && owner_->SentReceiverReferenceTime(item.last_rr)) {
            parsed.own_rrtr_times.insert(item.last_rr);
          }
        }
      }
    }
  }

  Events events;
  {
    CritScope cs(&lock_);
    events.now_ms = clock_->TimeInMilliseconds();
    // Remembered now so that Deliver names the SSRC the feedback was judged against, even if
    // SetSsrcs runs in between.
    events.local_ssrc = main_ssrc_;
    if (first_packet_time_ms_ < 0) first_packet_time_ms_ = events.now_ms;

    // Two bad bodies followed by a broken header add 3.
    skipped_ += parsed.malformed + (parsed.complete ? 0 : 1);
    // The first failure is logged at once. Later ones add up until the interval has passed, and
    // then the next packet, good or bad, writes the sum.
    if (skipped_ > 0 && (skipped_log_ms_ < 0 || events.now_ms - skipped_log_ms_ >= kSkippedLogIntervalMs)) {
      RTC_LOG(LS_WARNING) << "Skipped " << skipped_ << " RTCP packets that did not parse in the last "
                          << kSkippedLogIntervalMs / 1000 << " s";
      skipped_ = 0;
      skipped_log_ms_ = events.now_ms;
    }

    uint32_t ntp_secs = 0;
    uint32_t ntp_frac = 0;
    clock_->CurrentNtp(ntp_secs, ntp_frac);
    Handler handler{*this, parsed, events, ntp_secs, ntp_frac, rtcp::CompactNtp(ntp_secs, ntp_frac), {}};
    // The handler is passed as an lvalue, so the one object collects counted across all
    // sub-packets for the loop below.
    for (const SubPacket& sub : parsed.packets) std::visit(handler, sub);
    for (uint32_t ssrc : handler.counted) events.counters.emplace_back(ssrc, counters_[ssrc].counter);
  }
  Deliver(events);
  return parsed.complete;
}

// The caller must hold lock_. NACK, PLI and FIR counters and the time-out clocks aren't tied to a
// peer and survive, so a time-out can still fire after the BYE.
void RTCPReceiver::ForgetSourceLocked(uint32_t ssrc) {
  sources_.erase(ssrc);
  for (auto it = report_blocks_.begin(); it != report_blocks_.end();) {
    it = it->first.first == ssrc ? report_blocks_.erase(it) : std::next(it);
  }
  if (has_xr_rr_ && xr_rr_source_ssrc_ == ssrc) has_xr_rr_ = false;
}

// Must be called without lock_ held. It works from Events alone and reads no state guarded by that
// lock.
void RTCPReceiver::Deliver(const Events& events) {
  if (owner_ != nullptr) {
    if (events.request_report) owner_->OnRequestSendReport();
    if (!events.nack.empty()) owner_->OnReceivedNack(events.nack);
  }
  if (intra_frame_observer_ != nullptr) {
    if (events.intra_frame_request) intra_frame_observer_->OnReceivedIntraFrameRequest(events.local_ssrc);
    if (events.sli) intra_frame_observer_->OnReceivedSLI(events.local_ssrc, events.sli_picture_id);
  }
  if (bandwidth_observer_ != nullptr) {
    if (events.remb) bandwidth_observer_->OnReceivedEstimatedBitrate(events.remb_bps);
    if (events.report) {
      bandwidth_observer_->OnReceivedRtcpReceiverReport(events.report_blocks, events.rtt_ms, events.now_ms);
    }
  }
  if (packet_type_counter_observer_ != nullptr) {
    for (const auto& [ssrc, counter] : events.counters) {
      packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(ssrc, counter);
    }
  }
  // Statistics callbacks hear just of blocks and CNAMEs, so other packets needn't take the list's
  // lock.
  if (events.report_blocks.empty() && events.cnames.empty()) return;
  CritScope cs(&callbacks_lock_);
  // A copy: a callback may add or remove callbacks.
  const std::vector<RtcpStatisticsCallback*> callbacks = statistics_callbacks_;
  for (RtcpStatisticsCallback* callback : callbacks) {
    for (const RTCPReportBlock& block : events.report_blocks) {
      RtcpStatistics statistics;
      statistics.fraction_lost = block.fractionLost;
      statistics.cumulative_lost = block.cumulativeLost;
      statistics.extended_max_sequence_number = block.extendedHighSeqNum;
      statistics.jitter = block.jitter;
      callback->StatisticsUpdated(statistics, block.sourceSSRC);
    }
    // The string belongs to events, so the pointer is good only while the packet is being
    // delivered; a callback that wants the name later must copy it.
    for (const auto& [ssrc, cname] : events.cnames) callback->CNameChanged(cname.c_str(), ssrc);
  }
}

bool RTCPReceiver::NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
                       uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const {
  CritScope cs(&lock_);
  const auto it = sources_.find(remote_ssrc_);
  // A source entry can exist without a sender report, for instance when the peer sent just
  // receiver reports or a FIR. The outputs are left untouched on false.
  if (it == sources_.end() || !it->second.has_sr) return false;
  const Source& source = it->second;
  if (received_ntp_secs != nullptr) *received_ntp_secs = source.sr_ntp_secs;
  if (received_ntp_frac != nullptr) *received_ntp_frac = source.sr_ntp_frac;
  if (rtcp_arrival_time_secs != nullptr) *rtcp_arrival_time_secs = source.sr_arrival_ntp_secs;
  if (rtcp_arrival_time_frac != nullptr) *rtcp_arrival_time_frac = source.sr_arrival_ntp_frac;
  if (rtcp_timestamp != nullptr) *rtcp_timestamp = source.sr_rtp_timestamp;
  return true;
}

bool RTCPReceiver::LastReceivedSenderReport(uint32_t remote_ssrc, uint32_t* last_sr,
                                            uint32_t* delay_since_last_sr) const {
  CritScope cs(&lock_);
  const auto it = sources_.find(remote_ssrc);
  if (it == sources_.end() || !it->second.has_sr) return false;
  const Source& source = it->second;
  if (last_sr != nullptr) *last_sr = rtcp::CompactNtp(source.sr_ntp_secs, source.sr_ntp_frac);
  // A report that arrived 1.5 s ago gives 98304. The 32-bit count comes round after 65536 s, a
  // little over 18 hours.
  if (delay_since_last_sr != nullptr) {
    *delay_since_last_sr = CompactNow(*clock_) - rtcp::CompactNtp(source.sr_arrival_ntp_secs, source.sr_arrival_ntp_frac);
  }
  return true;
}

bool RTCPReceiver::LastReceivedXrReferenceTimeInfo(XrReferenceTime* info) const {
  CritScope cs(&lock_);
  if (!has_xr_rr_) return false;
  info->source_ssrc = xr_rr_source_ssrc_;
  info->last_rr = xr_rr_compact_ntp_;
  // Measured at the time of the call, so ask for it just before building the DLRR item; info must
  // not be null.
  info->delay_since_last_rr = CompactNow(*clock_) - xr_rr_arrival_compact_ntp_;
  return true;
}

bool RTCPReceiver::RTT(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms, int64_t* min_rtt_ms,
                       int64_t* max_rtt_ms) const {
  CritScope cs(&lock_);
  const auto it = sources_.find(remote_ssrc);
  // The zero-count test also keeps the mean below from dividing by zero.
  if (it == sources_.end() || it->second.rtt.count == 0) return false;
  const RttStats& stats = it->second.rtt;
  if (last_rtt_ms != nullptr) *last_rtt_ms = stats.last_ms;
  // Adding half the count rounds to nearest: samples of 15 and 16 sum to 31, and (31 + 1) / 2
  // gives 16.
  if (avg_rtt_ms != nullptr) *avg_rtt_ms = (stats.sum_ms + stats.count / 2) / stats.count;
  if (min_rtt_ms != nullptr) *min_rtt_ms = stats.min_ms;
  if (max_rtt_ms != nullptr) *max_rtt_ms = stats.max_ms;
  return true;
}

bool RTCPReceiver::GetAndResetXrRrRtt(int64_t* rtt_ms) {
  CritScope cs(&lock_);
  // Here 0 means no value, so a measured RTT must never be stored as 0.
  if (xr_rr_rtt_ms_ == 0) return false;
  *rtt_ms = xr_rr_rtt_ms_;
  xr_rr_rtt_ms_ = 0;
  return true;
}

bool RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* report_blocks) const {
  CritScope cs(&lock_);
  // Old contents are dropped, so the caller gets just the current blocks, ordered by reporter and
  // then by our SSRC. With none stored the result is still true, with an empty list.
  report_blocks->clear();
  for (const auto& [key, block] : report_blocks_) report_blocks->push_back(block);
  return true;
}

int64_t RTCPReceiver::LastReceivedReceiverReport() const {
  CritScope cs(&lock_);
  return last_report_ms_;
}

bool RTCPReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
  CritScope cs(&lock_);
  if (last_received_rr_ms_ < 0) return false;
  // With an interval of 1000 and the last block at 10000, 13000 is still in time and 13001 is
  // late.
  if (clock_->TimeInMilliseconds() <= last_received_rr_ms_ + kRrTimeoutIntervals * rtcp_interval_ms) return false;
  last_received_rr_ms_ = -1;  // once, until the next one
  return true;
}

// Runs on its own clock: blocks that keep arriving with an unchanged sequence number hold off
// RtcpRrTimeout but not this one. Once it has fired, only a higher number arms it again.
bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
  CritScope cs(&lock_);
  if (last_increased_seq_nr_ms_ < 0) return false;
  if (clock_->TimeInMilliseconds() <= last_increased_seq_nr_ms_ + kRrTimeoutIntervals * rtcp_interval_ms) {
    return false;
  }
  last_increased_seq_nr_ms_ = -1;
  return true;
}

void RTCPReceiver::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  if (callback == nullptr) return;
  CritScope cs(&callbacks_lock_);
  // A callback listed twice would hear of each block twice.
  if (std::find(statistics_callbacks_.begin(), statistics_callbacks_.end(), callback) != statistics_callbacks_.end()) {
    return;
  }
  statistics_callbacks_.push_back(callback);
}

void RTCPReceiver::DeregisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  CritScope cs(&callbacks_lock_);
  statistics_callbacks_.erase(std::remove(statistics_callbacks_.begin(), statistics_callbacks_.end(), callback),
                              statistics_callbacks_.end());
}

// Returns a copy, which later registrations and removals don't change.
std::vector<RtcpStatisticsCallback*> RTCPReceiver::GetRtcpStatisticsCallbacks() const {
  CritScope cs(&callbacks_lock_);
  return statistics_callbacks_;
}

}  // namespace vesmo
