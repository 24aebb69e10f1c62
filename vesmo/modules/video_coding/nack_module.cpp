/*
 * Finds gaps in the incoming sequence numbers and turns them into repeat requests, on two paths
 * that share one list of missing packets. An arrival lists the numbers it skipped, retires a late
 * one and sends first requests at once; the periodic Process repeats requests left unanswered for
 * a resend interval. Both paths take their retry limit from RetryLimit, which combines the tracked
 * key frame with the current limits. Process also closes statistics windows, whose retry counts
 * set the limits for the time after. The private helpers take no lock themselves and rely on the
 * caller holding crit_.
 */
#include "vesmo/modules/video_coding/nack_module.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace vesmo {

namespace {

bool StartsKeyFrame(const VCMPacket& packet) { return packet.isFirstPacket && packet.frameType == kVideoFrameKey; }

const char* ModeName(NackModule::Mode mode) { return mode == NackModule::Mode::kStorm ? "Storm" : "Normal"; }

}  // namespace

// Holds packets of one key frame at a time. A newer timestamp empties the map first, an older key
// frame's packet is dropped, and a repeated packet overwrites its own entry.
void NackModule::KeyFramePacketTracker::OnPacket(const VCMPacket& packet) {
  if (packet.frameType != kVideoFrameKey) return;
  // With nothing tracked yet there is no newer frame to defer to: the initial
  // timestamp 0 would otherwise shut out every stream whose timestamps start
  // in the half of the range "before" 0.
  if (!packets_.empty() && packet.timestamp != timestamp_) {
    if (!IsNewerTimestamp(packet.timestamp, timestamp_)) return;
    packets_.clear();
  }
  timestamp_ = packet.timestamp;
  packets_[packet.seqNum] = packet.isFirstPacket;
}

int NackModule::KeyFramePacketTracker::Distance(uint16_t seq_num) const {
  // begin and rbegin are dereferenced below, so an empty map has to leave here.
  if (packets_.empty()) return kMaxDistance;
  const uint16_t first = packets_.begin()->first;
  const uint16_t last = packets_.rbegin()->first;
  if (IsNewerSequenceNumber(first, seq_num)) {
    // The whole key frame starts after seq_num.
    if (packets_.begin()->second) return kMaxDistance;
    // The lowest packet received is not the frame's first, so numbers just before it may belong to
    // the frame. With the lowest at 5, number 4 gives 0 and number 1 gives 3; capping at 21 before
    // subtracting 1 keeps the result within 20.
    return std::min(static_cast<uint16_t>(first - seq_num), static_cast<uint16_t>(kMaxDistance + 1)) - 1;
  }
  if (IsNewerSequenceNumber(seq_num, last)) {
    return std::min(static_cast<uint16_t>(seq_num - last), static_cast<uint16_t>(kMaxDistance));
  }
  return 0;
}

NackModule::NackModule(Clock* clock, NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock),
      nack_sender_(nack_sender),
      keyframe_request_sender_(keyframe_request_sender),
      last_statistics_time_ms_(clock->TimeInMilliseconds()) {}

NackModule::~NackModule() = default;

void NackModule::OnReceivedPacket(const VCMPacket& packet) {
  CritScope lock(&crit_);
  if (!running_) return;
  // The tracker goes first, because a batch built by the next call takes its limits from distances
  // to the frame tracked here.
  keyframe_tracker_.OnPacket(packet);
  OnSequenceNumber(packet.seqNum, StartsKeyFrame(packet));
}

void NackModule::OnReceivedSequenceNumber(uint16_t seq_num) {
  CritScope lock(&crit_);
  if (!running_) return;
  OnSequenceNumber(seq_num, false);
}

void NackModule::OnSequenceNumber(uint16_t seq_num, bool is_keyframe) {
  // The first number only sets the starting point: nothing before it counts as missing, and
  // neither counter moves.
  if (!initialized_) {
    newest_seq_num_ = seq_num;
    if (is_keyframe) keyframe_list_.insert(seq_num);
    initialized_ = true;
    return;
  }
  // An equal number is not "older" for the test below. Without this return the gap would come out
  // as 65535 packets and be handled as an overflow.
  if (seq_num == newest_seq_num_) return;

  if (IsNewerSequenceNumber(newest_seq_num_, seq_num)) {
    // Late or retransmitted.
    auto it = nack_list_.find(seq_num);
    if (it != nack_list_.end()) RetireEntry(it);
    return;
  }

  AddPacketsToNack(newest_seq_num_ + 1, seq_num);
  // Moves after the gap is listed, which needs the old value, and before the batch is built, since
  // kBySeqNum compares the new entries with it.
  newest_seq_num_ = seq_num;
  if (is_keyframe) keyframe_list_.insert(seq_num);
  const uint16_t oldest_kept = seq_num - kMaxPacketAge;
  for (auto it = keyframe_list_.begin(); it != keyframe_list_.end() && IsNewerSequenceNumber(oldest_kept, *it);) {
    it = keyframe_list_.erase(it);
  }

  const std::vector<uint16_t> batch = GetNackBatch(BatchRule::kBySeqNum);
  if (!batch.empty() && nack_sender_) nack_sender_->SendNack(batch);
  // No null check is needed here: TakeGiveUpKeyFrameRequest returns false when there is no key
  // frame sender.
  if (TakeGiveUpKeyFrameRequest(clock_->TimeInMilliseconds())) keyframe_request_sender_->RequestKeyFrame();
}

void NackModule::AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end) {
  const uint16_t oldest_kept = seq_num_end - kMaxPacketAge;
  for (auto it = nack_list_.begin(); it != nack_list_.end() && IsNewerSequenceNumber(oldest_kept, it->first);) {
    it = nack_list_.erase(it);
  }

  // The range is half-open, and the 16-bit result wraps with the numbers: from 65535 up to 3 gives
  // 4 (65535, 0, 1, 2).
  const uint16_t num_new = seq_num_end - seq_num_start;
  if (nack_list_.size() + num_new > kMaxNackPackets) {
    // With 299 entries before key frame 300 and 899 new ones, 1198 is too many; retiring the 299
    // leaves room, so the loop ends without a key frame request.
    while (RemovePacketsUntilKeyFrame() && nack_list_.size() + num_new > kMaxNackPackets) {
    }
    if (nack_list_.size() + num_new > kMaxNackPackets) {
      nack_list_.clear();
      RTC_LOG(LS_WARNING) << "NACK list full, clearing NACK list and requesting keyframe.";
      if (keyframe_request_sender_) keyframe_request_sender_->RequestKeyFrame();
      // Leaves before the counters below, so a jump that overflows the list does not enter the
      // window's ratio.
      return;
    }
  }

  const int64_t now_ms = clock_->TimeInMilliseconds();
  for (uint16_t seq_num = seq_num_start; seq_num != seq_num_end; ++seq_num) {
    NackInfo& info = nack_list_[seq_num];
    info.seq_num = seq_num;
    info.send_at_seq_num = seq_num;
    info.created_at_time = now_ms;
    // The value -1 means never requested, which makes the entry due under either batch rule.
    info.sent_at_time = -1;
    info.retries = 0;
    ++missing_count_;
  }
  // The missing packets and the one that revealed them.
  advanced_count_ += static_cast<uint32_t>(num_new) + 1;
}

// Retires the entries before the oldest key frame that has such entries. That key frame stays
// listed, and a later call drops it once nothing precedes it. False means no key frame is left to
// trim to.
bool NackModule::RemovePacketsUntilKeyFrame() {
  while (!keyframe_list_.empty()) {
    const uint16_t keyframe = *keyframe_list_.begin();
    bool removed = false;
    for (auto it = nack_list_.begin(); it != nack_list_.end() && IsNewerSequenceNumber(keyframe, it->first);) {
      it = RetireEntry(it);
      removed = true;
    }
    if (removed) return true;
    keyframe_list_.erase(keyframe_list_.begin());
  }
  return false;
}

NackModule::NackList::iterator NackModule::RetireEntry(NackList::iterator it) {
  if (it->second.retries > 0) retired_retries_.push_back(static_cast<int32_t>(it->second.retries));
  return nack_list_.erase(it);
}

// Falls from the maximum at distance 0 to the minimum at distance 20. With limits 30 and 40,
// distance 1 gives 30 + 10 x 0.95 = 39.5, truncated to 39.
int NackModule::RetryLimit(uint16_t seq_num) const {
  const int distance = keyframe_tracker_.Distance(seq_num);
  // Single precision, quotient first, then the product, then the sum.
  const float share = static_cast<float>(kMaxDistance - distance) / static_cast<float>(kMaxDistance);
  // The subtraction is unsigned and relies on the minimum not exceeding the maximum, as in each
  // pair of limits CloseStatisticsWindow sets.
  const float range = static_cast<float>(max_nack_num_ - min_nack_num_) * share;
  const float limit = static_cast<float>(min_nack_num_) + range;
  const int64_t truncated = static_cast<int64_t>(limit);
  return static_cast<int>(
      std::clamp<int64_t>(truncated, static_cast<int64_t>(min_nack_num_), static_cast<int64_t>(max_nack_num_)));
}

std::vector<uint16_t> NackModule::GetNackBatch(BatchRule rule) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t resend_interval_ms = std::max(rtt_ms_, kMinResendIntervalMs);
  std::vector<uint16_t> batch;
  for (auto it = nack_list_.begin(); it != nack_list_.end();) {
    NackInfo& info = it->second;
    // Arrivals pick entries never requested, so a burst of packets cannot repeat requests early.
    // The timed rule also picks those whose last request is a full interval old: sent at 0 ms with
    // a 20 ms interval, due from 20 ms.
    const bool due = rule == BatchRule::kBySeqNum
                         ? info.sent_at_time == -1 && !IsNewerSequenceNumber(info.send_at_seq_num, newest_seq_num_)
                         : info.sent_at_time == -1 || info.sent_at_time + resend_interval_ms <= now_ms;
    if (!due) {
      ++it;
      continue;
    }
    const int limit = RetryLimit(info.seq_num);
    if (info.retries < limit) {
      batch.push_back(info.seq_num);
      ++info.retries;
      info.sent_at_time = now_ms;
      ++it;
      continue;
    }
    // No request for it is left: waiting out its lifetime would only keep the
    // picture frozen longer.
    if (!info.exhausted) {
      // An exhausted entry is visited again until its lifetime ends; the flag makes it raise
      // gave_up_ once instead of on each visit.
      info.exhausted = true;
      gave_up_ = true;
    }
    const int64_t lifetime_ms = now_ms - info.created_at_time;
    // The comparison is strict: an entry visited every 20 ms stays at 1200 ms and leaves at 1220.
    if (lifetime_ms > kMaxEntryLifetimeMs) {
      RTC_LOG(LS_VERBOSE) << "Sequence number " << info.seq_num
                          << " removed from NACK list due to max retries,retries:" << info.retries
                          << ",max_nack_num:" << limit << ",lifetime:" << lifetime_ms;
      it = RetireEntry(it);
    } else {
      // Looked at again one resend interval later, its limit computed anew.
      info.sent_at_time = now_ms;
      ++it;
    }
  }
  return batch;
}

bool NackModule::TakeGiveUpKeyFrameRequest(int64_t now_ms) {
  if (!gave_up_) return false;
  // Cleared before the checks below, so a give-up they turn down is not kept for a later call.
  gave_up_ = false;
  if (!keyframe_request_sender_) return false;
  // A packet given up on leaves its frame undecodable while the jitter buffer
  // goes on waiting for it; only a key frame moves the stream on again. Not
  // again within an entry lifetime, newer key frame or not: under sustained
  // loss each answer would bring the next request, a key frame per round trip.
  if (give_up_request_ms_ != -1 && now_ms - give_up_request_ms_ < kMaxEntryLifetimeMs) return false;
  give_up_request_ms_ = now_ms;
  RTC_LOG(LS_INFO) << "NACK gave up on packets, requesting keyframe.";
  return true;
}

void NackModule::ClearUpTo(uint16_t seq_num) {
  CritScope lock(&crit_);
  // Retiring rather than erasing keeps the requests already made in the current window's
  // statistics.
  for (auto it = nack_list_.begin(); it != nack_list_.end() && !IsNewerSequenceNumber(it->first, seq_num);) {
    it = RetireEntry(it);
  }
  for (auto it = keyframe_list_.begin(); it != keyframe_list_.end() && !IsNewerSequenceNumber(*it, seq_num);) {
    it = keyframe_list_.erase(it);
  }
}

void NackModule::UpdateRtt(int64_t rtt_ms) {
  CritScope lock(&crit_);
  RTC_LOG(LS_VERBOSE) << "UpdateRtt - rtt_ms " << rtt_ms;
  // A smoothed value in integer arithmetic: 60 after 20 gives (140 + 60) / 8 = 25. Values outside
  // 1 to 99 are logged but leave it unchanged.
  if (rtt_ms > 0 && rtt_ms < 100) rtt_ms_ = (7 * rtt_ms_ + rtt_ms) / 8;
}

void NackModule::Clear() {
  CritScope lock(&crit_);
  // Entries go without being retired, and newest_seq_num_ stays, so the next packet is still
  // compared with the last one seen.
  nack_list_.clear();
  keyframe_list_.clear();
}

void NackModule::Stop() {
  CritScope lock(&crit_);
  running_ = false;
}

int64_t NackModule::TimeUntilNextProcess() {
  CritScope lock(&crit_);
  // Gives 0 when Process is overdue, and also before its first run, while the planned time is
  // still -1.
  return std::max<int64_t>(next_process_time_ms_ - clock_->TimeInMilliseconds(), 0);
}

void NackModule::Process() {
  std::vector<uint16_t> batch;
  bool request_key_frame = false;
  {
    CritScope lock(&crit_);
    if (!running_) return;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    // The first run starts the grid. Later, a run at 25 planned for 10 gives 10 + 10 + 10 = 30,
    // not 35.
    if (next_process_time_ms_ == -1) {
      next_process_time_ms_ = now_ms + kProcessIntervalMs;
    } else {
      // Keeps to the grid, skipping the slots missed.
      next_process_time_ms_ = next_process_time_ms_ + kProcessIntervalMs +
                              (now_ms - next_process_time_ms_) / kProcessIntervalMs * kProcessIntervalMs;
    }
    // Built before the window closes, so it uses the old limits and its requests count in the
    // closing window.
    batch = GetNackBatch(BatchRule::kByTime);
    request_key_frame = TakeGiveUpKeyFrameRequest(now_ms);
    if (now_ms - last_statistics_time_ms_ > kStatisticsWindowMs) CloseStatisticsWindow(now_ms);
  }
  if (!batch.empty() && nack_sender_) nack_sender_->SendNack(batch);
  if (request_key_frame) keyframe_request_sender_->RequestKeyFrame();
}

void NackModule::CloseStatisticsWindow(int64_t now_ms) {
  nack_ratio_ = advanced_count_ == 0 ? 0.0f : static_cast<float>(missing_count_) / static_cast<float>(advanced_count_);

  uint32_t total_nack_times = 0;
  uint32_t large_retry_times = 0;
  int64_t retries_sum = 0;
  auto count = [&](int64_t retries) {
    ++total_nack_times;
    if (retries >= kLargeRetries) ++large_retry_times;
    retries_sum += retries;
  };
  // Packets still missing count with their retries so far, and count again in the next window if
  // they stay listed.
  for (const auto& entry : nack_list_) {
    if (entry.second.retries > 0) count(entry.second.retries);
  }
  for (int32_t retries : retired_retries_) count(retries);
  retired_retries_.clear();

  // Nothing requested would make both divisions 0 / 0; such a window counts as quiet.
  if (total_nack_times == 0) {
    avg_large_retries_ = 0.0f;
    ave_retries_ = 0.0f;
  } else {
    avg_large_retries_ = static_cast<float>(large_retry_times) / static_cast<float>(total_nack_times);
    ave_retries_ = static_cast<float>(retries_sum) / static_cast<float>(total_nack_times);
  }

  const Mode old_mode = mode_;
  // Compared in single precision: a share of exactly 0.4 is not a storm.
  if (avg_large_retries_ > kStormLargeRetryShare && ave_retries_ > kStormMeanRetries) {
    mode_ = Mode::kStorm;
    max_nack_num_ = kStormMaxNackNum;
    min_nack_num_ = kStormMinNackNum;
    storm_exit_count_ = 0;
  } else if (mode_ == Mode::kStorm) {
    // The old count is compared: the first quiet window sees 0 and stays in the storm, the second
    // sees 1 and leaves it.
    if (storm_exit_count_++ >= 1) {
      mode_ = Mode::kNormal;
      max_nack_num_ = kRecoveryMaxNackNum;
      min_nack_num_ = kRecoveryMinNackNum;
      storm_exit_count_ = 0;
    }
  } else {
    storm_exit_count_ = 0;
    // After a storm 20 and 15 return to 40 and 30 in one window; the caps then hold them there.
    max_nack_num_ = std::min(max_nack_num_ + kMaxNackNumStep, kNormalMaxNackNum);
    min_nack_num_ = std::min(min_nack_num_ + kMinNackNumStep, kNormalMinNackNum);
  }

  if (mode_ != old_mode) {
    RTC_LOG(LS_INFO) << " NackModule::Process, nack_ratio:" << nack_ratio_ << ", rtt_ms_:" << rtt_ms_
                     << ", total_nack_times:" << total_nack_times << ", large_retry_times:" << large_retry_times
                     << ", ave_retries:" << ave_retries_ << ", avg_large_retries:" << avg_large_retries_
                     << ", mode:" << ModeName(mode_) << ", max_nack_num:" << max_nack_num_
                     << ", min_nack_num:" << min_nack_num_;
  }

  // The next window starts at the actual closing time, so a late Process does not shorten it.
  last_statistics_time_ms_ = now_ms;
  missing_count_ = 0;
  advanced_count_ = 0;
}

float NackModule::NackRatio() const {
  CritScope lock(&crit_);
  return nack_ratio_;
}

NackModule::State NackModule::StateForTesting() const {
  CritScope lock(&crit_);
  State state{};
  state.running = running_;
  state.initialized = initialized_;
  state.rtt_ms = rtt_ms_;
  state.newest_seq_num = newest_seq_num_;
  state.next_process_time_ms = next_process_time_ms_;
  for (const auto& entry : nack_list_) state.nack_list.emplace_back(entry.first, entry.second.retries);
  state.keyframe_list.assign(keyframe_list_.begin(), keyframe_list_.end());
  state.retired_retries = retired_retries_;
  state.missing_count = missing_count_;
  state.advanced_count = advanced_count_;
  state.last_statistics_time_ms = last_statistics_time_ms_;
  state.nack_ratio = nack_ratio_;
  state.avg_large_retries = avg_large_retries_;
  state.ave_retries = ave_retries_;
  state.mode = mode_;
  state.max_nack_num = max_nack_num_;
  state.min_nack_num = min_nack_num_;
  state.storm_exit_count = storm_exit_count_;
  return state;
}

}  // namespace vesmo
