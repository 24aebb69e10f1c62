/*
 * Converts interleaved 16-bit samples into the rate and channel count already set on the
 * destination frame. Stereo bound for mono is mixed down before resampling and mono bound for
 * stereo is duplicated after it, so in both cases the resampler handles one channel. The caller
 * passes in the resampler, so one instance can serve the consecutive blocks of a stream.
 */
#include "vesmo/voice/utility.h"

#include "vesmo/branch/common_audio/audio_frame_operations.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

void LogResampleFailed(const int16_t* audio_ptr, size_t src_length, const AudioFrame* dst_frame) {
  RTC_LOG(LS_ERROR) << "Resample failed: audio_ptr = " << static_cast<const void*>(audio_ptr)
                    << ", src_length = " << src_length
                    << ", dst_frame->data_ = " << static_cast<const void*>(dst_frame->data());
}

}  // namespace

void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame) {
  // These two describe what the resampler will read, either the caller's samples or mono_audio,
  // and must change together.
  const int16_t* audio_ptr = src_data;
  size_t audio_ptr_num_channels = num_channels;
  int16_t mono_audio[AudioFrame::kMaxDataSizeSamples];

  if (num_channels == 2 && dst_frame->num_channels_ == 1) {
    // A frame longer than the down-mix buffer could never be resampled into
    // the destination either; refused before it overruns the stack.
    if (samples_per_channel > AudioFrame::kMaxDataSizeSamples) {
      LogResampleFailed(src_data, samples_per_channel * num_channels, dst_frame);
      dst_frame->samples_per_channel_ = 0;
      return;
    }
    AudioFrameOperations::StereoToMono(src_data, samples_per_channel, mono_audio);
    audio_ptr = mono_audio;
    audio_ptr_num_channels = 1;
  }

  if (resampler->InitializeIfNeeded(sample_rate_hz, dst_frame->sample_rate_hz_, audio_ptr_num_channels) == -1) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded failed: sample_rate_hz = " << sample_rate_hz
                      << ", dst_frame->sample_rate_hz_ = " << dst_frame->sample_rate_hz_
                      << ", audio_ptr_num_channels = " << audio_ptr_num_channels;
    dst_frame->samples_per_channel_ = 0;
    return;
  }

  // Counts samples over the channels left after down-mixing: 480 stereo samples per channel give
  // 480 if mixed to mono, otherwise 960.
  const size_t src_length = samples_per_channel * audio_ptr_num_channels;
  const int out_length =
      resampler->Resample(audio_ptr, src_length, dst_frame->mutable_data(), AudioFrame::kMaxDataSizeSamples);
  if (out_length == -1) {
    LogResampleFailed(audio_ptr, src_length, dst_frame);
    dst_frame->samples_per_channel_ = 0;
    return;
  }
  // Divides by the channels that were resampled, not the frame's: mono going to stereo yields 480
  // samples here, and dividing by 2 would halve the block.
  dst_frame->samples_per_channel_ = static_cast<size_t>(out_length) / audio_ptr_num_channels;

  if (num_channels == 1 && dst_frame->num_channels_ == 2) {
    // The resampler ran on one channel; the frame says so until it is
    // up-mixed.
    dst_frame->num_channels_ = 1;
    AudioFrameOperations::MonoToStereo(dst_frame);
  }
}

void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler, AudioFrame* dst_frame) {
  RemixAndResample(src_frame.data(), src_frame.samples_per_channel_, src_frame.num_channels_,
                   src_frame.sample_rate_hz_, resampler, dst_frame);
  // Runs whatever the outcome, so a frame left empty by a failure still carries the source's
  // times.
  dst_frame->timestamp_ = src_frame.timestamp_;
  dst_frame->elapsed_time_ms_ = src_frame.elapsed_time_ms_;
  dst_frame->ntp_time_ms_ = src_frame.ntp_time_ms_;
}

}  // namespace vesmo
