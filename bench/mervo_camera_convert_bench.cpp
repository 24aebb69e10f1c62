// The camera source's frame handler (a locked '420f' buffer converted into
// its I420 buffer and pushed to one callback) beside libyuv's NV12ToI420 on
// the same planes, at 1280x720 and 1920x1080, alternating in one run.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_camera_source.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace {

namespace pv = platform::video;

constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;

constexpr char kHdFigure[] = "camera NV12->I420 720p (f/s)";
constexpr char kFullHdFigure[] = "camera NV12->I420 1080p (f/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(50, kHdFigure, "libyuv", ">= 0.9");
  mervo_bench::FigureTable::instance().define(51, kFullHdFigure, "libyuv", ">= 0.9");
  return true;
}();

// A camera buffer as the layer makes them (rows aligned to 64 bytes), filled
// with a pattern, its base address locked for the whole run.
pv::PixelBufferRef MakeCameraBuffer(int width, int height) {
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
  return buffer;
}

// The source with one callback that keeps a sample of every frame.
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
  void Feed() { source_.OnPixelBuffer(buffer_); }
  int64_t frames() const { return frames_; }
  const uint8_t* last() const { return last_; }
  int32_t length() const { return length_; }

 private:
  mervo::MacCameraSource source_;
  pv::PixelBuffer* buffer_;
  const uint8_t* last_ = nullptr;
  int32_t length_ = 0;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

class LibyuvSide {
 public:
  explicit LibyuvSide(pv::PixelBuffer* buffer)
      : buffer_(buffer), out_(buffer->width() * buffer->height() * 3 / 2) {}
  void Feed() {
    const int w = static_cast<int>(buffer_->width());
    const int h = static_cast<int>(buffer_->height());
    uint8_t* y = out_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    libyuv::NV12ToI420(static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(0)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(0)),
                       static_cast<const uint8_t*>(buffer_->baseAddressOfPlane(1)),
                       static_cast<int>(buffer_->bytesPerRowOfPlane(1)), y, w, u, w / 2, v, w / 2, w, h);
    sink_ += out_.back();
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  const std::vector<uint8_t>& out() const { return out_; }

 private:
  pv::PixelBuffer* buffer_;
  std::vector<uint8_t> out_;
  int64_t sink_ = 0;
  int64_t frames_ = 0;
};

// The ratio is libyuv's time per frame over the source's (1.0: as fast).
void BM_CameraConvertOverLibyuvRatio(benchmark::State& state, int width, int height, const char* figure) {
  mervo::logSetLevel(mervo::kLogError);
  const pv::PixelBufferRef buffer = MakeCameraBuffer(width, height);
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
  std::fprintf(stdout, "\ncamera NV12->I420 %dx%d: libyuv %.1f us, source %.1f us, ratio %.3f\n", width, height,
               times.reference_ns / kNsPerMicrosecond, times.ours_ns / kNsPerMicrosecond,
               times.reference_ns / times.ours_ns);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, kNsPerSecond / times.ours_ns);
  table.addReference(figure, kNsPerSecond / times.reference_ns);
  source.reset();
}

BENCHMARK_CAPTURE(BM_CameraConvertOverLibyuvRatio, Hd, 1280, 720, kHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);
BENCHMARK_CAPTURE(BM_CameraConvertOverLibyuvRatio, FullHd, 1920, 1080, kFullHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
