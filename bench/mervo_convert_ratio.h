// What the NV12->I420 benchmarks of the video sources share: the patterned
// '420f' buffer they feed, the sample every pushed frame leaves, and the run
// that times a source's frame handler against libyuv's NV12ToI420 on the
// same planes and files the figures.
#pragma once

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/media_frame.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace mervo_bench {

inline constexpr int kConvertRatioBatch = 20;
inline constexpr int kConvertRatioRounds = 10;

// A buffer as the layer makes them (rows aligned to 64 bytes), filled with a
// pattern. Its base address stays locked when `keepLocked` is set.
inline platform::video::PixelBufferRef MakePatternedNv12Buffer(int width, int height, bool keepLocked) {
  namespace pv = platform::video;
  pv::PixelBufferRef buffer;
  if (pv::PixelBuffer::create(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer) !=
      pv::kCVReturnSuccess) {
    return nullptr;
  }
  buffer->lockBaseAddress(0);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(buffer->baseAddressOfPlane(plane));
    const size_t stride = buffer->bytesPerRowOfPlane(plane);
    for (size_t row = 0; row < buffer->heightOfPlane(plane); ++row) {
      for (size_t i = 0; i < stride; ++i) base[row * stride + i] = static_cast<uint8_t>(i * 7 + row * 13 + plane);
    }
  }
  if (!keepLocked) buffer->unlockBaseAddress(0);
  return buffer;
}

// What the one push callback keeps of every frame.
class FrameSample {
 public:
  void take(const mervo::VideoFrame* frame) {
    last_ = frame->data_;
    length_ = frame->length_;
    sink_ += frame->data_[frame->length_ - 1];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  const uint8_t* last() const { return last_; }
  int32_t length() const { return length_; }

 private:
  const uint8_t* last_ = nullptr;
  int32_t length_ = 0;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// libyuv's NV12ToI420 of the buffer's planes, cut to multiples of `align`,
// into one packed I420 frame; the base address is locked around each frame
// when `lockEachFrame` is set.
class LibyuvNv12ToI420 {
 public:
  LibyuvNv12ToI420(platform::video::PixelBuffer* buffer, size_t align, bool lockEachFrame)
      : buffer_(buffer),
        lockEachFrame_(lockEachFrame),
        w_(static_cast<int>(buffer->width() / align * align)),
        h_(static_cast<int>(buffer->height() / align * align)),
        out_(static_cast<size_t>(w_) * h_ * 3 / 2) {}
  void Feed() {
    if (lockEachFrame_) buffer_->lockBaseAddress(0);
    uint8_t* y = out_.data();
    uint8_t* u = y + static_cast<size_t>(w_) * h_;
    uint8_t* v = u + static_cast<size_t>(w_ / 2) * (h_ / 2);
    libyuv::NV12ToI420(static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(0)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(0)),
                       static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(1)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(1)), y, w_, u, w_ / 2, v, w_ / 2, w_, h_);
    if (lockEachFrame_) buffer_->unlockBaseAddress(0);
    sink_ += out_.back();
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  const std::vector<uint8_t>& out() const { return out_; }

 private:
  platform::video::PixelBuffer* buffer_;
  bool lockEachFrame_;
  int w_;
  int h_;
  std::vector<uint8_t> out_;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// Times `SourceSide` against `LibyuvSide` (each built on `buffer`, each with
// Feed(), frames(); the source side with last() and length(), libyuv's with
// out()) and checks they made the same pictures. The ratio is libyuv's time
// per frame over the source's (1.0: as fast). `label` starts the printed line.
template <typename SourceSide, typename LibyuvSide>
void RunConvertOverLibyuvRatio(benchmark::State& state, const platform::video::PixelBufferRef& buffer,
                               const char* label, int width, int height, const char* figure) {
  constexpr double kNsPerSecond = 1e9;
  constexpr double kNsPerMicrosecond = 1e3;
  if (!buffer) {
    state.SkipWithError("no pixel buffer");
    return;
  }
  auto source = std::make_unique<SourceSide>(buffer.get());
  auto libyuv = std::make_unique<LibyuvSide>(buffer.get());
  PinnedScope pinned(kLoopCpu);
  const AlternatingTimes times = TimeAlternating(
      state, kConvertRatioRounds, kConvertRatioBatch,
      [&] {
        for (int i = 0; i < kConvertRatioBatch; ++i) libyuv->Feed();
      },
      [&] {
        for (int i = 0; i < kConvertRatioBatch; ++i) source->Feed();
      });
  if (!SameWork(state, figure, {{"frames", double(source->frames()), double(libyuv->frames())}})) return;
  if (source->last() == nullptr || static_cast<size_t>(source->length()) != libyuv->out().size() ||
      std::memcmp(source->last(), libyuv->out().data(), libyuv->out().size()) != 0) {
    DifferentWork(state, figure, "the two sides made different pictures");
    return;
  }
  state.counters["libyuv_us_per_frame"] = times.reference_ns / kNsPerMicrosecond;
  state.counters["source_us_per_frame"] = times.ours_ns / kNsPerMicrosecond;
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout, "\n%s %dx%d: libyuv %.1f us, source %.1f us, ratio %.3f\n", label, width, height,
               times.reference_ns / kNsPerMicrosecond, times.ours_ns / kNsPerMicrosecond,
               times.reference_ns / times.ours_ns);
  FigureTable& table = FigureTable::instance();
  table.addOurs(figure, kNsPerSecond / times.ours_ns);
  table.addReference(figure, kNsPerSecond / times.reference_ns);
  source.reset();
}

}  // namespace mervo_bench
