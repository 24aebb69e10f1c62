/*
 * Collects RTP packets into frames and hands them to a decoding thread in decodable order.
 * InsertPacket files each packet into its frame by timestamp; the frame then waits in
 * incomplete_frames_ or moves to decodable_frames_. The decoding side asks for a timestamp with
 * NextCompleteTimestamp or NextMaybeIncompleteTimestamp, takes the frame with ExtractAndSetDecode
 * and gives it back with ReleaseFrame. last_decoded_state_ records how far decoding has come and
 * settles what is old, what is continuous and which missing packets still matter. crit_sect_
 * guards this shared state, and the private helpers rely on their caller holding it.
 */
#include "vesmo/modules/video_coding/jitter_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/modules/video_coding/frame_buffer.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/trace_event.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"
#include "vesmo/modules/video_coding/nack_module.h"
#include "vesmo/modules/video_coding/packet.h"

namespace vesmo {
namespace {

// Set by every video stream's creation from any thread, read by every jitter
// buffer's packet thread: atomic, so that streams created while others
// receive do not race.
std::atomic<uint8_t> g_video_stream_mode{0};

// Lines that can repeat at packet rate, counted across all jitter buffers.
RateLimitCounter g_old_packet_log(0, 20);
RateLimitCounter g_empty_frame_log(20, 100);
RateLimitCounter g_key_frame_found_log(0, 20);

bool HasNonEmptyState(const FrameList::value_type& entry) { return entry.second->GetState() != kStateEmpty; }

bool IsKeyFrame(const FrameList::value_type& entry) { return entry.second->FrameType() == kVideoFrameKey; }

// Any nonzero mode turns the switch on. Relaxed ordering is enough because the flag stands alone
// and publishes no other data.
bool ContinuitySwitchOn() { return g_video_stream_mode.load(std::memory_order_relaxed) != 0; }

}  // namespace

// Applies to all jitter buffers of the process at once, including those already receiving: each
// reads the mode again when a complete or decodable frame turns out not to be continuous.
void SetVideoStreamMode(uint8_t mode) { g_video_stream_mode.store(mode, std::memory_order_relaxed); }

// The NACK module exists only when at least one sender was given. Without it, missing packets are
// reported through the list that GetNackList returns. The pointer is not reassigned later, which
// is why Process and TimeUntilNextProcess can test it without the lock.
VCMJitterBuffer::VCMJitterBuffer(Clock* clock, std::unique_ptr<EventWrapper> event, NackSender* nack_sender,
                                 KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock),
      frame_event_(std::move(event)),
      nack_module_(nack_sender || keyframe_request_sender
                       ? std::make_unique<NackModule>(clock, nack_sender, keyframe_request_sender)
                       : nullptr),
      jitter_delay_(clock) {
  // all_frames_ owns the frames; the free list and the two frame lists hold plain pointers to
  // them. Growing the vector moves the owning pointers, not the frames, so those plain pointers
  // stay valid.
  for (int i = 0; i < kStartNumberOfFrames; ++i) {
    all_frames_.push_back(std::make_unique<VCMFrameBuffer>());
    free_frames_.push_back(all_frames_.back().get());
  }
  max_number_of_frames_ = kStartNumberOfFrames;
  RTC_LOG(LS_INFO) << "VCMJitterBuffer ctor";
}

VCMJitterBuffer::~VCMJitterBuffer() {
  RTC_LOG(LS_INFO) << "~VCMJitterBuffer dtor";
  // Needed even if the owner has already stopped the buffer, since it wakes a waiting thread. A
  // second Stop reports no histograms, because running_ is false by then.
  Stop();
  // The frames go with all_frames_, the NACK module and the event with
  // their members.
}

// Called by Stop with the lock held and before running_ is cleared; with the flag already false it
// would report nothing. Runs without packets, or shorter than the minimum time, are left out so
// that they do not distort the figures.
void VCMJitterBuffer::UpdateHistograms() {
  if (num_packets_ <= 0 || !running_) return;
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - time_first_packet_ms_;
  if (elapsed_ms < kMinStatsRunTimeMs) return;
  const int64_t elapsed_sec = elapsed_ms / 1000;

  // Integer division drops the fraction: 5 discarded packets out of 200 give 500 / 200 = 2
  // percent.
  RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DiscardedPacketsInPercent", num_discarded_packets_ * 100 / num_packets_);
  RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DuplicatedPacketsInPercent", num_duplicated_packets_ * 100 / num_packets_);

  // Only frames whose session was complete are in these counts. The test below also keeps the
  // permille figure from dividing by zero.
  const int total_frames = receive_statistics_.key_frames + receive_statistics_.delta_frames;
  if (total_frames > 0) {
    // Rounded to the nearest whole number: 450 frames in 15 seconds are reported as 30.
    RTC_HISTOGRAM_COUNTS_100(
        "WebRTC.Video.CompleteFramesReceivedPerSecond",
        static_cast<int>(std::lround(static_cast<double>(total_frames) / static_cast<double>(elapsed_sec))));
    // 2 key frames among 300 give 6.67, reported as 7.
    RTC_HISTOGRAM_COUNTS_1000(
        "WebRTC.Video.KeyFramesReceivedInPermille",
        static_cast<int>(std::lround(receive_statistics_.key_frames * 1000.0 / static_cast<double>(total_frames))));
  }
}

// Begins a new run: statistics restart from zero and the decoding state is forgotten. The frame
// lists are not touched here, since Stop and Flush are what empty them.
void VCMJitterBuffer::Start() {
  CritScope cs(&crit_sect_);
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  receive_statistics_ = FrameCounts();

  num_consecutive_old_packets_ = 0;
  num_packets_ = 0;
  num_duplicated_packets_ = 0;
  num_discarded_packets_ = 0;
  time_first_packet_ms_ = 0;

  // Makes InsertPacketInternal refuse packets until one of a key frame arrives, because there is
  // no earlier picture a delta frame could build on.
  first_packet_since_reset_ = true;
  rtt_ms_ = kDefaultRttMs;
  last_decoded_state_.Reset();
}

// Locks by hand rather than by scope so that the event is set after the lock is given up; the log
// below then takes it again. Frames the decoder still holds are in none of the lists and come back
// through ReleaseFrame.
void VCMJitterBuffer::Stop() {
  crit_sect_.Enter();
  // Has to come before running_ is cleared, which would make it return early.
  UpdateHistograms();
  running_ = false;
  last_decoded_state_.Reset();
  if (nack_module_) nack_module_->Stop();

  // Every frame free and reset.
  for (auto& entry : decodable_frames_) free_frames_.push_back(entry.second);
  for (auto& entry : incomplete_frames_) free_frames_.push_back(entry.second);
  // The free list now holds both lists' frames as well, so one pass resets them all. The two lists
  // are cleared afterwards, or the same frame would be reachable as both free and queued.
  for (VCMFrameBuffer* frame : free_frames_) frame->Reset();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  crit_sect_.Leave();

  // Wakes a decoding thread waiting for a frame.
  frame_event_->Set();

  CritScope cs(&crit_sect_);
  RTC_LOG(LS_INFO) << "VCMJitterBuffer::Stop() - num_discarded_packets_:" << num_discarded_packets_
                   << ", num_duplicated_packets_: " << num_duplicated_packets_ << ", num_packets_:" << num_packets_
                   << ", num_consecutive_old_packets_: " << num_consecutive_old_packets_
                   << ", num_complete:" << num_complete_ << ", num_error:" << num_error_
                   << ", num_decodable:" << num_decodable_ << ", num_incomplete:" << num_incomplete_
                   << ", num_flush_indicator:" << num_flush_indicator_;
}

bool VCMJitterBuffer::Running() const {
  CritScope cs(&crit_sect_);
  return running_;
}

// Drops all queued frames and makes the buffer wait for a key frame again. The packet statistics
// and the round-trip time survive. latest_received_sequence_number_ also keeps its value until the
// first accepted key-frame packet overwrites it.
void VCMJitterBuffer::Flush() {
  CritScope cs(&crit_sect_);
  decodable_frames_.Reset(&free_frames_);
  incomplete_frames_.Reset(&free_frames_);
  last_decoded_state_.Reset();
  num_consecutive_old_packets_ = 0;
  first_packet_since_reset_ = true;
  missing_sequence_numbers_.clear();
  if (nack_module_) nack_module_->Clear();
}

FrameCounts VCMJitterBuffer::FrameStatistics() const {
  CritScope cs(&crit_sect_);
  return receive_statistics_;
}

int VCMJitterBuffer::num_packets() const {
  CritScope cs(&crit_sect_);
  return num_packets_;
}

int VCMJitterBuffer::num_duplicated_packets() const {
  CritScope cs(&crit_sect_);
  return num_duplicated_packets_;
}

int VCMJitterBuffer::num_discarded_packets() const {
  CritScope cs(&crit_sect_);
  return num_discarded_packets_;
}

// Yields frames per second and bits per second since the last calculation. Calls that come within
// a second repeat the stored figures, so frequent polling does not chop the measuring interval
// into tiny pieces.
void VCMJitterBuffer::IncomingRateStatistics(unsigned int* framerate, unsigned int* bitrate) {
  CritScope cs(&crit_sect_);
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    // Less than a second since the last figures: report those again.
    *framerate = incoming_frame_rate_;
    *bitrate = incoming_bit_rate_;
  } else if (incoming_frame_count_ != 0) {
    // Two calls in the same millisecond, or a clock that stepped back, would otherwise divide by
    // zero or by a negative time.
    if (diff <= 0) diff = 1;
    // The added half makes the later cast round to the nearest number: 15 frames in 1010 ms give
    // 14.85 + 0.5 = 15.35, so 15. The floor of 1 below keeps a very slow stream from being
    // reported as no stream.
    float rate = 0.5f + ((incoming_frame_count_ * 1000.0f) / static_cast<float>(diff));
    if (rate < 1.0f) rate = 1.0f;
    // The average of this and the previous figure.
    *framerate = (incoming_frame_rate_ + static_cast<unsigned int>(rate)) / 2;
    // The raw figure is stored, not the average. With 30 stored and 20 measured, 25 is reported
    // and 20 goes into the next average.
    incoming_frame_rate_ = static_cast<unsigned int>(rate);

    // Multiplying by 100 before the division and by 10 after it turns bits per millisecond into
    // bits per second: 2500000 bits in 2000 ms give 250000000 / 2000 = 125000, then 1250000.
    // Results are multiples of 10.
    if (incoming_bit_count_ == 0) {
      *bitrate = 0;
    } else {
      *bitrate = 10 * ((100 * incoming_bit_count_) / static_cast<unsigned int>(diff));
    }
    incoming_bit_rate_ = *bitrate;

    // Both counters and the start time move together; otherwise the next figure would relate
    // frames to the wrong interval.
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    // No frames since the last call.
    time_last_incoming_frame_count_ = now;
    *framerate = 0;
    *bitrate = 0;
    // Zeroed figures fail the test at the top, so the next call calculates afresh instead of
    // repeating them.
    incoming_frame_rate_ = 0;
    incoming_bit_rate_ = 0;
  }
}

// False when the frame at the front is decodable but not complete, or when nothing is decodable
// and several incomplete frames are queued. A single incomplete frame still counts as true, as it
// may simply be arriving.
bool VCMJitterBuffer::CompleteSequenceWithNextFrame() {
  CritScope cs(&crit_sect_);
  CleanUpOldOrEmptyFrames();
  if (!decodable_frames_.empty()) {
    if (decodable_frames_.Front()->GetState() == kStateComplete) return true;
  } else if (incomplete_frames_.size() <= 1) {
    // Nothing ready to decode yet.
    return true;
  }
  return false;
}

// Waits until the oldest decodable frame is complete and reports its timestamp. The frame stays in
// the buffer; the caller takes it with ExtractAndSetDecode. Returns false on timeout or when the
// buffer is not running, leaving the timestamp unwritten.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp) {
  crit_sect_.Enter();
  if (!running_) {
    crit_sect_.Leave();
    return false;
  }
  CleanUpOldOrEmptyFrames();

  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    // The end time is fixed once, so wake-ups that bring no complete frame do not lengthen the
    // wait. With a limit of 200 ms and a signal after 50 ms, the next wait is at most 150 ms. A
    // limit of 0 skips the loop and only checks.
    const int64_t end_wait_time_ms = clock_->TimeInMilliseconds() + max_wait_time_ms;
    int64_t wait_time_ms = max_wait_time_ms;
    while (wait_time_ms > 0) {
      // The lock must be free during the wait, as InsertPacket needs it to deliver the very frame
      // awaited.
      crit_sect_.Leave();
      const EventTypeWrapper ret = frame_event_->Wait(static_cast<unsigned long>(wait_time_ms));
      crit_sect_.Enter();
      if (ret != kEventSignaled) break;
      // Stop clears the flag before it sets the event, so a thread woken by it sees the change
      // here.
      if (!running_) {
        // Stopped while waiting.
        crit_sect_.Leave();
        return false;
      }
      // The lists may have changed while the lock was free, and a signal does not prove that the
      // front frame is complete, so everything is looked at again.
      CleanUpOldOrEmptyFrames();
      if (!decodable_frames_.empty() && decodable_frames_.Front()->GetState() == kStateComplete) break;
      wait_time_ms = end_wait_time_ms - clock_->TimeInMilliseconds();
    }
  }
  // Reached after a timeout too, so a frame that became complete at the last moment is still
  // reported.
  if (decodable_frames_.empty() || decodable_frames_.Front()->GetState() != kStateComplete) {
    crit_sect_.Leave();
    return false;
  }
  *timestamp = decodable_frames_.Front()->TimeStamp();
  crit_sect_.Leave();
  return true;
}

// Offers a frame that may have gaps, without waiting. It is used where decoding with errors is
// allowed, and returns false when holding on could still improve the frame.
bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
  CritScope cs(&crit_sect_);
  if (!running_) return false;
  // Not decoding with errors: only complete frames go out.
  if (decode_error_mode_ == kNoErrors) return false;

  CleanUpOldOrEmptyFrames();

  VCMFrameBuffer* oldest_frame;
  if (decodable_frames_.empty()) {
    // With NACK on, missing packets may still be sent again, so an incomplete frame is not given
    // up. Otherwise a second incomplete frame must be queued behind the first before the first is
    // considered.
    if (nack_mode_ != kNoNack || incomplete_frames_.size() <= 1) return false;
    oldest_frame = incomplete_frames_.Front();
    // Only a complete or decodable frame leaves the buffer.
    if (oldest_frame->GetState() < kStateComplete) return false;
  } else {
    oldest_frame = decodable_frames_.Front();
    // A lone frame goes only when it is complete.
    if (decodable_frames_.size() == 1 && incomplete_frames_.empty() && oldest_frame->GetState() != kStateComplete) {
      return false;
    }
  }
  *timestamp = oldest_frame->TimeStamp();
  return true;
}

// Hands out the frame and moves the decoding state past it. The frame is then in no list, so
// neither recycling nor clean-up can reuse it until ReleaseFrame returns it. Null when the buffer
// is not running or no frame has this timestamp.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp) {
  CritScope cs(&crit_sect_);
  if (!running_) return nullptr;
  VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
  bool continuous = true;
  if (!frame) {
    frame = incomplete_frames_.PopFrame(timestamp);
    if (!frame) return nullptr;
    // Compared with the state as the previous frame left it, so this must precede SetState below,
    // which would make the frame be compared with itself. Frames from the decodable list are taken
    // as continuous without this test.
    continuous = last_decoded_state_.ContinuousFrame(frame);
  }
  TRACE_EVENT_ASYNC_STEP0("webrtc", "Video", timestamp, "Extract");

  // Decodable before the clean-up, so that an empty frame is not cleaned up
  // and then handed to the decoder; carries the missing-frame mark.
  frame->PrepareForDecode(continuous);

  // From here on this frame and all before it count as played: the clean-up recycles what is now
  // old, and its missing packets are no longer worth asking for.
  last_decoded_state_.SetState(frame);
  CleanUpOldOrEmptyFrames();
  DropPacketsFromNackList(last_decoded_state_.sequence_num());

  // Frames with gaps are left out, since their packet count would pull the average below the real
  // frame size.
  if (frame->IsSessionComplete()) UpdateAveragePacketsPerFrame(frame->NumPackets());

  if (nack_module_) nack_module_->ClearUpTo(static_cast<uint16_t>(frame->GetHighSeqNum()));

  jitter_delay_.UpdateAtExtraction(frame->LatestPacketTimeMs(), rtt_ms_);
  return frame;
}

// Null is accepted and ignored. The contents are not cleared here; GetFrame resets the frame
// before it is used again.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* frame) {
  CritScope cs(&crit_sect_);
  auto* frame_buffer = static_cast<VCMFrameBuffer*>(frame);
  if (frame_buffer) free_frames_.push_back(frame_buffer);
}

// The frame must not be null, as it is read unchecked. A frame counts as retransmitted once a
// packet arrived for it that was on the missing list.
int64_t VCMJitterBuffer::LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const {
  CritScope cs(&crit_sect_);
  const auto* frame_buffer = static_cast<const VCMFrameBuffer*>(frame);
  *retransmitted = frame_buffer->GetNackCount() > 0;
  return frame_buffer->LatestPacketTimeMs();
}

// Finds the packet's frame by timestamp or starts a new one. An existing frame is taken out of its
// list, so on kNoError the caller has to put it into some list on every path, or it is lost until
// the buffer is destroyed. A null frame_list marks a new frame.
VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame,
                                             FrameList** frame_list) {
  *frame = incomplete_frames_.PopFrame(packet.timestamp);
  if (*frame) {
    *frame_list = &incomplete_frames_;
    return kNoError;
  }
  *frame = decodable_frames_.PopFrame(packet.timestamp);
  if (*frame) {
    *frame_list = &decodable_frames_;
    return kNoError;
  }

  *frame_list = nullptr;
  *frame = GetEmptyFrame();
  if (!*frame) {
    if (g_empty_frame_log.Tick()) RTC_LOG(LS_WARNING) << "Unable to get empty frame; Recycling.";
    // The frame limit is reached and none is free, so queued frames are given up to make room.
    const bool found_key_frame = RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
    if (!found_key_frame) {
      // Without a key frame to continue from, the new frame would be of no use. The one just
      // fetched goes back to the free list and the caller is told that the buffer was flushed.
      if (*frame) free_frames_.push_back(*frame);
      *frame = nullptr;
      return kFlushIndicator;
    }
  }
  (*frame)->Reset();
  return kNoError;
}

VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame() {
  if (free_frames_.empty() && !TryToIncreaseJitterBufferSize()) return nullptr;
  VCMFrameBuffer* frame = free_frames_.front();
  free_frames_.pop_front();
  return frame;
}

// Grows by one frame per call up to the fixed maximum. Frames are not freed again before
// destruction, so the pool stays at the largest size it ever needed.
bool VCMJitterBuffer::TryToIncreaseJitterBufferSize() {
  if (max_number_of_frames_ >= kMaxNumberOfFrames) return false;
  all_frames_.push_back(std::make_unique<VCMFrameBuffer>());
  free_frames_.push_back(all_frames_.back().get());
  ++max_number_of_frames_;
  TRACE_COUNTER1("webrtc", "JBMaxFrames", max_number_of_frames_);
  return true;
}

bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  // Incomplete frames go first; decodable ones only when there was no
  // incomplete frame to drop.
  FrameList::iterator key_frame_it;
  // Each recycling call points the iterator into its own list, so it must be compared with the end
  // of that same list, as both searches here do.
  int dropped_frames = incomplete_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
  bool key_frame_found = key_frame_it != incomplete_frames_.end();
  if (dropped_frames == 0) {
    dropped_frames += decodable_frames_.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames_);
    key_frame_found = key_frame_it != decodable_frames_.end();
  }
  TRACE_EVENT_INSTANT0("webrtc", "JB::RecycleFramesUntilKeyFrame");
  if (key_frame_found) {
    if (g_key_frame_found_log.Tick()) RTC_LOG(LS_INFO) << "Found key frame while dropping frames.";
    // The next frame decoded must be this key frame; missing packets count
    // from it on.
    last_decoded_state_.Reset();
    // Packets before the key frame are no longer wanted. The key frame's own missing packets stay
    // listed, so they can still be asked for.
    DropPacketsFromNackList(EstimatedLowSequenceNumber(*key_frame_it->second));
  } else if (decodable_frames_.empty()) {
    // Everything dropped: start afresh.
    last_decoded_state_.Reset();
    // If decodable frames remain although no key frame was found, neither branch runs: those
    // frames still follow on from the last decoded one, so the state is kept.
    missing_sequence_numbers_.clear();
  }
  return key_frame_found;
}

// The retransmitted flag is written only when the packet leaves its frame complete or decodable,
// so the caller has to give it a value beforehand.
VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  CritScope cs(&crit_sect_);
  const VCMFrameBufferEnum result = InsertPacketInternal(packet, retransmitted);
  CountInsertionResult(result);
  return result;
}

// Totals for the log line in Stop. Old and duplicate packets have counters of their own and fall
// through to the default.
void VCMJitterBuffer::CountInsertionResult(VCMFrameBufferEnum result) {
  switch (result) {
    case kCompleteSession:
      ++num_complete_;
      break;
    case kDecodableSession:
      ++num_decodable_;
      break;
    case kIncomplete:
      ++num_incomplete_;
      break;
    case kFlushIndicator:
      ++num_flush_indicator_;
      break;
    case kGeneralError:
    case kTimeStampError:
    case kSizeError:
      ++num_error_;
      break;
    default:
      break;
  }
}

// Files one packet with the lock held. The order matters: old packets are sorted out first, then
// the frame is fetched and filled, then the missing list is updated, and last the frame goes to
// the list its new state calls for.
VCMFrameBufferEnum VCMJitterBuffer::InsertPacketInternal(const VCMPacket& packet, bool* retransmitted) {
  // Comes before every check, so that the NACK module also hears of packets that turn out old or
  // duplicate.
  if (nack_module_) nack_module_->OnReceivedPacket(packet);

  ++num_packets_;
  if (num_packets_ == 1) time_first_packet_ms_ = clock_->TimeInMilliseconds();

  // A sender that restarted its timestamps while its sequence numbers go on.
  if (IsNewerSequenceNumber(packet.seqNum, latest_received_sequence_number_) &&
      last_decoded_state_.IsOldPacket(&packet)) {
    RTC_LOG(LS_WARNING) << "===== need flush jitter_buffer,last seqnum:" << latest_received_sequence_number_
                        << " new seqnum:" << packet.seqNum << " last timestamp:" << last_decoded_state_.time_stamp()
                        << " new timestamp:" << packet.timestamp << " =====";
    Flush();
  }

  if (last_decoded_state_.IsOldPacket(&packet)) {
    if (g_old_packet_log.Tick()) {
      RTC_LOG(LS_WARNING) << "VCMJitterBuffer::InsertPacket - this packet is older than play, play ts:"
                          << last_decoded_state_.time_stamp() << ",this packet seq_num:" << packet.seqNum
                          << ",timestamp:" << packet.timestamp;
    }
    // Only media packets count.
    if (packet.sizeBytes > 0) {
      ++num_discarded_packets_;
      // Counts old media packets in a row; one packet that is not old sets it back to zero. A few
      // late packets thus do no harm, while a long row suggests that the stream itself jumped
      // back, and a flush then lets it start again.
      ++num_consecutive_old_packets_;
      if (stats_callback_) stats_callback_->OnDiscardedPacketsUpdated(num_discarded_packets_);
    }
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // The old packet may have made incomplete frames continuous.
    FindAndInsertContinuousFramesWithState(last_decoded_state_);

    if (num_consecutive_old_packets_ > kMaxConsecutiveOldPackets) {
      RTC_LOG(LS_WARNING) << num_consecutive_old_packets_
                          << " consecutive old packets received. Flushing the jitter buffer.";
      Flush();
      return kFlushIndicator;
    }
    return kOldPacket;
  }

  num_consecutive_old_packets_ = 0;

  VCMFrameBuffer* frame;
  FrameList* frame_list;
  const VCMFrameBufferEnum error = GetFrame(packet, &frame, &frame_list);
  if (error != kNoError) return error;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Read before the packet goes in, so that the step to complete can be told from a packet added
  // to a frame that was complete already.
  const VCMFrameBufferStateEnum previous_state = frame->GetState();
  FrameData frame_data;
  frame_data.rtt_ms = rtt_ms_;
  frame_data.rolling_average_packets_per_frame = average_packets_per_frame_;
  VCMFrameBufferEnum buffer_state = frame->InsertPacket(packet, now_ms, decode_error_mode_, frame_data);

  if (previous_state != kStateComplete) {
    TRACE_EVENT_ASYNC_BEGIN1("webrtc", "Video", frame->TimeStamp(), "timestamp", frame->TimeStamp());
  }

  if (buffer_state > 0) {
    // Shifting by 3 turns bytes into bits: a 1200-byte packet adds 9600.
    incoming_bit_count_ += static_cast<unsigned int>(packet.sizeBytes << 3);
    if (first_packet_since_reset_) {
      // Nothing can be decoded before a key frame: everything else goes.
      if (packet.frameType != kVideoFrameKey) {
        free_frames_.push_back(frame);
        return kFlushIndicator;
      }
      latest_received_sequence_number_ = packet.seqNum;
      first_packet_since_reset_ = false;
    } else {
      // Must run before UpdateNackList, which removes the number from the missing list and with it
      // the evidence that the packet was late.
      if (IsPacketRetransmitted(packet)) frame->IncrementNackCount();
      // The update may recycle queued frames, but the current one was taken out of its list and
      // cannot be freed under this code. A key-frame packet is kept even if the list could not be
      // repaired, as decoding can restart from it.
      if (!UpdateNackList(packet.seqNum) && packet.frameType != kVideoFrameKey) buffer_state = kFlushIndicator;
      // Keeps the newer of the two, so a packet arriving out of order does not set the mark back
      // and cause received packets to be listed as missing.
      latest_received_sequence_number_ = LatestSequenceNumber(latest_received_sequence_number_, packet.seqNum);
    }
  }

  // Determined after the missing list was updated, because recycling there may have reset the
  // decoding state.
  const bool continuous = IsContinuous(*frame);
  switch (buffer_state) {
    case kGeneralError:
    case kTimeStampError:
    case kSizeError:
      free_frames_.push_back(frame);
      break;
    case kCompleteSession:
      if (previous_state != kStateDecodable && previous_state != kStateComplete) {
        CountFrame(*frame);
        // The lock is still held, so the woken thread cannot look until this call ends, by which
        // time the frame is in the decodable list.
        if (continuous) frame_event_->Set();
      }
      [[fallthrough]];
    case kDecodableSession:
      *retransmitted = frame->GetNackCount() > 0;
      frame->SetFrameTag(packet.frameTag);
      if (continuous) {
        decodable_frames_.InsertFrame(frame);
        // This frame may be the gap that later frames were waiting for, so they are moved over
        // right behind it.
        FindAndInsertContinuousFrames(*frame);
      } else if (ContinuitySwitchOn()) {
        // With the switch on, a whole frame that does not follow on waits here until the gap
        // before it closes. With it off, such a frame goes straight to the decodable list.
        incomplete_frames_.InsertFrame(frame);
        // With NACK on, GetNackList asks for the key frame.
        if (nack_mode_ == kNoNack && NonContinuousOrIncompleteDuration() > kMaxDiscontinuousDuration90kHz) {
          return kFlushIndicator;
        }
      } else {
        decodable_frames_.InsertFrame(frame);
      }
      break;
    case kIncomplete:
      // A frame without media only moves the decoding state on, if it follows directly. It has
      // then served its purpose and is freed rather than queued.
      if (frame->GetState() == kStateEmpty && last_decoded_state_.UpdateEmptyFrame(frame)) {
        free_frames_.push_back(frame);
        return kNoError;
      }
      incomplete_frames_.InsertFrame(frame);
      if (nack_mode_ == kNoNack && NonContinuousOrIncompleteDuration() > kMaxDiscontinuousDuration90kHz) {
        return kFlushIndicator;
      }
      break;
    case kNoError:
    case kOutOfBoundsPacket:
    case kDuplicatePacket:
      // Back where it came from.
      if (frame_list) {
        frame_list->InsertFrame(frame);
      } else {
        free_frames_.push_back(frame);
      }
      ++num_duplicated_packets_;
      break;
    case kFlushIndicator:
      free_frames_.push_back(frame);
      return kFlushIndicator;
    default:
      RTC_LOG(LS_WARNING) << "should not be here!!!";
      free_frames_.push_back(frame);
      return kGeneralError;
  }
  return buffer_state;
}

bool VCMJitterBuffer::IsContinuousInState(const VCMFrameBuffer& frame, const VCMDecodingState& decoding_state) const {
  // kStateDecodable only happens when decoding with errors is allowed.
  return (frame.GetState() == kStateComplete || frame.GetState() == kStateDecodable) &&
         decoding_state.ContinuousFrame(&frame);
}

// Tries the last decoded frame first, then pretends to decode the queued decodable frames one by
// one up to this frame's timestamp. The work is done on a copy, so the real state does not move.
bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer& frame) const {
  if (IsContinuousInState(frame, last_decoded_state_)) return true;
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  for (const auto& entry : decodable_frames_) {
    VCMFrameBuffer* decodable_frame = entry.second;
    // The list is ordered by timestamp, so nothing from here on can precede the frame.
    if (IsNewerTimestamp(decodable_frame->TimeStamp(), frame.TimeStamp())) break;
    decoding_state.SetState(decodable_frame);
    if (IsContinuousInState(frame, decoding_state)) return true;
  }
  return false;
}

void VCMJitterBuffer::FindAndInsertContinuousFrames(const VCMFrameBuffer& new_frame) {
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(last_decoded_state_);
  decoding_state.SetState(&new_frame);
  FindAndInsertContinuousFramesWithState(decoding_state);
}

// Moves incomplete-list frames that have become continuous to the decodable list. With frames 2, 3
// and 5 waiting and 1 as the starting state, 2 and 3 move; 5 stays, as 4 is missing.
void VCMJitterBuffer::FindAndInsertContinuousFramesWithState(const VCMDecodingState& original_decoded_state) {
  // The state moves forward with each continuous frame found; with temporal
  // layers the search goes on past frames of higher layers.
  VCMDecodingState decoding_state;
  decoding_state.CopyFrom(original_decoded_state);
  for (auto it = incomplete_frames_.begin(); it != incomplete_frames_.end();) {
    VCMFrameBuffer* frame = it->second;
    // Older than the starting point, so it cannot follow it; the clean-up deals with such frames.
    if (IsNewerTimestamp(original_decoded_state.time_stamp(), frame->TimeStamp())) {
      ++it;
      continue;
    }
    if (IsContinuousInState(*frame, decoding_state)) {
      decodable_frames_.InsertFrame(frame);
      // The iterator steps on before the entry is erased, since erasing invalidates only the
      // iterator to that entry.
      incomplete_frames_.erase(it++);
      decoding_state.SetState(frame);
    } else if (frame->TemporalId() <= 0) {
      // A gap in the base layer blocks everything after it, whereas a frame of a higher temporal
      // layer can be missing without stopping the frames below it.
      break;
    } else {
      ++it;
    }
  }
}

uint32_t VCMJitterBuffer::EstimatedJitterMs() {
  CritScope cs(&crit_sect_);
  return jitter_delay_.EstimatedJitterMs();
}

void VCMJitterBuffer::UpdateRtt(int64_t rtt_ms) {
  CritScope cs(&crit_sect_);
  rtt_ms_ = rtt_ms;
  if (nack_module_) nack_module_->UpdateRtt(rtt_ms);
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                                  int64_t high_rtt_nack_threshold_ms) {
  CritScope cs(&crit_sect_);
  nack_mode_ = mode;
  if (mode == kNoNack) missing_sequence_numbers_.clear();
  low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
  // A high start round-trip time would switch NACK off where a high
  // threshold is in use.
  if (rtt_ms_ == kDefaultRttMs && high_rtt_nack_threshold_ms_ != -1) rtt_ms_ = 0;
}

void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
  CritScope cs(&crit_sect_);
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
}

VCMNackMode VCMJitterBuffer::nack_mode() const {
  CritScope cs(&crit_sect_);
  return nack_mode_;
}

// Time span of video that cannot be decoded yet, in 90 kHz ticks, from the last decodable frame or
// else the oldest incomplete one. From 90000 to 135000 it is 45000 ticks, or 500 ms. Unsigned
// subtraction keeps the result right when the timestamp wraps.
int32_t VCMJitterBuffer::NonContinuousOrIncompleteDuration() const {
  if (incomplete_frames_.empty()) return 0;
  uint32_t start_timestamp = incomplete_frames_.Front()->TimeStamp();
  if (!decodable_frames_.empty()) start_timestamp = decodable_frames_.Back()->TimeStamp();
  return static_cast<int32_t>(incomplete_frames_.Back()->TimeStamp() - start_timestamp);
}

// If the frame's lowest packet so far is 101 and the first packet has not come, 100 is assumed to
// be the start.
uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const {
  if (frame.HaveFirstPacket()) return static_cast<uint16_t>(frame.GetLowSeqNum());
  // Off when more than one packet before the lowest is missing.
  return static_cast<uint16_t>(frame.GetLowSeqNum() - 1);
}

// Works out which packets are missing and whether a key frame should be asked for instead. May
// also recycle frames and reset the decoding state, so it is not a mere query.
std::vector<uint16_t> VCMJitterBuffer::GetNackList(bool* request_key_frame) {
  CritScope cs(&crit_sect_);
  *request_key_frame = false;
  if (nack_mode_ == kNoNack) return {};
  if (last_decoded_state_.in_initial_state()) {
    VCMFrameBuffer* next_frame = NextFrame();
    const bool first_frame_is_key =
        next_frame && next_frame->FrameType() == kVideoFrameKey && next_frame->HaveFirstPacket();
    if (!first_frame_is_key) {
      // Looked up before recycling, which can empty the lists. A key frame is asked for only if
      // real media was waiting; empty frames alone are no reason.
      const bool have_non_empty_frame =
          std::any_of(decodable_frames_.begin(), decodable_frames_.end(), HasNonEmptyState) ||
          std::any_of(incomplete_frames_.begin(), incomplete_frames_.end(), HasNonEmptyState);
      if (!RecycleFramesUntilKeyFrame()) {
        *request_key_frame = have_non_empty_frame;
        return {};
      }
    }
  }
  if (TooLargeNackList()) *request_key_frame = !HandleTooLargeNackList();
  if (max_incomplete_time_ms_ > 0) {
    const int32_t non_continuous_incomplete_duration = NonContinuousOrIncompleteDuration();
    // Ticks per millisecond are 90, so a limit of 500 ms becomes 45000 ticks.
    if (non_continuous_incomplete_duration > 90 * max_incomplete_time_ms_) {
      RTC_LOG(LS_WARNING) << "GetNackList: Too long non-decodable duration: " << non_continuous_incomplete_duration
                          << " > " << 90 * max_incomplete_time_ms_;
      // Searched from the back to find the newest key frame, which skips as much stale video as
      // possible.
      auto rit = std::find_if(incomplete_frames_.rbegin(), incomplete_frames_.rend(), IsKeyFrame);
      if (rit == incomplete_frames_.rend()) {
        // No key frame to skip to: ask for one.
        *request_key_frame = true;
        return {};
      }
      // Skip to the newest key frame; missing packets of it are asked for.
      last_decoded_state_.Reset();
      DropPacketsFromNackList(EstimatedLowSequenceNumber(*rit->second));
    }
  }
  // The NACK module asks for missing packets itself; the list here only
  // drives the key-frame decisions.
  if (nack_module_) return {};
  return std::vector<uint16_t>(missing_sequence_numbers_.begin(), missing_sequence_numbers_.end());
}

VCMFrameBuffer* VCMJitterBuffer::NextFrame() const {
  if (!decodable_frames_.empty()) return decodable_frames_.Front();
  if (!incomplete_frames_.empty()) return incomplete_frames_.Front();
  return nullptr;
}

// Returns false when the gap could be handled only by dropping frames and no key frame was left to
// go on from; the caller then reports a flush.
bool VCMJitterBuffer::UpdateNackList(uint16_t sequence_number) {
  if (nack_mode_ == kNoNack) return true;
  // Nothing at or before the last decoded frame is missing any more.
  if (!last_decoded_state_.in_initial_state()) {
    latest_received_sequence_number_ =
        LatestSequenceNumber(latest_received_sequence_number_, last_decoded_state_.sequence_num());
  }
  if (IsNewerSequenceNumber(sequence_number, latest_received_sequence_number_)) {
    // Lists every number between the last received and this one: 11 and 12 when 13 follows 10. The
    // 16-bit counter wraps by itself, so 1 after 65534 lists 65535 and 0.
    for (uint16_t i = latest_received_sequence_number_ + 1; IsNewerSequenceNumber(sequence_number, i); ++i) {
      missing_sequence_numbers_.insert(missing_sequence_numbers_.end(), i);
      TRACE_EVENT_INSTANT1("webrtc_rtp", "AddNack", "seqnum", i);
    }
    if (TooLargeNackList() && !HandleTooLargeNackList()) {
      RTC_LOG(LS_WARNING) << "VCMJitterBuffer::UpdateNackList - Requesting key frame due to too large NACK list.";
      return false;
    }
    if (MissingTooOldPacket(sequence_number) && !HandleTooOldPackets(sequence_number)) {
      RTC_LOG(LS_WARNING) << "VCMJitterBuffer::UpdateNackList - Requesting key frame due to missing too old packets";
      return false;
    }
  } else {
    // A late or repeated packet: it fills its gap, and erasing a number that is not listed changes
    // nothing.
    missing_sequence_numbers_.erase(sequence_number);
    TRACE_EVENT_INSTANT1("webrtc_rtp", "RemoveNack", "seqnum", sequence_number);
  }
  return true;
}

bool VCMJitterBuffer::TooLargeNackList() const { return missing_sequence_numbers_.size() > max_nack_list_size_; }

bool VCMJitterBuffer::HandleTooLargeNackList() {
  // Dropping frames up to a key frame is likely cheaper than asking for this
  // many packets again.
  RTC_LOG(LS_WARNING) << "HandleTooLargeNackList: NACK list has grown too large: "
                      << missing_sequence_numbers_.size() << " > " << max_nack_list_size_;
  // Recycling shortens the list by moving its start up to a key frame or clearing it, and is
  // repeated until the list fits. The last round decides the result.
  bool key_frame_found = false;
  while (TooLargeNackList()) key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

bool VCMJitterBuffer::MissingTooOldPacket(uint16_t latest_sequence_number) const {
  if (missing_sequence_numbers_.empty()) return false;
  // Wraps like the sequence numbers do: with 65530 missing and 5 received, the age is 11.
  const uint16_t age_of_oldest_missing_packet = latest_sequence_number - *missing_sequence_numbers_.begin();
  // The sender may no longer hold packets this old.
  return age_of_oldest_missing_packet > max_packet_age_to_nack_;
}

// The missing list must not be empty, as its first entry is read directly; the caller's
// MissingTooOldPacket test ensures that.
bool VCMJitterBuffer::HandleTooOldPackets(uint16_t latest_sequence_number) {
  bool key_frame_found = false;
  const uint16_t age_of_oldest_missing_packet = latest_sequence_number - *missing_sequence_numbers_.begin();
  RTC_LOG(LS_WARNING) << "HandleTooOldPackets: NACK list contains too old sequence numbers: "
                      << age_of_oldest_missing_packet << " > " << max_packet_age_to_nack_;
  while (MissingTooOldPacket(latest_sequence_number)) key_frame_found = RecycleFramesUntilKeyFrame();
  return key_frame_found;
}

// Removes numbers up to and including the given one: from 11, 12 and 15, a last decoded 12 leaves
// 15.
void VCMJitterBuffer::DropPacketsFromNackList(uint16_t last_decoded_sequence_number) {
  missing_sequence_numbers_.erase(missing_sequence_numbers_.begin(),
                                  missing_sequence_numbers_.upper_bound(last_decoded_sequence_number));
  if (nack_module_) nack_module_->ClearUpTo(last_decoded_sequence_number);
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode error_mode) {
  CritScope cs(&crit_sect_);
  decode_error_mode_ = error_mode;
}

VCMDecodeErrorMode VCMJitterBuffer::decode_error_mode() const {
  CritScope cs(&crit_sect_);
  return decode_error_mode_;
}

// Reports the timestamps of the oldest and newest decodable frames. Both are 0 when there are
// none, so the caller then sees a span of zero.
void VCMJitterBuffer::RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end) {
  CritScope cs(&crit_sect_);
  CleanUpOldOrEmptyFrames();
  *timestamp_start = 0;
  *timestamp_end = 0;
  if (decodable_frames_.empty()) return;
  *timestamp_start = decodable_frames_.Front()->TimeStamp();
  *timestamp_end = decodable_frames_.Back()->TimeStamp();
}

void VCMJitterBuffer::RegisterStatsCallback(VCMReceiveStatisticsCallback* callback) {
  CritScope cs(&crit_sect_);
  stats_callback_ = callback;
}

void VCMJitterBuffer::OnReceivedSequenceNumber(uint16_t seq_num) {
  CritScope cs(&crit_sect_);
  if (nack_module_) nack_module_->OnReceivedSequenceNumber(seq_num);
}

int64_t VCMJitterBuffer::TimeUntilNextProcess() {
  if (nack_module_) return nack_module_->TimeUntilNextProcess();
  // Without a NACK module there is no periodic work, so the largest value puts the next call off
  // indefinitely.
  return std::numeric_limits<int64_t>::max();
}

void VCMJitterBuffer::Process() {
  if (nack_module_) nack_module_->Process();
}

float VCMJitterBuffer::GetNackRatio() {
  CritScope cs(&crit_sect_);
  if (nack_module_) return nack_module_->NackRatio();
  return -1.0f;
}

VCMJitterBuffer::Occupancy VCMJitterBuffer::OccupancyForTesting() const {
  CritScope cs(&crit_sect_);
  return Occupancy{decodable_frames_.size(), incomplete_frames_.size(), free_frames_.size(), max_number_of_frames_};
}

void VCMJitterBuffer::CleanUpOldOrEmptyFrames() {
  decodable_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  incomplete_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_, &free_frames_);
  // Done after both lists are cleaned, since each clean-up receives the state by pointer and can
  // move it on. In the initial state there is no last decoded number to drop up to.
  if (!last_decoded_state_.in_initial_state()) DropPacketsFromNackList(last_decoded_state_.sequence_num());
}

bool VCMJitterBuffer::IsPacketRetransmitted(const VCMPacket& packet) const {
  return missing_sequence_numbers_.find(packet.seqNum) != missing_sequence_numbers_.end();
}

// Called once per frame, when it becomes complete without having been decodable before. Feeds the
// frame rate and, for complete sessions, the key and delta counts passed to the statistics
// callback.
void VCMJitterBuffer::CountFrame(const VCMFrameBuffer& frame) {
  ++incoming_frame_count_;
  if (frame.FrameType() == kVideoFrameKey) {
    TRACE_EVENT_ASYNC_STEP0("webrtc", "Video", frame.TimeStamp(), "KeyComplete");
  } else {
    TRACE_EVENT_ASYNC_STEP0("webrtc", "Video", frame.TimeStamp(), "DeltaComplete");
  }
  // Every layer counts, so key plus delta frames may differ from the frame
  // count.
  if (frame.IsSessionComplete()) {
    if (frame.FrameType() == kVideoFrameKey) {
      ++receive_statistics_.key_frames;
      if (receive_statistics_.key_frames == 1) RTC_LOG(LS_INFO) << "Received first complete key frame";
    } else {
      ++receive_statistics_.delta_frames;
    }
    if (stats_callback_) stats_callback_->OnFrameCountsUpdated(receive_statistics_);
  }
}

// Running average of packets per frame, handed to each frame with its packets. The first frame
// sets it outright, the next ones move it with the fast multiplier and later ones with the normal
// one. A multiplier of 0.5, for instance, would turn an average of 10 and a frame of 20 into 15.
// The counter stops once it has passed the threshold, so it cannot overflow.
void VCMJitterBuffer::UpdateAveragePacketsPerFrame(int current_number_packets) {
  if (frame_counter_ > kFastConvergeThreshold) {
    average_packets_per_frame_ = average_packets_per_frame_ * (1 - kNormalConvergeMultiplier) +
                                 current_number_packets * kNormalConvergeMultiplier;
  } else if (frame_counter_ > 0) {
    average_packets_per_frame_ = average_packets_per_frame_ * (1 - kFastConvergeMultiplier) +
                                 current_number_packets * kFastConvergeMultiplier;
    ++frame_counter_;
  } else {
    average_packets_per_frame_ = static_cast<float>(current_number_packets);
    ++frame_counter_;
  }
}

}  // namespace vesmo
