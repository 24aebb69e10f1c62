// Test access to the decoders: decoders whose thread starts only when the
// test says (until then nothing takes their queue), the queue's length, whether the video thread
// is ready for packets, and an input of one stream made in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "brisko/stream/av_stream_decoder.h"

namespace brisko {

struct AVStreamDecoderTesting {
  template <typename Decoder>
  static std::unique_ptr<Decoder> WithoutThread(AVFormatContext* input, int stream_index,
                                                AVStreamSourceCallback* callback) {
    return std::unique_ptr<Decoder>(new Decoder(input, stream_index, callback, false));
  }
  // Starts the thread of a decoder made WithoutThread.
  template <typename Decoder>
  static void StartThread(Decoder& decoder) {
    decoder.thread_ = std::thread(&Decoder::DecoderThread, &decoder);
  }
  template <typename Decoder>
  static size_t Queued(Decoder& decoder) {
    std::lock_guard<std::mutex> lock(decoder.queue_mutex_);
    return decoder.queue_.size();
  }
  // Packets pushed from now on reach the codec.
  static bool Ready(AVStreamVideoDecoder& decoder) {
    std::lock_guard<std::mutex> lock(decoder.queue_mutex_);
    return decoder.ready_;
  }
};

namespace streamtest {

// An input context holding one stream (time base 1/1000) whose parameters
// the test fills, as a demuxer would.
class MemoryInput {
 public:
  MemoryInput() : context_(avformat_alloc_context()) {
    stream_ = avformat_new_stream(context_, nullptr);
    stream_->time_base = AVRational{1, 1000};
  }
  ~MemoryInput() { avformat_free_context(context_); }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  static std::unique_ptr<MemoryInput> Video(AVCodecID codec, int format, int width, int height) {
    auto input = std::make_unique<MemoryInput>();
    AVCodecParameters* par = input->stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec;
    par->format = format;
    par->width = width;
    par->height = height;
    return input;
  }
  static std::unique_ptr<MemoryInput> Audio(AVCodecID codec, int rate, int channels) {
    auto input = std::make_unique<MemoryInput>();
    AVCodecParameters* par = input->stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, channels);
    return input;
  }

  AVFormatContext* Context() const { return context_; }
  int StreamIndex() const { return stream_->index; }

 private:
  AVFormatContext* context_;
  AVStream* stream_;
};

}  // namespace streamtest
}  // namespace brisko
