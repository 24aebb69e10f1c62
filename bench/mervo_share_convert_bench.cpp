// The share video source's frame handler (a '420f' buffer from the share
// adapter converted into its I420 frame, cut to multiples of 32, and pushed
// to one callback) beside libyuv's NV12ToI420 of the same cut planes, at
// 1920x1080 (cut to 1920x1056) and 1366x768 (1344x768), alternating in one
// run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/mervo_bench_table.h"
#include "bench/mervo_convert_ratio.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace {

namespace pv = platform::video;

constexpr char kFullHdFigure[] = "share NV12->I420 1080p cut (f/s)";
constexpr char kWideFigure[] = "share NV12->I420 1366x768 cut (f/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(63, kFullHdFigure, "libyuv", ">= 0.9");
  mervo_bench::FigureTable::instance().define(64, kWideFigure, "libyuv", ">= 0.9");
  return true;
}();

// The source with one callback that keeps a sample of every frame; the
// buffer is handed over as the adapter does, base address locked.
class SourceSide {
 public:
  explicit SourceSide(pv::PixelBuffer* buffer) : buffer_(buffer) {
    source_.SetPushMediaDataCb([this](const mervo::VideoFrame* frame) { sample_.take(frame); }, "bench", true);
  }
  void Feed() {
    buffer_->lockBaseAddress(0);
    source_.OnOutputVideoBuffer(buffer_);
    buffer_->unlockBaseAddress(0);
  }
  int64_t frames() const { return sample_.frames(); }
  const uint8_t* last() const { return sample_.last(); }
  int32_t length() const { return sample_.length(); }

 private:
  mervo::MacShareVideoSource source_;
  pv::PixelBuffer* buffer_;
  mervo_bench::FrameSample sample_;
};

// The same cut as the source's, locked per frame as the adapter hands it over.
class LibyuvSide : public mervo_bench::LibyuvNv12ToI420 {
 public:
  explicit LibyuvSide(pv::PixelBuffer* buffer) : LibyuvNv12ToI420(buffer, 32, /*lockEachFrame=*/true) {}
};

void BM_ShareConvertOverLibyuvRatio(benchmark::State& state, int width, int height, const char* figure) {
  mervo::logSetLevel(mervo::kLogError);
  mervo_bench::RunConvertOverLibyuvRatio<SourceSide, LibyuvSide>(
      state, mervo_bench::MakePatternedNv12Buffer(width, height, /*keepLocked=*/false), "share NV12->I420", width,
      height, figure);
}

BENCHMARK_CAPTURE(BM_ShareConvertOverLibyuvRatio, FullHd, 1920, 1080, kFullHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);
BENCHMARK_CAPTURE(BM_ShareConvertOverLibyuvRatio, Wide, 1366, 768, kWideFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
