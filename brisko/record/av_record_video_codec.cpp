/*
 * Turns I420 pictures into H.264 packets through one libavcodec encoder that is opened, replaced
 * and freed under a single mutex. Initialising, reinitialising and a change of picture size share
 * one path, ReleaseLocked followed by OpenLocked, and both of those expect the caller to hold the
 * lock. EncodeVideo stamps a picture with NextPts, sends it and takes one packet back. Drain ends
 * the stream, after which pictures of the same size are refused until the encoder is opened again.
 */
#include "brisko/record/av_record_video_codec.h"

#include "brisko/brisko.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/record_codec_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace brisko {

namespace {

constexpr char kVideoConfigKey[] = "libx264";

}  // namespace

AVRecordVideoCodec::~AVRecordVideoCodec() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked(false);
}

// Each step runs only while result is still 0, so the first failure falls through to the one
// cleanup at the end. A failure also clears config_, which makes EncodeVideo refuse pictures; a
// caller that wants to keep the settings must store them again afterwards.
int32_t AVRecordVideoCodec::OpenLocked(const AVRecordVideoConfig& config) {
  draining_ = false;
  int result = 0;
  encoder_ = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (encoder_ == nullptr) result = -1;
  if (result == 0) {
    encoder_ctx_ = avcodec_alloc_context3(encoder_);
    if (encoder_ctx_ == nullptr) result = -1;
  }
  if (result == 0) {
    // The configured rate is multiplied by 1000, so 500 becomes 500000 bits per second. The cast
    // comes first so that the product is formed in 64 bits.
    const int64_t bits = static_cast<int64_t>(config.bitrate) * 1000;
    encoder_ctx_->bit_rate = bits;
    encoder_ctx_->rc_min_rate = bits;
    encoder_ctx_->rc_max_rate = bits;
    if (config.encode_type == 1) {
      encoder_ctx_->rc_buffer_size = static_cast<int>(bits);
    } else if (config.encode_type == 0) {
      encoder_ctx_->qcompress = 0.6f;
      encoder_ctx_->qmin = 10;
      encoder_ctx_->qmax = 31;
    }
    encoder_ctx_->width = config.width;
    encoder_ctx_->height = config.height;
    encoder_ctx_->time_base = AVRational{1, config.fps};
    encoder_ctx_->gop_size = config.gop;
    encoder_ctx_->keyint_min = kMinKeyInterval;
    encoder_ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_ctx_->thread_count = 1;
    encoder_ctx_->level = kLevel;
    av_opt_set(encoder_ctx_->priv_data, "profile", "baseline", 0);
    av_opt_set(encoder_ctx_->priv_data, "preset", "ultrafast", 0);
    // With libx264 this tune removes the lookahead delay, so a picture's packet is ready right
    // after it is sent; EncodeVideo asks only once per picture. These options must be set before
    // avcodec_open2.
    av_opt_set(encoder_ctx_->priv_data, "tune", "zerolatency", 0);
    result = avcodec_open2(encoder_ctx_, encoder_, nullptr);
  }
  if (result == 0) {
    encoder_avframe_ = av_frame_alloc();
    if (encoder_avframe_ == nullptr) result = -1;
  }
  if (result == 0) {
    encoder_avframe_->format = encoder_ctx_->pix_fmt;
    encoder_avframe_->width = encoder_ctx_->width;
    encoder_avframe_->height = encoder_ctx_->height;
    result = av_frame_get_buffer(encoder_avframe_, 0);
  }
  if (result < 0) {
    ReleaseLocked(true);
    config_.reset();
    return result;
  }
  return 0;
}

// The libavcodec free calls set the pointers back to null, so releasing twice does no harm.
void AVRecordVideoCodec::ReleaseLocked(bool drain) {
  if (encoder_ctx_ != nullptr) {
    // What the encoder still holds goes nowhere: Drain is the way out.
    if (drain && !draining_) DiscardEncoderPackets(encoder_ctx_);
    avcodec_free_context(&encoder_ctx_);
    Log(kAVLogInfo, "[avrecord] AVRecordVideoCodec encoder_ctx_ close success\n");
  }
  if (encoder_avframe_ != nullptr) {
    av_frame_free(&encoder_avframe_);
    Log(kAVLogInfo, "[avrecord] AVRecordVideoCodec encoder_avframe_ close success\n");
  }
  draining_ = false;
}

int32_t AVRecordVideoCodec::InitVideo(const AVRecordVideoConfig& config, AVRecordClock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked(true);
  const int32_t result = OpenLocked(config);
  // On failure the clock stays as it was, while OpenLocked has already cleared the stored
  // settings.
  if (result < 0) return result;
  clock_ = std::move(clock);
  config_.emplace(kVideoConfigKey, config);
  Log(kAVLogInfo, "[avrecord] AVRecordVideoCodec init success\n");
  return 0;
}

int32_t AVRecordVideoCodec::Reinit(const AVRecordVideoConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked(false);
  config_.emplace(kVideoConfigKey, config);
  return OpenLocked(config);
}

int32_t AVRecordVideoCodec::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked(true);
  config_.reset();
  return 0;
}

// Expects mutex_ to be held. The first picture gets 0 without a look at the clock. After that a
// clock at 67 ms gives 67 * 90 = 6030; a second picture at 67 ms gets 6031, and one at 60 ms,
// which would be 5400, gets 6032.
int64_t AVRecordVideoCodec::NextPts() {
  int64_t pts = 0;
  if (first_frame.exchange(false)) {
    pts = 0;
  } else {
    pts = (clock_ ? clock_() : 0) * kPtsPerMs;
    // Equal stamps differ by one; a clock that went back would otherwise
    // hand the muxer a pts below the last.
    if (pts <= last_pts_) pts = last_pts_ + 1;
  }
  current_pts_ = pts;
  last_pts_ = pts;
  return pts;
}

int32_t AVRecordVideoCodec::EncodeVideo(const I420Picture& picture, AVPacket* packet, bool key_frame) {
  if (picture.width <= 0 || picture.height <= 0 || picture.planes[0] == nullptr || packet == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoder_ctx_ == nullptr || !avcodec_is_open(encoder_ctx_) || encoder_ctx_->width != picture.width ||
      encoder_ctx_->height != picture.height) {
    if (!config_) return -1;
    // A copy is needed: the emplace below overwrites the stored pair, and a failed OpenLocked
    // empties it.
    const AVRecordVideoConfig kept = config_->second;
    AVRecordVideoConfig config = kept;
    config.width = picture.width;
    config.height = picture.height;
    ReleaseLocked(false);
    config_.emplace(kVideoConfigKey, config);
    const int32_t result = OpenLocked(config);
    if (result < 0) {
      // The next picture tries again: a failed size change keeps the
      // recording's settings.
      config_.emplace(kVideoConfigKey, kept);
      return result;
    }
  }
  // Once the end has been signalled libavcodec takes no more pictures. The check stands after the
  // reopening above, which clears the flag.
  if (draining_) return -1;
  int result = av_frame_make_writable(encoder_avframe_);
  if (result < 0) return result;
  // The encoder copies the picture in; it is read from where it lies.
  for (int plane = 0; plane < 3; ++plane) {
    encoder_avframe_->data[plane] = picture.planes[plane];
    encoder_avframe_->linesize[plane] = picture.strides[plane];
  }
  encoder_avframe_->pts = NextPts();
  encoder_avframe_->key_frame = key_frame ? 1 : 0;
  encoder_avframe_->pict_type = key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
  result = avcodec_send_frame(encoder_ctx_, encoder_avframe_);
  if (result < 0) return result;
  result = avcodec_receive_packet(encoder_ctx_, packet);
  if (result == 0) return 0;
  return result == AVERROR(EAGAIN) ? -1 : result;
}

int32_t AVRecordVideoCodec::Drain(AVPacket* packet) {
  if (packet == nullptr) return kDrained;
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoder_ctx_ == nullptr || !avcodec_is_open(encoder_ctx_)) return kDrained;
  // The null frame that ends the stream is sent once; later calls only fetch. Each call that
  // returns 0 delivers one packet, so a caller repeats until kDrained.
  if (!draining_) {
    draining_ = true;
    const int sent = avcodec_send_frame(encoder_ctx_, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return sent;
  }
  const int result = avcodec_receive_packet(encoder_ctx_, packet);
  if (result == 0) return 0;
  return result == AVERROR_EOF ? kDrained : result;
}

}  // namespace brisko
