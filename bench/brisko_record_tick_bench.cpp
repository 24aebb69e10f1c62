// One video tick of the recorder on a 1920x1080 canvas: nine members in the
// tile layout (3 x 3 cells of 640x360) with their names drawn, each member
// pushing a new picture before every tick (untimed), the tick run by the
// recorder's own video timer stepped on a manual clock. Beside it the same
// nine pictures fitted into their cells with bare libyuv (I420Rect for the
// canvas and the cell colour, I420Scale straight into the canvas), no
// names, in alternating rounds of one run.
//
// Three figures, milliseconds per tick: the whole tick with the H.264
// encode and the file write (the 25 ms target is for this one; the tick's
// period is 67 ms), the composition alone (an encoder that takes the canvas
// and gives no packet), and the composition without names, the same work as
// libyuv's. Members send 1280x720 (stretched to the cell), 640x480
// and 480x640 pictures (fitted on the cell colour), with moving content and
// camera-like noise so the encoder has real work.
#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "bench/mervo_bench_table.h"
#include "brisko/brisko.h"
#include "brisko/record/av_record.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/record_timer.h"
#include "brisko/record/record_video_compose.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using brisko::I420Picture;

constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;
constexpr int kColumns = 3;
constexpr int kCellWidth = kCanvasWidth / kColumns;
constexpr int kCellHeight = kCanvasHeight / kColumns;
constexpr int kMembers = 9;
constexpr int kVariants = 6;  // pictures per member, pushed in turn
constexpr int kBitrateKbps = 1500;
constexpr auto kTick = brisko::AVRecordImpl::kVideoTickPeriod;
constexpr int kWarmUpTicks = 4;
// 15 rounds of 5 ticks per side: one key-frame interval of the encoder.
constexpr int kRounds = 15;
constexpr int kBatch = 5;
constexpr double kNsPerMs = 1e6;
// A recording of the timed ticks is far larger (about 12 KB a picture).
constexpr uintmax_t kLeastBytesPerTick = 1000;

constexpr char kTickFigure[] = "video tick 1080p x9 (ms)";
constexpr char kComposeFigure[] = "composition 1080p x9 (ms)";
constexpr char kNamelessFigure[] = "no names 1080p x9 (ms)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.define(70, kTickFigure, "libyuv", "tick <= 25 ms");
  table.define(71, kComposeFigure, "libyuv", "report");
  table.define(72, kNamelessFigure, "libyuv", "report");
  return true;
}();

struct MemberSource {
  const char* name;
  int width;
  int height;
};

constexpr MemberSource kSources[kMembers] = {
    {"Ada Lovelace", 1280, 720},  {"李雷", 640, 480},          {"Grace Hopper", 480, 640},
    {"韩梅梅", 1280, 720},        {"Alan Turing", 640, 480},   {"Émilie du Châtelet", 480, 640},
    {"王小明", 1280, 720},        {"Edsger Dijkstra", 640, 480}, {"Barbara Liskov", 480, 640},
};

std::string UserId(int member) { return "m" + std::to_string(member + 1); }

// A packed I420 picture of a member: a gradient in the member's own luma
// band and chroma, a box that moves with the variant, and noise. Luma stays
// at 120 or below, so a drawn name (white at 80 %, above 190) stands out.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* plane(int i) const {
    const size_t luma = static_cast<size_t>(width) * height;
    return bytes.data() + (i == 0 ? 0 : luma + (i == 2 ? luma / 4 : 0));
  }
  int stride(int i) const { return i == 0 ? width : width / 2; }
};

Picture MakePicture(int member, int variant) {
  const MemberSource& source = kSources[member];
  Picture p;
  p.width = source.width;
  p.height = source.height;
  p.bytes.resize(static_cast<size_t>(p.width) * p.height * 3 / 2);
  uint32_t noise = 0x9e3779b9u * static_cast<uint32_t>(member * kVariants + variant + 1);
  const int base = 30 + 4 * member;
  const int box = std::min(p.width, p.height) / 4;
  const int box_x = (variant * 37 + member * 50) % (p.width - box);
  const int box_y = (variant * 23 + member * 31) % (p.height - box);
  uint8_t* y_plane = p.bytes.data();
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int value = base + ((x + 2 * y + 6 * variant) & 31) + static_cast<int>(noise >> 29);
      if (x >= box_x && x < box_x + box && y >= box_y && y < box_y + box) value = 120;
      y_plane[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(value);
    }
  }
  const size_t chroma = static_cast<size_t>(p.width / 2) * (p.height / 2);
  std::fill_n(p.bytes.data() + static_cast<size_t>(p.width) * p.height, chroma, static_cast<uint8_t>(90 + 10 * member));
  std::fill_n(p.bytes.data() + static_cast<size_t>(p.width) * p.height + chroma, chroma,
              static_cast<uint8_t>(160 - 8 * member));
  return p;
}

const std::vector<std::vector<Picture>>& Pictures() {
  static const std::vector<std::vector<Picture>> pictures = [] {
    std::vector<std::vector<Picture>> made(kMembers);
    for (int m = 0; m < kMembers; ++m) {
      for (int v = 0; v < kVariants; ++v) made[m].push_back(MakePicture(m, v));
    }
    return made;
  }();
  return pictures;
}

// Takes the canvas and gives no packet, so the tick is the composition
// alone; keeps a copy of the next canvas when asked.
class ComposeOnlyCodec : public brisko::AVRecordCodec {
 public:
  int32_t Close() override { return 0; }
  int32_t EncodeVideo(const I420Picture& picture, AVPacket* /*packet*/, bool /*key_frame*/) override {
    if (keep_next_.exchange(false)) {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_ = std::make_unique<I420Picture>(picture);
    }
    return AVERROR(EAGAIN);
  }
  void KeepNext() { keep_next_.store(true); }
  std::unique_ptr<I420Picture> TakeKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(kept_);
  }

 private:
  std::atomic<bool> keep_next_{false};
  std::mutex mutex_;
  std::unique_ptr<I420Picture> kept_;
};

// What a run measures.
struct Run {
  bool encode;
  bool names;
};

// The recorder in a video-only recording of the nine members.
class RecorderSide {
 public:
  explicit RecorderSide(const Run& run) {
    std::string pattern = "/tmp/brisko_record_tick_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    brisko::AVRecordEnvironment environment;
    environment.clock = &clock_;
    if (!run.encode) {
      compose_only_ = std::make_shared<ComposeOnlyCodec>();
      environment.make_video_codec = [codec = compose_only_] { return codec; };
    }
    recorder_ = std::make_unique<brisko::AVRecordImpl>(brisko::AVRecordImpl::kModeMixer, std::move(environment));
    brisko::AVRecordMixConfig config;
    config.room = "tick";
    config.record_path = dir_.string();
    config.width = kCanvasWidth;
    config.height = kCanvasHeight;
    config.bitrate = kBitrateKbps;
    if (recorder_->InitMix(config) != 0) return;
    if (run.names && recorder_->SetFilterOption("vpm_user_name", "xenable=1") != 0) return;
    brisko::AVRecordLayoutParam layout;
    layout.type = brisko::kLayoutTile;
    for (int m = 0; m < kMembers; ++m) layout.video_mixer_users.push_back({UserId(m), kSources[m].name, false});
    if (recorder_->Start(brisko::kAVRecordVideoOnly, layout) != 0) return;
    clock_.Settle();  // the first tick, placeholders in every cell
    started_ = true;
  }
  ~RecorderSide() {
    if (recorder_ != nullptr) recorder_->Stop();
    recorder_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  RecorderSide(const RecorderSide&) = delete;
  RecorderSide& operator=(const RecorderSide&) = delete;

  bool ok() const { return started_ && pushed_ok_; }

  // Every member's picture of that variant, as the members' threads would
  // push it between two ticks.
  void Push(int variant) {
    for (int m = 0; m < kMembers; ++m) {
      const Picture& p = Pictures()[m][variant % kVariants];
      brisko::AVVideoFrameData frame;
      frame.data = const_cast<uint8_t*>(p.bytes.data());
      frame.size = static_cast<int32_t>(p.bytes.size());
      frame.width = p.width;
      frame.height = p.height;
      frame.type = brisko::kAVFrameI420;
      pushed_ok_ &= recorder_->PushVideoFrame(UserId(m), 0, frame) == 0;
    }
  }
  // One tick on the timer's thread; returns once it has ended.
  void Tick() { clock_.Advance(kTick); }

  // The canvas of the next tick (composition only).
  std::unique_ptr<I420Picture> CanvasOfNextTick() {
    if (compose_only_ == nullptr) return nullptr;
    compose_only_->KeepNext();
    Tick();
    return compose_only_->TakeKept();
  }

  // Stops the recording; the bytes of the file it wrote.
  uintmax_t StopAndMeasure() {
    recorder_->Stop();
    uintmax_t bytes = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_, error)) {
      if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    }
    return bytes;
  }

 private:
  brisko::ManualRecordClock clock_;
  fs::path dir_;
  std::shared_ptr<ComposeOnlyCodec> compose_only_;
  std::unique_ptr<brisko::AVRecordImpl> recorder_;
  bool started_ = false;
  bool pushed_ok_ = true;
};

// The same scene with bare libyuv calls into one canvas.
class LibyuvSide {
 public:
  LibyuvSide() : canvas_(static_cast<size_t>(kCanvasWidth) * kCanvasHeight * 3 / 2) {
    planes_[0] = canvas_.data();
    planes_[1] = planes_[0] + static_cast<size_t>(kCanvasWidth) * kCanvasHeight;
    planes_[2] = planes_[1] + static_cast<size_t>(kCanvasWidth / 2) * (kCanvasHeight / 2);
    strides_[0] = kCanvasWidth;
    strides_[1] = strides_[2] = kCanvasWidth / 2;
    I420Picture::ParseColorYUV(brisko::kCanvasBackgroundColor, &background_[0], &background_[1], &background_[2]);
    I420Picture::ParseColorYUV(brisko::kCellBackgroundColor, &cell_[0], &cell_[1], &cell_[2]);
    for (int m = 0; m < kMembers; ++m) {
      const MemberSource& s = kSources[m];
      Place& place = places_[m];
      place.cell_x = (m % kColumns) * kCellWidth;
      place.cell_y = (m / kColumns) * kCellHeight;
      // Fitted: the whole picture in the cell, aspect kept, on even pixels.
      place.width = std::min(kCellWidth, s.width * kCellHeight / s.height) & ~1;
      place.height = std::min(kCellHeight, s.height * kCellWidth / s.width) & ~1;
      place.x = place.cell_x + ((kCellWidth - place.width) / 2 & ~1);
      place.y = place.cell_y + ((kCellHeight - place.height) / 2 & ~1);
    }
  }

  bool Compose(int variant) {
    bool ok = libyuv::I420Rect(planes_[0], strides_[0], planes_[1], strides_[1], planes_[2], strides_[2], 0, 0,
                               kCanvasWidth, kCanvasHeight, background_[0], background_[1], background_[2]) == 0;
    for (int m = 0; m < kMembers; ++m) {
      const Place& place = places_[m];
      const Picture& p = Pictures()[m][variant % kVariants];
      ok &= libyuv::I420Rect(planes_[0], strides_[0], planes_[1], strides_[1], planes_[2], strides_[2], place.cell_x,
                             place.cell_y, kCellWidth, kCellHeight, cell_[0], cell_[1], cell_[2]) == 0;
      ok &= libyuv::I420Scale(p.plane(0), p.stride(0), p.plane(1), p.stride(1), p.plane(2), p.stride(2), p.width,
                              p.height, At(0, place.x, place.y), strides_[0], At(1, place.x, place.y), strides_[1],
                              At(2, place.x, place.y), strides_[2], place.width, place.height,
                              libyuv::kFilterBilinear) == 0;
    }
    benchmark::DoNotOptimize(canvas_.data());
    return ok;
  }

  // The mean luma of a box of the canvas.
  int MeanLuma(int x0, int y0, int size) const {
    int sum = 0;
    for (int y = y0; y < y0 + size; ++y) {
      for (int x = x0; x < x0 + size; ++x) sum += planes_[0][static_cast<size_t>(y) * strides_[0] + x];
    }
    return sum / (size * size);
  }

 private:
  struct Place {
    int cell_x = 0, cell_y = 0, x = 0, y = 0, width = 0, height = 0;
  };
  uint8_t* At(int plane, int x, int y) {
    const int shift = plane == 0 ? 0 : 1;
    return planes_[plane] + static_cast<size_t>(y >> shift) * strides_[plane] + (x >> shift);
  }

  std::vector<uint8_t> canvas_;
  uint8_t* planes_[3] = {};
  int strides_[3] = {};
  uint8_t background_[3] = {};
  uint8_t cell_[3] = {};
  Place places_[kMembers];
};

uint8_t LumaAt(const I420Picture& picture, int x, int y) {
  uint8_t l, u, v;
  picture.GetPixelYUV(x, y, &l, &u, &v);
  return l;
}

int MeanLuma(const I420Picture& picture, int x0, int y0, int size) {
  int sum = 0;
  for (int y = y0; y < y0 + size; ++y) {
    for (int x = x0; x < x0 + size; ++x) sum += LumaAt(picture, x, y);
  }
  return sum / (size * size);
}

// Both sides draw the same scene: the middle of every cell alike (a mean,
// as the recorder's odd-offset rule moves a fitted picture by a pixel or
// two), and with names on the recorder's cells carry one at their foot.
const char* SameScene(const I420Picture& recorder, const LibyuvSide& reference, bool names) {
  constexpr int kNameBand = 60;
  constexpr uint8_t kNameLuma = 170;
  constexpr int kMiddle = 32;
  constexpr int kNamePixels = 50;
  constexpr int kLumaTolerance = 8;
  for (int m = 0; m < kMembers; ++m) {
    const int x0 = (m % kColumns) * kCellWidth;
    const int y0 = (m / kColumns) * kCellHeight;
    const int mid_x = x0 + (kCellWidth - kMiddle) / 2;
    const int mid_y = y0 + (kCellHeight - kMiddle) / 2;
    if (std::abs(MeanLuma(recorder, mid_x, mid_y, kMiddle) - reference.MeanLuma(mid_x, mid_y, kMiddle)) >
        kLumaTolerance) {
      return "a cell differs from libyuv's";
    }
    int bright = 0;
    for (int y = y0 + kCellHeight - kNameBand; y < y0 + kCellHeight; ++y) {
      for (int x = x0; x < x0 + kCellWidth; ++x) bright += LumaAt(recorder, x, y) > kNameLuma ? 1 : 0;
    }
    if (names && bright < kNamePixels) return "a cell has no name drawn";
    if (!names && bright > 0) return "a cell has a name drawn";
  }
  return nullptr;
}

struct TickTimes {
  double ours_ns = 0;
  double reference_ns = 0;
  double ours_worst_ns = 0;
  int64_t ticks = 0;
  bool ok = true;
};

// Ticks of both sides in alternating batches; each tick of ours and of the
// reference timed on its own, the pushes before our ticks left out.
TickTimes TimeTicks(benchmark::State& state, RecorderSide& ours, LibyuvSide& reference, int* variant) {
  TickTimes times;
  int reference_variant = *variant;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      mervo_bench::InAlternatingOrder(
          round,
          [&] {
            for (int i = 0; i < kBatch; ++i) {
              const auto start = SteadyClock::now();
              times.ok &= reference.Compose(reference_variant++);
              times.reference_ns += std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
            }
          },
          [&] {
            for (int i = 0; i < kBatch; ++i) {
              ours.Push((*variant)++);
              const auto start = SteadyClock::now();
              ours.Tick();
              const double ns = std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
              times.ours_ns += ns;
              times.ours_worst_ns = std::max(times.ours_worst_ns, ns);
            }
          });
      times.ticks += kBatch;
    }
  }
  return times;
}

// The recorder logs through the application's callback at FFmpeg's debug
// level; the lines are formatted and handed over as in the product, then
// dropped.
void DiscardLine(int32_t /*level*/, const char* /*text*/) {}

void TickCompare(benchmark::State& state, const Run& run) {
  brisko::SetLogCallback(&DiscardLine);
  Pictures();
  // The recorder's timer thread starts on this CPU and stays there, beside
  // the libyuv side.
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  RecorderSide ours(run);
  LibyuvSide reference;
  if (!ours.ok()) {
    state.SkipWithError("the recording did not start");
    return;
  }
  // Warm-up: the name filters are built and the placeholders replaced; the
  // same picture every time, so the checked tick draws that one.
  int variant = 0;
  for (int i = 0; i < kWarmUpTicks; ++i) {
    ours.Push(variant);
    ours.Tick();
  }
  const char* figure = run.encode ? kTickFigure : run.names ? kComposeFigure : kNamelessFigure;
  if (!run.encode) {
    std::unique_ptr<I420Picture> canvas = ours.CanvasOfNextTick();
    if (canvas == nullptr || !reference.Compose(variant)) {
      state.SkipWithError("no canvas to check");
      return;
    }
    if (const char* differs = SameScene(*canvas, reference, run.names)) {
      mervo_bench::DifferentWork(state, figure, differs);
      return;
    }
  }
  ++variant;
  const TickTimes times = TimeTicks(state, ours, reference, &variant);
  if (!times.ok || !ours.ok() || times.ticks == 0) {
    mervo_bench::DifferentWork(state, figure, "a push or a libyuv call failed while timed");
    return;
  }
  const uintmax_t file_bytes = ours.StopAndMeasure();
  if (run.encode && file_bytes < static_cast<uintmax_t>(times.ticks) * kLeastBytesPerTick) {
    mervo_bench::DifferentWork(state, figure, "the recording wrote nothing");
    return;
  }
  const double ours_ms = times.ours_ns / static_cast<double>(times.ticks) / kNsPerMs;
  const double reference_ms = times.reference_ns / static_cast<double>(times.ticks) / kNsPerMs;
  const double worst_ms = times.ours_worst_ns / kNsPerMs;
  state.counters["recorder_ms_per_tick"] = ours_ms;
  state.counters["libyuv_ms_per_tick"] = reference_ms;
  state.counters["worst_tick_ms"] = worst_ms;
  state.counters["ratio"] = ours_ms / reference_ms;
  std::fprintf(stdout,
               "\nrecord video tick 1920x1080, 9 members, %s: recorder %.2f ms (worst %.2f ms of %lld), bare "
               "libyuv %.2f ms, ratio %.2f%s (file %.1f KB)\n",
               run.encode ? "names, H.264 and file write"
               : run.names ? "names, composition alone"
                           : "no names, composition alone",
               ours_ms, worst_ms,
               static_cast<long long>(times.ticks), reference_ms, ours_ms / reference_ms,
               run.encode ? "; period 67 ms, target <= 25 ms" : "", static_cast<double>(file_bytes) / 1024.0);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.addOurs(figure, ours_ms);
  table.addReference(figure, reference_ms);
}

// The whole tick: composition, names, H.264 encode and the file write.
void BM_RecordVideoTick1080pNine(benchmark::State& state) { TickCompare(state, Run{true, true}); }
BENCHMARK(BM_RecordVideoTick1080pNine)->Iterations(1)->Repetitions(mervo_bench::kRepetitions)->UseRealTime();

// The composition alone: canvas, cells, fitting and names.
void BM_RecordComposition1080pNine(benchmark::State& state) { TickCompare(state, Run{false, true}); }
BENCHMARK(BM_RecordComposition1080pNine)->Iterations(1)->Repetitions(mervo_bench::kRepetitions)->UseRealTime();

// The composition without names: the work libyuv's side does.
void BM_RecordCompositionNoNames1080pNine(benchmark::State& state) { TickCompare(state, Run{false, false}); }
BENCHMARK(BM_RecordCompositionNoNames1080pNine)
    ->Iterations(1)
    ->Repetitions(mervo_bench::kRepetitions)
    ->UseRealTime();

}  // namespace
