/*
 * Checks and forwards calls to the one receive channel it owns, answering -1 when that channel is
 * absent. Packets enter through IncomingRTP. Decoded audio leaves through GetAudioFrameAt, which
 * may answer from a cache, or through GetAudioFrameData, which decodes into a local frame and
 * leaves the cache alone. Two lists trade frames by splicing, so a frame is either cached or
 * spare, and its memory is reused. The lists are used without a lock, so GetAudioFrameAt must not
 * run on two threads at once.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"

#include <algorithm>
#include <cstring>

namespace ime {
namespace {

// Orders timestamps across the 32-bit wrap by unsigned distance: 5 against 0xFFFFFFFB gives a
// difference of 10, so 5 is newer. At exactly half the range both directions have the same
// distance, so the larger number wins and only one of the two orders holds. Equal timestamps are
// not newer.
bool IsNewerRecvTimestamp(uint32_t timestamp, uint32_t prev) {
  const uint32_t diff = timestamp - prev;
  if (diff == 0x80000000u) return timestamp > prev;
  return timestamp != prev && diff < 0x80000000u;
}

// Shared limit for the gain and both pans. A NaN fails both comparisons and is therefore refused
// too.
bool InRange(float value) { return value >= 0.0f && value <= 1.5f; }

}  // namespace

WebRTCAudioRecvChannelAPI::WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp,
                                                     vesmo::ReceiveStatistics* receive_statistics,
                                                     vesmo::ProcessThread* /*process_thread*/, vesmo::Clock* clock)
    : stream_(stream),
      channel_id_(channel_id),
      channel_(std::make_unique<WebRTCAudioRecvChannel>(channel_id, rtp_rtcp, receive_statistics, clock)) {}

// Differs from the other constructor in handing ownership of the coding module to the channel,
// which lets a caller observe what reaches the decoder.
WebRTCAudioRecvChannelAPI::WebRTCAudioRecvChannelAPI(WebRTCAudioStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp,
                                                     vesmo::ReceiveStatistics* receive_statistics,
                                                     vesmo::Clock* clock,
                                                     std::unique_ptr<vesmo::AudioCodingModule> coding_module)
    : stream_(stream),
      channel_id_(channel_id),
      channel_(std::make_unique<WebRTCAudioRecvChannel>(channel_id, rtp_rtcp, receive_statistics, clock,
                                                        std::move(coding_module))) {}

WebRTCAudioRecvChannelAPI::~WebRTCAudioRecvChannelAPI() {
  // Drops the channel before the frame lists. Implicit destruction runs in reverse order of
  // declaration and would drop the lists first.
  channel_.reset();
  frame_cache_.clear();
  spare_frames_.clear();
}

int32_t WebRTCAudioRecvChannelAPI::SetRecvChannelCount(int32_t count) {
  if (!channel_) return -1;
  channel_->SetRecvChannelCount(count);
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::SetRecvCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec) {
  return channel_ ? channel_->SetRecvCodecPayload(payload_type, codec) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::SetRecvRTXConfigure(bool enable, int rtx_payload_type, uint32_t rtx_ssrc,
                                                       int associated_payload_type) {
  return channel_ ? channel_->SetRecvRTXConfigure(enable, rtx_payload_type, rtx_ssrc, associated_payload_type) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::EnableReceiveRtpHeaderExtension(const std::string& uri, int id) {
  return channel_ ? channel_->EnableReceiveRtpHeaderExtension(uri, id) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::StartPlayout() { return channel_ ? channel_->StartPlayout() : -1; }
int32_t WebRTCAudioRecvChannelAPI::StopPlayout() { return channel_ ? channel_->StopPlayout() : -1; }

int32_t WebRTCAudioRecvChannelAPI::IncomingRTP(const uint8_t* packet, size_t length, const void* /*arrival_time*/) {
  if (!channel_) return -1;
  // The channel gets -1 in place of the arrival time, and its own result is dropped: 0 here means
  // the packet was handed over, not that it was accepted.
  channel_->ReceivedRTPPacket(packet, length, -1);
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::GetAudioFrameAt(vesmo::AudioFrame* frame, uint32_t reference_timestamp) {
  if (!channel_ || frame == nullptr) return -1;
  // Reference 0 means no reference, so the cache is skipped even when it holds frames.
  if (reference_timestamp != 0) {
    for (auto it = frame_cache_.begin(); it != frame_cache_.end(); ++it) {
      if (IsNewerRecvTimestamp((*it)->timestamp_, reference_timestamp)) {
        frame->CopyFrom(**it);
        // A cached frame is served once. Splicing moves the list node without reallocating it, and
        // the immediate return means the iterator is not advanced into the other list.
        spare_frames_.splice(spare_frames_.end(), frame_cache_, it);
        return 0;
      }
    }
  }
  // Makes room before decoding, so that adding the new frame cannot take the cache above
  // kMaxCachedFrames. The oldest entries sit at the front and go first.
  while (frame_cache_.size() >= kMaxCachedFrames)
    spare_frames_.splice(spare_frames_.end(), frame_cache_, frame_cache_.begin());
  if (spare_frames_.empty()) spare_frames_.push_back(std::make_unique<vesmo::AudioFrame>());
  vesmo::AudioFrame& fresh = *spare_frames_.front();
  // A spare frame still carries the audio and fields of its last use. Format and timestamps are
  // preset here, so whatever the decode leaves unset has a known value: 480 samples per channel
  // (48000 / 100), stereo, timestamp 0.
  fresh.Reset();
  fresh.sample_rate_hz_ = output_sample_rate_hz_;
  fresh.num_channels_ = 2;
  fresh.samples_per_channel_ = static_cast<size_t>(output_sample_rate_hz_ / 100);
  fresh.timestamp_ = 0;
  fresh.elapsed_time_ms_ = -1;
  fresh.ntp_time_ms_ = -1;
  channel_->GetAudioFrame(&fresh);
  frame->CopyFrom(fresh);
  // A frame that kept timestamp 0 in a call with reference 0 is not cached and stays at the front
  // of the spare list. Otherwise the frame joins the tail, which keeps the cache in decode order.
  if (fresh.timestamp_ != reference_timestamp)
    frame_cache_.splice(frame_cache_.end(), spare_frames_, spare_frames_.begin());
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::SetChannelOutputVolumeScaling(float gain) {
  // The range is checked before the channel is touched, so a refused gain leaves the stored one as
  // it was.
  if (!InRange(gain) || !channel_) return -1;
  channel_->SetChannelOutputVolumeScaling(gain);
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::GetChannelOutputVolumeScaling(float* gain) const {
  return channel_ ? channel_->GetChannelOutputVolumeScaling(gain) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::SetOutputVolumePan(float left, float right) {
  // Both sides must be in range before either is applied; one bad side refuses the pair.
  if (!InRange(left) || !InRange(right) || !channel_) return -1;
  channel_->SetOutputVolumePan(left, right);
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::GetOutputVolumePan(float* left, float* right) const {
  return channel_ ? channel_->GetOutputVolumePan(left, right) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::GetSpeechOutputLevel(uint32_t* level) {
  return channel_ ? channel_->GetSpeechOutputLevel(level) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::GetSpeechOutputLevel(uint32_t* recent, uint32_t* loudest, uint32_t* quietest,
                                                        uint32_t* average) {
  return channel_ ? channel_->GetSpeechOutputLevel(recent, loudest, quietest, average) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::GetRTPStatistics(AudioRecvChannelStatistics* stats) {
  if (!channel_) return -1;
  channel_->GetRTPStatistics(stats);
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::EnableReceiving() {
  if (!channel_) return -1;
  channel_->EnableReceiving();
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::DisableReceiving() {
  if (!channel_) return -1;
  channel_->DisableReceiving();
  return 0;
}

// Decodes a new frame on each call. If the decode fails, neither the buffer nor the outputs are
// written; only an absent channel zeroes the buffer.
int32_t WebRTCAudioRecvChannelAPI::GetAudioFrameData(uint8_t* buffer, size_t buffer_bytes,
                                                     size_t* samples_per_channel, size_t* channels,
                                                     int* sample_rate_hz, uint32_t* rtp_timestamp) {
  if (!channel_) {
    if (buffer != nullptr) std::memset(buffer, 0, buffer_bytes);
    return -1;
  }
  vesmo::AudioFrame frame;
  frame.sample_rate_hz_ = output_sample_rate_hz_;
  if (channel_->GetAudioFrame(&frame) != 0) return -1;
  // For 480 samples in stereo this is 480 * 2 * 2 = 1920 bytes.
  const size_t bytes = frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t);
  if (buffer != nullptr) {
    // Never past the caller's buffer; what does not fit is left out.
    const size_t copied = std::min(bytes, buffer_bytes);
    std::memcpy(buffer, frame.data(), copied);
    // Silences the tail of a larger buffer: with 4000 bytes and a 1920-byte frame, the last 2080
    // become zero.
    if (copied < buffer_bytes) std::memset(buffer + copied, 0, buffer_bytes - copied);
  }
  // The outputs describe the whole decoded frame, even when the buffer was too small for it or
  // null.
  if (samples_per_channel != nullptr) *samples_per_channel = frame.samples_per_channel_;
  if (channels != nullptr) *channels = frame.num_channels_;
  if (sample_rate_hz != nullptr) *sample_rate_hz = frame.sample_rate_hz_;
  if (rtp_timestamp != nullptr) *rtp_timestamp = frame.timestamp_;
  return 0;
}

int32_t WebRTCAudioRecvChannelAPI::StartRecordingPlayout(const RecordingParameters* parameters) {
  return channel_ ? channel_->StartRecordingPlayout(parameters) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::StopRecordingPlayout() {
  return channel_ ? channel_->StopRecordingPlayout() : -1;
}

int32_t WebRTCAudioRecvChannelAPI::GetPlayoutTimestamp(uint32_t* timestamp) {
  return channel_ ? channel_->GetPlayoutTimestamp(timestamp) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::SetMinimumPlayoutDelay(int32_t delay_ms) {
  return channel_ ? channel_->SetMinimumPlayoutDelay(delay_ms) : -1;
}

int32_t WebRTCAudioRecvChannelAPI::GetDelayEstimate() const { return channel_ ? channel_->GetDelayEstimate() : -1; }

}  // namespace ime
