// One tick of the window image capturer at 1920x1080 on the virtual window
// server: window list and state queries, the image of the window alone, the
// cursor drawn into it and the NV12 conversion, handed to an adapter call
// that only counts. The capturer ticks 15 times a second by default, so one
// tick has to stay within 20 ms (a third of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"
#include "platform/screen/backend.h"
#include "platform/screen/image.h"
#include "platform/screen/virtual_backend.h"

namespace {

namespace ps = platform::screen;
namespace pv = platform::video;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCursorSide = 32;
constexpr double kTickBudgetMs = 20;
constexpr double kNsPerMillisecond = 1e6;

// A desktop-like picture: smooth gradients with sharp-edged blocks, opaque.
ps::CGImageRef MakeWindowImage() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &bytes[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool block = ((x / 120) + (y / 90)) % 3 == 0;
      p[0] = static_cast<uint8_t>(block ? 240 : x * 255 / kWidth);
      p[1] = static_cast<uint8_t>(block ? 32 : y * 255 / kHeight);
      p[2] = static_cast<uint8_t>(block ? 96 : (x + y) & 0xFF);
      p[3] = 255;
    }
  }
  return ps::CGImageCreate(kWidth, kHeight, kWidth * 4, ps::kScreenImageBitmapInfo, std::move(bytes));
}

void BM_WindowImageTick1080p(benchmark::State& state) {
  auto backend = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scoped(backend);
  backend->addScreen({0, ps::CGRectMake(0, 0, kWidth, kHeight), 1, "main", 0xFF000000});
  ps::VirtualWindowSpec spec;
  spec.ownerPID = 4242;
  spec.ownerName = "Editor";
  spec.name = "document";
  spec.bounds = ps::CGRectMake(0, 0, kWidth, kHeight);
  spec.content = MakeWindowImage();
  const ps::CGWindowID window = backend->addWindow(spec);
  backend->setCursor(ps::CursorDescription{ps::CGImageCreateFilled(kCursorSide, kCursorSide, 0xFF101010),
                                           {kCursorSide, kCursorSide}, {0, 0}});
  backend->setPointerLocation(ps::CGPoint{kWidth / 2.0, kHeight / 2.0});

  size_t frames = 0;
  size_t lastWidth = 0;
  mervo::NqMacShareCGImageCapturer::AdapterCalls calls;
  calls.enableCaptureMouse = [] { return true; };
  calls.screenCaptureCallback = [](int64_t, int32_t) {};
  calls.shareOutputImageBuffer = [&](const pv::PixelBufferRef& buffer, uint64_t) {
    ++frames;
    lastWidth = buffer->width();
  };
  calls.hidenShareBorder = [] {};
  calls.showWindowShareBorderUpdateRect = [](const ps::CGRect&) {};
  auto capturer = mervo::NqMacShareCGImageCapturer::create(calls);
  capturer->selectCaptureWindowWithId(window);

  double totalNs = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    capturer->captureWindowImageFrame();
    totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  }
  if (frames != static_cast<size_t>(state.iterations()) || lastWidth != static_cast<size_t>(kWidth)) {
    state.SkipWithError("a tick made no 1920x1080 frame");
    return;
  }
  const double msPerTick = totalNs / static_cast<double>(state.iterations()) / kNsPerMillisecond;
  state.counters["ms_per_tick"] = msPerTick;
  std::fprintf(stdout, "\nwindow image tick %dx%d with cursor: %.3f ms (%s the %.0f ms budget)\n", kWidth, kHeight,
               msPerTick, msPerTick <= kTickBudgetMs ? "within" : "OVER", kTickBudgetMs);
}

BENCHMARK(BM_WindowImageTick1080p)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
