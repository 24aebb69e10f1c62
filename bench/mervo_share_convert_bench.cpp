// The share video source's frame handler (a '420f' buffer from the share
// adapter converted into its I420 frame, cut to multiples of 32, and pushed
// to one callback) beside libyuv's NV12ToI420 of the same cut planes, at
// 1920x1080 (cut to 1920x1056) and 1366x768 (1344x768), alternating in one
// run.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace {

namespace pv = platform::video;

constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;

constexpr char kFullHdFigure[] = "share NV12->I420 1080p cut (f/s)";
constexpr char kWideFigure[] = "share NV12->I420 1366x768 cut (f/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(63, kFullHdFigure, "libyuv", ">= 0.9");
  mervo_bench::FigureTable::instance().define(64, kWideFigure, "libyuv", ">= 0.9");
  return true;
}();

// A display capture buffer as the layer makes them (rows aligned to 64
// bytes), filled with a pattern.
pv::PixelBufferRef MakeShareBuffer(int width, int height) {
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
  buffer->unlockBaseAddress(0);
  return buffer;
}

// The source with one callback that keeps a sample of every frame; the
// buffer is handed over as the adapter does, base address locked.
class SourceSide {
 public:
  explicit SourceSide(pv::PixelBuffer* buffer) : buffer_(buffer) {
    source_.SetPushMediaDataCb(
        [this](const mervo::VideoFrame* frame) {
          last_ = frame->data_;
          length_ = frame->length_;
          sink_ += frame->data_[frame->length_ - 1];
          ++frames_;
        },
        "bench", true);
  }
  void Feed() {
    buffer_->lockBaseAddress(0);
    source_.OnOutputVideoBuffer(buffer_);
    buffer_->unlockBaseAddress(0);
  }
  int64_t frames() const { return frames_; }
  const uint8_t* last() const { return last_; }
  int32_t length() const { return length_; }

 private:
  mervo::MacShareVideoSource source_;
  pv::PixelBuffer* buffer_;
  const uint8_t* last_ = nullptr;
  int32_t length_ = 0;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

class LibyuvSide {
 public:
  explicit LibyuvSide(pv::PixelBuffer* buffer)
      : buffer_(buffer),
        w_(static_cast<int>(buffer->width() / 32 * 32)),
        h_(static_cast<int>(buffer->height() / 32 * 32)),
        out_(static_cast<size_t>(w_) * h_ * 3 / 2) {}
  void Feed() {
    buffer_->lockBaseAddress(0);
    uint8_t* y = out_.data();
    uint8_t* u = y + static_cast<size_t>(w_) * h_;
    uint8_t* v = u + static_cast<size_t>(w_ / 2) * (h_ / 2);
    libyuv::NV12ToI420(static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(0)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(0)),
                       static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(1)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(1)), y, w_, u, w_ / 2, v, w_ / 2, w_, h_);
    buffer_->unlockBaseAddress(0);
    sink_ += out_.back();
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  const std::vector<uint8_t>& out() const { return out_; }

 private:
  pv::PixelBuffer* buffer_;
  int w_;
  int h_;
  std::vector<uint8_t> out_;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// The ratio is libyuv's time per frame over the source's (1.0: as fast).
void BM_ShareConvertOverLibyuvRatio(benchmark::State& state, int width, int height, const char* figure) {
  mervo::logSetLevel(mervo::kLogError);
  const pv::PixelBufferRef buffer = MakeShareBuffer(width, height);
  if (!buffer) {
    state.SkipWithError("no pixel buffer");
    return;
  }
  auto source = std::make_unique<SourceSide>(buffer.get());
  auto libyuv = std::make_unique<LibyuvSide>(buffer.get());
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch,
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) libyuv->Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) source->Feed();
      });
  if (source->frames() != libyuv->frames()) state.SkipWithError("the two sides made different frame counts");
  if (source->last() == nullptr || static_cast<size_t>(source->length()) != libyuv->out().size() ||
      std::memcmp(source->last(), libyuv->out().data(), libyuv->out().size()) != 0) {
    state.SkipWithError("the two sides made different pictures");
  }
  state.counters["libyuv_us_per_frame"] = times.reference_ns / kNsPerMicrosecond;
  state.counters["source_us_per_frame"] = times.ours_ns / kNsPerMicrosecond;
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout, "\nshare NV12->I420 %dx%d: libyuv %.1f us, source %.1f us, ratio %.3f\n", width, height,
               times.reference_ns / kNsPerMicrosecond, times.ours_ns / kNsPerMicrosecond,
               times.reference_ns / times.ours_ns);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, kNsPerSecond / times.ours_ns);
  table.addReference(figure, kNsPerSecond / times.reference_ns);
  source.reset();
}

BENCHMARK_CAPTURE(BM_ShareConvertOverLibyuvRatio, FullHd, 1920, 1080, kFullHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);
BENCHMARK_CAPTURE(BM_ShareConvertOverLibyuvRatio, Wide, 1366, 768, kWideFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
