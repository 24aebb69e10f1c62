/*
 * Links the thread that delivers packets to the thread that decodes, through the jitter buffer and
 * the timing they share. Insertion gives the timing an arrival time for a frame completed without
 * retransmission; extraction turns a timestamp back into a render time. FrameForDecoding first
 * only looks up a timestamp, checks its timing, may wait, and takes the frame out of the buffer
 * last, so a call whose wait runs out leaves the frame for the next one. A frame handed out goes
 * back through ReleaseFrame.
 */
#include "vesmo/modules/video_coding/receiver.h"

#include <algorithm>
#include <cstdlib>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/trace_event.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/timing.h"

namespace vesmo {
namespace {

std::unique_ptr<EventWrapper> NewEvent(EventFactory* event_factory) {
  return event_factory ? event_factory->CreateEvent() : EventWrapper::Create();
}

}  // namespace

// The two NewEvent calls are arguments of one constructor call, so their order is unspecified: a
// factory can't tell from the order of calls which event serves the render wait.
VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock, EventFactory* event_factory, NackSender* nack_sender,
                         KeyFrameRequestSender* keyframe_request_sender)
    : VCMReceiver(timing, clock, NewEvent(event_factory), NewEvent(event_factory), nack_sender,
                  keyframe_request_sender) {}

// Owns both events but neither the timing nor the clock, which have to outlive the receiver. The
// buffer is built from clock_, so clock_ must stay declared before jitter_buffer_.
VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock, std::unique_ptr<EventWrapper> receiver_event,
                         std::unique_ptr<EventWrapper> jitter_buffer_event, NackSender* nack_sender,
                         KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock),
      jitter_buffer_(clock_, std::move(jitter_buffer_event), nack_sender, keyframe_request_sender),
      timing_(timing),
      render_wait_event_(std::move(receiver_event)),
      max_video_delay_ms_(kMaxVideoDelayMs) {
  Reset();
}

VCMReceiver::~VCMReceiver() { render_wait_event_->Set(); }

// The lock keeps the check and the start or flush together against a second Reset. After
// TriggerDecoderShutdown this starts the buffer again.
void VCMReceiver::Reset() {
  CritScope cs(&crit_sect_);
  if (!jitter_buffer_.Running()) {
    jitter_buffer_.Start();
  } else {
    // timing_ keeps its state here, unlike on the timing errors in FrameForDecoding, which reset
    // it as well.
    jitter_buffer_.Flush();
  }
}

void VCMReceiver::UpdateRtt(int64_t rtt_ms) { jitter_buffer_.UpdateRtt(rtt_ms); }

int32_t VCMReceiver::InsertPacket(const VCMPacket& packet, uint16_t /*frame_width*/, uint16_t /*frame_height*/) {
  bool retransmitted = false;
  const VCMFrameBufferEnum ret = jitter_buffer_.InsertPacket(packet, &retransmitted);
  // Old packets and flushes are picked out by name before the sign test, so the numeric values of
  // these two results don't matter.
  if (ret == kOldPacket) return VCM_OK;
  if (ret == kFlushIndicator) return VCM_FLUSH_INDICATOR;
  if (ret < 0) return VCM_JITTER_BUFFER_ERROR;
  // Retransmitted frames would skew the timestamp-to-arrival fit by the
  // retransmission delay.
  if (ret == kCompleteSession && !retransmitted) {
    // One sample per frame, taken when its last missing packet arrives: of three packets, the two
    // that leave the frame incomplete add nothing.
    timing_->IncomingTimestamp(packet.timestamp, clock_->TimeInMilliseconds());
  }
  return VCM_OK;
}

// Covers both places where the decoding thread can wait. The buffer is stopped first, so that a
// thread woken from the render wait finds no frame to extract.
void VCMReceiver::TriggerDecoderShutdown() {
  jitter_buffer_.Stop();
  render_wait_event_->Set();
}

VCMEncodedFrame* VCMReceiver::FrameForDecoding(uint16_t max_wait_time_ms, int64_t* next_render_time_ms,
                                               bool prefer_late_decoding) {
  // Start of the time budget: what the wait for a complete frame uses up is taken off the render
  // wait. Of 80 ms, a frame that came after 30 leaves 50.
  const int64_t start_time_ms = clock_->TimeInMilliseconds();
  uint32_t frame_timestamp = 0;
  // Use up the wait for a complete frame first.
  bool found_frame = jitter_buffer_.NextCompleteTimestamp(max_wait_time_ms, &frame_timestamp);
  if (!found_frame) found_frame = jitter_buffer_.NextMaybeIncompleteTimestamp(&frame_timestamp);
  if (!found_frame) return nullptr;

  // The order matters: the jitter delay is part of the target, the current delay moves towards
  // that target, and the render time is computed from the current delay.
  timing_->SetJitterDelay(static_cast<int>(jitter_buffer_.EstimatedJitterMs()));
  // Read again because the wait above may have taken up to max_wait_time_ms.
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->UpdateCurrentDelay(frame_timestamp);
  *next_render_time_ms = timing_->RenderTimeMs(frame_timestamp, now_ms);

  // A render time this far off means the stream changed under us.
  bool timing_error = false;
  // Distance counts in both directions, and the bound itself still passes: with 10000 ms, a frame
  // 10000 ms off is decoded and one 10001 ms off resets the stream.
  if (*next_render_time_ms < 0) {
    timing_error = true;
  } else if (std::abs(*next_render_time_ms - now_ms) > max_video_delay_ms_) {
    const int frame_delay = static_cast<int>(std::abs(*next_render_time_ms - now_ms));
    RTC_LOG(LS_WARNING) << "A frame about to be decoded is out of the configured "
                        << "delay bounds (" << frame_delay << " > " << max_video_delay_ms_
                        << "). Resetting the video jitter buffer.";
    timing_error = true;
  } else if (static_cast<int>(timing_->TargetVideoDelay()) > max_video_delay_ms_) {
    // The target can pass the bound while the render time still looks normal, because the current
    // delay only follows it gradually.
    RTC_LOG(LS_WARNING) << "The video target delay has grown larger than " << max_video_delay_ms_
                        << " ms. Resetting jitter buffer.";
    timing_error = true;
  }
  if (timing_error) {
    // Both go together: buffered frames belong to the timing being dropped. The next frame has to
    // be a key frame.
    jitter_buffer_.Flush();
    timing_->Reset();
    return nullptr;
  }

  if (prefer_late_decoding) {
    // Decode as close to the render time as the wait allows.
    const int64_t available_wait_time_ms =
        std::max<int64_t>(max_wait_time_ms - (clock_->TimeInMilliseconds() - start_time_ms), 0);
    // With a frame due in 100 ms and 10 ms of render delay this gives 90. A budget of 50 is then
    // spent whole and the call ends empty.
    const uint32_t wait_time_ms = timing_->MaxWaitingTime(*next_render_time_ms, clock_->TimeInMilliseconds());
    if (available_wait_time_ms < wait_time_ms) {
      // Not allowed to wait that long: wait what we may (no busy loop) and
      // let the next call take the frame.
      render_wait_event_->Wait(static_cast<unsigned long>(available_wait_time_ms));
      return nullptr;
    }
    // The result is ignored: after a timeout or a wake-up alike, the extraction below decides
    // whether there is a frame.
    render_wait_event_->Wait(wait_time_ms);
  }

  // The frame stayed in the buffer during the wait, so a flush or stop on another thread may have
  // removed it by now.
  VCMEncodedFrame* frame = jitter_buffer_.ExtractAndSetDecode(frame_timestamp);
  if (!frame) return nullptr;
  frame->SetRenderTime(*next_render_time_ms);
  TRACE_EVENT_ASYNC_STEP1("webrtc", "Video", frame->TimeStamp(), "SetRenderTS", "render_time", *next_render_time_ms);
  if (!frame->Complete()) {
    // An incomplete frame counts as arrived with its latest packet, unless
    // that was a retransmission.
    bool retransmitted = false;
    // Complete frames had their turn in InsertPacket. A negative time means there is no arrival to
    // report.
    const int64_t last_packet_time_ms = jitter_buffer_.LastPacketTime(frame, &retransmitted);
    if (last_packet_time_ms >= 0 && !retransmitted) timing_->IncomingTimestamp(frame_timestamp, last_packet_time_ms);
  }
  return frame;
}

void VCMReceiver::ReleaseFrame(VCMEncodedFrame* frame) { jitter_buffer_.ReleaseFrame(frame); }

void VCMReceiver::ReceiveStatistics(uint32_t* bitrate, uint32_t* framerate) {
  unsigned int frame_rate = 0;
  unsigned int bit_rate = 0;
  // The buffer takes the frame rate first, the reverse of this method's parameters.
  jitter_buffer_.IncomingRateStatistics(&frame_rate, &bit_rate);
  *framerate = frame_rate;
  *bitrate = bit_rate;
}

uint32_t VCMReceiver::DiscardedPackets() const {
  return static_cast<uint32_t>(jitter_buffer_.num_discarded_packets());
}

void VCMReceiver::SetNackMode(VCMNackMode nack_mode, int64_t low_rtt_nack_threshold_ms,
                              int64_t high_rtt_nack_threshold_ms) {
  CritScope cs(&crit_sect_);
  jitter_buffer_.SetNackMode(nack_mode, low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
}

void VCMReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                  int max_incomplete_time_ms) {
  jitter_buffer_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

VCMNackMode VCMReceiver::NackMode() const {
  CritScope cs(&crit_sect_);
  return jitter_buffer_.nack_mode();
}

std::vector<uint16_t> VCMReceiver::NackList(bool* request_key_frame) {
  return jitter_buffer_.GetNackList(request_key_frame);
}

void VCMReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  jitter_buffer_.SetDecodeErrorMode(decode_error_mode);
}

VCMDecodeErrorMode VCMReceiver::DecodeErrorMode() const { return jitter_buffer_.decode_error_mode(); }

int VCMReceiver::SetMinReceiverDelay(int desired_delay_ms) {
  CritScope cs(&crit_sect_);
  if (desired_delay_ms < 0 || desired_delay_ms > kMaxReceiverDelayMs) return -1;
  // Computed from the constant, not from the previous bound, so repeated calls don't add up and 0
  // restores the default.
  max_video_delay_ms_ = desired_delay_ms + kMaxVideoDelayMs;
  timing_->set_min_playout_delay(desired_delay_ms);
  return 0;
}

int VCMReceiver::RenderBufferSizeMs() {
  uint32_t timestamp_start = 0;
  uint32_t timestamp_end = 0;
  // Render times are set just before decoding; this estimates them from the
  // timestamps and the timing as it is now.
  jitter_buffer_.RenderBufferSize(&timestamp_start, &timestamp_end);
  // Equal timestamps cover both an empty buffer and a single frame, which spans no time.
  if (timestamp_start == timestamp_end) return 0;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  timing_->SetJitterDelay(static_cast<int>(jitter_buffer_.EstimatedJitterMs()));
  // Both ends use the same now_ms and delay, so the delay cancels out: 3000 ticks of the 90 kHz
  // clock give 33 ms.
  const int64_t render_start = timing_->RenderTimeMs(timestamp_start, now_ms);
  const int64_t render_end = timing_->RenderTimeMs(timestamp_end, now_ms);
  return static_cast<int>(render_end - render_start);
}

void VCMReceiver::RegisterStatsCallback(VCMReceiveStatisticsCallback* callback) {
  jitter_buffer_.RegisterStatsCallback(callback);
}

void VCMReceiver::OnReceivedSequenceNumber(uint16_t seq_num) { jitter_buffer_.OnReceivedSequenceNumber(seq_num); }

int64_t VCMReceiver::TimeUntilNextProcess() { return jitter_buffer_.TimeUntilNextProcess(); }

void VCMReceiver::Process() { jitter_buffer_.Process(); }

// Gives -1 when the buffer has no NACK module, which sets that apart from a ratio of 0.
float VCMReceiver::GetNackRatio() {
  CritScope cs(&crit_sect_);
  return jitter_buffer_.GetNackRatio();
}

}  // namespace vesmo
