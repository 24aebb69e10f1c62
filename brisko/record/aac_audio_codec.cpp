#include "brisko/record/aac_audio_codec.h"

#include <cstring>

#include "brisko/brisko.h"
#include "brisko/record/record_codec_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace brisko {

namespace {

constexpr char kConfigKey[] = "aac";

// ISO/IEC 14496-3 sampling-frequency indices; unknown rates take index 4.
int SamplingIndex(int rate) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++i) {
    if (kRates[i] == rate) return i;
  }
  return 4;
}

AVFrame* AllocAudioFrame(AVSampleFormat format, const AVChannelLayout& layout, int rate, int samples) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    Log(kAVLogError, "[avrecord] Error allocating an audio frame\n");
    return nullptr;
  }
  frame->format = format;
  av_channel_layout_copy(&frame->ch_layout, &layout);
  frame->sample_rate = rate;
  frame->nb_samples = samples;
  if (av_frame_get_buffer(frame, 0) < 0) {
    Log(kAVLogError, "[avrecord] Error allocating an audio buffer\n");
    av_frame_free(&frame);
    return nullptr;
  }
  return frame;
}

}  // namespace

AACAudioCodec::~AACAudioCodec() {
  std::lock_guard<std::mutex> lock(mutex_);
  Release(false);
}

int32_t AACAudioCodec::InitAudio(const AVRecordAudioConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  Release(true);
  const int32_t result = Open(config);
  if (result < 0) return result;
  config_.emplace(kConfigKey, config);
  Log(kAVLogInfo, "[avrecord] AACAudioCodec init success\n");
  return 0;
}

int32_t AACAudioCodec::Reinit(const AVRecordAudioConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  Release(false);
  Log(kAVLogInfo, "[avrecord] AACAudioCodec swr_ close success\n");
  config_.emplace(kConfigKey, config);
  const int32_t result = Open(config);
  if (result < 0) return result;  // Open logged it
  Log(kAVLogInfo, "[avrecord] AACAudioCodec reinit success\n");
  return 0;
}

int32_t AACAudioCodec::Open(const AVRecordAudioConfig& config) {
  draining_ = false;
  encoder_ = avcodec_find_encoder_by_name("aac");
  if (encoder_ == nullptr) {
    Log(kAVLogError, "[avrecord] Codec not found\n");
    Log(kAVLogError, "[avrecord] AACAudioCodec init error:%d\n", -1);
    return -1;
  }
  encoder_ctx_ = avcodec_alloc_context3(encoder_);
  if (encoder_ctx_ == nullptr) {
    Log(kAVLogError, "[avrecord] Could not allocate audio codec context\n");
    Log(kAVLogError, "[avrecord] AACAudioCodec init error:%d\n", -1);
    return -1;
  }
  encoder_ctx_->codec_type = AVMEDIA_TYPE_AUDIO;
  encoder_ctx_->bit_rate = static_cast<int64_t>(config.bitrate) * 1000;
  av_channel_layout_default(&encoder_ctx_->ch_layout, config.channels);
  encoder_ctx_->sample_rate = config.sample_rate;
  encoder_ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;

  int result = avcodec_open2(encoder_ctx_, encoder_, nullptr);
  if (result == AVERROR_EXPERIMENTAL) {
    encoder_ctx_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    result = avcodec_open2(encoder_ctx_, encoder_, nullptr);
  }
  if (result >= 0) {
    const int samples = (encoder_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 ? kVariableFrameSamples
                                                                                          : encoder_ctx_->frame_size;
    encoder_avframe_ = AllocAudioFrame(encoder_ctx_->sample_fmt, encoder_ctx_->ch_layout, config.sample_rate, samples);
    input_frame_ = AllocAudioFrame(AV_SAMPLE_FMT_S16, encoder_ctx_->ch_layout, config.sample_rate, samples);
    if (encoder_avframe_ == nullptr || input_frame_ == nullptr) result = -1;
  }
  if (result >= 0 && encoder_ctx_->sample_fmt != AV_SAMPLE_FMT_S16) {
    result = swr_alloc_set_opts2(&swr_, &encoder_ctx_->ch_layout, encoder_ctx_->sample_fmt, config.sample_rate,
                                 &encoder_ctx_->ch_layout, AV_SAMPLE_FMT_S16, config.sample_rate, 0, nullptr);
    if (result >= 0) result = swr_init(swr_);
  }
  if (result < 0) {
    CloseLocked();
    Log(kAVLogError, "[avrecord] AACAudioCodec init error:%d\n", result);
    return result;
  }
  return 0;
}

void AACAudioCodec::Release(bool drain) {
  swr_free(&swr_);
  if (encoder_ctx_ != nullptr) {
    // What the encoder still holds goes nowhere: Drain is the way out.
    if (drain && !draining_) DiscardEncoderPackets(encoder_ctx_);
    avcodec_free_context(&encoder_ctx_);
    Log(kAVLogInfo, "[avrecord] AACAudioCodec encoder_ctx_ close success\n");
  }
  if (encoder_avframe_ != nullptr) {
    av_frame_free(&encoder_avframe_);
    Log(kAVLogInfo, "[avrecord] AACAudioCodec encoder_avframe_ close success\n");
  }
  av_frame_free(&input_frame_);
  draining_ = false;
}

int32_t AACAudioCodec::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  return 0;
}

void AACAudioCodec::CloseLocked() {
  Release(true);
  config_.reset();
  Log(kAVLogInfo, "[avrecord] AACAudioCodec close success\n");
}

int32_t AACAudioCodec::EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoder_ctx_ == nullptr || encoder_avframe_ == nullptr || input_frame_ == nullptr || pcm == nullptr ||
      packet == nullptr || draining_) {
    return -1;
  }
  const int channels = encoder_ctx_->ch_layout.nb_channels;
  const int samples = input_frame_->nb_samples;
  const int64_t bytes = static_cast<int64_t>(samples) * 2 * channels;
  if (size < bytes) return -1;
  if (av_frame_make_writable(input_frame_) < 0) return -1;
  std::memcpy(input_frame_->data[0], pcm, static_cast<size_t>(bytes));
  if (av_frame_make_writable(encoder_avframe_) < 0) return -1;
  if (swr_ != nullptr) {
    const int sample_rate = encoder_ctx_->sample_rate;
    const int capacity = static_cast<int>(
        av_rescale_rnd(swr_get_delay(swr_, sample_rate) + samples, sample_rate, sample_rate, AV_ROUND_UP));
    const int converted = swr_convert(swr_, encoder_avframe_->data, capacity,
                                      const_cast<const uint8_t**>(input_frame_->data), samples);
    if (converted < 0) return -1;
  } else {
    std::memcpy(encoder_avframe_->data[0], input_frame_->data[0], static_cast<size_t>(bytes));
  }
  encoder_avframe_->pts = av_rescale_q(samples_, AVRational{1, encoder_ctx_->sample_rate}, encoder_ctx_->time_base);
  samples_ += kFrameSamples;

  if (avcodec_send_frame(encoder_ctx_, encoder_avframe_) < 0) return -1;
  return avcodec_receive_packet(encoder_ctx_, packet) == 0 ? 0 : -1;
}

int32_t AACAudioCodec::Drain(AVPacket* packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoder_ctx_ == nullptr || packet == nullptr) return kDrained;
  if (!draining_) {
    draining_ = true;
    const int sent = avcodec_send_frame(encoder_ctx_, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return sent;
  }
  const int result = avcodec_receive_packet(encoder_ctx_, packet);
  if (result == 0) return 0;
  return result == AVERROR_EOF ? kDrained : result;
}

void AACAudioCodec::AddADTSHeader(const AVCodecContext* context, uint8_t* header, int32_t length) {
  // The ADTS profile field is the object type minus one, which is what
  // FFmpeg's AAC profile numbers are; anything else is written as LC.
  const int profile = context->profile >= 0 && context->profile <= 3 ? context->profile : FF_PROFILE_AAC_LOW;
  const int index = SamplingIndex(context->sample_rate);
  const int channels = context->ch_layout.nb_channels;
  const int frame = length + kADTSHeaderBytes;
  header[0] = 0xFF;
  header[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  header[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | ((channels >> 2) & 0x1));
  header[3] = static_cast<uint8_t>(((channels & 0x3) << 6) | ((frame >> 11) & 0x3));
  header[4] = static_cast<uint8_t>((frame >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>(((frame & 0x7) << 5) | 0x1F);  // buffer fullness 0x7FF, high bits
  header[6] = 0xFC;                                                // fullness low bits, one raw data block
}

}  // namespace brisko
