#include "vesmo/modules/pacing/paced_sender.h"

#include <algorithm>
#include <list>
#include <map>
#include <queue>
#include <set>
#include <vector>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/pacing/bitrate_prober.h"
#include "vesmo/modules/pacing/interval_budget.h"

namespace vesmo {
namespace paced_sender {

struct Packet {
  Packet(RtpPacketSender::Priority priority, uint32_t ssrc, uint16_t seq_number, int64_t capture_time_ms,
         int64_t enqueue_time_ms, size_t length_in_bytes, bool retransmission, uint64_t enqueue_order)
      : priority(priority),
        ssrc(ssrc),
        sequence_number(seq_number),
        capture_time_ms(capture_time_ms),
        enqueue_time_ms(enqueue_time_ms),
        bytes(length_in_bytes),
        retransmission(retransmission),
        enqueue_order(enqueue_order) {}

  RtpPacketSender::Priority priority;
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  int64_t enqueue_time_ms;
  size_t bytes;
  bool retransmission;
  uint64_t enqueue_order;
  std::list<Packet>::iterator this_it;
};

// True when second goes out before first: higher priority (lower value),
// then retransmissions, then the older, then the one inserted first.
struct Comparator {
  bool operator()(const Packet* first, const Packet* second) const {
    if (first->priority != second->priority) return first->priority > second->priority;
    if (first->retransmission != second->retransmission) return second->retransmission;
    if (first->enqueue_time_ms != second->enqueue_time_ms) return first->enqueue_time_ms > second->enqueue_time_ms;
    return first->enqueue_order > second->enqueue_order;
  }
};

// The packets in a list (which owns them and keeps insertion order, newest
// first) and a priority queue of pointers into it. A packet being sent has
// left the priority queue but stays in the list until the send is done, so
// that a failed send can put it back.
class PacketQueue {
 public:
  PacketQueue() = default;

  // A (SSRC, sequence number) already queued is not queued again.
  void Push(const Packet& packet) {
    if (!dupe_map_[packet.ssrc].insert(packet.sequence_number).second) return;
    UpdateQueueTime(packet.enqueue_time_ms);
    packet_list_.push_front(packet);
    auto it = packet_list_.begin();
    it->this_it = it;
    prio_queue_.push(&*it);
    bytes_ += packet.bytes;
  }

  const Packet& BeginPop() {
    const Packet& packet = *prio_queue_.top();
    prio_queue_.pop();
    return packet;
  }

  void CancelPop(const Packet& packet) { prio_queue_.push(&*packet.this_it); }

  void FinalizePop(const Packet& packet) {
    auto dupes = dupe_map_.find(packet.ssrc);
    if (dupes != dupe_map_.end()) {
      dupes->second.erase(packet.sequence_number);
      if (dupes->second.empty()) dupe_map_.erase(dupes);
    }
    bytes_ -= packet.bytes;
    queue_time_sum_ -= time_last_updated_ - packet.enqueue_time_ms;
    packet_list_.erase(packet.this_it);
  }

  // Nothing left to pop (a packet being sent is not poppable).
  bool Empty() const { return prio_queue_.empty(); }
  // A packet being sent still counts.
  size_t SizeInPackets() const { return packet_list_.size(); }
  uint64_t SizeInBytes() const { return bytes_; }

  int64_t OldestEnqueueTimeMs() const { return packet_list_.empty() ? 0 : packet_list_.back().enqueue_time_ms; }

  void UpdateQueueTime(int64_t timestamp_ms) {
    const int64_t delta = timestamp_ms - time_last_updated_;
    // The list, not the priority queue: a packet being sent is still queued
    // time-wise.
    queue_time_sum_ += delta * static_cast<int64_t>(packet_list_.size());
    time_last_updated_ = timestamp_ms;
  }

  int64_t AverageQueueTimeMs() const {
    if (packet_list_.empty()) return 0;
    return queue_time_sum_ / static_cast<int64_t>(packet_list_.size());
  }

 private:
  std::list<Packet> packet_list_;
  std::priority_queue<Packet*, std::vector<Packet*>, Comparator> prio_queue_;
  std::map<uint32_t, std::set<uint16_t>> dupe_map_;
  uint64_t bytes_ = 0;
  // Sum over queued packets of their time in the queue up to
  // time_last_updated_.
  int64_t queue_time_sum_ = 0;
  int64_t time_last_updated_ = 0;
};

}  // namespace paced_sender

PacedSender::PacedSender(Clock* clock, Callback* callback, int bitrate_kbps, int max_bitrate_kbps,
                         int min_bitrate_kbps)
    : clock_(clock),
      callback_(callback),
      paused_(false),
      probing_enabled_(true),
      media_budget_(std::make_unique<IntervalBudget>(max_bitrate_kbps)),
      padding_budget_(std::make_unique<IntervalBudget>(min_bitrate_kbps)),
      prober_(std::make_unique<BitrateProber>()),
      bitrate_bps_(1000 * bitrate_kbps),
      max_bitrate_kbps_(max_bitrate_kbps),
      time_last_update_us_(clock->TimeInMicroseconds()),
      packets_(std::make_unique<paced_sender::PacketQueue>()),
      packet_counter_(0),
      send_rtp_cnt_(0),
      send_padding_cnt_(0),
      total_delay_ms_(0),
      max_delay_ms_(0),
      min_delay_ms_(0),
      consecutive_drops_(0) {
  packets_->UpdateQueueTime(clock_->TimeInMilliseconds());
  RTC_LOG(LS_INFO) << "PacedSender" << ": " << "PacedSender::PacedSender, min_bitrate_kbps : " << min_bitrate_kbps
                   << "max_bitrate_kbps : " << max_bitrate_kbps << "bitrate_kbps : " << bitrate_kbps;
  UpdateBytesPerInterval(kMinPacketLimitMs);
}

PacedSender::~PacedSender() {
  CritScope cs(&critsect_);
  const int64_t average_delay_ms = send_rtp_cnt_ > 0 ? total_delay_ms_ / send_rtp_cnt_ : 0;
  RTC_LOG(LS_INFO) << "~PacedSender" << ": " << "incoming_rtp_cnt[" << incoming_rtp_cnt_.load()
                   << "], send_rtp_cnt[" << send_rtp_cnt_ << "], send_padding_cnt[" << send_padding_cnt_
                   << "], aDelay[" << average_delay_ms << "], minDelayTime[" << min_delay_ms_ << "], maxDelayTime["
                   << max_delay_ms_ << "].";
}

void PacedSender::Pause() {
  CritScope cs(&critsect_);
  paused_ = true;
}

void PacedSender::Resume() {
  CritScope cs(&critsect_);
  paused_ = false;
}

void PacedSender::SetProbingEnabled(bool enabled) {
  CritScope cs(&critsect_);
  probing_enabled_ = enabled;
  // Enabling takes effect with the next packet.
  if (!enabled) prober_->SetEnabled(false);
}

void PacedSender::UpdateBitrate(int bitrate_kbps, int max_bitrate_kbps, int min_bitrate_kbps) {
  CritScope cs(&critsect_);
  RTC_LOG(LS_VERBOSE) << "UpdateBitrate" << ": " << "PacedSender::UpdateBitrate, min_bitrate_kbps : "
                      << min_bitrate_kbps << ", max_bitrate_kbps : " << max_bitrate_kbps
                      << ", bitrate_kbps : " << bitrate_kbps << ", this:" << static_cast<const void*>(this);
  // The media budget takes the pacing rate in Process, where it may be
  // raised for an old queue.
  padding_budget_->set_target_rate_kbps(min_bitrate_kbps);
  bitrate_bps_ = 1000 * bitrate_kbps;
  max_bitrate_kbps_ = max_bitrate_kbps;
}

void PacedSender::InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                               int64_t /*capture_time_ms*/, size_t bytes, bool retransmission) {
  incoming_rtp_cnt_.fetch_add(1, std::memory_order_relaxed);
  CritScope cs(&critsect_);
  if (probing_enabled_ && !prober_->IsProbing()) prober_->SetEnabled(true);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  prober_->OnIncomingPacket(static_cast<uint32_t>(std::max(0, bitrate_bps_)), bytes, now_ms);
  if (packets_->SizeInBytes() > kMaxQueueBytes) {
    if (consecutive_drops_++ % kDropLogInterval == 0) {
      RTC_LOG(LS_WARNING) << "InsertPacket" << ": " << "Packets have too many packet, wo do not insert it";
    }
    return;
  }
  // Ordered and measured by the time it reached the queue: a caller's
  // capture time may be far in the past (or from another clock).
  packets_->Push(paced_sender::Packet(priority, ssrc, sequence_number, now_ms, now_ms, bytes, retransmission,
                                      packet_counter_++));
  consecutive_drops_ = 0;
}

int64_t PacedSender::ExpectedQueueTimeMs() const {
  CritScope cs(&critsect_);
  // A zero rate would never drain the queue; a rate of 1 kbit/s gives the
  // caller a time far beyond any limit instead of a division by zero.
  const int64_t rate_kbps = std::max(1, max_bitrate_kbps_);
  return static_cast<int64_t>(packets_->SizeInBytes() * 8) / rate_kbps;
}

size_t PacedSender::QueueSizePackets() const {
  CritScope cs(&critsect_);
  return packets_->SizeInPackets();
}

int64_t PacedSender::QueueInMs() const {
  CritScope cs(&critsect_);
  if (packets_->SizeInPackets() == 0) return 0;
  return clock_->TimeInMilliseconds() - packets_->OldestEnqueueTimeMs();
}

int64_t PacedSender::AverageQueueTimeMs() {
  CritScope cs(&critsect_);
  packets_->UpdateQueueTime(clock_->TimeInMilliseconds());
  return packets_->AverageQueueTimeMs();
}

int64_t PacedSender::TimeUntilNextProcess() {
  CritScope cs(&critsect_);
  if (prober_->IsProbing()) {
    const int64_t ret = prober_->TimeUntilNextProbe(clock_->TimeInMilliseconds());
    if (ret >= 0) return ret;
  }
  const int64_t elapsed_time_us = clock_->TimeInMicroseconds() - time_last_update_us_;
  const int64_t elapsed_time_ms = (elapsed_time_us + 500) / 1000;
  return std::max<int64_t>(kMinPacketLimitMs - elapsed_time_ms, 0);
}

void PacedSender::Process() {
  const int64_t now_us = clock_->TimeInMicroseconds();
  CritScope cs(&critsect_);
  int64_t elapsed_time_ms = (now_us - time_last_update_us_ + 500) / 1000;
  time_last_update_us_ = now_us;
  int target_bitrate_kbps = max_bitrate_kbps_;
  if (!paused_ && elapsed_time_ms > 0) {
    if (packets_->SizeInBytes() > 0) {
      packets_->UpdateQueueTime(clock_->TimeInMilliseconds());
      const int64_t average_queue_time_ms = packets_->AverageQueueTimeMs();
      if (average_queue_time_ms > kOldQueueMs) {
        const int64_t needed_kbps = static_cast<int64_t>(packets_->SizeInBytes() * 8);
        target_bitrate_kbps = static_cast<int>(std::max<int64_t>(target_bitrate_kbps, needed_kbps));
      } else if (average_queue_time_ms > kAgingQueueMs) {
        target_bitrate_kbps = static_cast<int>(target_bitrate_kbps * kAgingQueueFactor);
      }
    }
    media_budget_->set_target_rate_kbps(target_bitrate_kbps);
    elapsed_time_ms = std::min(kMaxIntervalTimeMs, elapsed_time_ms);
    UpdateBytesPerInterval(elapsed_time_ms);
  }
  while (!packets_->Empty()) {
    if (media_budget_->bytes_remaining() == 0 && !prober_->IsProbing()) return;
    // The lock is released while sending: the packet leaves the priority
    // queue but stays stored, so a failed send can put it back.
    const paced_sender::Packet& packet = packets_->BeginPop();
    if (SendPacket(packet)) {
      packets_->FinalizePop(packet);
      if (prober_->IsProbing()) return;
    } else {
      RTC_LOG(LS_INFO) << "Process" << ": " << " send fail - target_bitrate_kbps:" << target_bitrate_kbps
                       << ",packets:" << packets_->SizeInPackets()
                       << ",AverageQueueTimeMs:" << packets_->AverageQueueTimeMs()
                       << ",bytes_remaining_:" << media_budget_->bytes_remaining()
                       << ",packet.capture_time:" << packet.capture_time_ms
                       << ",packet.enqueue_time:" << packet.enqueue_time_ms
                       << ",now_time:" << clock_->TimeInMilliseconds();
      packets_->CancelPop(packet);
      return;
    }
  }
  // An empty queue sends no padding, also while probing: the padding budget
  // runs but is never spent.
}

bool PacedSender::SendPacket(const paced_sender::Packet& packet) {
  // Audio and key frames pass a paused pacer.
  if (paused_ && packet.priority != kHighPriority) return false;
  critsect_.Leave();
  const bool success =
      callback_->TimeToSendPacket(packet.ssrc, packet.sequence_number, packet.capture_time_ms, packet.retransmission);
  critsect_.Enter();

  ++send_rtp_cnt_;
  const int64_t delay_ms = clock_->TimeInMilliseconds() - packet.capture_time_ms;
  total_delay_ms_ += delay_ms;
  if (delay_ms > max_delay_ms_ || max_delay_ms_ == 0) max_delay_ms_ = delay_ms;
  if (delay_ms < min_delay_ms_ || min_delay_ms_ == 0) min_delay_ms_ = delay_ms;

  if (success) {
    prober_->PacketSent(clock_->TimeInMilliseconds(), packet.bytes);
    // High-priority packets are not budgeted.
    if (packet.priority != kHighPriority) {
      media_budget_->UseBudget(packet.bytes);
      padding_budget_->UseBudget(packet.bytes);
    }
  }
  return success;
}

void PacedSender::UpdateBytesPerInterval(int64_t delta_time_ms) {
  media_budget_->IncreaseBudget(delta_time_ms);
  padding_budget_->IncreaseBudget(delta_time_ms);
}

}  // namespace vesmo
