// The send channel's capture-to-encoder path against the bare work under it,
// in one run on the same 150 frames (ffmpeg's test source, 1280 x 720 I420):
// IncomingRawFrame scales each frame to the current tier (at the stream's
// 400 kbps, 428 x 240), hands it to "VideoEncoderThread", which encodes it
// through the video coding module; a frame's time runs from the call until
// the encoded image is reported. The reference is libyuv's I420Scale to the
// size the channel sent plus OpenH264's EncodeFrame with the parameter set
// the channel's encoder was configured with. Both sides get their frames 30
// a second, as a camera gives them (the channel's frame-rate decimator and
// frame dropper judge the pace), and only the work on a frame is counted;
// frames the channel dropped are left out on both sides. Rounds alternate;
// each frame counts with the least time it took on each side, against load
// from elsewhere on the machine.
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "bench/mervo_bench_table.h"
#include "bench/openh264_param_capture.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "vesmo/testing/video_send/video_send_fixture.h"

namespace {

using Steady = std::chrono::steady_clock;
using vesmo::test::VideoSendFixture;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 150;
constexpr int kRounds = 5;
constexpr int kPayloadType = 100;
constexpr uint8_t kFrameRate = 30;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr uint32_t kFrameTicks = 90000 / kFrameRate;
constexpr int64_t kFrameIntervalMs = 1000 / kFrameRate;
// The stream's bandwidth held inside the 350 kbps tier (424 x 240), so the
// tier chosen every 75 frames stays the one of the first.
constexpr int kMinBitrateBps = 360000;
constexpr int kStartBitrateBps = 400000;
constexpr int kMaxBitrateBps = 450000;
constexpr double kTargetRatio = 0.9;
constexpr char kFigure[] = "IncomingRawFrame 720p / I420Scale + EncodeFrame";
// The pictures must agree exactly; the bytes only loosely: the reference
// encodes with the parameter set the channel's encoder started with, and
// nothing carries the channel's later rate updates over to it (our side
// made about 10 % more bytes when this was written).
constexpr double kBytesTolerance = 0.2;

size_t I420Bytes(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

// The frames, read once.
const std::vector<std::vector<uint8_t>>& SourceFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    FILE* pipe = popen(
        "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 150 -pix_fmt yuv420p -f rawvideo -",
        "r");
    if (!pipe) return out;
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> frame(I420Bytes(kWidth, kHeight));
      if (fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
      out.push_back(std::move(frame));
    }
    pclose(pipe);
    return out;
  }();
  return frames;
}

class CountingTransport : public vesmo::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vesmo::PacketOptions&, int64_t) override {
    ++packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::atomic<int64_t> packets{0};
};

// What one pass through the channel gave: per frame, whether it was encoded
// and its work time; the size sent; the codec record the encoder was
// configured with last.
struct ChannelPass {
  std::vector<bool> encoded;
  std::vector<double> seconds_per_frame;  // 0 for a dropped frame
  int sent_width = 0;
  int sent_height = 0;
  bool one_size = true;
  int frames = 0;
  int64_t bytes = 0;
  vesmo::VideoCodec codec{};
};

ChannelPass ChannelRound(const std::vector<std::vector<uint8_t>>& frames) {
  ChannelPass pass;
  CountingTransport transport;
  VideoSendFixture fixture;
  fixture.SetSendTransport(&transport);
  fixture.ConfigStreamBandWidthBps(kMinBitrateBps, kStartBitrateBps, kMaxBitrateBps);
  std::mutex mutex;
  std::condition_variable encoded_cv;
  Steady::time_point encoded_at;
  size_t encoded_count = 0;
  fixture.SetEncodedFrameCallback([&](const VideoSendFixture::EncodedFrameRecord& record) {
    const Steady::time_point now = Steady::now();
    std::lock_guard<std::mutex> lock(mutex);
    encoded_at = now;
    ++encoded_count;
    pass.bytes += static_cast<int64_t>(record.length);
    if (pass.sent_width == 0) {
      pass.sent_width = static_cast<int>(record.width);
      pass.sent_height = static_cast<int>(record.height);
    }
    pass.one_size = pass.one_size && pass.sent_width == static_cast<int>(record.width) &&
                    pass.sent_height == static_cast<int>(record.height);
    encoded_cv.notify_all();
  });
  ime::WebRTCVideoSendChannelAPI* channel = fixture.CreateSendChannel(kPayloadType, "camera video");
  if (channel == nullptr) return pass;
  channel->SetSendCodecPayload(kPayloadType, VideoSendFixture::MakeCodec(kPayloadType, kWidth, kHeight, kFrameRate));
  channel->StartSend();
  const int64_t render_base_ms = vesmo::Clock::GetRealTimeClock()->TimeInMilliseconds();
  Steady::time_point due = Steady::now();
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    due += kFrameInterval;
    size_t before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = encoded_count;
    }
    const Steady::time_point start = Steady::now();
    channel->IncomingRawFrame(frames[i].data(), static_cast<uint32_t>(i) * kFrameTicks,
                              render_base_ms + i * kFrameIntervalMs, 0, kWidth, 0.0, kHeight,
                              ime::WebRTCVideoSendChannelAPI::kFormatI420);
    bool encoded;
    Steady::time_point end;
    {
      std::unique_lock<std::mutex> lock(mutex);
      encoded = encoded_cv.wait_until(lock, due, [&] { return encoded_count > before; });
      end = encoded_at;
    }
    pass.encoded.push_back(encoded);
    pass.seconds_per_frame.push_back(encoded ? std::chrono::duration<double>(end - start).count() : 0.0);
    if (encoded) ++pass.frames;
    std::this_thread::sleep_until(due);
  }
  channel->StopSend();
  pass.codec = channel->send_channel()->CurrentCodec();
  fixture.DeleteSendChannel();
  fixture.SetSendTransport(nullptr);
  return pass;
}

bool CaptureParameters(const vesmo::VideoCodec& codec) {
  vesmo::H264EncoderImpl encoder(vesmo::Clock::GetRealTimeClock(),
                                 bench::CapturingApi());
  return encoder.InitEncode(&codec, 1, VideoSendFixture::kMaxPacketSize) == 0;
}

// What OpenH264 gave for the frames it was handed: pictures and bytes.
struct RawOutput {
  int frames = 0;
  int64_t bytes = 0;
};

// The same frames scaled by libyuv and encoded by OpenH264, at the same pace;
// seconds of work per frame (0 for the frames the channel dropped).
std::vector<double> RawRound(const std::vector<std::vector<uint8_t>>& frames, const ChannelPass& pass,
                             RawOutput* output) {
  std::vector<double> seconds(frames.size(), 0.0);
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0) return {};
  SEncParamExt params = bench::g_captured;
  if (encoder->InitializeExt(&params) != 0) {
    WelsDestroySVCEncoder(encoder);
    return {};
  }
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  const int width = pass.sent_width;
  const int height = pass.sent_height;
  const int chroma_width = (width + 1) / 2;
  std::vector<uint8_t> scaled(I420Bytes(width, height));
  uint8_t* y = scaled.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  size_t bytes = 0;
  Steady::time_point due = Steady::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    due += kFrameInterval;
    if (!pass.encoded[i]) continue;
    const uint8_t* source_y = frames[i].data();
    const uint8_t* source_u = source_y + static_cast<size_t>(kWidth) * kHeight;
    const uint8_t* source_v = source_u + static_cast<size_t>(kWidth / 2) * (kHeight / 2);
    const Steady::time_point start = Steady::now();
    libyuv::I420Scale(source_y, kWidth, source_u, kWidth / 2, source_v, kWidth / 2, kWidth, kHeight, y, width, u,
                      chroma_width, v, chroma_width, width, height, libyuv::kFilterBilinear);
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width;
    picture.iPicHeight = height;
    picture.uiTimeStamp = static_cast<long long>(i) * kFrameIntervalMs;
    picture.iStride[0] = width;
    picture.iStride[1] = chroma_width;
    picture.iStride[2] = chroma_width;
    picture.pData[0] = y;
    picture.pData[1] = u;
    picture.pData[2] = v;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    const int result = encoder->EncodeFrame(&picture, &info);
    seconds[i] = std::chrono::duration<double>(Steady::now() - start).count();
    bytes += static_cast<size_t>(info.iFrameSizeInBytes);
    if (result == cmResultSuccess && info.eFrameType != videoFrameTypeSkip && info.iFrameSizeInBytes > 0) {
      ++output->frames;
      output->bytes += info.iFrameSizeInBytes;
    }
    std::this_thread::sleep_until(due);
  }
  benchmark::DoNotOptimize(bytes);
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return seconds;
}

void BM_IncomingRawFrameOverRawScaleAndEncode(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = SourceFrames();
  if (frames.size() != kFrames) {
    state.SkipWithError("ffmpeg gave no test source");
    return;
  }
  // Per frame, the least time either side took over the rounds: what a
  // frame costs when nothing else on the machine got in the way.
  std::vector<double> ours_best(frames.size(), 0.0);
  std::vector<double> raw_best(frames.size(), 0.0);
  std::vector<bool> in_every_round(frames.size(), true);
  int sent_width = 0;
  int sent_height = 0;
  int64_t ours_bytes = 0;
  int64_t raw_bytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const ChannelPass pass = ChannelRound(frames);
      if (pass.frames == 0 || !pass.one_size || !CaptureParameters(pass.codec)) {
        state.SkipWithError("the channel encoded nothing, or frames of more than one size");
        return;
      }
      RawOutput raw_output;
      const std::vector<double> raw_seconds = RawRound(frames, pass, &raw_output);
      if (raw_seconds.size() != frames.size()) {
        state.SkipWithError("OpenH264 refused the channel's parameter set");
        return;
      }
      if (!mervo_bench::SameWork(state, kFigure,
                                 {{"encoded pictures", double(pass.frames), double(raw_output.frames)},
                                  {"H.264 bytes", double(pass.bytes), double(raw_output.bytes), kBytesTolerance}})) {
        return;
      }
      for (size_t i = 0; i < frames.size(); ++i) {
        in_every_round[i] = in_every_round[i] && pass.encoded[i];
        if (round == 0 || pass.seconds_per_frame[i] < ours_best[i]) ours_best[i] = pass.seconds_per_frame[i];
        if (round == 0 || raw_seconds[i] < raw_best[i]) raw_best[i] = raw_seconds[i];
      }
      sent_width = pass.sent_width;
      sent_height = pass.sent_height;
      ours_bytes = pass.bytes;
      raw_bytes = raw_output.bytes;
    }
  }
  double ours_seconds = 0;
  double raw_seconds = 0;
  int encoded = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!in_every_round[i]) continue;
    ours_seconds += ours_best[i];
    raw_seconds += raw_best[i];
    ++encoded;
  }
  const double ours = ours_seconds > 0 ? encoded / ours_seconds : 0;
  const double raw = raw_seconds > 0 ? encoded / raw_seconds : 0;
  const double ratio = raw > 0 ? ours / raw : 0;
  state.counters["ours_fps"] = ours;
  state.counters["raw_fps"] = raw;
  state.counters["ratio"] = ratio;
  state.counters["encoded"] = encoded;
  std::printf(
      "IncomingRawFrame 1280x720 -> %dx%d: %.1f frames/s of work; I420Scale + EncodeFrame: %.1f frames/s; "
      "ratio %.3f (target >= %.2f); %d of %d frames encoded in every round; last round %lld and %lld bytes\n",
      sent_width, sent_height, ours, raw, ratio, kTargetRatio, encoded, kFrames, static_cast<long long>(ours_bytes),
      static_cast<long long>(raw_bytes));
}
BENCHMARK(BM_IncomingRawFrameOverRawScaleAndEncode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
