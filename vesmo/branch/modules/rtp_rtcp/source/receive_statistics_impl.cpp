/*
 * Counts received packets per SSRC and turns the counts into report blocks, byte counters and a
 * bitrate. ReceiveStatisticsImpl creates a statistician on the first packet of an SSRC and passes
 * packets on to it; the statistician updates its state under its own lock and sends a copy of the
 * results back through its owner to the registered callbacks. RtcpReportBlocks closes the report
 * interval of the streams it includes, and Process refreshes the bitrates. The map lock is
 * released before a statistician is called, and a statistician's lock before a callback runs.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <algorithm>
#include <cstdlib>

#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

namespace {
constexpr int64_t kBitrateWindowMs = 1000;
}  // namespace

// owner is a plain pointer; the owner holds this object in its map and so outlives it.
StreamStatisticianImpl::StreamStatisticianImpl(uint32_t ssrc, Clock* clock, ReceiveStatisticsImpl* owner)
    : ssrc_(ssrc), clock_(clock), owner_(owner), incoming_bitrate_(kBitrateWindowMs, RateStatistics::kBpsScale) {}

// The caller holds lock_. The comparison allows for wrap-around: 2 is newer than 65534. A
// duplicate of the highest number is not in order.
bool StreamStatisticianImpl::InOrderLocked(uint16_t sequence_number) const {
  return !received_any_ || IsNewerSequenceNumber(sequence_number, max_sequence_number_);
}

bool StreamStatisticianImpl::IsPacketInOrder(uint16_t sequence_number) const {
  CritScope cs(&lock_);
  return InOrderLocked(sequence_number);
}

// The caller holds lock_. Without a known clock rate the arrival time cannot be put in timestamp
// units, so the packet is left out.
void StreamStatisticianImpl::UpdateJitterLocked(const RTPHeader& header, int64_t now_ms) {
  if (header.payload_type_frequency <= 0) return;
  // Arrival in the stream's RTP clock; both sides wrap alike, so the
  // difference of two transits is right modulo 2^32.
  const uint32_t arrival = static_cast<uint32_t>(now_ms * header.payload_type_frequency / 1000);
  const uint32_t transit = arrival - header.timestamp;
  if (has_transit_) {
    // The signed cast keeps a step across the wrap small: from 0xFFFFFFF0 to 0x10 is 32. For the
    // update below, starting at 0, a d of 160 gives 160, a jitter of 10; a second one gives 160 +
    // 160 - 10 = 310, a jitter of 19.
    const int64_t d = std::llabs(static_cast<int32_t>(transit - last_transit_));
    // J += (|D| - J) / 16, kept x16 in integers.
    jitter_q4_ = jitter_q4_ + static_cast<uint64_t>(d) - ((jitter_q4_ + 8) >> 4);
  }
  last_transit_ = transit;
  has_transit_ = true;
}

void StreamStatisticianImpl::IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted) {
  StreamDataCounters counters;
  {
    CritScope cs(&lock_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    // Has to be decided before max_sequence_number_ moves, or the packet would be compared with
    // itself.
    const bool in_order = InOrderLocked(header.sequenceNumber);

    // The clamps keep the three parts adding up to packet_length even when the header claims too
    // much. For 100 bytes with a 12-byte header and 4 of padding the payload is 84; with a claimed
    // padding of 200 it is 88 of padding and no payload.
    const size_t overhead = std::min(packet_length, header.headerLength + header.paddingLength);
    auto count = [&](RtpPacketCounter& c) {
      c.header_bytes += std::min(packet_length, header.headerLength);
      c.padding_bytes += overhead - std::min(packet_length, header.headerLength);
      c.payload_bytes += packet_length - overhead;
      ++c.packets;
    };
    if (counters_.first_packet_time_ms < 0) counters_.first_packet_time_ms = now_ms;
    count(counters_.transmitted);
    // A retransmission is counted in both sets, so transmitted remains the total.
    if (retransmitted) count(counters_.retransmitted);
    incoming_bitrate_.Update(packet_length, now_ms);
    last_packet_time_ms_ = now_ms;

    if (!received_any_) {
      received_any_ = true;
      base_sequence_number_ = header.sequenceNumber;
      max_sequence_number_ = header.sequenceNumber;
    } else if (in_order) {
      // Newer but numerically smaller means the 16-bit number wrapped, as from 65535 to 0. Late
      // packets from before the wrap do not get here, so a cycle is not counted twice.
      if (header.sequenceNumber < max_sequence_number_) sequence_cycles_ += 1u << 16;
      max_sequence_number_ = header.sequenceNumber;
    }
    if (in_order) {
      // A retransmission left late on purpose: its transit says nothing about
      // the network's jitter.
      if (!retransmitted) UpdateJitterLocked(header, now_ms);
      last_in_order_time_ms_ = now_ms;
      last_in_order_timestamp_ = header.timestamp;
    }
    // Copied under the lock so that the callback can run without it.
    counters = counters_;
  }
  owner_->OnDataCountersUpdated(counters, ssrc_);
}

// With reset this starts a new report interval, so each such call changes what the next one
// returns as fraction lost.
bool StreamStatisticianImpl::GetStatistics(RtcpStatistics* statistics, bool reset) {
  RtcpStatistics computed;
  {
    CritScope cs(&lock_);
    if (!reset) {
      if (!has_report_) return false;
      *statistics = last_report_;
      return true;
    }
    if (!received_any_) return false;

    computed.extended_max_sequence_number = sequence_cycles_ + max_sequence_number_;
    // Both ends count: with a first number of 65534 and a highest of 1 after one wrap, 65537 -
    // 65534 + 1 = 4 packets were expected.
    const int64_t expected = static_cast<int64_t>(computed.extended_max_sequence_number) - base_sequence_number_ + 1;
    const int64_t received = counters_.transmitted.packets;
    // Duplicates can make it negative; the counter stays at zero then.
    computed.cumulative_lost = static_cast<uint32_t>(std::max<int64_t>(0, expected - received));

    // The fraction covers just the time since the last reset. With 50 expected and 45 received, 5
    // are lost and (5 << 8) / 50 gives 25, about a tenth of 256.
    const int64_t expected_interval = expected - expected_prior_;
    const int64_t lost_interval = expected_interval - (received - received_prior_);
    expected_prior_ = expected;
    received_prior_ = received;
    // An interval without new numbers would divide by zero, and late or duplicate packets can make
    // the loss negative; both report a fraction of 0.
    if (expected_interval > 0 && lost_interval > 0) {
      computed.fraction_lost = static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval << 8) / expected_interval));
    }
    computed.jitter = static_cast<uint32_t>(jitter_q4_ >> 4);

    last_report_ = computed;
    has_report_ = true;
    *statistics = computed;
  }
  owner_->OnStatisticsUpdated(computed, ssrc_);
  return true;
}

// Either pointer may be null when the caller does not want that figure.
void StreamStatisticianImpl::GetDataCounters(size_t* bytes_received, uint32_t* packets_received) const {
  CritScope cs(&lock_);
  if (bytes_received) *bytes_received = counters_.transmitted.TotalBytes();
  if (packets_received) *packets_received = counters_.transmitted.packets;
}

void StreamStatisticianImpl::GetReceiveStreamDataCounters(StreamDataCounters* data_counters) const {
  CritScope cs(&lock_);
  *data_counters = counters_;
}

uint32_t StreamStatisticianImpl::BitrateReceived() const {
  CritScope cs(&lock_);
  return bitrate_bps_;
}

// The rate is stored here rather than on arrival, so it also falls once packets stop coming;
// without a rate from the window it becomes 0.
void StreamStatisticianImpl::ProcessBitrate() {
  CritScope cs(&lock_);
  bitrate_bps_ = incoming_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

// Late and duplicate packets also keep a stream active, as last_packet_time_ms_ moves with each
// arrival. At exactly 8000 ms of silence the stream is inactive.
bool StreamStatisticianImpl::IsActive() const {
  CritScope cs(&lock_);
  return received_any_ &&
         clock_->TimeInMilliseconds() - last_packet_time_ms_ < ReceiveStatistics::kStatisticsTimeoutMs;
}

// Ask before the packet goes to IncomingPacket: afterwards an in-order packet is no longer newer
// than the highest number and loses the early exit.
bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RTPHeader& header, int64_t min_rtt) const {
  CritScope cs(&lock_);
  if (InOrderLocked(header.sequenceNumber)) return false;
  const int64_t frequency_khz = header.payload_type_frequency / 1000;
  // Rates below 1000 Hz come out as 0 kHz, and dividing by that is avoided here.
  if (frequency_khz <= 0) return false;
  const int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_in_order_time_ms_;
  // Negative for a packet sampled before the newest in-order one.
  const int64_t timestamp_diff_ms =
      static_cast<int32_t>(header.timestamp - last_in_order_timestamp_) / frequency_khz;
  int64_t max_delay_ms;
  // An RTT of 0 stands for unknown. A jitter of 900 ticks at 90 kHz then allows 20 ms, and never
  // less than 1 ms. With an RTT of 60 ms the allowance is 21 ms: a packet with the same timestamp
  // as the newest in-order one counts as retransmitted 25 ms after it, but not 5 ms after it.
  if (min_rtt == 0) {
    max_delay_ms = std::max<int64_t>(1, 2 * static_cast<int64_t>(jitter_q4_ >> 4) / frequency_khz);
  } else {
    max_delay_ms = min_rtt / 3 + 1;
  }
  return time_diff_ms > timestamp_diff_ms + max_delay_ms;
}

std::unique_ptr<ReceiveStatistics> ReceiveStatistics::Create(Clock* clock) {
  return std::make_unique<ReceiveStatisticsImpl>(clock);
}

// Counting from creation makes the first Process due one interval later, not at once.
ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock)
    : clock_(clock), last_process_time_ms_(clock->TimeInMilliseconds()) {}

// The lock covers the lookup and creation alone; the statistician then calls back into this object
// without lock_ held.
void ReceiveStatisticsImpl::IncomingPacket(const RTPHeader& header, size_t packet_length, bool retransmitted) {
  StreamStatisticianImpl* statistician;
  {
    CritScope cs(&lock_);
    auto& slot = statisticians_[header.ssrc];
    if (!slot) slot = std::make_unique<StreamStatisticianImpl>(header.ssrc, clock_, this);
    statistician = slot.get();
  }
  statistician->IncomingPacket(header, packet_length, retransmitted);
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  CritScope cs(&lock_);
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second.get();
}

// Takes a snapshot so callers can work on the statisticians without lock_. The raw pointers stay
// valid because entries are not removed from the map here.
std::vector<std::pair<uint32_t, StreamStatisticianImpl*>> ReceiveStatisticsImpl::Statisticians() const {
  CritScope cs(&lock_);
  std::vector<std::pair<uint32_t, StreamStatisticianImpl*>> list;
  for (const auto& [ssrc, statistician] : statisticians_) list.emplace_back(ssrc, statistician.get());
  return list;
}

std::vector<RTCPReportBlock> ReceiveStatisticsImpl::RtcpReportBlocks(size_t max_blocks) {
  std::vector<RTCPReportBlock> blocks;
  for (const auto& [ssrc, statistician] : Statisticians()) {
    // Checked before GetStatistics, so a stream that does not fit keeps its report interval open
    // and loses no figures.
    if (blocks.size() >= max_blocks) break;
    if (!statistician->IsActive()) continue;
    RtcpStatistics statistics;
    if (!statistician->GetStatistics(&statistics, true)) continue;
    RTCPReportBlock block;
    block.sourceSSRC = ssrc;
    block.fractionLost = statistics.fraction_lost;
    block.cumulativeLost = statistics.cumulative_lost;
    block.extendedHighSeqNum = statistics.extended_max_sequence_number;
    block.jitter = statistics.jitter;
    blocks.push_back(block);
  }
  return blocks;
}

void ReceiveStatisticsImpl::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  CritScope cs(&callback_lock_);
  rtcp_callback_ = callback;
}

void ReceiveStatisticsImpl::RegisterRtpStatisticsCallback(StreamDataCountersCallback* callback) {
  CritScope cs(&callback_lock_);
  rtp_callback_ = callback;
}

// callback_lock_ is held during the call, so once another thread has registered null, the old
// callback is no longer running and may be destroyed.
void ReceiveStatisticsImpl::OnStatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) {
  CritScope cs(&callback_lock_);
  if (rtcp_callback_) rtcp_callback_->StatisticsUpdated(statistics, ssrc);
}

void ReceiveStatisticsImpl::OnDataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) {
  CritScope cs(&callback_lock_);
  if (rtp_callback_) rtp_callback_->DataCountersUpdated(counters, ssrc);
}

// Zero or negative when Process is due or overdue.
int64_t ReceiveStatisticsImpl::TimeUntilNextProcess() {
  CritScope cs(&lock_);
  return last_process_time_ms_ + kProcessIntervalMs - clock_->TimeInMilliseconds();
}

// lock_ is released before Statisticians, which takes it again.
void ReceiveStatisticsImpl::Process() {
  {
    CritScope cs(&lock_);
    last_process_time_ms_ = clock_->TimeInMilliseconds();
  }
  for (const auto& entry : Statisticians()) entry.second->ProcessBitrate();
}

}  // namespace vesmo
