// Frames per second of the engine's H.264 encoder against OpenH264's own
// EncodeFrame, side by side in one run: the same 600 pictures of ffmpeg's
// test source and the same OpenH264 parameter set (the one the encoder gave
// OpenH264, captured on a first set-up).
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "bench/openh264_param_capture.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

namespace {

// Size and count are repeated as text in the ffmpeg command below. Change both together, or the
// reads no longer fall on picture boundaries.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 600;
constexpr int kRounds = 3;

// The 600 pictures, read once.
const std::vector<vesmo::VideoFrame>& SourceFrames() {
  // The result of the first call is kept for the process, a short or empty list included, so a
  // failed ffmpeg run is not tried again.
  static const std::vector<vesmo::VideoFrame> frames = [] {
    std::vector<vesmo::VideoFrame> out;
    FILE* pipe = popen(
        "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 600 -pix_fmt yuv420p -f rawvideo -",
        "r");
    if (!pipe) return out;
    // I420 holds a full-size Y plane and two quarter-size chroma planes: 640 * 360 * 3 / 2 =
    // 345600 bytes.
    const size_t size = kWidth * kHeight * 3 / 2;
    for (int i = 0; i < kFrames; ++i) {
      auto buffer = vesmo::I420Buffer::Create(kWidth, kHeight);
      // One read fills all three planes, which needs Y, U and V to lie back to back with no row
      // padding. If ffmpeg is missing, the shell still starts and the first read falls short, so
      // the list ends up empty.
      if (fread(buffer->MutableDataY(), 1, size, pipe) != size) break;
      // The RTP time steps 3000 ticks a picture, which is 90 kHz at 30 frames/s. Multiplying
      // before dividing keeps the milliseconds from drifting: pictures 1, 2 and 3 get 33, 66 and
      // 100.
      vesmo::VideoFrame frame(buffer, static_cast<uint32_t>(i * 3000), i * 1000 / 30, vesmo::kVideoRotation_0);
      // RawFps passes this value to OpenH264 as the picture's time.
      frame.set_ntp_time_ms(i * 1000 / 30);
      out.push_back(frame);
    }
    pclose(pipe);
    return out;
  }();
  return frames;
}

// Used for both the capturing set-up and the timed encoder, so the captured parameters belong to
// the same configuration that OursFps runs.
vesmo::VideoCodec Settings() {
  vesmo::VideoCodec codec;
  codec.codecType = vesmo::kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.startBitrate = 800;
  codec.targetBitrate = 800;
  codec.maxBitrate = 1600;
  codec.maxFramerate = 30;
  codec.mode = vesmo::kRealtimeVideo;
  return codec;
}

class CountingCallback : public vesmo::EncodedImageCallback {
 public:
  int32_t Encoded(const vesmo::EncodedImage& image, const vesmo::CodecSpecificInfo*,
                  const vesmo::RTPFragmentationHeader*) override {
    bytes += image.length;
    ++pictures;
    return 0;
  }
  size_t bytes = 0;
  size_t pictures = 0;
};

// What a side made of the 600 frames.
struct Produced {
  size_t pictures = 0;
  size_t bytes = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// 600 frames through the engine's encoder; frames per second.
double OursFps(const std::vector<vesmo::VideoFrame>& frames, Produced* produced) {
  vesmo::H264EncoderImpl encoder;
  const vesmo::VideoCodec codec = Settings();
  // A failed set-up gives 0, which cannot win the caller's maximum, and leaves *produced as it
  // was.
  if (encoder.InitEncode(&codec, 1, 1200) != 0) return 0;
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  vesmo::CodecSpecificInfo info;
  info.codecType = vesmo::kVideoCodecH264;
  // The clock starts after set-up, so only the Encode calls are measured. RawFps draws the line at
  // the same place.
  const auto start = std::chrono::steady_clock::now();
  for (const vesmo::VideoFrame& frame : frames) encoder.Encode(frame, &info, nullptr);
  const double seconds = Seconds(start);
  benchmark::DoNotOptimize(callback.bytes);
  *produced = {callback.pictures, callback.bytes};
  return static_cast<double>(frames.size()) / seconds;
}

// The same frames straight into OpenH264 with the captured parameter set.
double RawFps(const std::vector<vesmo::VideoFrame>& frames, Produced* produced) {
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0) return 0;
  // Works on a copy, because InitializeExt takes a mutable pointer and later rounds need the
  // captured set unchanged. The capture must have run before this.
  SEncParamExt params = bench::g_captured;
  if (encoder->InitializeExt(&params) != 0) {
    WelsDestroySVCEncoder(encoder);
    return 0;
  }
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  size_t bytes = 0;
  size_t pictures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const vesmo::VideoFrame& frame : frames) {
    const vesmo::VideoFrameBuffer& buffer = *frame.video_frame_buffer();
    SSourcePicture picture;
    // Clears the fields that are not set below, such as the fourth plane's pointer and stride.
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = buffer.width();
    picture.iPicHeight = buffer.height();
    picture.uiTimeStamp = frame.ntp_time_ms();
    picture.iStride[0] = buffer.StrideY();
    picture.iStride[1] = buffer.StrideU();
    picture.iStride[2] = buffer.StrideV();
    picture.pData[0] = const_cast<uint8_t*>(buffer.DataY());
    picture.pData[1] = const_cast<uint8_t*>(buffer.DataU());
    picture.pData[2] = const_cast<uint8_t*>(buffer.DataV());
    SFrameBSInfo info;
    // Starting from zero, a call that leaves the info unfilled adds neither bytes nor a picture.
    std::memset(&info, 0, sizeof(info));
    encoder->EncodeFrame(&picture, &info);
    bytes += static_cast<size_t>(info.iFrameSizeInBytes);
    // Rate control may skip a frame. Only output with bytes in it counts, to be comparable with
    // the pictures that reach CountingCallback.
    pictures += info.eFrameType != videoFrameTypeSkip && info.iFrameSizeInBytes > 0 ? 1 : 0;
  }
  const double seconds = Seconds(start);
  benchmark::DoNotOptimize(bytes);
  *produced = {pictures, bytes};
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return static_cast<double>(frames.size()) / seconds;
}

void BM_H264EncoderOverRawOpenH264(benchmark::State& state) {
  const std::vector<vesmo::VideoFrame>& frames = SourceFrames();
  if (frames.size() != kFrames) {
    state.SkipWithError("ffmpeg gave no test source");
    return;
  }
  {
    // Only the set-up of this encoder matters: InitEncode through the capturing API fills
    // bench::g_captured, which RawFps reads. It has to come before the rounds, and the block
    // destroys the encoder before any timing starts.
    vesmo::H264EncoderImpl capture(vesmo::Clock::GetRealTimeClock(),
                                   bench::CapturingApi());
    const vesmo::VideoCodec codec = Settings();
    capture.InitEncode(&codec, 1, 1200);
  }
  // The best of a few alternating rounds per side, against load from
  // elsewhere on the machine.
  double ours = 0;
  double raw = 0;
  Produced ours_made, raw_made;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Speeds keep the best round, while the produced totals are overwritten and so describe the
      // last one.
      ours = std::max(ours, OursFps(frames, &ours_made));
      raw = std::max(raw, RawFps(frames, &raw_made));
    }
  }
  // One parameter set, the same frames: the same pictures of about the same
  // sizes.
  if (!mervo_bench::SameWork(state, "H264EncoderImpl over OpenH264",
                             {{"pictures", double(ours_made.pictures), double(raw_made.pictures), 0.01},
                              {"bytes", double(ours_made.bytes), double(raw_made.bytes), 0.05}})) {
    // When the two sides did different work, no speeds or ratio are reported, since they would not
    // be comparable.
    return;
  }
  state.counters["ours_fps"] = ours;
  state.counters["raw_fps"] = raw;
  // A raw side that could not be set up has speed 0, and the ratio is then reported as 0 instead
  // of dividing by it. With 190 against 200 frames/s it is 0.95, just on target.
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
  std::printf("H264EncoderImpl %.1f frames/s, raw OpenH264 EncodeFrame %.1f frames/s, ratio %.3f (target >= 0.95)\n",
              ours, raw, raw > 0 ? ours / raw : 0.0);
}
BENCHMARK(BM_H264EncoderOverRawOpenH264)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
