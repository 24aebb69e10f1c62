// Test media for the pusher: an H.264 clip made with libx264 (Annex B
// access units with their parameter sets in band, as a remote sender's
// stream arrives) and a real-time feed of the clip and a tone.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "brisko/rtmp/av_rtmp_pusher.h"
#include "brisko/rtmp/rtmp_test_support.h"

namespace brisko {
namespace rtmptest {

// One access unit per frame: a box moving over a gradient, a key frame
// every `gop` frames, no B-frames. Empty when libx264 is missing.
inline std::vector<std::vector<uint8_t>> X264Clip(int width, int height, int fps, int gop, int frames,
                                                  int kbps = 2000) {
  std::vector<std::vector<uint8_t>> units;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return units;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, fps};
  context->framerate = AVRational{fps, 1};
  context->bit_rate = static_cast<int64_t>(kbps) * 1000;
  context->gop_size = gop;
  context->max_b_frames = 0;
  context->thread_count = 1;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return units;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto take = [&] {
    while (avcodec_receive_packet(context, packet) == 0) {
      units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      std::memset(frame->data[0] + y * frame->linesize[0], (y * 200 / height + 16) & 0xff, width);
    }
    const int box = height / 4;
    const int bx = (i * 8) % (width - box);
    const int by = (i * 4) % (height - box);
    for (int y = by; y < by + box; ++y) std::memset(frame->data[0] + y * frame->linesize[0] + bx, 235, box);
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < height / 2; ++y) {
        std::memset(frame->data[p] + y * frame->linesize[p], p == 1 ? 96 + (i % 64) : 160, width / 2);
      }
    }
    frame->pts = i;
    frame->pict_type = i % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context, frame) == 0) take();
  }
  avcodec_send_frame(context, nullptr);
  take();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return units;
}

// Pushes the clip's units at `fps` (looping) and a 1 kHz tone at 48 kHz
// stereo in 10 ms blocks, paced by the steady clock, until `seconds` have
// passed or `go_on` says no. Returns the video units pushed.
inline int FeedRealTime(AVRtmpPusher& pusher, std::vector<std::vector<uint8_t>>& clip, int fps, double seconds,
                        const std::function<bool()>& go_on = {}) {
  constexpr int kRate = 48000;
  constexpr int kBlock = kRate / 100;
  const auto start = std::chrono::steady_clock::now();
  int frames = 0;
  int64_t samples = 0;
  for (int tick = 0; tick < static_cast<int>(seconds * 100); ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
    if (go_on && !go_on()) break;
    std::vector<uint8_t> pcm = TonePcm(kRate, 2, samples, kBlock);
    samples += kBlock;
    const AVAudioFrameData audio = AudioRecord(pcm, kRate, 2);
    pusher.PushAudioFrame(&audio);
    while (!clip.empty() && frames * 1000 <= tick * 10 * fps) {
      const AVVideoFrameData video = VideoRecord(clip[static_cast<size_t>(frames) % clip.size()]);
      pusher.PushVideoFrame(&video);
      ++frames;
    }
  }
  return frames;
}

}  // namespace rtmptest
}  // namespace brisko
