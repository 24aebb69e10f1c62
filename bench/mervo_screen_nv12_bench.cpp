// The window image capturer's per-frame conversion (a captured BGRA image
// cropped, rendered into its scratch buffer and converted into a new NV12
// buffer with the exact truncated BT.601 values) beside libyuv's ARGBToNV12
// over the same bytes into planes made once, at 1920x1080, alternating in
// one run, over a desktop-like picture and over a document-like one (where
// white, grey and black, multiples of the conversion's divisor, fill most
// of the frame). The capturer converts 15 frames a second, so one frame has
// to stay within 10 ms.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "platform/screen/image.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace {

namespace ps = platform::screen;
namespace pv = platform::video;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRatioBatch = 10;
constexpr int kRatioRounds = 6;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMillisecond = 1e6;
constexpr double kFrameBudgetMs = 10;
// Truncation against libyuv's rounding: luma may differ by this much.
constexpr int kMaxLumaDifference = 1;

constexpr char kFigure[] = "screen BGRA->NV12 1080p (f/s)";
constexpr char kDocumentFigure[] = "screen BGRA->NV12 1080p document (f/s)";

const bool figureDefined = [] {
  mervo_bench::FigureTable::instance().define(52, kFigure, "libyuv", "<= 10 ms/frame");
  mervo_bench::FigureTable::instance().define(53, kDocumentFigure, "libyuv", "<= 10 ms/frame");
  return true;
}();

// A desktop-like picture: smooth gradients with sharp-edged blocks, opaque,
// rows padded as the window server pads them.
ps::CGImageRef MakeScreenImage() {
  const size_t stride = kWidth * 4 + 64;
  std::vector<uint8_t> bytes(stride * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &bytes[y * stride + x * 4];
      const bool block = ((x / 120) + (y / 90)) % 3 == 0;
      p[0] = static_cast<uint8_t>(block ? 240 : x * 255 / kWidth);
      p[1] = static_cast<uint8_t>(block ? 32 : y * 255 / kHeight);
      p[2] = static_cast<uint8_t>(block ? 96 : (x + y) & 0xFF);
      p[3] = 255;
    }
  }
  return ps::CGImageCreate(kWidth, kHeight, stride, ps::kScreenImageBitmapInfo, std::move(bytes));
}

// A page of text: a white sheet with lines of black strokes, a grey side
// panel and a dark title bar, opaque.
ps::CGImageRef MakeDocumentImage() {
  const size_t stride = kWidth * 4 + 64;
  std::vector<uint8_t> bytes(stride * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &bytes[y * stride + x * 4];
      uint8_t v = 255;
      if (y < 40) {
        v = 40;
      } else if (x < 300) {
        v = 236;
      } else if (y % 24 < 14 && (x * 7 + y / 24 * 13) % 11 < 3) {
        v = 0;
      }
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return ps::CGImageCreate(kWidth, kHeight, stride, ps::kScreenImageBitmapInfo, std::move(bytes));
}

void RunScreenNv12OverLibyuvRatio(benchmark::State& state, const ps::CGImageRef& image, const char* picture,
                                  const char* figure) {
  pv::PixelBufferRef planes;
  if (!image || pv::PixelBuffer::create(kWidth, kHeight, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &planes) !=
                    pv::kCVReturnSuccess) {
    state.SkipWithError("no image or pixel buffer");
    return;
  }
  planes->lockBaseAddress(0);
  auto* y = static_cast<uint8_t*>(planes->baseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(planes->baseAddressOfPlane(1));
  const int yStride = static_cast<int>(planes->bytesPerRowOfPlane(0));
  const int uvStride = static_cast<int>(planes->bytesPerRowOfPlane(1));
  pv::PixelBufferRef last;
  int64_t sink = 0;
  int64_t referenceFrames = 0, oursFrames = 0;

  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch,
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) {
          libyuv::ARGBToNV12(image->bytes(), static_cast<int>(image->bytesPerRow()), y, yStride, uv, uvStride, kWidth,
                             kHeight);
          sink += y[yStride * (kHeight - 1)];
          ++referenceFrames;
        }
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) {
          last = mervo::NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(image);
          if (last && last->width() == kWidth && last->height() == kHeight) ++oursFrames;
        }
      });
  benchmark::DoNotOptimize(sink);

  // Both sides did the same work: as many 1920x1080 frames, luma within
  // rounding.
  const bool sameFrames = mervo_bench::SameWork(
      state, figure, {{"1920x1080 frames", double(oursFrames), double(referenceFrames)}});
  if (sameFrames) {
    last->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
    const auto* ours = static_cast<const uint8_t*>(last->baseAddressOfPlane(0));
    const size_t oursStride = last->bytesPerRowOfPlane(0);
    int worst = 0;
    for (int row = 0; row < kHeight; ++row) {
      for (int x = 0; x < kWidth; ++x)
        worst = std::max(worst, std::abs(ours[row * oursStride + x] - y[row * yStride + x]));
    }
    last->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
    if (worst > kMaxLumaDifference) mervo_bench::DifferentWork(state, figure, "the luma planes differ by more than 1");
  }
  planes->unlockBaseAddress(0);

  const double oursMs = times.ours_ns / kNsPerMillisecond;
  const double libyuvMs = times.reference_ns / kNsPerMillisecond;
  state.counters["libyuv_ms_per_frame"] = libyuvMs;
  state.counters["ours_ms_per_frame"] = oursMs;
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout,
               "\nscreen BGRA->NV12 %s %dx%d: libyuv %.3f ms, ours %.3f ms, ratio %.3f (%s the %.0f ms budget)\n",
               picture, kWidth, kHeight, libyuvMs, oursMs, times.reference_ns / times.ours_ns,
               oursMs <= kFrameBudgetMs ? "within" : "OVER", kFrameBudgetMs);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, kNsPerSecond / times.ours_ns);
  table.addReference(figure, kNsPerSecond / times.reference_ns);
}

void BM_ScreenNv12OverLibyuvRatio(benchmark::State& state) {
  RunScreenNv12OverLibyuvRatio(state, MakeScreenImage(), "desktop", kFigure);
}
void BM_ScreenNv12DocumentOverLibyuvRatio(benchmark::State& state) {
  RunScreenNv12OverLibyuvRatio(state, MakeDocumentImage(), "document", kDocumentFigure);
}

BENCHMARK(BM_ScreenNv12OverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);
BENCHMARK(BM_ScreenNv12DocumentOverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
