// The camera source's frame handler (a locked '420f' buffer converted into
// its I420 buffer and pushed to one callback) beside libyuv's NV12ToI420 on
// the same planes, at 1280x720 and 1920x1080, alternating in one run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/mervo_bench_table.h"
#include "bench/mervo_convert_ratio.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_camera_source.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace {

namespace pv = platform::video;

constexpr char kHdFigure[] = "camera NV12->I420 720p (f/s)";
constexpr char kFullHdFigure[] = "camera NV12->I420 1080p (f/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(50, kHdFigure, "libyuv", ">= 0.9");
  mervo_bench::FigureTable::instance().define(51, kFullHdFigure, "libyuv", ">= 0.9");
  return true;
}();

// The source with one callback that keeps a sample of every frame.
class SourceSide {
 public:
  explicit SourceSide(pv::PixelBuffer* buffer) : buffer_(buffer) {
    source_.SetPushMediaDataCb([this](const mervo::VideoFrame* frame) { sample_.take(frame); }, "bench", true);
  }
  void Feed() { source_.OnPixelBuffer(buffer_); }
  int64_t frames() const { return sample_.frames(); }
  const uint8_t* last() const { return sample_.last(); }
  int32_t length() const { return sample_.length(); }

 private:
  mervo::MacCameraSource source_;
  pv::PixelBuffer* buffer_;
  mervo_bench::FrameSample sample_;
};

class LibyuvSide : public mervo_bench::LibyuvNv12ToI420 {
 public:
  explicit LibyuvSide(pv::PixelBuffer* buffer) : LibyuvNv12ToI420(buffer, 1, /*lockEachFrame=*/false) {}
};

void BM_CameraConvertOverLibyuvRatio(benchmark::State& state, int width, int height, const char* figure) {
  mervo::logSetLevel(mervo::kLogError);
  mervo_bench::RunConvertOverLibyuvRatio<SourceSide, LibyuvSide>(
      state, mervo_bench::MakePatternedNv12Buffer(width, height, /*keepLocked=*/true), "camera NV12->I420", width,
      height, figure);
}

BENCHMARK_CAPTURE(BM_CameraConvertOverLibyuvRatio, Hd, 1280, 720, kHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);
BENCHMARK_CAPTURE(BM_CameraConvertOverLibyuvRatio, FullHd, 1920, 1080, kFullHdFigure)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
