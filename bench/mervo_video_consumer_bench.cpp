// The video consumer converting 1920x1080 NV12 to I420 (no filters, no
// mirror) beside the bare libyuv call it makes, alternating in one run.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Feeds one shared NV12 picture to two sides with the same small interface, the consumer and a
// direct libyuv call. Both count their pictures and add up one output byte of each, and the
// benchmark compares counts and sums after the timed batches. Rates reach the figure table only
// when both agree, so a side that drops or alters pictures cannot look faster.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
// Widened before multiplying, so the product is computed as size_t: 2,073,600 bytes.
constexpr size_t kLuma = static_cast<size_t>(kWidth) * kHeight;
// Chroma adds half the luma size in NV12 and I420 alike, so 3,110,400 bytes fit either layout.
constexpr size_t kPictureBytes = kLuma * 3 / 2;
constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;

constexpr char kNv12Figure[] = "video consumer NV12 1080p (frames/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(42, kNv12Figure, "libyuv", ">= 0.95");
  return true;
}();

// Built on the first call and shared afterwards, so both sides convert identical input.
const std::vector<uint8_t>& Nv12() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> bytes(kPictureBytes);
    // The row term shifts the pattern from row to row: byte 1920 becomes 141, where 7 * i alone
    // would give 128.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / kWidth * 13) & 0xff);
    return bytes;
  }();
  return picture;
}

// The consumer with one callback that reads a byte of every picture.
class ConsumerSide {
 public:
  ConsumerSide() : consumer_(std::make_shared<mervo::MERVOVideoConsumer>(std::weak_ptr<mervo::VideoSource>(), false)) {
    consumer_->SetCallback([this](const mervo::VideoFrame* frame) {
      // The middle of the I420 U plane, offset 2,332,800. It is a byte the conversion has to move,
      // since NV12 interleaves U with V.
      sink_ += frame->data_[kLuma + kLuma / 8];
      ++frames_;
    });
    frame_.format_ = mervo::kVideoFormatNV12;
    // The cast only satisfies the field's type; the picture is shared with the other side and must
    // not be written through it.
    frame_.data_ = const_cast<uint8_t*>(Nv12().data());
    frame_.length_ = static_cast<int32_t>(kPictureBytes);
    frame_.width_ = kWidth;
    frame_.height_ = kHeight;
    frame_.frame_rate_ = 30;
    frame_.user_frame_rate_ = 30;
  }
  // Does not count the picture itself: the callback does, so one that never comes out shows up as
  // a lower count.
  void Feed() { consumer_->OnVideoFrame(&frame_); }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  std::shared_ptr<mervo::MERVOVideoConsumer> consumer_;
  mervo::VideoFrame frame_;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
};

class LibyuvSide {
 public:
  LibyuvSide() : out_(kPictureBytes) {}
  void Feed() {
    const uint8_t* src = Nv12().data();
    uint8_t* d = out_.data();
    // U starts right after the luma and V a quarter of the luma size later, at 2,592,000; both
    // have rows of 960 bytes, while the interleaved source rows are 1920.
    libyuv::NV12ToI420(src, kWidth, src + kLuma, kWidth, d, kWidth, d + kLuma, kWidth / 2, d + kLuma * 5 / 4,
                       kWidth / 2, kWidth, kHeight);
    sink_ += d[kLuma + kLuma / 8];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }

 private:
  std::vector<uint8_t> out_;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
};

void BM_VideoConsumerNv12ToI420OverLibyuvRatio(benchmark::State& state) {
  mervo::logSetLevel(mervo::kLogError);
  ConsumerSide consumer;
  LibyuvSide libyuv;
  // Both sides touch their buffers once before the clock runs.
  consumer.Feed();
  // Adds one picture to either side's count and sum, so the comparisons below still hold.
  libyuv.Feed();
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch, [&] {
        for (int i = 0; i < kRatioBatch; ++i) libyuv.Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) consumer.Feed();
      });
  if (!mervo_bench::SameWork(state, kNv12Figure, {{"frames", double(consumer.frames()), double(libyuv.frames())}})) {
    return;
  }
  // Equal counts do not show equal pixels; the sums of the sampled bytes catch a conversion that
  // differs there.
  if (consumer.sink() != libyuv.sink()) {
    mervo_bench::DifferentWork(state, kNv12Figure, "the two sides made different pictures");
    return;
  }
  const double libyuvPerFrame = times.reference_ns;
  const double consumerPerFrame = times.ours_ns;
  state.counters["libyuv_us_per_frame"] = libyuvPerFrame / kNsPerMicrosecond;
  state.counters["consumer_us_per_frame"] = consumerPerFrame / kNsPerMicrosecond;
  // Above 1 the consumer is faster: 200 us for libyuv against 210 us gives 0.952, just over the
  // 0.95 target.
  state.counters["ratio"] = libyuvPerFrame / consumerPerFrame;
  std::fprintf(stdout, "\nvideo consumer NV12 1920x1080 -> I420: libyuv %.1f us, consumer %.1f us, ratio %.3f\n",
               libyuvPerFrame / kNsPerMicrosecond, consumerPerFrame / kNsPerMicrosecond,
               libyuvPerFrame / consumerPerFrame);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // Time per picture turned into a rate: 200,000 ns is 5000 frames/s.
  table.addOurs(kNv12Figure, kNsPerSecond / consumerPerFrame);
  table.addReference(kNv12Figure, kNsPerSecond / libyuvPerFrame);
}
// One iteration is enough, as the rounds and batches are passed to TimeAlternating().
BENCHMARK(BM_VideoConsumerNv12ToI420OverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
