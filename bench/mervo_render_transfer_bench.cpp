// The render transfer (rotation 90 degrees, mirror, fill of a 1280x720 frame
// into a 640x360 view, so a 644x364 picture) beside the same three libyuv
// calls made directly, alternating in one run; and the OpenGL view's staging
// copy of a 720p picture beside a bare memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "mervo/modules/sink/mervo_render_params.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Compares the SDK's render path with the plain work beneath it, feeding both sides one shared
// synthetic I420 frame. For the transfer, each side counts its pictures and adds up one luma byte
// from each, so the ratio benchmark can refuse to report when counts or sums differ. The staging
// benchmark times batches of memcpy and of the view's displayI420 in turn. Results go to the
// benchmark's counters, to stdout and to a shared figure table whose rows are defined during
// static initialisation. Widgets and views need the Qt application to exist first.
constexpr int32_t kFrameWidth = 1280;
constexpr int32_t kFrameHeight = 720;
constexpr int32_t kViewWidth = 640;
constexpr int32_t kViewHeight = 360;
constexpr int32_t kDstWidth = 644;  // (640 & ~3) + 4
// (360 & ~3) + 4, the same rule as for the width.
constexpr int32_t kDstHeight = 364;
// I420 takes 12 bits a pixel: 921600 luma bytes plus two chroma planes of 230400 make 1382400.
constexpr size_t kFrameBytes = static_cast<size_t>(kFrameWidth) * kFrameHeight * 3 / 2;
constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
// Turns a rate per second into thousands: 500000 ns per frame is 2000 frames/s, shown as 2.
constexpr double kPerThousand = 1e-3;
constexpr double kNsPerMicrosecond = 1e3;

constexpr char kTransferFigure[] = "render transfer (k frames/s)";
constexpr char kStagingFigure[] = "view staging 720p (k pics/s)";

// Runs before main, so the rows exist when a benchmark adds its values under the same name
// constants.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(40, kTransferFigure, "libyuv", ">= 0.95");
  mervo_bench::FigureTable::instance().define(41, kStagingFigure, "memcpy", "");
  return true;
}();

// Widgets need an application; the benchmark binary has none of its own.
void EnsureApplication() {
  if (QApplication::instance()) return;
  // Only a default: a platform already chosen in the environment is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps referring to argc and argv for its whole life, so they are static, and the
  // application itself is never deleted.
  static int argc = 1;
  static char name[] = "mervo_benchmarks";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  (void)app;
}

void QuietLog() { mervo::logSetLevel(mervo::kLogError); }

// Built once on first use and then shared, so both sides read identical input. 1280 * 7 is a
// multiple of 256, so without the row term every luma row would repeat; with it, byte 1 is 7 and
// byte 1281, right below it, is 20.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> bytes(kFrameBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / kFrameWidth * 13) & 0xff);
    return bytes;
  }();
  return frame;
}

// Takes the pictures and reads one sample of each.
class TakingTyper : public mervo::NqMacRenderTyper {
 public:
  void displayI420(const uint8_t* data, int32_t width, int32_t height, int32_t) override {
    // For a 644x364 picture this is byte 117208, the first luma pixel of row 182. LibyuvSide
    // samples the same position, which makes the two sums comparable.
    sink_ += data[static_cast<size_t>(width) * height / 2];
    ++pictures_;
  }
  int64_t pictures() const { return pictures_; }
  int64_t sink() const { return sink_; }

 private:
  int64_t pictures_ = 0;
  int64_t sink_ = 0;
};

class TransferSide {
 public:
  TransferSide()
      : typer_(std::make_shared<TakingTyper>()), sink_(std::make_unique<mervo::MacRenderTransfer>(typer_)) {
    view_.resize(kViewWidth, kViewHeight);
    // These settings have to match the steps LibyuvSide does by hand, or the comparison of the
    // sums rejects the run.
    sink_.SetRenderParams(mervo::MERVORenderParams{mervo::MERVOVideoRotation_90, 0, 1, mervo::MERVOColorSpace_BT709_LIMITED});
    sink_.SetRenderWindow(&view_);
    frame_.format_ = mervo::kVideoFormatI420;
    frame_.buffer_type_ = mervo::kBufferTypeBytes;
    // The cast only satisfies the field's type. The bytes are shared with the libyuv side, so a
    // write through this pointer would change its input too.
    frame_.data_ = const_cast<uint8_t*>(Frame().data());
    frame_.length_ = static_cast<int32_t>(kFrameBytes);
    frame_.width_ = kFrameWidth;
    frame_.height_ = kFrameHeight;
  }
  void Feed() { sink_.OnFrame(&frame_); }
  int64_t frames() const { return typer_->pictures(); }
  int64_t sink() const { return typer_->sink(); }

 private:
  // Members are destroyed in reverse order, so the sink, which was given the view's address and
  // the typer, goes before both of them.
  QWidget view_;
  std::shared_ptr<TakingTyper> typer_;
  mervo::MacRenderSink sink_;
  mervo::VideoFrame frame_;
};

// The same rotate, mirror and crop-and-scale through libyuv, into buffers of
// the same sizes.
class LibyuvSide {
 public:
  // All three buffers are allocated here, so the timed calls do no allocation of this class's own.
  LibyuvSide() : rotate_(kFrameBytes), mirror_(kFrameBytes), scale_(static_cast<size_t>(kDstWidth) * kDstHeight * 3 / 2) {}
  void Feed() {
    const uint8_t* src = Frame().data();
    const int32_t w = kFrameWidth;
    const int32_t h = kFrameHeight;
    // U starts at luma and V at luma * 5/4. Rotation swaps width and height but keeps the plane
    // sizes, so these offsets hold for the 720x1280 buffers as well; only the strides change, from
    // 1280 to 720.
    const size_t luma = static_cast<size_t>(w) * h;
    const int32_t outW = h;
    const int32_t outH = w;
    uint8_t* r = rotate_.data();
    libyuv::I420Rotate(src, w, src + luma, w / 2, src + luma * 5 / 4, w / 2, r, outW, r + luma, outW / 2,
                       r + luma * 5 / 4, outW / 2, w, h, libyuv::kRotate90);
    uint8_t* m = mirror_.data();
    libyuv::I420Mirror(r, outW, r + luma, outW / 2, r + luma * 5 / 4, outW / 2, m, outW, m + luma, outW / 2,
                       m + luma * 5 / 4, outW / 2, outW, outH);
    // Takes the largest centred area with the target's shape. From 720x1280, the width limit is
    // min(2264, 720) = 720 and the height limit min(406, 1280) = 406, so the sides are kept whole
    // and the top and bottom are cut.
    const int32_t cropW = std::min(kDstWidth * outH / kDstHeight, outW);
    const int32_t cropH = std::min(kDstHeight * outW / kDstWidth, outH);
    // Offsets are rounded down to even numbers so that the chroma offset is exactly half the luma
    // one: (1280 - 406) / 2 = 437 becomes 436, and the chroma planes start at row 218.
    const int32_t cropX = ((outW - cropW) / 2) & ~1;
    const int32_t cropY = ((outH - cropH) / 2) & ~1;
    const size_t dstLuma = static_cast<size_t>(kDstWidth) * kDstHeight;
    uint8_t* d = scale_.data();
    libyuv::I420Scale(m + static_cast<size_t>(cropY) * outW + cropX, outW,
                      m + luma + static_cast<size_t>(cropY / 2) * (outW / 2) + cropX / 2, outW / 2,
                      m + luma * 5 / 4 + static_cast<size_t>(cropY / 2) * (outW / 2) + cropX / 2, outW / 2, cropW,
                      cropH, d, kDstWidth, d + dstLuma, kDstWidth / 2, d + dstLuma * 5 / 4, kDstWidth / 2, kDstWidth,
                      kDstHeight, libyuv::kFilterBilinear);
    sink_ += d[dstLuma / 2];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  std::vector<uint8_t> rotate_, mirror_, scale_;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
};

template <typename Side>
void FeedPerIteration(benchmark::State& state, Side& side) {
  for (auto _ : state) side.Feed();
  // Using the sum after the loop keeps the sampled reads from being optimised away.
  benchmark::DoNotOptimize(side.sink());
  // Counts the pictures that came out, not the iterations, so a frame the sink did not display
  // does not add to the rate.
  state.SetItemsProcessed(side.frames());
}

void BM_RenderLibyuvRotateMirrorFill(benchmark::State& state) {
  QuietLog();
  LibyuvSide side;
  FeedPerIteration(state, side);
}
BENCHMARK(BM_RenderLibyuvRotateMirrorFill);

void BM_RenderTransferRotateMirrorFill(benchmark::State& state) {
  QuietLog();
  // Must come before TransferSide, whose QWidget member cannot be constructed without an
  // application.
  EnsureApplication();
  TransferSide side;
  FeedPerIteration(state, side);
}
BENCHMARK(BM_RenderTransferRotateMirrorFill);

// Alternating batches, so drift hits both alike; the ratio is the transfer's
// throughput over the bare libyuv calls' (1.0 = no overhead).
void BM_RenderTransferOverLibyuvRatio(benchmark::State& state) {
  QuietLog();
  EnsureApplication();
  TransferSide transfer;
  LibyuvSide libyuv;
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  // The first callable is the reference and the second is ours; swapping them would invert the
  // ratio.
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch, [&] {
        for (int i = 0; i < kRatioBatch; ++i) libyuv.Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) transfer.Feed();
      });
  if (!mervo_bench::SameWork(state, kTransferFigure, {{"frames", double(transfer.frames()), double(libyuv.frames())}})) {
    return;
  }
  // Checked after the frame counts, since sums over different numbers of pictures would differ
  // anyway.
  if (transfer.sink() != libyuv.sink()) {
    mervo_bench::DifferentWork(state, kTransferFigure, "the two sides made different pictures");
    return;
  }
  const double libyuvPerFrame = times.reference_ns;
  const double transferPerFrame = times.ours_ns;
  state.counters["libyuv_us_per_frame"] = libyuvPerFrame / kNsPerMicrosecond;
  state.counters["transfer_us_per_frame"] = transferPerFrame / kNsPerMicrosecond;
  // Time per frame is inverse to throughput, so the reference goes on top: 950 us for libyuv
  // against 1000 us for the transfer gives 0.95, just at the bound set for this figure.
  state.counters["ratio"] = libyuvPerFrame / transferPerFrame;
  std::fprintf(stdout, "\nrender transfer 1280x720 rot90+mirror+fill 644x364: libyuv %.1f us, transfer %.1f us, ratio %.3f\n",
               libyuvPerFrame / kNsPerMicrosecond, transferPerFrame / kNsPerMicrosecond,
               libyuvPerFrame / transferPerFrame);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kTransferFigure, kNsPerSecond / transferPerFrame * kPerThousand);
  table.addReference(kTransferFigure, kNsPerSecond / libyuvPerFrame * kPerThousand);
}
BENCHMARK(BM_RenderTransferOverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// The frame thread's part of a picture in the view: the staging copy under
// the context lock (the view is running but placed nowhere, so no paint
// follows), beside a memcpy of the same bytes.
void BM_RenderViewStagingOverMemcpy(benchmark::State& state) {
  QuietLog();
  EnsureApplication();
  auto view = std::make_shared<mervo::NqMacOpenGLView>();
  view->startDisplay();
  std::vector<uint8_t> copy(kFrameBytes);
  const uint8_t* src = Frame().data();
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  double stagingNs = 0, memcpyNs = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      auto start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) {
        std::memcpy(copy.data(), src, kFrameBytes);
        // Tells the compiler that memory may be read here, to keep copies whose result is never
        // used from being dropped.
        benchmark::ClobberMemory();
      }
      // The clock is read around a whole batch of 20, which spreads its cost over the pictures.
      memcpyNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      start = SteadyClock::now();
      for (int i = 0; i < kRatioBatch; ++i) {
        view->displayI420(src, kFrameWidth, kFrameHeight, static_cast<int32_t>(kFrameBytes));
      }
      stagingNs += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
      // One count serves both sides, as each round gives both a batch of the same size: 10 rounds
      // of 20 make 200 pictures per iteration.
      pictures += kRatioBatch;
    }
  }
  view->stopDisplay();
  const double memcpyPer = memcpyNs / static_cast<double>(pictures);
  const double stagingPer = stagingNs / static_cast<double>(pictures);
  state.counters["memcpy_us_per_picture"] = memcpyPer / kNsPerMicrosecond;
  state.counters["staging_us_per_picture"] = stagingPer / kNsPerMicrosecond;
  std::fprintf(stdout, "\nview staging 1280x720 I420: memcpy %.1f us, staging %.1f us per picture\n",
               memcpyPer / kNsPerMicrosecond, stagingPer / kNsPerMicrosecond);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(kStagingFigure, kNsPerSecond / stagingPer * kPerThousand);
  table.addReference(kStagingFigure, kNsPerSecond / memcpyPer * kPerThousand);
}
BENCHMARK(BM_RenderViewStagingOverMemcpy)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
