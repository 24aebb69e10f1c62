// Test support: encoded packets for the file writer, made by FFmpeg's own
// "aac" encoder and by libx264 through libavcodec, in the time bases the
// recorder's encoders use (audio 1/48000, video 1/90000).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "brisko/record/record_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace brisko {
namespace testpackets {

using recordtest::Packet;

// The packet owns a copy of the bytes. dts equals pts, which suits only streams whose decode order
// is their display order.
inline Packet MakePacket(const std::vector<uint8_t>& bytes, int64_t pts, bool key) {
  Packet p(av_packet_alloc());
  av_new_packet(p.get(), static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), p->data);
  // av_new_packet resets the packet's fields to defaults, so stamps and flags must be written
  // after it.
  p->pts = pts;
  p->dts = pts;
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  return p;
}

// A derived constructor fills ctx_ and frame_; if setup stops early both stay null, which ok()
// reports and the destructor's free calls accept. Check ok() before Next, which writes into
// frame_.
class Encoder {
 public:
  ~Encoder() {
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ctx_ != nullptr && frame_ != nullptr; }

  // Every packet the encoder hands out for this frame (null: drain).
  std::vector<Packet> Send(AVFrame* frame) {
    std::vector<Packet> out;
    // An empty result can mean a refused frame as well as an encoder that wants more input first.
    if (avcodec_send_frame(ctx_, frame) < 0) return out;
    for (;;) {
      Packet p(av_packet_alloc());
      // Ends the loop when the encoder needs another frame, is fully drained, or fails; the unused
      // packet is freed by its owner.
      if (avcodec_receive_packet(ctx_, p.get()) < 0) break;
      out.push_back(std::move(p));
    }
    return out;
  }
  // Draining ends the stream: libavcodec refuses frames sent afterwards, so Send then returns
  // nothing.
  std::vector<Packet> Drain() { return Send(nullptr); }

 protected:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// 48 kHz stereo AAC at 64 kbit/s of a sine tone, 1024 samples a frame.
class AacPackets : public Encoder {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kFrame = 1024;

  explicit AacPackets(double hz = 1000.0, double amplitude = 0.5) : hz_(hz), amplitude_(amplitude) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = kRate;
    ctx_->bit_rate = 64000;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&ctx_->ch_layout, &stereo);
    ctx_->time_base = AVRational{1, kRate};
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      // Freeing also sets ctx_ back to null, so ok() is false.
      avcodec_free_context(&ctx_);
      return;
    }
    frame_ = av_frame_alloc();
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = kFrame;
    frame_->sample_rate = kRate;
    av_channel_layout_copy(&frame_->ch_layout, &stereo);
    av_frame_get_buffer(frame_, 0);
  }

  // The packets for the next frame of the tone.
  std::vector<Packet> Next() {
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // fresh one in that case instead of overwriting samples in use.
    av_frame_make_writable(frame_);
    for (int ch = 0; ch < 2; ++ch) {
      float* s = reinterpret_cast<float*>(frame_->data[ch]);
      for (int i = 0; i < kFrame; ++i) {
        // The phase comes from the running sample index, so the tone has no jump between frames:
        // at 1000 Hz a cycle is 48 samples, and 1024 is not a multiple of that.
        s[i] = static_cast<float>(amplitude_ * std::sin(2.0 * M_PI * hz_ * static_cast<double>(samples_ + i) / kRate));
      }
    }
    // The time base is one sample, so pts runs 0, 1024, 2048.
    frame_->pts = samples_;
    samples_ += kFrame;
    return Send(frame_);
  }

 private:
  double hz_;
  double amplitude_;
  int64_t samples_ = 0;
};

// libx264 baseline pictures of a moving pattern; pts as the caller gives
// them (1/90000).
class H264Packets : public Encoder {
 public:
  H264Packets(int width, int height, int kbps = 800) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = width;
    ctx_->height = height;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = AVRational{1, 90000};
    ctx_->framerate = AVRational{15, 1};
    ctx_->bit_rate = static_cast<int64_t>(kbps) * 1000;
    // Keeps periodic key pictures out of short streams, leaving the first picture and those Next
    // asks for.
    ctx_->gop_size = 1000;
    ctx_->thread_count = 1;
    // Private options only take effect if set before avcodec_open2. Baseline has no B-pictures and
    // zerolatency no lookahead, so pictures are neither reordered nor held back.
    av_opt_set(ctx_->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return;
    }
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    av_frame_get_buffer(frame_, 0);
  }

  std::vector<Packet> Next(int64_t pts, bool key) {
    av_frame_make_writable(frame_);
    for (int y = 0; y < frame_->height; ++y) {
      for (int x = 0; x < frame_->width; ++x) {
        // Rows are linesize apart, which can exceed the width. The cast wraps at 256: x 200, y 100
        // in the first picture gives 300, stored as 44.
        frame_->data[0][y * frame_->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * count_);
      }
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < frame_->height / 2; ++y) {
        for (int x = 0; x < frame_->width / 2; ++x) frame_->data[p][y * frame_->linesize[p] + x] = 128;
      }
    }
    ++count_;
    frame_->pts = pts;
    // Set on each call because the frame is reused; a forced key picture would otherwise force all
    // later ones too.
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    return Send(frame_);
  }

 private:
  int count_ = 0;
};

}  // namespace testpackets
}  // namespace brisko
