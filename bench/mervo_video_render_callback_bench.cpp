// The video render callback sink converting 1280x720 I420 to four-byte ARGB
// and to RGB24 for the application, beside the bare libyuv call on the same
// planes, alternating in one run.
#include <benchmark/benchmark.h>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr size_t kLuma = static_cast<size_t>(kWidth) * kHeight;
// I420 holds one luma byte per pixel and two chroma planes of a quarter that size each: 921600 + 2
// * 230400 = 1382400 bytes.
constexpr size_t kPictureBytes = kLuma * 3 / 2;
constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;

constexpr char kArgbFigure[] = "render callback I420->ARGB 720p (frames/s)";
constexpr char kRgb24Figure[] = "render callback I420->RGB24 720p (frames/s)";

// The initializer runs during static initialization, so both figures are defined before a
// benchmark adds results under the same name constants.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(43, kArgbFigure, "libyuv", ">= 0.95");
  mervo_bench::FigureTable::instance().define(44, kRgb24Figure, "libyuv", ">= 0.95");
  return true;
}();

const std::vector<uint8_t>& I420() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> bytes(kPictureBytes);
    // The row term keeps neighbouring rows apart: 1280 * 7 is a multiple of 256, so without it
    // every row would repeat the first. With it byte 0 is 0 and byte 1280 is 8960 + 13 = 8973,
    // which masks to 13.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / kWidth * 13) & 0xff);
    return bytes;
  }();
  return picture;
}

// An application callback that reads a byte of every picture and keeps the last.
class Application : public mervo::NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char*, int32_t, mervo::MERVOVideoFrame* frame) override {
    // LibyuvSide adds up the byte at the same index, a third of the way in, so the two sums can be
    // compared after the run.
    sink_ += frame->data[frame->length / 3];
    // Keeps the pointer, not a copy of the pixels, so the final comparison has to happen while the
    // sink side is still alive.
    last_ = frame->data;
    length_ = frame->length;
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }
  const uint8_t* last() const { return last_; }
  int32_t length() const { return length_; }

 private:
  int64_t frames_ = 0;
  int64_t sink_ = 0;
  const uint8_t* last_ = nullptr;
  int32_t length_ = 0;
};

class SinkSide {
 public:
  explicit SinkSide(int32_t target) : sink_("bench", 0, &app_, target, 1) {
    frame_.format_ = mervo::kVideoFormatI420;
    frame_.buffer_type_ = mervo::kBufferTypeBytes;
    // The cast only satisfies the frame's non-const pointer. Both sides read this one shared
    // picture, which is a const object and must not be written.
    frame_.data_ = const_cast<uint8_t*>(I420().data());
    frame_.length_ = static_cast<int32_t>(kPictureBytes);
    frame_.width_ = kWidth;
    frame_.height_ = kHeight;
  }
  void Feed() { sink_.OnFrame(&frame_); }
  const Application& app() const { return app_; }

 private:
  // Declared before sink_, which is constructed with its address: members are built in this order
  // and destroyed in reverse, so the callback outlives the sink.
  Application app_;
  mervo::NqRTCVideoRenderCallbackSink sink_;
  mervo::VideoFrame frame_;
};

class LibyuvSide {
 public:
  explicit LibyuvSide(int32_t target) : rgb24_(target == mervo::kVideoFormatRGB24) {
    // Any target other than RGB24 gets four bytes a pixel: 3686400 bytes against 2764800. Sizing
    // the buffer here keeps allocation out of the timed calls.
    out_.resize(kLuma * (rgb24_ ? 3 : 4));
  }
  void Feed() {
    const uint8_t* y = I420().data();
    // The planes lie back to back: U starts at byte 921600 and V at 1152000, each 640x360 with a
    // stride of half the width.
    const uint8_t* u = y + kLuma;
    const uint8_t* v = u + kLuma / 4;
    uint8_t* d = out_.data();
    if (rgb24_) {
      libyuv::I420ToRGB24(y, kWidth, u, kWidth / 2, v, kWidth / 2, d, kWidth * 3, kWidth, kHeight);
    } else {
      libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, d, kWidth * 4, kWidth, kHeight);
    }
    sink_ += d[out_.size() / 3];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }
  const std::vector<uint8_t>& out() const { return out_; }

 private:
  bool rgb24_;
  std::vector<uint8_t> out_;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
};

void RunSinkOverLibyuv(benchmark::State& state, int32_t target, const char* figure, const char* label) {
  mervo::logSetLevel(mervo::kLogError);
  auto sink = std::make_unique<SinkSide>(target);
  LibyuvSide libyuv(target);
  // Both sides touch their buffers once before the clock runs.
  sink->Feed();
  // The warm-up adds one frame to each side's count and sum, so the totals still match afterwards.
  libyuv.Feed();
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  // The libyuv batch goes first in the argument list and is read back as reference_ns, the sink's
  // batch as ours_ns. Swapping the lambdas would invert the ratio.
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch,
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) libyuv.Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) sink->Feed();
      });
  const Application& app = sink->app();
  if (!mervo_bench::SameWork(state, figure, {{"frames", double(app.frames()), double(libyuv.frames())}})) return;
  // The sums take in every frame, the memcmp only the last one. The null and size tests come first
  // because memcmp reads out().size() bytes from both pointers.
  if (app.sink() != libyuv.sink() || app.last() == nullptr ||
      static_cast<size_t>(app.length()) != libyuv.out().size() ||
      std::memcmp(app.last(), libyuv.out().data(), libyuv.out().size()) != 0) {
    mervo_bench::DifferentWork(state, figure, "the two sides made different pictures");
    return;
  }
  state.counters["libyuv_us_per_frame"] = times.reference_ns / kNsPerMicrosecond;
  state.counters["sink_us_per_frame"] = times.ours_ns / kNsPerMicrosecond;
  // Reference over ours, so above 1 means the sink is faster: 500 us against 520 us gives 0.96,
  // which clears the 0.95 bound.
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout, "\nrender callback sink I420 %dx%d -> %s: libyuv %.1f us, sink %.1f us, ratio %.3f\n", kWidth,
               kHeight, label, times.reference_ns / kNsPerMicrosecond, times.ours_ns / kNsPerMicrosecond,
               times.reference_ns / times.ours_ns);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, kNsPerSecond / times.ours_ns);
  table.addReference(figure, kNsPerSecond / times.reference_ns);
}

void BM_RenderCallbackSinkI420ToArgbOverLibyuvRatio(benchmark::State& state) {
  RunSinkOverLibyuv(state, mervo::kVideoFormatPacked3, kArgbFigure, "ARGB");
}
BENCHMARK(BM_RenderCallbackSinkI420ToArgbOverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

void BM_RenderCallbackSinkI420ToRgb24OverLibyuvRatio(benchmark::State& state) {
  RunSinkOverLibyuv(state, mervo::kVideoFormatRGB24, kRgb24Figure, "RGB24");
}
BENCHMARK(BM_RenderCallbackSinkI420ToRgb24OverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
