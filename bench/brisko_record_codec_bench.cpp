// The recorder's H.264 encoder on 1920x1080 pictures beside libavcodec's
// libx264 opened with the same settings and fed the same pictures, in
// alternating batches of one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "bench/mervo_bench_table.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBitrateKbps = 1500;
constexpr int kGop = 75;
constexpr int kFps = 15;
constexpr int64_t kTickMs = 67;  // the recorder's video tick
constexpr int kPictures = 16;
// Both sides start with fresh encoders, and 12 batches of 5 make 60 pictures, fewer than the 75 of
// kGop.
constexpr int kRatioBatch = 5;
constexpr int kRatioRounds = 12;
constexpr double kNsPerSecond = 1e9;

// The key of the figure's table row: define, SameWork, addOurs and addReference must all be given
// this same text.
constexpr char kRecordH264[] = "record H.264 1920x1080 (frames/s)";

// The bool exists only to run the lambda during static initialisation, so the row is defined
// before a benchmark adds figures to it.
const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(60, kRecordH264, "libavcodec", ">= 0.95");
  return true;
}();

// Moving shapes over a gradient: content that changes like a composed canvas.
const std::vector<std::unique_ptr<brisko::I420Picture>>& Pictures() {
  // Built on the first call and kept until the program ends, so encoders can be handed plain
  // pointers into the planes.
  static const std::vector<std::unique_ptr<brisko::I420Picture>> pictures = [] {
    std::vector<std::unique_ptr<brisko::I420Picture>> made;
    for (int i = 0; i < kPictures; ++i) {
      auto picture = std::make_unique<brisko::I420Picture>();
      picture->Alloc(kWidth, kHeight);
      for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = picture->planes[0] + static_cast<ptrdiff_t>(y) * picture->strides[0];
        for (int x = 0; x < kWidth; ++x) {
          // A checkerboard of 160x120 tiles that slides 24 pixels left with each picture: the edge
          // at x = 160 in picture 0 is at x = 136 in picture 1.
          const bool box = ((x + 24 * i) / 160 + y / 120) % 2 == 0;
          // The gradient may pass 255 and wraps in the cast: x = 1759, y = 1079, i = 0 gives 219 +
          // 134 = 353, stored as 97. The other tiles stay within 172 to 235, as the remainder is 0
          // to 63.
          row[x] = static_cast<uint8_t>(box ? (x / 8 + y / 8 + 3 * i) : (235 - ((x * y + i * 977) >> 9) % 64));
        }
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < kHeight / 2; ++y) {
          uint8_t* row = picture->planes[plane] + static_cast<ptrdiff_t>(y) * picture->strides[plane];
          // Chroma stays within 64 to 191. The factor plane gives U and V different slopes.
          for (int x = 0; x < kWidth / 2; ++x) row[x] = static_cast<uint8_t>(64 + ((x + y * plane + 5 * i) & 127));
        }
      }
      made.push_back(std::move(picture));
    }
    return made;
  }();
  return pictures;
}

class RecordSide {
 public:
  RecordSide() {
    // The codec reads time through this callback, so its clock moves only when Feed moves now_ms_,
    // however long an encode really takes.
    ok_ = codec_.InitVideo(brisko::AVRecordVideoConfig{kBitrateKbps, kWidth, kHeight, kGop, kFps, 0},
                           [this] { return now_ms_; }) == 0;
    packet_ = av_packet_alloc();
  }
  ~RecordSide() {
    codec_.Close();
    av_packet_free(&packet_);
  }
  // The clock callback holds this object's address and packet_ is owned here. A copy would leave
  // its codec on the old object's clock and free the packet twice.
  RecordSide(const RecordSide&) = delete;
  RecordSide& operator=(const RecordSide&) = delete;

  bool ok() const { return ok_; }
  bool Feed() {
    now_ms_ += kTickMs;
    // Pictures 0, 75, 150 and so on are key frames, by the same test as in LibavcodecSide::Feed.
    // The two must stay alike for the byte counts to be comparable.
    const bool key = frames_ % kGop == 0;
    const bool produced = codec_.EncodeVideo(*Pictures()[frames_ % kPictures], packet_, key) == 0;
    // The size has to be read before av_packet_unref, which resets it to 0.
    bytes_ += packet_->size;
    packets_ += produced ? 1 : 0;
    av_packet_unref(packet_);
    // Counts every picture offered, with or without a packet; packets_ counts the successes.
    ++frames_;
    return produced;
  }
  int64_t frames() const { return frames_; }
  int64_t bytes() const { return bytes_; }
  int64_t packets() const { return packets_; }

 private:
  brisko::AVRecordVideoCodec codec_;
  AVPacket* packet_ = nullptr;
  int64_t now_ms_ = 0;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
  int64_t packets_ = 0;
  bool ok_ = false;
};

// libx264 through libavcodec's own calls, the same settings and pictures.
class LibavcodecSide {
 public:
  LibavcodecSide() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // Given the codec, this also allocates the priv_data that the av_opt_set calls below write to.
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // Leaves ok_ false; the destructor still frees whatever was allocated, since FFmpeg's free
    // calls accept null pointers.
    if (codec == nullptr || context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return;
    const int64_t bits = static_cast<int64_t>(kBitrateKbps) * 1000;
    context_->bit_rate = context_->rc_min_rate = context_->rc_max_rate = bits;
    context_->qcompress = 0.6f;
    context_->qmin = 10;
    context_->qmax = 31;
    context_->width = kWidth;
    context_->height = kHeight;
    context_->time_base = AVRational{1, kFps};
    context_->gop_size = kGop;
    context_->keyint_min = 1000;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->thread_count = 1;
    context_->level = 41;
    // Private options must be set before avcodec_open2, which reads them.
    av_opt_set(context_->priv_data, "profile", "baseline", 0);
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    // Without lookahead each picture yields its packet at once. Feed asks for one packet right
    // after sending, so a delaying encoder would make it return false.
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = kWidth;
    frame_->height = kHeight;
  }
  ~LibavcodecSide() {
    av_packet_free(&packet_);
    // Frees the frame only: its data pointers refer to planes owned by Pictures().
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  LibavcodecSide(const LibavcodecSide&) = delete;
  LibavcodecSide& operator=(const LibavcodecSide&) = delete;

  bool ok() const { return ok_; }
  bool Feed() {
    const brisko::I420Picture& picture = *Pictures()[frames_ % kPictures];
    for (int plane = 0; plane < 3; ++plane) {
      frame_->data[plane] = picture.planes[plane];
      frame_->linesize[plane] = picture.strides[plane];
    }
    // Timestamps must rise from picture to picture: 0, 12060, 18090. The frames_ + 1 matches
    // RecordSide, whose clock has already advanced when it encodes.
    frame_->pts = frames_ == 0 ? 0 : (frames_ + 1) * kTickMs * 90;
    const bool key = frames_ % kGop == 0;
    frame_->key_frame = key ? 1 : 0;
    // libx264 takes the frame type from pict_type, so P here also keeps it from choosing its own
    // key frames in between.
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    bool produced = avcodec_send_frame(context_, frame_) == 0 && avcodec_receive_packet(context_, packet_) == 0;
    bytes_ += packet_->size;
    packets_ += produced ? 1 : 0;
    av_packet_unref(packet_);
    ++frames_;
    return produced;
  }
  int64_t frames() const { return frames_; }
  int64_t bytes() const { return bytes_; }
  int64_t packets() const { return packets_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
  int64_t packets_ = 0;
  bool ok_ = false;
};

// The level is global to the process, so it holds for both encoders.
void QuietLog() { av_log_set_level(AV_LOG_ERROR); }

void BM_RecordVideoCodec1080p(benchmark::State& state) {
  QuietLog();
  RecordSide side;
  if (!side.ok()) state.SkipWithError("encoder set-up failed");
  for (auto _ : state) {
    if (!side.ok() || !side.Feed()) break;
  }
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_RecordVideoCodec1080p)->Unit(benchmark::kMillisecond);

void BM_LibavcodecX264_1080p(benchmark::State& state) {
  QuietLog();
  LibavcodecSide side;
  if (!side.ok()) state.SkipWithError("encoder set-up failed");
  for (auto _ : state) {
    if (!side.ok() || !side.Feed()) break;
  }
  state.SetItemsProcessed(side.frames());
}
BENCHMARK(BM_LibavcodecX264_1080p)->Unit(benchmark::kMillisecond);

// The ratio is libavcodec's time per picture over ours (1.0 = no overhead).
void BM_RecordVideoCodecOverLibavcodecRatio(benchmark::State& state) {
  QuietLog();
  // Builds the pictures now; otherwise the first Feed would do it inside a timed batch.
  Pictures();
  RecordSide ours;
  LibavcodecSide reference;
  if (!ours.ok() || !reference.ok()) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  // The reference goes first and ours second. Both callbacks have the same shape, so swapping them
  // would still compile and would invert the ratio.
  const mervo_bench::AlternatingBatches times = mervo_bench::TimeBatchesInAlternatingOrder(
      state, kRatioRounds, kRatioBatch, [&] { return reference.Feed(); }, [&] { return ours.Feed(); });
  // The same encoder, settings and pictures: a packet a picture on both
  // sides, of about the same sizes.
  if (!mervo_bench::SameWork(state, kRecordH264,
                             {{"pictures", double(ours.frames()), double(reference.frames())},
                              {"packets", double(ours.packets()), double(reference.packets())},
                              {"bytes", double(ours.bytes()), double(reference.bytes()), 0.1}})) {
    // Leaves before any counter or table figure is filed, so unequal work yields no ratio.
    return;
  }
  const double reference_per_frame = times.reference_ns;
  const double ours_per_frame = times.ours_ns;
  state.counters["libavcodec_ms_per_frame"] = reference_per_frame / 1e6;
  state.counters["record_ms_per_frame"] = ours_per_frame / 1e6;
  // With 9.5 ms for libavcodec and 10 ms for ours this is 0.95, the bound given in the table row.
  state.counters["ratio"] = reference_per_frame / ours_per_frame;
  std::fprintf(stdout,
               "\nrecord H.264 1920x1080: libavcodec libx264 %.2f ms, AVRecordVideoCodec %.2f ms, ratio %.3f "
               "(bytes %lld vs %lld)\n",
               reference_per_frame / 1e6, ours_per_frame / 1e6, reference_per_frame / ours_per_frame,
               static_cast<long long>(reference.bytes()), static_cast<long long>(ours.bytes()));
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // The table takes pictures per second: 10 ms is 10,000,000 ns, which gives 100.
  table.addOurs(kRecordH264, kNsPerSecond / ours_per_frame);
  table.addReference(kRecordH264, kNsPerSecond / reference_per_frame);
}
// One iteration is enough because the batches repeat inside it. Each repetition opens new encoders
// but reuses the pictures.
BENCHMARK(BM_RecordVideoCodecOverLibavcodecRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
