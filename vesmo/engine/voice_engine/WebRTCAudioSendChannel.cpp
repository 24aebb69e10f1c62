/*
 * Takes captured microphone, music and auxiliary sound for one channel and turns it into encoded
 * audio handed to an RTP module. Music and auxiliary pushes are queued, while a microphone push is
 * processed at once and takes queued frames along; MixAndSend joins them into channel_frame_.
 * TailStep then measures the level, fills the local cache if enabled and feeds the coding module.
 * After StartSend has registered the channel as callback, encoded packets come back through
 * SendData. The volume factors are read under scaling_lock_ and the send state under
 * send_state_lock_, while mute and cache status are atomics.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannel.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <limits>
#include <span>

#include "vesmo/branch/common_audio/audio_frame_operations.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/PacketLossFractionSmoother.h"
#include "vesmo/modules/audio_coding/codec_manager.h"
#include "vesmo/modules/audio_coding/rent_a_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/voice/transmit_mixer.h"
#include "vesmo/voice/utility.h"

namespace ime {

namespace {

using vesmo::AudioFrame;

// Must stay in ascending order: NextNativeRate returns the first entry that is high enough and
// falls back on the last one as the highest.
constexpr int kNativeSampleRatesHz[] = {8000, 16000, 32000, 48000};
// A microphone push without samples is processed as this much silence.
const int16_t kSilence[AudioFrame::kMaxDataSizeSamples] = {};

// "0X" and the address in upper-case hexadecimal.
struct HexAddress {
  const void* object;
};

// The wrapper type selects this operator; a bare pointer would print in the standard library's own
// format. Hex and upper case stick to a stream, so the saved flags are put back, or numbers later
// in the same log line would come out in hexadecimal.
std::ostream& operator<<(std::ostream& out, HexAddress address) {
  const std::ios_base::fmtflags flags = out.flags();
  out << "0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(address.object);
  out.flags(flags);
  return out;
}

// ", this:0X" and the address, as most lines of the channel end.
struct ThisAddress {
  const void* object;
};

std::ostream& operator<<(std::ostream& out, ThisAddress address) { return out << ", this:" << HexAddress{address.object}; }

// Rounds up to a rate of the table: 22050 gives 32000, 44100 gives 48000 and 16000 stays. Anything
// above 48000 also gives 48000, so such input is converted down.
int NextNativeRate(int sample_rate_hz) {
  for (int rate_hz : kNativeSampleRatesHz) {
    if (rate_hz >= sample_rate_hz) return rate_hz;
  }
  return kNativeSampleRatesHz[std::size(kNativeSampleRatesHz) - 1];
}

// Both limits count as inside the band. Callers skip ScaleWithSat for a factor inside it and leave
// the samples untouched.
bool OutsideScalingBand(float factor) {
  return factor < WebRTCAudioSendChannel::kMinScaling || factor > WebRTCAudioSendChannel::kMaxScaling;
}

// The length is not compared, because MixFrames copes with a shorter contributor by itself.
bool SameFormat(const AudioFrame& a, const AudioFrame& b) {
  return a.sample_rate_hz_ == b.sample_rate_hz_ && a.num_channels_ == b.num_channels_;
}

// The channel count is tested first, which keeps zero out of the division. Dividing the capacity,
// rather than multiplying the two arguments, means a huge samples_per_channel cannot wrap around
// and pass.
bool FitsFrame(size_t samples_per_channel, size_t num_channels) {
  return (num_channels == 1 || num_channels == 2) &&
         samples_per_channel <= AudioFrame::kMaxDataSizeSamples / num_channels;
}

}  // namespace

WebRTCAudioSendChannel::WebRTCAudioSendChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                                               vesmo::AudioProcessing* main_apm,
                                               vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock,
                                               int32_t input_mode)
    : WebRTCAudioSendChannel(channel_id, rtp_rtcp, main_apm, auxiliary_apm, clock, input_mode, nullptr) {}

// A coding module passed in is kept; with nullptr, as from the shorter constructor, Init creates
// one. The RTP module and both processing modules may be null and are tested before use, but the
// clock is used at once and must be valid.
WebRTCAudioSendChannel::WebRTCAudioSendChannel(int32_t channel_id, vesmo::RtpRtcp* rtp_rtcp,
                                               vesmo::AudioProcessing* main_apm,
                                               vesmo::AudioProcessing* auxiliary_apm, vesmo::Clock* clock,
                                               int32_t input_mode,
                                               std::unique_ptr<vesmo::AudioCodingModule> audio_coding)
    : channel_id_(channel_id),
      rtp_rtcp_(rtp_rtcp),
      main_apm_(main_apm),
      auxiliary_apm_(auxiliary_apm),
      clock_(clock),
      input_mode_(input_mode),
      audio_coding_(std::move(audio_coding)),
      codec_manager_(std::make_unique<vesmo::CodecManager>()),
      codec_allocator_(std::make_unique<vesmo::RentACodec>()),
      loss_smoother_(std::make_unique<PacketLossFractionSmoother>(clock)) {
  Init(channel_id);
}

void WebRTCAudioSendChannel::Init(int32_t channel_id) {
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::WebRTCAudioSendChannel" << ThisAddress{this};
  if (!audio_coding_) {
    // The receiver settings are the module's defaults; a send channel never
    // decodes.
    vesmo::AudioCodingModule::Config config;
    config.id = channel_id;
    config.clock = clock_;
    audio_coding_ = vesmo::AudioCodingModule::Create(config);
  }
  // A transmit mixer exists only for a processing module that was given. The push methods test the
  // mixer pointer and fall back on unprocessed frames without it.
  if (main_apm_ != nullptr) {
    main_transmit_mixer_ = std::make_unique<vesmo::TransmitMixer>(channel_id);
    main_transmit_mixer_->SetAudioProcessingModule(main_apm_);
  }
  if (auxiliary_apm_ != nullptr) {
    auxiliary_transmit_mixer_ = std::make_unique<vesmo::TransmitMixer>(channel_id);
    auxiliary_transmit_mixer_->SetAudioProcessingModule(auxiliary_apm_);
  }
  // Starting from the current time makes the auxiliary input count as active for the first
  // kAuxiliaryActiveMs, so a mix ratio above 0.5 already lowers the microphone then.
  last_auxiliary_time_ms_ = clock_->TimeInMilliseconds();

  // frame_storage_ owns the frames; the free list and the queues only hold plain pointers. These
  // stay valid when the vector grows, since the frames themselves sit behind unique_ptr and do not
  // move.
  frame_storage_.reserve(kFramePoolSize + 4);
  free_frames_.reserve(kFramePoolSize + 4);
  for (size_t i = 0; i < kFramePoolSize; ++i) {
    frame_storage_.push_back(std::make_unique<AudioFrame>());
    free_frames_.push_back(frame_storage_.back().get());
  }

  // A failure here does not stop the channel: TailStep then skips the cache and
  // SetLocalRecordStatus refuses to switch it on.
  local_cache_ok_ = local_cache_.Init(kLocalAudioCacheSamples);
  if (local_cache_ok_) {
    RTC_LOG(LS_INFO) << "Local audio cache buffer init success, kLocalAudioCacheSamples: "
                     << kLocalAudioCacheNominalSamples << ", set cache size: " << kLocalAudioCacheSamples << " ,this:"
                     << HexAddress{this};
  } else {
    RTC_LOG(LS_INFO) << "Local audio cache buffer init fail, kLocalAudioCacheSamples: "
                     << kLocalAudioCacheNominalSamples << ", set cache size: " << kLocalAudioCacheSamples << " ,this:"
                     << HexAddress{this};
  }
}

WebRTCAudioSendChannel::~WebRTCAudioSendChannel() {
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::~WebRTCAudioSendChannel" << ThisAddress{this};
  // Comes first so that the coding module no longer holds this object as its callback while the
  // members go away.
  StopSend();
  // Nothing may reach the mixers or the processing modules from here on.
  main_transmit_mixer_.reset();
  auxiliary_transmit_mixer_.reset();
}

// --- Send state --------------------------------------------------------------

int32_t WebRTCAudioSendChannel::StartSend() {
  vesmo::CritScope lock(&send_state_lock_);
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::StartSend" << ThisAddress{this};
  // Callbacks are registered only on the change to sending, so a repeated StartSend leaves them as
  // they are.
  if (send_state_ != kSendStateSending) {
    RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::InitRegister" << ThisAddress{this};
    audio_coding_->RegisterTransportCallback(this);
    audio_coding_->RegisterVADCallback(this);
  }
  send_state_ = kSendStateSending;
  return 0;
}

int32_t WebRTCAudioSendChannel::StopSend() {
  vesmo::CritScope lock(&send_state_lock_);
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::StopSend" << ThisAddress{this};
  // Does nothing when already stopped, which lets the destructor call StopSend whether or not the
  // owner did so before.
  if (send_state_ != kSendStateStopped) {
    RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::UnInitRegister" << ThisAddress{this};
    audio_coding_->RegisterTransportCallback(nullptr);
    audio_coding_->RegisterVADCallback(nullptr);
    send_state_ = kSendStateStopped;
  }
  return 0;
}

int32_t WebRTCAudioSendChannel::SendState() const {
  vesmo::CritScope lock(&send_state_lock_);
  return send_state_;
}

// --- Codec ---------------------------------------------------------------------

int32_t WebRTCAudioSendChannel::SetSendCodecPayload(int32_t payload_type, const vesmo::CodecInst& codec) {
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::SetSendCodecPayload" << ThisAddress{this}
                   << ", payload type:" << payload_type;
  // The order matters: the codec manager first records the codec, then MakeEncoder builds the
  // encoder from that record and puts it into the coding module.
  if (!codec_manager_->RegisterEncoder(codec)) return -1;
  if (!codec_manager_->MakeEncoder(codec_allocator_.get(), audio_coding_.get())) return -1;
  // A new encoder starts at the record's rate; the bitrate set before it
  // (the stream sets it first) or lowered for loss must hold for it too.
  if (configured_bitrate_bps_ != 0) audio_coding_->SetBitRate(current_bitrate_bps_);
  // A refused registration is tried once more after removing whatever is registered under the same
  // payload type, so an older entry with that number gives way to the new codec.
  if (rtp_rtcp_ != nullptr && rtp_rtcp_->RegisterSendPayload(codec) != 0) {
    rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
    if (rtp_rtcp_->RegisterSendPayload(codec) != 0) return -1;
  }
  // The mixers learn the codec's rate and channel count only after both the encoder and the RTP
  // payload have been accepted.
  if (main_transmit_mixer_) main_transmit_mixer_->SetSendCodecInfo(codec.plfreq, codec.channels);
  if (auxiliary_transmit_mixer_) auxiliary_transmit_mixer_->SetSendCodecInfo(codec.plfreq, codec.channels);
  return 0;
}

int32_t WebRTCAudioSendChannel::SetOpusFEC(bool enable) {
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::SetOpusFEC" << ThisAddress{this} << ", enable:" << enable;
  // SetCodecFEC only changes the codec manager's record; the encoder follows when MakeEncoder runs
  // on it.
  if (!codec_manager_->SetCodecFEC(enable)) return -1;
  if (!codec_manager_->MakeEncoder(codec_allocator_.get(), audio_coding_.get())) return -1;
  return 0;
}

// The first nonzero rate also becomes the configured one, from which OnIncomingFractionLoss starts
// its calculation. Setting 32000 and later 24000 leaves 24000 as the current rate and 32000 as the
// configured one.
int32_t WebRTCAudioSendChannel::SetSendBitRate(int32_t bitrate_bps) {
  audio_coding_->SetBitRate(bitrate_bps);
  current_bitrate_bps_ = bitrate_bps;
  if (configured_bitrate_bps_ == 0) configured_bitrate_bps_ = bitrate_bps;
  return 0;
}

// The request is accepted without any effect, so a return of 0 does not mean that anything was
// switched.
int32_t WebRTCAudioSendChannel::SetSendHowlingSuppressionConfig(bool /*enable*/) { return 0; }

// --- Capture -------------------------------------------------------------------

int32_t WebRTCAudioSendChannel::PushCaptureData(const int16_t* samples, size_t samples_per_channel,
                                                int32_t sample_rate_hz, size_t num_channels, int32_t delay_ms,
                                                int32_t clock_drift, int32_t* mic_level, bool key_pressed,
                                                int32_t input_type) {
  // The stream refuses such frames; a frame never holds them.
  if (!FitsFrame(samples_per_channel, num_channels)) {
    RTC_LOG(LS_ERROR) << "PushCaptureData, frame does not fit: samples_per_channel = " << samples_per_channel
                      << ", num_channels = " << num_channels << ThisAddress{this};
    return 0;
  }
  // The queued and auxiliary inputs only read the level, so a copy is enough for them.
  // PushMicrophone gets the pointer itself because it writes the new level back to the caller.
  int32_t level_in = mic_level != nullptr ? *mic_level : 0;
  // In this mode input_type is not looked at: each push counts as auxiliary sound and goes out
  // directly, without queue or mixing.
  if (input_mode_ == kInputModeAuxiliaryOnly) {
    PushAuxiliaryOnly(samples, samples_per_channel, sample_rate_hz, num_channels, delay_ms, clock_drift, level_in,
                      key_pressed);
    return 0;
  }

  MixList mix_list;
  switch (input_type) {
    case kInputMusic:
      Enqueue(&music_queue_, samples, samples_per_channel, sample_rate_hz, num_channels, 1.0f);
      // Music leaves the queue here only when more than kQueueThreshold frames wait. Up to that
      // point they are left for a microphone push, which takes them with threshold 0. Without
      // microphone pushes the queue passes the threshold and music goes out on its own.
      MixAndSend(&mix_list, kQueueThreshold, delay_ms, clock_drift, level_in, key_pressed);
      break;
    case kInputAuxiliary: {
      last_auxiliary_time_ms_ = clock_->TimeInMilliseconds();
      float factor;
      {
        // The lock covers only the reading of the factor, so a volume setter does not wait for the
        // scaling and mixing that follow.
        vesmo::CritScope lock(&scaling_lock_);
        factor = AuxiliaryFactor();
      }
      Enqueue(&auxiliary_queue_, samples, samples_per_channel, sample_rate_hz, num_channels, factor);
      MixAndSend(&mix_list, kQueueThreshold, delay_ms, clock_drift, level_in, key_pressed);
      break;
    }
    case kInputMicrophone:
      PushMicrophone(samples, samples_per_channel, sample_rate_hz, num_channels, delay_ms, clock_drift, mic_level,
                     key_pressed);
      break;
    default:
      RTC_LOG(LS_WARNING) << "wrong audio type" << input_type;
      // An unknown type adds no samples, but queued frames beyond the threshold still go out.
      MixAndSend(&mix_list, kQueueThreshold, delay_ms, clock_drift, level_in, key_pressed);
      break;
  }
  return 0;
}

void WebRTCAudioSendChannel::PushMicrophone(const int16_t* samples, size_t samples_per_channel,
                                            int32_t sample_rate_hz, size_t num_channels, int32_t delay_ms,
                                            int32_t clock_drift, int32_t* mic_level, bool key_pressed) {
  int32_t level = mic_level != nullptr ? *mic_level : 0;
  AudioFrame* frame;
  if (main_transmit_mixer_) {
    // No samples: processed as silence, so the processing keeps its pace, and
    // then marked muted as the other inputs are.
    frame = main_transmit_mixer_->PrepareDemux(samples != nullptr ? samples : kSilence, samples_per_channel,
                                               num_channels, sample_rate_hz, delay_ms, clock_drift,
                                               static_cast<uint16_t>(level), key_pressed);
    if (samples == nullptr) frame->Mute();
    // Read after PrepareDemux, since processing the frame may change the recommended level. The
    // new value goes back to the caller and on to the auxiliary mixer through MixAndSend.
    level = main_transmit_mixer_->CaptureLevel();
    if (mic_level != nullptr) *mic_level = level;
    RTC_LOG(LS_VERBOSE) << "PushCaptureData, agc recommended analog level: " << level;
  } else {
    // A stream without processing module: the capture as it came.
    frame = &plain_frame_;
    frame->UpdateFrame(channel_id_, 0, samples, samples_per_channel, sample_rate_hz, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadUnknown, num_channels);
  }

  float factor;
  {
    vesmo::CritScope lock(&scaling_lock_);
    const int64_t since_auxiliary_ms = clock_->TimeInMilliseconds() - last_auxiliary_time_ms_;
    // A ratio above 0.5 favours the auxiliary input by lowering the microphone. With 0.75 the
    // factor is (1 - 0.75) * 2 = 0.5 times the input scaling, and with 1.0 the microphone is
    // silent. If no auxiliary frame came within kAuxiliaryActiveMs, the ratio is ignored, so the
    // microphone returns to its plain scaling.
    factor = since_auxiliary_ms <= kAuxiliaryActiveMs && auxiliary_mix_ratio_ > 0.5f
                 ? (1.0f - auxiliary_mix_ratio_) * 2.0f * input_scaling_
                 : input_scaling_;
  }
  if (OutsideScalingBand(factor)) vesmo::AudioFrameOperations::ScaleWithSat(factor, frame);

  MixList mix_list;
  // The microphone goes in first, which makes its rate, channel count and length those of the mix.
  // The threshold of 0 below then takes even a single waiting frame from each queue.
  mix_list.Add(frame, MixSource::kMicrophone);
  MixAndSend(&mix_list, 0, delay_ms, clock_drift, level, key_pressed);
}

void WebRTCAudioSendChannel::PushAuxiliaryOnly(const int16_t* samples, size_t samples_per_channel,
                                               int32_t sample_rate_hz, size_t num_channels, int32_t delay_ms,
                                               int32_t clock_drift, int32_t mic_level, bool key_pressed) {
  last_auxiliary_time_ms_ = clock_->TimeInMilliseconds();
  AudioFrame* frame;
  if (auxiliary_transmit_mixer_) {
    frame = auxiliary_transmit_mixer_->PrepareDemux(samples != nullptr ? samples : kSilence, samples_per_channel,
                                                    num_channels, sample_rate_hz, delay_ms, clock_drift,
                                                    static_cast<uint16_t>(mic_level), key_pressed);
    if (samples == nullptr) frame->Mute();
  } else {
    frame = &plain_frame_;
    frame->UpdateFrame(channel_id_, 0, samples, samples_per_channel, sample_rate_hz, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadUnknown, num_channels);
  }
  // The mix ratio counts here too, although nothing is mixed: with a ratio of 0.25 and a scaling
  // of 1.0 the sound goes out at half volume.
  float factor;
  {
    vesmo::CritScope lock(&scaling_lock_);
    factor = AuxiliaryFactor();
  }
  if (OutsideScalingBand(factor)) vesmo::AudioFrameOperations::ScaleWithSat(factor, frame);
  channel_frame_.CopyFrom(*frame);
  TailStep();
}

// The caller must hold scaling_lock_. A ratio below 0.5 lowers the auxiliary input, so 0.25 gives
// 0.5 times its scaling; from 0.5 upwards it keeps its full scaling and PushMicrophone lowers the
// microphone instead. At exactly 0.5 neither is lowered.
float WebRTCAudioSendChannel::AuxiliaryFactor() const {
  return (auxiliary_mix_ratio_ < 0.5f ? 2.0f * auxiliary_mix_ratio_ : 1.0f) * auxiliary_input_scaling_;
}

void WebRTCAudioSendChannel::Enqueue(FrameQueue* queue, const int16_t* samples, size_t samples_per_channel,
                                     int32_t sample_rate_hz, size_t num_channels, float factor) {
  // Cannot happen while pushes take frames past the threshold; the oldest
  // goes rather than the pool growing.
  if (queue->full()) ReleaseFrame(queue->Pop());
  AudioFrame* frame = AcquireFrame();
  // Pooled frames come back with the contents and settings of their last use, so they are cleared
  // before being filled.
  frame->Reset();
  frame->UpdateFrame(channel_id_, 0, samples, samples_per_channel, sample_rate_hz, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, num_channels);
  // Scaling happens on the way into the queue, so a volume change does not reach frames that are
  // already waiting.
  if (OutsideScalingBand(factor)) vesmo::AudioFrameOperations::ScaleWithSat(factor, frame);
  queue->Push(frame);
}

// Takes at most one frame from each queue, and only if more than threshold frames wait there. The
// list may already hold the microphone frame; if it is still empty after both queues, nothing is
// sent.
void WebRTCAudioSendChannel::MixAndSend(MixList* mix_list, size_t threshold, int32_t delay_ms, int32_t clock_drift,
                                        int32_t mic_level, bool key_pressed) {
  taken_count_ = 0;
  if (auxiliary_queue_.size() > threshold) {
    AudioFrame* taken = auxiliary_queue_.Pop();
    // Without an auxiliary mixer the mix list points straight at this frame, so it goes back to
    // the pool only after TailStep. Released earlier, it could be refilled while still in use.
    taken_frames_[taken_count_++] = taken;
    if (auxiliary_transmit_mixer_) {
      AudioFrame* processed = auxiliary_transmit_mixer_->PrepareDemux(
          taken->data(), taken->samples_per_channel_, taken->num_channels_, taken->sample_rate_hz_, delay_ms,
          clock_drift, static_cast<uint16_t>(mic_level), key_pressed);
      mix_list->Add(processed, MixSource::kAuxiliary);
    } else {
      mix_list->Add(taken, MixSource::kAuxiliary);
    }
  }
  if (music_queue_.size() > threshold) {
    AudioFrame* music = music_queue_.Pop();
    music_frame_.Reset();
    // Brings music to a rate of the table but keeps its channel count: 44100 Hz stereo becomes
    // 48000 Hz stereo. Should the first frame of the mix differ from that, MixFrames converts once
    // more.
    music_frame_.sample_rate_hz_ = NextNativeRate(music->sample_rate_hz_);
    music_frame_.num_channels_ = music->num_channels_;
    vesmo::RemixAndResample(*music, &music_resampler_, &music_frame_);
    music_frame_.id_ = channel_id_;
    // The samples now live in music_frame_, so the queued frame can return to the pool at once,
    // unlike the auxiliary one.
    ReleaseFrame(music);
    mix_list->Add(&music_frame_, MixSource::kMusic);
  }

  if (mix_list->size > 0) {
    if (mix_list->size == 1) {
      // A lone frame bypasses MixFrames and its division and so keeps its full volume.
      channel_frame_.CopyFrom(*mix_list->entries[0].frame);
    } else {
      // The copy gives the target the first frame's format and length. It also keeps the sources
      // apart from the output, so that MixFrames can overwrite one while reading the others.
      mix_frame_.CopyFrom(*mix_list->entries[0].frame);
      MixFrames(*mix_list, &mix_frame_);
      channel_frame_.CopyFrom(mix_frame_);
    }
    TailStep();
  }

  for (size_t i = 0; i < taken_count_; ++i) ReleaseFrame(taken_frames_[i]);
  taken_count_ = 0;
}

void WebRTCAudioSendChannel::MixFrames(const MixList& mix_list, AudioFrame* target) {
  // Summing frames of different rates or channel counts index by index would
  // garble both, so every contributor first takes the first one's format.
  const AudioFrame& first = *mix_list.entries[0].frame;
  const AudioFrame* frames[MixList::kCapacity] = {};
  for (size_t k = 0; k < mix_list.size; ++k) {
    const MixEntry& entry = mix_list.entries[k];
    // The first frame sets the format and is never converted; others are converted only if their
    // rate or channel count differs.
    if (k == 0 || SameFormat(*entry.frame, first)) {
      frames[k] = entry.frame;
      continue;
    }
    AudioFrame* converted = &converted_frames_[k];
    converted->Reset();
    converted->sample_rate_hz_ = first.sample_rate_hz_;
    converted->num_channels_ = first.num_channels_;
    // A resampler carries filter state from one frame to the next, so music and auxiliary sound
    // each need their own. The microphone needs none, as it is added first whenever it is present.
    vesmo::PushResampler<int16_t>* resampler =
        entry.source == MixSource::kMusic ? &music_mix_resampler_ : &auxiliary_mix_resampler_;
    vesmo::RemixAndResample(*entry.frame, resampler, converted);
    frames[k] = converted;
  }

  // The sum is divided by the number of frames in the list, not by the
  // contributors: the mix ratio's factors rely on halving two inputs.
  const int divisor = static_cast<int>(mix_list.size);
  const size_t length = target->samples_per_channel_ * target->num_channels_;
  int16_t* out = target->mutable_data();
  // With two frames, samples of 20000 and 10000 give 30000 / 2 = 15000. Where the second frame has
  // already ended, the first is still halved to 10000, so the volume does not jump in the middle
  // of a frame. Samples of a contributor beyond the target's length are dropped.
  for (size_t i = 0; i < length; ++i) {
    int32_t sum = 0;
    size_t contributors = 0;
    for (size_t k = 0; k < mix_list.size && contributors < kMaxMixContributors; ++k) {
      const AudioFrame* frame = frames[k];
      if (i >= frame->samples_per_channel_ * frame->num_channels_) continue;
      sum += frame->data()[i];
      ++contributors;
    }
    // If no frame reaches this index, none reaches a later one either.
    if (contributors == 0) break;
    const int32_t mixed = sum / divisor;
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(mixed, std::numeric_limits<int16_t>::min(),
                                                      std::numeric_limits<int16_t>::max()));
  }
}

// The common last step for mixed and auxiliary-only sound, working on channel_frame_. Level and
// cache come before the mute test, so both keep following the input while nothing is sent.
void WebRTCAudioSendChannel::TailStep() {
  // Counts interleaved samples over all channels, the unit used by the meter and the cache,
  // whereas the RTP timestamp further down counts per channel.
  const size_t length = channel_frame_.samples_per_channel_ * channel_frame_.num_channels_;
  if (channel_frame_.muted()) {
    level_meter_.AnalyzeMuted(length);
  } else if (length > 0) {
    level_meter_.Analyze(std::span<const int16_t>(channel_frame_.data(), length));
  }
  const uint8_t level = static_cast<uint8_t>(level_meter_.Average());
  AppendLevel(level);
  if (rtp_rtcp_ != nullptr) rtp_rtcp_->SetAudioLevel(level);

  if (local_cache_enabled_.load() && local_cache_ok_) {
    const int64_t old_rate = cached_sample_rate_hz_.load();
    const int32_t old_channels = cached_num_channels_.load();
    // The cache holds bare samples without their format. On a change the old ones are dropped,
    // because GetLocalRecordData would otherwise read them with the new rate and channel count.
    if (old_channels != static_cast<int32_t>(channel_frame_.num_channels_) ||
        old_rate != channel_frame_.sample_rate_hz_) {
      local_cache_.Flush();
      RTC_LOG(LS_INFO) << "Local audio change, old sample rate: " << old_rate << " ,old channel num: " << old_channels
                       << " ,new sample rate: " << channel_frame_.sample_rate_hz_
                       << " ,new channel num: " << channel_frame_.num_channels_ << " ,flush buffer"
                       << ThisAddress{this};
      cached_sample_rate_hz_ = channel_frame_.sample_rate_hz_;
      cached_num_channels_ = static_cast<int32_t>(channel_frame_.num_channels_);
    }
    // When the reader falls behind, everything buffered is discarded in favour of the new frame,
    // so the cache holds recent sound rather than the oldest.
    if (local_cache_.available_to_write() < length) {
      local_cache_.Flush();
      RTC_LOG(LS_WARNING) << "Local audio cache buffer no enough room, flush buffer, " << ThisAddress{this};
    }
    local_cache_.Write(channel_frame_.data(), length);
  }

  // A muted channel or an empty frame gives the encoder nothing, and the RTP timestamp stands
  // still meanwhile.
  if (mute_.load() || channel_frame_.samples_per_channel_ == 0) return;
  channel_frame_.id_ = channel_id_;
  channel_frame_.timestamp_ = rtp_timestamp_;
  if (audio_coding_->Add10MsData(channel_frame_) >= 0) {
    // Advances per channel and only for accepted frames: 10 ms at 48000 Hz adds 480, for mono and
    // stereo alike. A refused frame leaves no gap in the timestamps.
    rtp_timestamp_ += static_cast<uint32_t>(channel_frame_.samples_per_channel_);
  }
}

// An empty free list makes the pool grow by one frame. ReleaseFrame later adds that frame to the
// free list, so the pool keeps its new size until the channel is destroyed.
AudioFrame* WebRTCAudioSendChannel::AcquireFrame() {
  if (free_frames_.empty()) {
    frame_storage_.push_back(std::make_unique<AudioFrame>());
    return frame_storage_.back().get();
  }
  AudioFrame* frame = free_frames_.back();
  free_frames_.pop_back();
  return frame;
}

void WebRTCAudioSendChannel::ReleaseFrame(AudioFrame* frame) { free_frames_.push_back(frame); }

// --- Mute and scalings -----------------------------------------------------------

int32_t WebRTCAudioSendChannel::SetMute(bool mute) {
  RTC_LOG(LS_INFO) << "Audio SetMute prev " << mute_.load() << " ,cur " << mute;
  // Takes effect at the next TailStep; capture processing, queues and level measurement go on.
  mute_ = mute;
  return 0;
}

int32_t WebRTCAudioSendChannel::SetChannelInputVolumeScaling(float scaling) {
  vesmo::CritScope lock(&scaling_lock_);
  input_scaling_ = scaling;
  return 0;
}

int32_t WebRTCAudioSendChannel::SetChannelAuxiliaryInputVolumeScaling(float scaling) {
  vesmo::CritScope lock(&scaling_lock_);
  auxiliary_input_scaling_ = scaling;
  return 0;
}

int32_t WebRTCAudioSendChannel::SetChannelAuxiliaryMixVolumeRatio(float ratio) {
  vesmo::CritScope lock(&scaling_lock_);
  // Stored as given, without a range check. PushMicrophone and AuxiliaryFactor turn it into one
  // factor per input, with 0.5 as the balance point.
  auxiliary_mix_ratio_ = ratio;
  return 0;
}

int32_t WebRTCAudioSendChannel::GetChannelInputVolumeScaling(float* scaling) const {
  vesmo::CritScope lock(&scaling_lock_);
  // A null pointer is accepted and simply receives nothing, as in the two getters below.
  if (scaling != nullptr) *scaling = input_scaling_;
  return 0;
}

int32_t WebRTCAudioSendChannel::GetChannelAuxiliaryInputVolumeScaling(float* scaling) const {
  vesmo::CritScope lock(&scaling_lock_);
  if (scaling != nullptr) *scaling = auxiliary_input_scaling_;
  return 0;
}

int32_t WebRTCAudioSendChannel::GetChannelAuxiliaryMixVolumeRatio(float* ratio) const {
  vesmo::CritScope lock(&scaling_lock_);
  if (ratio != nullptr) *ratio = auxiliary_mix_ratio_;
  return 0;
}

// --- Speech level ----------------------------------------------------------------

void WebRTCAudioSendChannel::AppendLevel(uint8_t level) {
  // The history is a ring starting at level_head_. Once it is full, this slot is the oldest entry
  // itself; it is overwritten and the head moves on by one.
  const size_t slot = (level_head_ + level_count_) % kLevelHistorySize;
  level_history_[slot] = level;
  if (level_count_ < kLevelHistorySize) {
    ++level_count_;
  } else {
    level_head_ = (level_head_ + 1) % kLevelHistorySize;
  }
}

// Index 0 is the oldest level, so the last count entries start at level_count_ - count: with 8
// levels and a count of 5, those are 3 to 7. A larger count is cut to what exists, and an empty
// history gives kSilentLevel instead of a division by zero.
double WebRTCAudioSendChannel::MeanOfLastLevels(size_t count) const {
  count = std::min(count, level_count_);
  if (count == 0) return kSilentLevel;
  double sum = 0.0;
  for (size_t i = level_count_ - count; i < level_count_; ++i) {
    sum += level_history_[(level_head_ + i) % kLevelHistorySize];
  }
  return sum / static_cast<double>(count);
}

// Levels are decibels below full scale, so a larger number is quieter. The cube root of the
// amplitude, rounded to steps of 1/65536, is stretched to a scale of 0 to 10: level 0 gives 10,
// level 20 has amplitude 0.1 and root 0.464 and gives 5, level 60 gives 1.
int32_t WebRTCAudioSendChannel::LevelToSpeechLevel(double level_dbov) {
  const double amplitude = std::pow(10.0, -level_dbov / 20.0);
  const double root = std::round(std::cbrt(amplitude) * 65536.0) / 65536.0;
  return static_cast<int32_t>(std::floor(root * 10.0 + 0.5));
}

int32_t WebRTCAudioSendChannel::GetSpeechInputLevel(int32_t* level) const {
  // An empty history reports 0; otherwise the result comes from the mean of up to five of the
  // latest levels.
  if (level != nullptr) *level = level_count_ == 0 ? 0 : LevelToSpeechLevel(MeanOfLastLevels(5));
  return 0;
}

int32_t WebRTCAudioSendChannel::GetSpeechInputLevel(int32_t* recent, int32_t* loudest, int32_t* quietest,
                                                    int32_t* average) const {
  int32_t values[4] = {0, 0, 0, 0};
  if (level_count_ > 0) {
    uint8_t smallest = 255;
    uint8_t largest = 0;
    for (size_t i = 0; i < level_count_; ++i) {
      const uint8_t v = level_history_[(level_head_ + i) % kLevelHistorySize];
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    values[0] = LevelToSpeechLevel(MeanOfLastLevels(level_count_ < 6 ? level_count_ : 5));
    // The smallest stored value is the least attenuation and therefore the loudest moment, which
    // is why smallest feeds loudest and largest feeds quietest.
    values[1] = LevelToSpeechLevel(smallest);
    values[2] = LevelToSpeechLevel(largest);
    values[3] = LevelToSpeechLevel(MeanOfLastLevels(level_count_));
  }
  if (recent != nullptr) *recent = values[0];
  if (loudest != nullptr) *loudest = values[1];
  if (quietest != nullptr) *quietest = values[2];
  if (average != nullptr) *average = values[3];
  return 0;
}

// --- Local audio cache -----------------------------------------------------------

void WebRTCAudioSendChannel::SetLocalRecordStatus(bool enable) {
  if (!local_cache_ok_) {
    RTC_LOG(LS_WARNING) << "Local audio buffer not init or fail, can't SetLocalRecordStatus " << ThisAddress{this};
    return;
  }
  if (local_cache_enabled_.load() != enable) {
    local_cache_enabled_ = enable;
    RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::SetLocalRecordStatus, enable: " << enable << " ,status change"
                     << ThisAddress{this};
    // Emptied on switching off, so that the next recording does not begin with leftovers of this
    // one.
    if (!enable) local_cache_.Flush();
  } else {
    RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::SetLocalRecordStatus, enable: " << enable
                     << "set status as last, not change" << ThisAddress{this};
  }
}

// On entry bytes is the size wanted, on return the size delivered. A request is served only if the
// cache can cover it in full; otherwise it returns 0 with bytes set to 0 and the samples stay for
// a later call. A return of -1 means the cache is off, has not been filled yet or cannot be
// converted, or that a pointer is null.
int32_t WebRTCAudioSendChannel::GetLocalRecordData(int16_t* dst, int32_t sample_rate_hz, int32_t num_channels,
                                                   uint32_t* bytes, int32_t* more_data) {
  if (!local_cache_enabled_.load() || !local_cache_ok_) {
    RTC_LOG(LS_WARNING) << "now disable local audio cache " << ThisAddress{this};
    return -1;
  }
  const int64_t cached_rate = cached_sample_rate_hz_.load();
  const int32_t cached_channels = cached_num_channels_.load();
  // The format is stored by TailStep together with the first cached frame, so a zero here means
  // that none has arrived.
  if (cached_rate == 0 || cached_channels == 0) {
    // A caller may poll before any sound is there, so only the first such read and then one in
    // kEmptyCacheLogInterval is logged.
    if (empty_cache_reads_ % kEmptyCacheLogInterval == 0) {
      RTC_LOG(LS_WARNING) << "has not push frame in local audio buffer" << ThisAddress{this};
    }
    ++empty_cache_reads_;
    return -1;
  }
  if (dst == nullptr || bytes == nullptr || more_data == nullptr) return -1;

  const uint32_t wanted_bytes = *bytes;
  if (cached_rate == sample_rate_hz && cached_channels == num_channels) {
    *more_data = 0;
    // Two bytes per sample: 960 bytes ask for 480 samples, which is 10 ms of 48000 Hz mono.
    const size_t wanted = wanted_bytes / 2;
    if (local_cache_.available_to_read() < wanted) {
      *bytes = 0;
      return 0;
    }
    const size_t read = local_cache_.Read(dst, wanted);
    *bytes = static_cast<uint32_t>(2 * read);
    // Set if another request of the same size could be met right away. With 960 samples cached and
    // 960 bytes wanted, 480 samples remain, again 960 bytes, so the caller may read on.
    if (read > 0 && 2 * local_cache_.available_to_read() >= wanted_bytes) *more_data = 1;
    return 0;
  }

  // A rate under 1 kHz would make the duration below divide by zero; the
  // resampler refuses what it cannot convert anyway.
  const int64_t dst_per_ms = static_cast<int64_t>(num_channels) * (sample_rate_hz / 1000);
  // A negative channel count is raised to 0 before the cast, which would otherwise make it a huge
  // size. Testing dst_per_ms here as well keeps the division further down from running with zero.
  if (cache_resampler_.InitializeIfNeeded(static_cast<int>(cached_rate), sample_rate_hz,
                                          static_cast<size_t>(std::max(num_channels, 0))) == -1 ||
      dst_per_ms <= 0) {
    RTC_LOG(LS_ERROR) << "WebRTCAudioSendChannel::GetLocalRecordData, InitializeIfNeeded(" << cached_rate << ", "
                      << sample_rate_hz << ", " << num_channels << ") failed." << ThisAddress{this};
    return -1;
  }
  *more_data = 0;
  // Works out how much cached sound covers the same duration. For 320 bytes of 16000 Hz mono from
  // a 48000 Hz mono cache: dst_per_ms is 16, 320 / 16 = 20, then 1 * 48 * 20 = 960 bytes or 480
  // samples, which is 10 ms on both sides.
  const int64_t source_bytes = static_cast<int64_t>(cached_channels) * (cached_rate / 1000) *
                               (static_cast<int64_t>(wanted_bytes) / dst_per_ms);
  const size_t source_samples = static_cast<size_t>(source_bytes / 2);
  if (local_cache_.available_to_read() < source_samples) {
    *bytes = 0;
    return 0;
  }
  // The buffer only grows and is reused, so repeated reads of the same size do not allocate.
  if (cache_read_buffer_.size() < source_samples) cache_read_buffer_.resize(source_samples);
  const size_t read = local_cache_.Read(cache_read_buffer_.data(), source_samples);
  // The resampler is told of no more room than the caller's own byte count allows, and at most one
  // frame's capacity.
  const size_t dst_capacity = std::min<size_t>(AudioFrame::kMaxDataSizeSamples, wanted_bytes / 2);
  const int out = cache_resampler_.Resample(cache_read_buffer_.data(), read, dst, dst_capacity);
  if (out == -1) {
    RTC_LOG(LS_ERROR) << "WebRTCAudioSendChannel::GetLocalRecordData, local audio Resample failed "
                      << ", src_length = " << read << ", dst_frame->data_ = " << static_cast<const void*>(dst)
                      << ThisAddress{this};
    return -1;
  }
  *bytes = static_cast<uint32_t>(2 * out);
  if (out > 0 && 2 * local_cache_.available_to_read() >= wanted_bytes) *more_data = 1;
  return 0;
}

// --- Loss adaptation -------------------------------------------------------------

void WebRTCAudioSendChannel::OnIncomingFractionLoss(uint8_t fraction_lost) {
  loss_smoother_->AddSample(fraction_lost);
  const int average = loss_smoother_->GetAverage();
  // Converts the loss from a scale of 0 to 255 into percent: a smoothed value of 51 becomes 51 *
  // 100 / 255 = 20. The encoder gets this average, while SetRedFractionLost below gets the latest
  // report unsmoothed.
  audio_coding_->SetPacketLossRate(average * 100 / 255);
  if (rtp_rtcp_ == nullptr) return;

  // The calculation starts from the configured rate, not from the current one, so reductions from
  // successive loss reports do not pile up.
  uint32_t target = static_cast<uint32_t>(configured_bitrate_bps_);
  if (rtp_rtcp_->SetRedFractionLost(fraction_lost, &target) != 0) return;
  // An unchanged rate or a target of 0 leaves the encoder alone.
  if (static_cast<int64_t>(target) == current_bitrate_bps_ || target < 1) return;
  RTC_LOG(LS_INFO) << "WebRTCAudioSendChannel::OnIncomingFractionLoss" << ThisAddress{this}
                   << ", targetbitrate:" << target << ", fraction_lost:" << static_cast<int>(fraction_lost);
  audio_coding_->SetBitRate(static_cast<int>(target));
  current_bitrate_bps_ = static_cast<int32_t>(target);
  // If no rate was ever set, the first one found here becomes the starting point for later
  // reports.
  if (configured_bitrate_bps_ == 0) configured_bitrate_bps_ = current_bitrate_bps_;
}

// --- Coding module callbacks -------------------------------------------------------

int32_t WebRTCAudioSendChannel::SendData(vesmo::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                                         const uint8_t* payload_data, size_t payload_len_bytes,
                                         const vesmo::RTPFragmentationHeader* fragmentation) {
  // Called by the coding module for encoded data once StartSend has registered the channel.
  // Without an RTP module there is nowhere to send, which is reported as -1, like a refused
  // packet.
  if (rtp_rtcp_ == nullptr) return -1;
  if (rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), timestamp, -1, payload_data,
                                  payload_len_bytes, fragmentation) == -1) {
    return -1;
  }
  return 0;
}

// Belongs to the callback that StartSend registers with RegisterVADCallback; the channel does not
// use the frame type and just answers 0.
int32_t WebRTCAudioSendChannel::InFrameType(vesmo::FrameType /*frame_type*/) { return 0; }

}  // namespace ime
