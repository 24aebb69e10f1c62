// Application frames of 1280x720 four-byte pixels through sendCustomVideoData
// (converted to I420 by the local pipeline and handed to a render callback)
// beside the bare libyuv conversion of the same picture, alternating in one
// run.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr size_t kLuma = static_cast<size_t>(kWidth) * kHeight;
// A full-size luma plane plus two quarter-size chroma planes: 921600 * 3 / 2 = 1382400 bytes.
constexpr size_t kI420Bytes = kLuma * 3 / 2;
constexpr int kRatioBatch = 20;
constexpr int kRatioRounds = 10;
constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;
constexpr auto kWiringLimit = std::chrono::seconds(10);

constexpr char kFigure[] = "sendCustomVideoData ARGB->I420 720p (frames/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(138, kFigure, "libyuv", ">= 0.95");
  return true;
}();

// Built on the first call and kept for the whole process, so both sides convert the same bytes and
// the pointer stored in the frame stays valid.
const std::vector<uint8_t>& Argb() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> bytes(kLuma * 4);
    // Byte i gets i * 7 plus 13 for each row above it, modulo 256. A row is 5120 bytes, and 5120 *
    // 7 is a multiple of 256, so without the row term all rows would be equal; with it row 1
    // starts at 13 and row 2 at 26.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / (kWidth * 4) * 13) & 0xff);
    return bytes;
  }();
  return picture;
}

// The picture is copied out only on the first and last frames: the copy is
// the application's business, not the SDK's.
class CheckedApplication : public mervo::NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char*, int32_t, mervo::MERVOVideoFrame* frame) override {
    // One byte per frame goes into a running sum that is compared with libyuv's. For 1382400 bytes
    // the index is 460800, the first luma sample of row 360.
    sink_ += frame->data[frame->length / 3];
    // The request holds for a single frame: copyNext() sets it and the next frame clears it, so
    // the other frames cost no copy.
    if (copyNext_) {
      last_.assign(frame->data, frame->data + frame->length);
      copyNext_ = false;
    }
    ++frames_;
  }
  void copyNext() { copyNext_ = true; }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }
  const std::vector<uint8_t>& last() const { return last_; }

 private:
  bool copyNext_ = false;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
  std::vector<uint8_t> last_;
};

class LibyuvSide {
 public:
  LibyuvSide() : out_(kI420Bytes) {}
  void Feed() {
    uint8_t* y = out_.data();
    uint8_t* u = y + kLuma;
    uint8_t* v = u + kLuma / 4;
    // The destination is tightly packed, with U at offset 921600 and V at 1152000, so the whole
    // buffer can be compared with the application's frame. What libyuv calls ARGB lies in memory
    // as B, G, R, A, the layout the facade declares as BGRA32.
    libyuv::ARGBToI420(Argb().data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    // Must be the same offset the render callback reads, or the sums would differ for equal
    // pictures.
    sink_ += out_[out_.size() / 3];
    ++frames_;
  }
  int64_t frames() const { return frames_; }
  int64_t sink() const { return sink_; }
  const std::vector<uint8_t>& out() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  int64_t frames_ = 0;
  int64_t sink_ = 0;
};

struct Facade {
  Facade() {
    mervo::logSetLevel(mervo::kLogError);
    // Both virtual backends are installed before the instance is created, so it starts with them
    // in place.
    platform::audio::setBackend(platform::audio::VirtualBackend::create());
    platform::video::setBackend(platform::video::VirtualCameraBackend::create());
    cloud = mervo::NqRTCCloudImpl::getInstance();
    frame.pixelFormat = mervo::MERVOVideoPixelFormat_BGRA32;
    frame.bufferType = mervo::MERVOVideoBufferType_MEMORY;
    // The cast only fits the field's type. The bytes are shared with the libyuv side and must not
    // be written through this pointer.
    frame.data = const_cast<uint8_t*>(Argb().data());
    frame.length = static_cast<int32_t>(Argb().size());
    frame.width = kWidth;
    frame.height = kHeight;
  }
  // The instance goes before the members are destroyed, so `application` still exists while the
  // callback registered with it could be used.
  ~Facade() { mervo::NqRTCCloudImpl::destroyInstance(); }

  // Custom video with a local render callback in I420; true once frames
  // reach it (the loop wires the pipeline behind the slots).
  bool start() {
    cloud->setLocalVideoRenderCallback(nullptr, &application);
    cloud->enableCustomVideoCapture(true);
    const auto limit = std::chrono::steady_clock::now() + kWiringLimit;
    // Sends a frame about every 5 ms until one reaches the callback or 10 seconds pass. How many
    // were sent does not matter, since the benchmark counts from a baseline taken afterwards.
    while (application.frames() == 0 && std::chrono::steady_clock::now() < limit) {
      cloud->sendCustomVideoData(&frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return application.frames() > 0;
  }
  void Feed() { cloud->sendCustomVideoData(&frame); }

  mervo::NqRTCCloud* cloud = nullptr;
  mervo::MERVOVideoFrame frame;
  CheckedApplication application;
};

void BM_SendCustomVideoDataArgbOverLibyuvRatio(benchmark::State& state) {
  Facade facade;
  if (!facade.cloud || !facade.start()) {
    state.SkipWithError("custom video pipeline not wired");
    return;
  }
  LibyuvSide libyuv;
  // One untimed conversion, as the pipeline has already had its first frames in start().
  libyuv.Feed();
  // Frames and sums from the warm-up are subtracted later, so only work done from here on is
  // compared.
  const int64_t framesBefore = facade.application.frames();
  const int64_t sinkBefore = facade.application.sink();
  const int64_t libyuvFramesBefore = libyuv.frames();
  const int64_t libyuvSinkBefore = libyuv.sink();
  // Pinned after start(), because on Linux a new thread inherits its creator's affinity, and
  // threads started during the wiring would otherwise be held to this CPU too.
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  const mervo_bench::AlternatingTimes times = mervo_bench::TimeAlternating(
      state, kRatioRounds, kRatioBatch,
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) libyuv.Feed();
      },
      [&] {
        for (int i = 0; i < kRatioBatch; ++i) facade.Feed();
      });
  // The copy is requested after the timing, so it is in no figure. Each side then handles one more
  // frame, 200 + 1 = 201 since the baseline.
  facade.application.copyNext();
  facade.Feed();
  libyuv.Feed();
  const CheckedApplication& app = facade.application;
  const double ourFrames = double(app.frames() - framesBefore);
  const double libyuvFrames = double(libyuv.frames() - libyuvFramesBefore);
  if (!mervo_bench::SameWork(state, kFigure, {{"frames", ourFrames, libyuvFrames}})) return;
  // The sums cover one byte of every frame, the memcmp all bytes of the last one. The sizes are
  // compared first, so memcmp stays inside both buffers.
  if (app.sink() - sinkBefore != libyuv.sink() - libyuvSinkBefore || app.last().size() != libyuv.out().size() ||
      std::memcmp(app.last().data(), libyuv.out().data(), libyuv.out().size()) != 0) {
    mervo_bench::DifferentWork(state, kFigure, "the two sides made different pictures");
    return;
  }
  state.counters["libyuv_us_per_frame"] = times.reference_ns / kNsPerMicrosecond;
  state.counters["sdk_us_per_frame"] = times.ours_ns / kNsPerMicrosecond;
  state.counters["ratio"] = times.reference_ns / times.ours_ns;
  std::fprintf(stdout, "\nsendCustomVideoData ARGB %dx%d -> I420: libyuv %.1f us, sdk %.1f us, ratio %.3f\n", kWidth,
               kHeight, times.reference_ns / kNsPerMicrosecond, times.ours_ns / kNsPerMicrosecond,
               times.reference_ns / times.ours_ns);
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  // Time per frame becomes frames per second: 250000 ns gives 4000. The table's ours/ref is then
  // above 1 when the SDK is faster, in the same direction as the ratio counter.
  table.addOurs(kFigure, kNsPerSecond / times.ours_ns);
  table.addReference(kFigure, kNsPerSecond / times.reference_ns);
}
// One iteration is enough because TimeAlternating runs all 10 rounds of 20 frames inside it; each
// repetition builds and destroys its own Facade.
BENCHMARK(BM_SendCustomVideoDataArgbOverLibyuvRatio)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
