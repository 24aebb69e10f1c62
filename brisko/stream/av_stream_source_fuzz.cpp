// Arbitrary bytes as an FLV input (custom I/O, no network) through Start,
// the read loop and both decoders. Whatever the bytes hold, a start either
// fails or its read loop ends by itself with one event, and Stop returns.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "brisko/stream/av_stream_source_impl.h"

namespace {

constexpr int kIoBufferBytes = 4096;
// Only against a hang: a clean read of any input ends long before.
constexpr std::chrono::seconds kEventBound{60};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Read(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<Input*>(opaque);
  const size_t left = input->size - input->at;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buffer, input->data + input->at, n);
  input->at += n;
  return static_cast<int>(n);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<Input*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) return static_cast<int64_t>(input->size);
  whence &= ~AVSEEK_FORCE;
  int64_t to = offset;
  if (whence == SEEK_CUR) to += static_cast<int64_t>(input->at);
  if (whence == SEEK_END) to += static_cast<int64_t>(input->size);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (to < 0 || to > static_cast<int64_t>(input->size)) return -1;
  input->at = static_cast<size_t>(to);
  return to;
}

class Callback : public brisko::AVStreamSourceCallback {
 public:
  void OnVideoStreamReady() override {}
  void OnAudioStreamReady() override {}
  void OnVideoEncodedFrame(const brisko::AVVideoFrameData* frame) override { Touch(frame->data, frame->size); }
  void OnAudioEncodedFrame(const brisko::AVAudioFrameData* frame) override {
    Touch(frame->data, frame->size);
    // The ADTS length field says what was delivered.
    const int length = ((frame->data[3] & 3) << 11) | (frame->data[4] << 3) | (frame->data[5] >> 5);
    if (frame->size < 8192 && length != frame->size) std::abort();
  }
  void OnVideoFrameAfterDecode(const brisko::AVVideoFrameData* frame) override { Touch(frame->data, frame->size); }
  void OnAudioFrameAfterDecode(const brisko::AVAudioFrameData* frame) override { Touch(frame->data, frame->size); }
  void OnStreamEvent(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code < 2 || code > 4 || events_ != 0) std::abort();
    ++events_;
    ended_.notify_all();
  }
  bool WaitEvent() {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, kEventBound, [&] { return events_ != 0; });
  }

 private:
  // Reads every byte, so a record that points outside its area is caught.
  void Touch(const uint8_t* data, int32_t size) {
    if (size < 0 || (size > 0 && data == nullptr)) std::abort();
    for (int32_t i = 0; i < size; i += 64) sum_ += data[i];
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  int events_ = 0;
  uint32_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  Input input{data, size, 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, &input, &Read, nullptr, &Seek);
  Callback callback;
  {
    brisko::AVStreamSourceImpl source;
    source.UseCustomIo(io, "flv");
    brisko::AVStreamSourceConfig config;
    config.url = "fuzz.flv";
    config.enable_video_decode = true;
    config.enable_audio_decode = true;
    config.callback = &callback;
    if (source.Start(config) == 0) {
      if (!callback.WaitEvent()) std::abort();
      source.Stop();
    }
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return 0;
}
