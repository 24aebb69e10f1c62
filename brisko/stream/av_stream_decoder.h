// The stream source's decoders: each owns one thread that takes packets from
// its queue, decodes them and hands the results to the source's callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "brisko/stream/av_stream_source.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct SwrContext;
}

namespace brisko {

// AVFrameType code of an FFmpeg pixel format, or -1 when it is not delivered.
int32_t MapPixelFormat(int av_pixel_format);

class AVStreamAudioDecoder {
 public:
  static constexpr size_t kQueueLimit = 1000;

  // Starts the thread. The input must outlive the decoder.
  AVStreamAudioDecoder(AVFormatContext* input, int stream_index, AVStreamSourceCallback* callback);
  ~AVStreamAudioDecoder();
  AVStreamAudioDecoder(const AVStreamAudioDecoder&) = delete;
  AVStreamAudioDecoder& operator=(const AVStreamAudioDecoder&) = delete;

  // Takes over the packet's contents; the caller's packet is left empty.
  void PushPacket(AVPacket* packet);
  bool IsFull();

 private:
  void DecoderThread();

  AVFormatContext* input_;
  AVCodecContext* codec_ = nullptr;
  AVStreamSourceCallback* callback_;
  std::deque<AVPacket*> queue_;
  int stream_index_;
  std::mutex queue_mutex_;
  bool stop_ = false;  // guarded by queue_mutex_
  SwrContext* resampler_ = nullptr;
  std::thread thread_;
};

class AVStreamVideoDecoder {
 public:
  static constexpr size_t kQueueLimit = 10;
  static constexpr size_t kPictureArea = 4096 * 2160 * 4;

  AVStreamVideoDecoder(AVFormatContext* input, int stream_index, AVStreamSourceCallback* callback);
  ~AVStreamVideoDecoder();
  AVStreamVideoDecoder(const AVStreamVideoDecoder&) = delete;
  AVStreamVideoDecoder& operator=(const AVStreamVideoDecoder&) = delete;

  void PushPacket(AVPacket* packet);
  bool IsFull();

 private:
  void DecoderThread();

  AVFormatContext* input_;
  AVCodecContext* codec_ = nullptr;
  AVStreamSourceCallback* callback_;
  std::deque<AVPacket*> queue_;
  int stream_index_;
  std::mutex queue_mutex_;
  bool stop_ = false;  // guarded by queue_mutex_
  std::thread thread_;
  std::condition_variable queued_;
};

}  // namespace brisko
