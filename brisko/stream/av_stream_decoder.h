// The stream source's decoders: each owns one thread that takes packets from
// its queue, decodes them and hands the results to the source's callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "brisko/stream/av_stream_source.h"

extern "C" {
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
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
  // Queues a drain: what the codec still holds is delivered, then the
  // future is ready (also when the decoder goes or drops the request).
  std::shared_future<void> Drain();

 private:
  friend struct AVStreamDecoderTesting;
  // Without a thread, nothing takes the queued packets.
  AVStreamAudioDecoder(AVFormatContext* input, int stream_index, AVStreamSourceCallback* callback,
                       bool start_thread);

  void DecoderThread();
  // The oldest queued packet (owned by the caller), or null.
  AVPacket* TakePacket();
  bool Stopped();

  AVFormatContext* input_;
  AVCodecContext* codec_ = nullptr;
  AVStreamSourceCallback* callback_;
  std::deque<AVPacket*> queue_;
  int stream_index_;
  std::mutex queue_mutex_;
  bool stop_ = false;  // guarded by queue_mutex_
  bool ended_ = false;  // the thread has left; guarded by queue_mutex_
  SwrContext* resampler_ = nullptr;
  std::thread thread_;
  // Taken at construction, so the thread never reads the input's stream.
  AVCodecParameters* parameters_ = nullptr;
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
  std::shared_future<void> Drain();

 private:
  friend struct AVStreamDecoderTesting;
  AVStreamVideoDecoder(AVFormatContext* input, int stream_index, AVStreamSourceCallback* callback,
                       bool start_thread);

  void DecoderThread();
  // Waits for a packet; null once stopped.
  AVPacket* WaitPacket();
  // False when the picture is not delivered.
  bool Deliver(AVFrame* frame, uint8_t* area);

  AVFormatContext* input_;
  AVCodecContext* codec_ = nullptr;
  AVStreamSourceCallback* callback_;
  std::deque<AVPacket*> queue_;
  int stream_index_;
  std::mutex queue_mutex_;
  bool stop_ = false;  // guarded by queue_mutex_
  bool ended_ = false;  // the thread has left; guarded by queue_mutex_
  std::thread thread_;
  std::condition_variable queued_;
  // Taken at construction, so the thread never reads the input's stream.
  AVCodecParameters* parameters_ = nullptr;
  int sar_num_ = 0;
  int sar_den_ = 1;
  // Set once the codec is open and the packets queued before are dropped;
  // guarded by queue_mutex_.
  bool ready_ = false;
};

}  // namespace brisko
