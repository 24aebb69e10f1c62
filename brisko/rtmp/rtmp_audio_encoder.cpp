/*
 * Turns fixed-size reads of 16-bit PCM into AAC packets. Convert resamples one read into either
 * the encoder's own frame or a FIFO, and Encode takes one whole frame from whichever holds the
 * older samples, stamps it against the pusher clock and collects a packet. Alloc has to succeed
 * before Open, which works on the context made there, and Open before Convert, which needs the
 * frame and the FIFO. The resampler is made later, by the first Convert. No lock is taken, so
 * calls on one object must not overlap.
 */
#include "brisko/rtmp/rtmp_audio_encoder.h"

#include <utility>

#include "brisko/brisko.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace brisko {

namespace {

// AAC takes 1024 samples a frame; an encoder that takes any gets as many.
constexpr int kDefaultFrameSamples = 1024;

void LogEncoderAVError(const std::string& url, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof(text));
  Log(kAVLogError, "%s: %s\n", url.c_str(), text);
}

// Both layouts are plain channel masks with no heap memory behind them, so the caller has nothing
// to uninit.
AVChannelLayout InputLayout(int32_t channels) {
  AVChannelLayout layout;
  if (channels == 1) {
    layout = AV_CHANNEL_LAYOUT_MONO;
  } else {
    layout = AV_CHANNEL_LAYOUT_STEREO;
  }
  return layout;
}

}  // namespace

RtmpAudioEncoder::RtmpAudioEncoder(std::string logged_url, std::function<int64_t()> clock_ms)
    : url_(std::move(logged_url)), clock_ms_(std::move(clock_ms)) {}

// The free functions all accept null, so an object whose Alloc or Open failed halfway is destroyed
// the same way as a working one.
RtmpAudioEncoder::~RtmpAudioEncoder() {
  // av_samples_alloc puts both planes in one block that starts at scratch_[0]; freeing that
  // pointer releases the second plane too.
  av_freep(&scratch_[0]);
  av_audio_fifo_free(fifo_);
  av_frame_free(&frame_);
  swr_free(&swr_);
  avcodec_free_context(&context_);
}

int RtmpAudioEncoder::Alloc(int32_t sample_rate, int32_t channels, bool global_header) {
  sample_rate_ = sample_rate;
  channels_ = channels;
  codec_ = avcodec_find_encoder_by_name(kEncoderName);
  if (codec_ == nullptr) {
    Log(kAVLogError, "can not find encoder for %s. url:%s\n", kEncoderName, url_.c_str());
    return AVERROR_ENCODER_NOT_FOUND;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (context_ == nullptr) {
    Log(kAVLogError, "alloc encoder for %s failed. url:%s\n", kEncoderName, url_.c_str());
    return AVERROR(ENOMEM);
  }
  context_->codec_type = AVMEDIA_TYPE_AUDIO;
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = kRate;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&context_->ch_layout, &stereo);
  context_->bit_rate = kBitRate;
  // One tick is one sample, which lets Encode use its sample counts as pts directly.
  context_->time_base = AVRational{1, kRate};
  context_->thread_count = 1;
  // The flag has to be set before Open: the encoder then puts its configuration in the context's
  // extradata while it is being opened.
  if (global_header) {
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return 0;
}

int RtmpAudioEncoder::Open() {
  const int opened = avcodec_open2(context_, codec_, nullptr);
  if (opened < 0) {
    Log(kAVLogError, "can not open audio codec. url:%s\n", url_.c_str());
    LogEncoderAVError(url_, opened);
    return opened;
  }
  frame_samples_ = context_->frame_size > 0 ? context_->frame_size : kDefaultFrameSamples;
  // 1024 samples at 48 kHz last 940.8 samples at 44.1 kHz, so a read takes 941. Rounding down
  // would make every read fall short of a frame; the small surplus gathers in the FIFO instead.
  read_samples_ = static_cast<int32_t>(av_rescale_rnd(frame_samples_, sample_rate_, kRate, AV_ROUND_UP));
  // Two frames is the starting size; av_audio_fifo_write enlarges the FIFO when more has to be
  // held.
  fifo_ = av_audio_fifo_alloc(context_->sample_fmt, kChannels, frame_samples_ * 2);
  if (fifo_ == nullptr || !MakeFrame()) {
    return AVERROR(ENOMEM);
  }
  return 0;
}

// Format, layout and sample count must be set before av_frame_get_buffer, which sizes the planes
// from them. On failure frame_ is null again, and Convert refuses to run.
bool RtmpAudioEncoder::MakeFrame() {
  frame_ = av_frame_alloc();
  if (frame_ != nullptr) {
    frame_->format = context_->sample_fmt;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    frame_->sample_rate = context_->sample_rate;
    frame_->nb_samples = frame_samples_;
    if (av_frame_get_buffer(frame_, 0) >= 0) {
      return true;
    }
    av_frame_free(&frame_);
  }
  Log(kAVLogError, "Could not allocate audio data buffers. url:%s\n", url_.c_str());
  return false;
}

bool RtmpAudioEncoder::MakeResampler() {
  if (!convert_logged_) {
    convert_logged_ = true;
    av_log(context_, kAVLogWarning, "rtmp audio start convert ... url:%s   size:%d\n", url_.c_str(),
           context_->frame_size);
  }
  AVChannelLayout in_layout = InputLayout(channels_);
  int made = swr_alloc_set_opts2(&swr_, &context_->ch_layout, context_->sample_fmt, context_->sample_rate,
                                 &in_layout, AV_SAMPLE_FMT_S16, sample_rate_, 0, nullptr);
  if (made >= 0) {
    made = swr_init(swr_);
  }
  if (made < 0) {
    Log(kAVLogError, "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!\n",
        sample_rate_, av_get_sample_fmt_name(AV_SAMPLE_FMT_S16), channels_, context_->sample_rate,
        av_get_sample_fmt_name(context_->sample_fmt), context_->ch_layout.nb_channels);
    // Back to null, so that Convert sees no resampler and tries to build one again.
    swr_free(&swr_);
    return false;
  }
  return true;
}

bool RtmpAudioEncoder::HasFrame() const {
  return frame_ready_ || (fifo_ != nullptr && av_audio_fifo_size(fifo_) >= frame_samples_);
}

// With the origin at 48000 and one frame of 1024 sent, the next frame ends at 50048: a clock of
// 1042 ms (50016) does not owe it yet, 1043 ms (50064) does. Before the first frame there is no
// origin to measure from, so nothing is owed.
bool RtmpAudioEncoder::Owed() const {
  if (!origin_taken_ || !clock_ms_) return false;
  return origin_ + samples_ + frame_samples_ <= av_rescale(clock_ms_(), kRate, 1000);
}

bool RtmpAudioEncoder::Convert(const uint8_t* pcm) {
  if (context_ == nullptr || frame_ == nullptr || pcm == nullptr) {
    return false;
  }
  if (swr_ == nullptr && !MakeResampler()) {
    return false;
  }
  const uint8_t* in[1] = {pcm};
  // An upper bound that includes what the resampler still holds, so the conversion below has room
  // for all its output.
  const int capacity = swr_get_out_samples(swr_, read_samples_);
  if (capacity < 0) {
    return false;
  }
  int converted = 0;
  if (!frame_ready_ && av_audio_fifo_size(fifo_) == 0 && capacity <= frame_samples_) {
    // The usual case (48 kHz in, no samples held back): straight into the
    // encoder's frame.
    if (const int error = av_frame_make_writable(frame_); error < 0) {
      Log(kAVLogError, "av_frame_make_writable failed. url:%s\n", url_.c_str());
      LogEncoderAVError(url_, error);
      return false;
    }
    converted = swr_convert(swr_, frame_->data, capacity, in, read_samples_);
    if (converted == frame_samples_) {
      frame_ready_ = true;
      return true;
    }
    // A short result waits in the FIFO and frame_ready_ stays false; the frame served as mere
    // workspace here.
    if (converted > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->data), converted) < converted) {
      return false;
    }
  } else {
    // The buffer grows and is otherwise reused. After a failed allocation the recorded size is 0,
    // which makes the next call allocate again.
    if (capacity > scratch_samples_) {
      av_freep(&scratch_[0]);
      if (av_samples_alloc(scratch_, nullptr, kChannels, capacity, context_->sample_fmt, 0) < 0) {
        scratch_samples_ = 0;
        Log(kAVLogPanic, "Could not allocate source samples. url:%s\n", url_.c_str());
        return false;
      }
      scratch_samples_ = capacity;
    }
    converted = swr_convert(swr_, scratch_, capacity, in, read_samples_);
    if (converted > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(scratch_), converted) < converted) {
      return false;
    }
  }
  if (converted < 0) {
    Log(kAVLogWarning, "error while audio convert ... url:%s \n", url_.c_str());
    return false;
  }
  return true;
}

int RtmpAudioEncoder::Encode(AVPacket* packet) {
  // A ready frame is older than anything in the FIFO, because Convert fills the frame directly
  // only while the FIFO is empty. Taking it first keeps the samples in order.
  if (!frame_ready_) {
    if (fifo_ == nullptr || av_audio_fifo_size(fifo_) < frame_samples_) {
      return 0;
    }
    // The encoder may still hold a reference to the buffer sent last time; writing into it would
    // alter audio not yet encoded.
    if (const int error = av_frame_make_writable(frame_); error < 0) {
      Log(kAVLogError, "av_frame_make_writable failed. url:%s\n", url_.c_str());
      LogEncoderAVError(url_, error);
      return 0;
    }
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frame_samples_) < frame_samples_) {
      return 0;
    }
  }
  // Cleared before the clock check, so a frame dropped below is used up as well.
  frame_ready_ = false;
  const int64_t now = av_rescale(clock_ms_ ? clock_ms_() : 0, kRate, 1000);
  if (!origin_taken_) {
    origin_taken_ = true;
    origin_ = now;
  }
  // Counting samples alone drifts from the clock: silence is made a little
  // late on every block, and a buffer flushed while the writer was held loses
  // audio for good. The track skips ahead when it lags, and drops a frame
  // when it runs ahead, since its stamps never go back.
  const int64_t stamp = origin_ + samples_;
  // 40 ms are 1920 samples. With a stamp of 48000 and the clock at 50000, 48000 is below 48080, so
  // the origin moves on by 2000 and the frame is stamped 50000.
  if (stamp < now - av_rescale(kMaxBehindMs, kRate, 1000)) {
    origin_ += now - stamp;
  } else if (stamp > now + av_rescale(kMaxAheadMs, kRate, 1000)) {
    // samples_ stays as it is, so the next frame gets this same stamp while the clock catches up.
    return 0;
  }
  frame_->pts = origin_ + samples_;
  samples_ += frame_samples_;
  const int sent = avcodec_send_frame(context_, frame_);
  if (sent == AVERROR(EAGAIN)) {
    av_log(context_, kAVLogError, "avcodec_send_frame abnormal.EAGAIN. url:%s\n", url_.c_str());
  } else if (sent < 0) {
    av_log(context_, kAVLogError, "avcodec_send_frame abnormal.failed. url:%s\n", url_.c_str());
    LogEncoderAVError(url_, sent);
  }
  // The encoder holds back its first frames, so no packet at the start is normal and is reported
  // as 0.
  if (avcodec_receive_packet(context_, packet) != 0) {
    return 0;
  }
  return packet->size;
}

}  // namespace brisko
