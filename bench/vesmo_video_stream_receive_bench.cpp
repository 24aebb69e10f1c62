// A video stream's receive path against the bare decoders under it, in one
// run on the same 600 frames (x264 baseline, 640 x 360 at 30 frames a
// second, made by ffmpeg at start and cut into RTP packets by our
// packetizer once: the recorded stream). The path is the SDK's: every
// packet into WebRTCVideoStream::IncomingRTP, a receive channel in render
// direct mode, its "VideoDecodingThread" decoding and a callback counting
// the pictures. The stream's clock is simulated and moves one frame interval
// per frame handed in, so the pictures are due at once and nothing waits for
// the real time; a few frames are kept in flight. The references decode the
// same access units: OpenH264's DecodeFrameNoDelay (beside the channel with
// the OpenH264 decoder, selection 0) and libavcodec's send/receive (beside
// selection 2, the platform decoder). Passes of both sides alternate, so
// drift hits them alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bench/h264_bench_support.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/video_coding/receive_test_support.h"

namespace {

constexpr int kRounds = 5;
constexpr size_t kFrames = 600;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint8_t kFrameRate = 30;
constexpr uint8_t kPayloadType = 98;
constexpr size_t kMaxPayload = 1200 - 12;
constexpr uint32_t kFrameTicks = 3000;  // 90 kHz at 30 frames/s
constexpr int64_t kFrameIntervalUs = 33333;
constexpr int64_t kStartUs = 100 * 1000 * 1000;
constexpr uint32_t kSsrc = 0x1234ABCD;
// Frames handed in ahead of the last one rendered: the decoding thread never
// runs dry, and the jitter buffer never fills.
constexpr int kInFlight = 4;
// Only against a hang.
constexpr auto kBound = std::chrono::seconds(30);

struct Frame {
  std::vector<uint8_t> annexb;  // the access unit
  bool key = false;
  std::vector<std::vector<uint8_t>> packets;  // whole RTP datagrams
};

const std::vector<Frame>& TheStream() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> out;
    for (std::vector<uint8_t>& annexb :
         vesmo::test::MakeDelimitedX264Stream("/tmp/vesmo_video_stream_receive_bench.h264")) {
      Frame f;
      f.annexb = std::move(annexb);
      out.push_back(std::move(f));
    }
    uint16_t sequence_number = 1000;
    uint32_t timestamp = 90000;
    for (Frame& f : out) {
      f.packets = bench::PacketizeH264(f.annexb, kMaxPayload, kPayloadType, kSsrc, timestamp, &sequence_number, &f.key);
      if (f.packets.empty()) return std::vector<Frame>();
      timestamp += kFrameTicks;
    }
    return out;
  }();
  return frames;
}

// The SDK's render callback: counts the pictures and touches each.
class Counter {
 public:
  static void Render(void* user, const ime::VideoRenderFrame* frame) {
    auto* self = static_cast<Counter*>(user);
    benchmark::DoNotOptimize(frame->data[0]);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->frames_;
    self->rendered_.notify_all();
  }
  // False when the pictures stopped coming.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return rendered_.wait_for(lock, kBound, [&] { return frames_ >= count; });
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable rendered_;
  int frames_ = 0;
};

int32_t DropPacket(void*, const uint8_t*, size_t) { return 0; }

// The receive path from the first packet to the last picture; the stream's
// set-up and tear-down are left out.
double StreamPath(const std::vector<Frame>& frames, int32_t codec_selected, int* rendered) {
  vesmo::SimulatedClock clock(kStartUs);
  int dummy = 0;
  ime::WebRTCVideoStream stream(1, &clock);
  stream.RegisterSendTransport(&DropPacket, &dummy, &DropPacket, &dummy);
  ime::WebRTCVideoRecvChannelAPI* channel =
      stream.CreateRecvChannel(kPayloadType, "H264", 0, 0, "camera video", /*render_direct_mode=*/true);
  const int32_t id = channel->GetChannelId();
  stream.setRecvCodecPayloadId(
      id, kPayloadType, vesmo::test::H264ReceiveCodec(kPayloadType, kWidth, kHeight, codec_selected, kFrameRate));
  Counter counter;
  stream.RegisterRenderFrameCallbak(id, &Counter::Render, &counter);
  stream.StartRecv(id);

  const auto start = std::chrono::steady_clock::now();
  bool flowing = true;
  for (size_t f = 0; f < frames.size() && flowing; ++f) {
    if (f > 0) clock.AdvanceTimeMicroseconds(kFrameIntervalUs);
    for (const auto& packet : frames[f].packets) {
      stream.IncomingRTP(id, packet.data(), packet.size(), clock.TimeInMicroseconds());
    }
    flowing = counter.WaitFor(static_cast<int>(f) + 1 - kInFlight);
  }
  if (flowing) counter.WaitFor(static_cast<int>(frames.size()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *rendered = counter.frames();
  stream.StopRecv(id);
  stream.DeleteRecvChannel(id);
  return seconds;
}

int RawOpenH264(const std::vector<Frame>& frames) {
  bench::BareOpenH264 decoder;
  int decoded = 0;
  for (const Frame& f : frames) decoded += decoder.Decode(f.annexb) ? 1 : 0;
  return decoded;
}

int RawAvcodec(const std::vector<Frame>& frames) {
  bench::BareAvcodec decoder;
  int decoded = 0;
  for (const Frame& f : frames) decoded += decoder.Decode(f.annexb) ? 1 : 0;
  return decoded;
}

void Compare(benchmark::State& state, const char* label, int32_t codec_selected,
             int (*raw)(const std::vector<Frame>&)) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const std::vector<Frame>& frames = TheStream();
  if (frames.size() != kFrames) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  bench::CompareWithRaw(
      state, kRounds, label, "receive path", "path_fps", bench::Timed([&] { return raw(frames); }),
      [&](int* rendered) { return StreamPath(frames, codec_selected, rendered); },
      "the receive path did not render every frame the decoder makes");
}

void BM_VideoStreamReceiveOverOpenH264(benchmark::State& state) {
  Compare(state, "video stream receive path (direct mode, OpenH264) / DecodeFrameNoDelay", 0, RawOpenH264);
}

void BM_VideoStreamReceiveOverAvcodec(benchmark::State& state) {
  Compare(state, "video stream receive path (direct mode, platform decoder) / avcodec", 2, RawAvcodec);
}

}  // namespace

BENCHMARK(BM_VideoStreamReceiveOverOpenH264)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoStreamReceiveOverAvcodec)->Iterations(1)->Unit(benchmark::kMillisecond);
