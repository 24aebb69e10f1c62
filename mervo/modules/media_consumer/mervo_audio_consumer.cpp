/*
 * Cuts frames of varying length into exact 10 ms chunks and hands each converted chunk on as one
 * output frame. OnAudioFrame works in a fixed order: drop, size the chunk buffer, set up the
 * resampler on a format change, append the bytes to input_buffer_, then loop over the complete
 * chunks, while a remainder waits for the next frame. Converted samples land in output_buffer_,
 * from where Emit passes them to the callback. Only the mute flag and the callback are guarded, so
 * input frames must arrive one at a time.
 */
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"

#include <cstring>
#include <utility>

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace mervo {

namespace {

// The input rates cut into 10 ms chunks for the resampler; 48 kHz passes
// straight through.
bool IsResampledRate(int32_t rate) {
  switch (rate) {
    case 8000:
    case 16000:
    case 24000:
    case 32000:
    case 44100:
    case 96000:
    case 192000:
      return true;
    default:
      return false;
  }
}

}  // namespace

MERVOAudioConsumer::MERVOAudioConsumer(const std::shared_ptr<AudioSource>& source)
    : id_(createUniqueString()), source_(source), input_buffer_(kInputBufferSize) {
  MERVO_LOG_INFO("MERVOAudioConsumer ctor: %p", static_cast<void*>(this));
  resampler_ = ime::IMediaEngine::GetInstance()->CreateResampler();
}

MERVOAudioConsumer::~MERVOAudioConsumer() {
  MERVO_LOG_INFO("MERVOAudioConsumer dtor: %p", static_cast<void*>(this));
  // id_ is the key ConnectSource registered under. The source may already be gone, and then
  // nothing is left to deregister from.
  if (std::shared_ptr<AudioSource> source = source_.lock()) source->RemovePushMediaDataCb(id_);
  chunk_buffer_.reset();
  ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_);
}

void MERVOAudioConsumer::SetCallback(AudioFrameCallback callback) {
  {
    // Emit holds this mutex during the output call, so the swap waits for it. A callback must
    // therefore not call SetCallback on its own consumer.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_.swap(callback);
  }
  // `callback` now holds the previous one, destroyed here outside the lock.
}

void MERVOAudioConsumer::SetMute(bool mute) { mute_.store(mute); }

bool MERVOAudioConsumer::IsMute() { return mute_.load(); }

void MERVOAudioConsumer::ConnectSource() {
  std::shared_ptr<AudioSource> source = source_.lock();
  // Tested before shared_from_this(), so a consumer without a source returns quietly even when
  // nothing shared owns it.
  if (!source) return;
  // Throws std::bad_weak_ptr when no shared pointer owns this consumer.
  std::shared_ptr<MERVOAudioConsumer> self = shared_from_this();
  // Bound weakly: the source stores this callable, and a strong reference there would keep the
  // consumer alive.
  WeakCallback<MERVOAudioConsumer, const AudioFrame*> input =
      makeWeakCallback(self, &MERVOAudioConsumer::OnAudioFrame);
  source->SetPushMediaDataCb(AudioFrameCallback(std::move(input)), id_);
}

void MERVOAudioConsumer::OnAudioFrame(const AudioFrame* frame) {
  if (frame == nullptr || mute_.load()) return;
  const int32_t channels = frame->channels_;
  // The buffers hold at most two channels: anything else can be neither cut
  // nor converted.
  if (channels != 1 && channels != 2) return;
  const int32_t rate = frame->sample_rate_;

  // Bytes in 10 ms of 16-bit stereo, also for mono input: 16000 * 4 / 100 = 640.
  const int32_t need = static_cast<int32_t>(static_cast<uint32_t>(rate) * 4u / 100u);
  if (need != chunk_buffer_size_) {
    MERVO_LOG_INFO("buffer len is not enough, current len: %d, saved buffer len: %d", need, chunk_buffer_size_);
    chunk_buffer_.reset();
    chunk_buffer_.reset(new int16_t[static_cast<uint32_t>(need) / 2 + 1]);
    chunk_buffer_size_ = need;
  } else if (!chunk_buffer_) {
    // Reached when the very first frame has rate 0, since 0 equals the initial size.
    chunk_buffer_.reset(new int16_t[static_cast<uint32_t>(need) / 2 + 1]);
  }

  if (rate != last_sample_rate_ || channels != last_channels_) {
    // Bytes of the old format cannot be cut into chunks of the new one.
    if (last_channels_ != 0) input_buffer_.Reset();
    last_sample_rate_ = rate;
    last_channels_ = channels;
    if (resampler_ == nullptr || resampler_->InitializeIfNeeded(rate, kOutputSampleRate, channels) != 0) {
      MERVO_LOG_ERROR("resample InitializeIfNeeded failed");
      return;
    }
  }

  // An empty frame adds nothing, but the loops below still drain chunks left from an earlier call.
  if (frame->length_ > 0 && frame->data_ != nullptr) {
    input_buffer_.Write(frame->data_, static_cast<uint32_t>(frame->length_));
  }

  if (IsResampledRate(rate)) {
    // Bytes in 10 ms of the actual channel count: 44100 * 2 / 50 = 1764 for stereo, which is 882
    // samples.
    const uint32_t chunk = static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) / 50u;
    const size_t inputSamples = static_cast<size_t>(channels) * static_cast<size_t>(rate) / 100u;
    const size_t capacity = static_cast<size_t>(channels) * kOutputFrameSamples;
    if (chunk > static_cast<uint32_t>(chunk_buffer_size_)) return;
    while (input_buffer_.BufferedBytes() >= chunk) {
      input_buffer_.Read(reinterpret_cast<uint8_t*>(chunk_buffer_.get()), chunk);
      const int32_t written = resampler_->Resample(chunk_buffer_.get(), inputSamples, output_buffer_, capacity);
      // The count covers both channels, so a full stereo chunk gives 960. The failed chunk has
      // already been read and is lost; later ones stay buffered.
      if (written != static_cast<int32_t>(capacity)) {
        MERVO_LOG_ERROR("resample error!");
        return;
      }
      Emit(frame, channels);
    }
  } else if (rate == kOutputSampleRate) {
    // 1920 bytes for stereo. Mono takes 960 and fills just the first half of output_buffer_, which
    // Emit then widens.
    const uint32_t chunk = static_cast<uint32_t>(channels) * static_cast<uint32_t>(kOutputSampleRate) / 50u;
    static_assert(sizeof(output_buffer_) == kOutputLength, "one 10 ms stereo frame");
    while (input_buffer_.BufferedBytes() >= chunk) {
      input_buffer_.Read(reinterpret_cast<uint8_t*>(output_buffer_), chunk);
      Emit(frame, channels);
    }
  } else {
    MERVO_LOG_WARN("this sample rate is not supported");
  }
}

void MERVOAudioConsumer::Emit(const AudioFrame* input, int32_t channels) {
  int16_t* data = output_buffer_;
  if (channels == 1) {
    for (int32_t i = 0; i < kOutputFrameSamples; ++i) {
      upmix_buffer_[2 * i] = output_buffer_[i];
      upmix_buffer_[2 * i + 1] = output_buffer_[i];
    }
    data = upmix_buffer_;
  }
  AudioFrame output;
  output.format_ = 0;
  // Points into a member buffer that the next chunk overwrites, so a callback that needs the
  // samples later must copy them.
  output.data_ = reinterpret_cast<uint8_t*>(data);
  output.length_ = kOutputLength;
  output.sample_rate_ = kOutputSampleRate;
  output.channels_ = kOutputChannels;
  output.timestamp_ = 0;
  output.extra_ = input->extra_;
  output.callback_ = input->callback_;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (callback_) callback_(&output);
}

}  // namespace mervo
