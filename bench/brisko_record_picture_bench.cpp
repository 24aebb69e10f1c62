// The recorder picture's scaling, copy and fill beside the libyuv calls a
// composer would make without it (I420Scale, I420Copy, I420Rect), on the
// same planes and sizes, alternating in one run. The ratio is our
// throughput over libyuv's (1.0 = no overhead).
#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bench/mervo_bench_table.h"
#include "brisko/record/i420_picture.h"

namespace {

using brisko::I420Picture;

constexpr int kRounds = 20;
constexpr double kNsPerSecond = 1e9;

// A picture of the given size with a pattern in every plane.
void Pattern(I420Picture* p, int w, int h) {
  p->Alloc(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p->planes[0][y * p->strides[0] + x] = static_cast<uint8_t>(x * 3 + y);
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (h + 1) / 2; ++y) {
      for (int x = 0; x < (w + 1) / 2; ++x) p->planes[plane][y * p->strides[plane] + x] = static_cast<uint8_t>(x + y * plane);
    }
  }
}

bool Same(const I420Picture& a, const I420Picture& b) {
  const int64_t bytes = I420Picture::BufferSize(a.alloc_width, a.alloc_height);
  return bytes == I420Picture::BufferSize(b.alloc_width, b.alloc_height) &&
         std::memcmp(a.buffer, b.buffer, static_cast<size_t>(bytes)) == 0;
}

struct Figure {
  const char* name;
  int order;
  int batch;
};

using Side = std::function<bool(I420Picture&)>;

// Checks once that both sides draw the same picture into equal copies of the
// destination, then times both drawing into that one destination (two
// destinations at different addresses differ by up to 8 % on their own) in
// alternating batches, the order changing every round (the side that runs
// second finds the caches warmed by the first), and files the figures.
void Compare(benchmark::State& state, const Figure& figure, int w, int h, const Side& ours, const Side& reference) {
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  I420Picture destination, check;
  Pattern(&destination, w, h);
  Pattern(&check, w, h);
  if (!ours(destination) || !reference(check)) {
    state.SkipWithError("a call failed");
    return;
  }
  if (!Same(destination, check)) {
    mervo_bench::DifferentWork(state, figure.name, "the picture differs from libyuv's");
    return;
  }
  const mervo_bench::AlternatingBatches times = mervo_bench::TimeBatchesInAlternatingOrder(
      state, kRounds, figure.batch, [&] { return reference(destination); }, [&] { return ours(destination); });
  if (!times.ok || times.items == 0) {
    mervo_bench::DifferentWork(state, figure.name, "a call failed while timed");
    return;
  }
  const double ours_per = times.ours_ns;
  const double reference_per = times.reference_ns;
  state.counters["libyuv_us"] = reference_per / 1000.0;
  state.counters["picture_us"] = ours_per / 1000.0;
  state.counters["ratio"] = reference_per / ours_per;
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure.name, kNsPerSecond / ours_per);
  table.addReference(figure.name, kNsPerSecond / reference_per);
}

constexpr Figure kStretch{"ScaleInto 1920x1080>960x540 /s", 10, 10};
constexpr Figure kCrop{"ScaleInto crop 640x480>480x270", 20, 40};
constexpr Figure kCopy{"CopyFrom 960x540 into 1080p /s", 30, 40};
constexpr Figure kFillCanvas{"FillRect 1920x1080 /s", 40, 40};
constexpr Figure kFillCell{"FillRect 480x270 cell /s", 50, 200};

const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  for (const Figure* f : {&kStretch, &kCrop, &kCopy, &kFillCanvas, &kFillCell}) {
    table.define(f->order, f->name, "libyuv", "report");
  }
  return true;
}();

void BM_ScaleIntoStretch(benchmark::State& state) {
  I420Picture source;
  Pattern(&source, 1920, 1080);
  Compare(
      state, kStretch, 960, 540,
      [&](I420Picture& p) { return p.ScaleInto(source, 960, 540, I420Picture::kScaleStretch) == 0; },
      [&](I420Picture& p) {
        return libyuv::I420Scale(source.planes[0], source.strides[0], source.planes[1], source.strides[1],
                                 source.planes[2], source.strides[2], 1920, 1080, p.planes[0], p.strides[0],
                                 p.planes[1], p.strides[1], p.planes[2], p.strides[2], 960, 540,
                                 libyuv::kFilterBilinear) == 0;
      });
}
BENCHMARK(BM_ScaleIntoStretch)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// The composer's mode: a 4:3 camera picture filling a 16:9 cell.
void BM_ScaleIntoCrop(benchmark::State& state) {
  I420Picture source;
  Pattern(&source, 640, 480);
  Compare(
      state, kCrop, 480, 270,
      [&](I420Picture& p) { return p.ScaleInto(source, 480, 270, I420Picture::kScaleCrop) == 0; },
      [&](I420Picture& p) {
        // The same 640x360 crop from row 60.
        return libyuv::I420Scale(source.planes[0] + 60 * source.strides[0], source.strides[0],
                                 source.planes[1] + 30 * source.strides[1], source.strides[1],
                                 source.planes[2] + 30 * source.strides[2], source.strides[2], 640, 360, p.planes[0],
                                 p.strides[0], p.planes[1], p.strides[1], p.planes[2], p.strides[2], 480, 270,
                                 libyuv::kFilterBilinear) == 0;
      });
}
BENCHMARK(BM_ScaleIntoCrop)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// One member's cell drawn into the canvas.
void BM_CopyFrom(benchmark::State& state) {
  I420Picture cell;
  Pattern(&cell, 960, 540);
  Compare(
      state, kCopy, 1920, 1080,
      [&](I420Picture& p) {
        p.CopyFrom(cell, 960, 270);
        return true;
      },
      [&](I420Picture& p) {
        return libyuv::I420Copy(cell.planes[0], cell.strides[0], cell.planes[1], cell.strides[1], cell.planes[2],
                                cell.strides[2], p.planes[0] + 270 * p.strides[0] + 960, p.strides[0],
                                p.planes[1] + 135 * p.strides[1] + 480, p.strides[1],
                                p.planes[2] + 135 * p.strides[2] + 480, p.strides[2], 960, 540) == 0;
      });
}
BENCHMARK(BM_CopyFrom)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

void FillCompare(benchmark::State& state, const Figure& figure, int x, int y, int w, int h) {
  brisko::PictureColor grey;
  grey.red = grey.green = grey.blue = 0x33;
  grey.alpha = 255;
  uint8_t yy, u, v;
  I420Picture::ColorToYUV(grey, &yy, &u, &v);
  Compare(
      state, figure, 1920, 1080,
      [&](I420Picture& p) {
        p.FillRect(x, y, w, h, grey);
        return true;
      },
      [&](I420Picture& p) {
        return libyuv::I420Rect(p.planes[0], p.strides[0], p.planes[1], p.strides[1], p.planes[2], p.strides[2], x, y,
                                w, h, yy, u, v) == 0;
      });
}

void BM_FillRectCanvas(benchmark::State& state) { FillCompare(state, kFillCanvas, 0, 0, 1920, 1080); }
BENCHMARK(BM_FillRectCanvas)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

// The background of one member's cell.
void BM_FillRectCell(benchmark::State& state) { FillCompare(state, kFillCell, 480, 270, 480, 270); }
BENCHMARK(BM_FillRectCell)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
