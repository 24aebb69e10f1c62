// The overlay filter drawing the watermark into 1280x720 pictures beside the
// same description driven through libavfilter directly (source, graph,
// sink, copy back into the picture), alternating in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "bench/mervo_bench_table.h"
#include "brisko/overlay/filter_setting.h"
#include "brisko/overlay/video_overlay_filter.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// One byte of brightness per pixel plus two colour planes of a quarter size each: 1,382,400 bytes.
constexpr size_t kPictureBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
constexpr int64_t kFrameMs = 33;
constexpr int kRatioBatch = 10;
constexpr int kRatioRounds = 40;
constexpr double kNsPerSecond = 1e9;

constexpr char kOverlay720p[] = "overlay 1280x720 (frames/s)";

// Runs during static initialisation, so the table has its row before a benchmark adds figures to
// it.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(40, kOverlay720p, "libavfilter", ">= 0.95");
  return true;
}();

const brisko::FilterParameters& Parameters() {
  // One set of parameters for both sides, so that they draw from the same description.
  static const brisko::FilterParameters parameters = {
      {brisko::kWatermarkPiece,
       "xenable=1,fontfile=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc,textbackgroundboxsize=100x100,"
       "text=水印 Corandel"}};
  return parameters;
}

// The value 128 in every plane is a neutral mid grey, as it means no colour in the two chroma
// planes.
std::vector<uint8_t> Grey() { return std::vector<uint8_t>(kPictureBytes, 128); }

// The overlay filter as the SDK drives it: one buffer in and out.
class OverlaySide {
 public:
  // The filter reads time through a lambda that holds this object's address, so a copied or moved
  // object would leave its filter reading the old one's clock.
  OverlaySide() : filter_("bench", [this] { return now_ms_; }), picture_(Grey()) {
    for (const auto& [key, value] : Parameters()) filter_.SetParameter(key.c_str(), value.c_str());
  }
  bool Feed() {
    brisko::AVVideoFrameData input;
    input.data = picture_.data();
    input.size = static_cast<int32_t>(picture_.size());
    input.width = kWidth;
    input.height = kHeight;
    input.type = brisko::kAVFrameI420;
    input.fps = 30;
    // Starting as a copy makes output point at the same buffer, so picture_ is both source and
    // target and is fed again for the next picture.
    brisko::AVVideoFrameData output = input;
    output.width = 0;
    output.height = 0;
    output.type = brisko::kAVFrameH264;
    // The clock moves on 33 ms per picture, close to the 30 frames per second declared above.
    now_ms_ += kFrameMs;
    const bool ok = filter_.Process(&input, &output) == 0;
    // Only successful pictures count, which lets the ratio benchmark compare how much work each
    // side really did.
    frames_ += ok ? 1 : 0;
    return ok;
  }
  int64_t frames() const { return frames_; }
  // Byte 460,800 is the start of row 360 in the brightness plane. Handing out a byte of the result
  // keeps the drawing from being optimised away.
  uint8_t sink() const { return picture_[kPictureBytes / 3]; }

 private:
  int64_t now_ms_ = 0;
  brisko::VideoOverlayFilter filter_;
  std::vector<uint8_t> picture_;
  int64_t frames_ = 0;
};

// The same graph set up and fed with libavfilter's own calls.
class LibavfilterSide {
 public:
  LibavfilterSide() : picture_(Grey()) {
    graph_ = avfilter_graph_alloc();
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
    // Any early return leaves ok_ false, and callers must check it before Feed. The destructor can
    // still run, as the free calls accept null pointers.
    if (graph_ == nullptr || in_ == nullptr || out_ == nullptr) return;
    graph_->nb_threads = 1;
    // Pixel format 0 is YUV420P, and a time base of 1/1000 makes the frame times milliseconds.
    const std::string args = "video_size=1280x720:pix_fmt=0:time_base=1/1000";
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) <
            0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
      return;
    }
    // Holds the sink to the input's format, so that the copy back in Feed finds the planes it
    // expects. The list must end with the NONE entry.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // The names are seen from the description's side: the source's open output is "in", which
    // feeds the description's input, and the sink's open input is "out". They are duplicated
    // because avfilter_inout_free frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const std::string description = brisko::BuildFilterDescription(Parameters());
    ok_ = avfilter_graph_parse_ptr(graph_, description.c_str(), &inputs, &outputs, nullptr) >= 0 &&
          avfilter_graph_config(graph_, nullptr) >= 0;
    // Parsing replaces both pointers with whatever ends remain unconnected, so they are freed
    // after it, whether it succeeded or not.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
  }
  ~LibavfilterSide() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  // A copy would free the same graph and frames twice.
  LibavfilterSide(const LibavfilterSide&) = delete;
  LibavfilterSide& operator=(const LibavfilterSide&) = delete;

  bool ok() const { return ok_; }
  bool Feed() {
    // Set anew for each picture, because the unref below resets the frame's fields.
    in_->format = AV_PIX_FMT_YUV420P;
    in_->width = kWidth;
    in_->height = kHeight;
    in_->pts = pts_ms_;
    pts_ms_ += kFrameMs;
    // Only points the frame at picture_ without copying; alignment 1 means rows without padding.
    // As the frame owns no buffer, libavfilter copies the data when it is added, so picture_ may
    // be overwritten later.
    av_image_fill_arrays(in_->data, in_->linesize, picture_.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    if (av_buffersrc_add_frame(source_, in_) < 0) return false;
    av_frame_unref(in_);
    // Expects one picture out for each one in, so a graph that asks for more input first also
    // counts as a failure.
    if (av_buffersink_get_frame(sink_, out_) < 0) return false;
    // Writes the result over the input, so the next picture starts from this one, as on the
    // overlay side.
    av_image_copy_to_buffer(picture_.data(), static_cast<int>(picture_.size()), out_->data, out_->linesize,
                            AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    av_frame_unref(out_);
    ++frames_;
    return true;
  }
  int64_t frames() const { return frames_; }
  uint8_t sink() const { return picture_[kPictureBytes / 3]; }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  std::vector<uint8_t> picture_;
  int64_t pts_ms_ = 0;
  int64_t frames_ = 0;
  bool ok_ = false;
};

void QuietLog() { av_log_set_level(AV_LOG_ERROR); }

void BM_OverlayWatermark720p(benchmark::State& state) {
  QuietLog();
  OverlaySide side;
  for (auto _ : state) {
    if (!side.Feed()) {
      state.SkipWithError("the overlay filter produced no picture");
      break;
    }
  }
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_OverlayWatermark720p);

void BM_LibavfilterWatermark720p(benchmark::State& state) {
  QuietLog();
  LibavfilterSide side;
  if (!side.ok()) state.SkipWithError("graph set-up failed");
  for (auto _ : state) {
    if (!side.ok() || !side.Feed()) break;
  }
  benchmark::DoNotOptimize(side.sink());
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_LibavfilterWatermark720p);

// Both in alternating batches, so drift hits them alike; the ratio is the
// overlay filter's throughput over libavfilter's (1.0 = no overhead).
void BM_OverlayOverLibavfilterRatio(benchmark::State& state) {
  QuietLog();
  OverlaySide overlay;
  LibavfilterSide reference;
  if (!reference.ok()) {
    state.SkipWithError("graph set-up failed");
    return;
  }
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  // The first picture builds the overlay's graph; not part of the figure.
  overlay.Feed();
  // Fed once as well, so that both counts start the timed rounds from one and can be compared at
  // the end.
  reference.Feed();
  // The side that runs first in a round runs measurably faster (the other
  // finds the caches holding the first one's graph).
  const mervo_bench::AlternatingBatches times = mervo_bench::TimeBatchesInAlternatingOrder(
      state, kRatioRounds, kRatioBatch, [&] { return reference.Feed(); }, [&] { return overlay.Feed(); });
  // If the sides handled different numbers of pictures, the function ends before any figure is
  // recorded.
  if (!mervo_bench::SameWork(state, kOverlay720p,
                             {{"pictures", double(overlay.frames()), double(reference.frames())}})) {
    return;
  }
  benchmark::DoNotOptimize(overlay.sink() + reference.sink());
  const double referencePerFrame = times.reference_ns;
  const double overlayPerFrame = times.ours_ns;
  state.counters["libavfilter_ns_per_frame"] = referencePerFrame;
  state.counters["overlay_ns_per_frame"] = overlayPerFrame;
  // Time per frame is the inverse of throughput, so the reference goes on top: 1000 us against
  // 1040 us gives about 0.96.
  state.counters["ratio"] = referencePerFrame / overlayPerFrame;
  std::fprintf(stdout, "\noverlay watermark 1280x720: libavfilter %.1f us, overlay filter %.1f us, ratio %.3f\n",
               referencePerFrame / 1000.0, overlayPerFrame / 1000.0, referencePerFrame / overlayPerFrame);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // Turns nanoseconds per frame into frames per second: 2,000,000 ns becomes 500.
  table.addOurs(kOverlay720p, kNsPerSecond / overlayPerFrame);
  table.addReference(kOverlay720p, kNsPerSecond / referencePerFrame);
}
// One iteration is enough, since the function runs its own rounds and batches. Each repetition
// adds another pair of figures to the table.
BENCHMARK(BM_OverlayOverLibavfilterRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
