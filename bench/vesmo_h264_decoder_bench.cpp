// The H.264 decoders against the libraries under them, in one run on the
// same 600 frames (x264 baseline, 640 x 360, made by ffmpeg at start):
// H264DecoderImpl against bare DecodeFrameNoDelay, the platform decoder
// against bare avcodec_send_packet / avcodec_receive_frame. Passes of both
// sides alternate, so drift hits them alike.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "bench/h264_bench_support.h"
#include "vesmo/branch/common_video/h264/annexb_buffer.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_video_toolbox_decoder.h"

namespace {

constexpr int kRounds = 5;

struct Unit {
  std::vector<uint8_t> annexb;
  std::vector<uint8_t> sample;  // 4-byte lengths, parameter sets left out
  // True when the unit carries parameter sets. Ours turns it into the frame type that it hands to
  // the decoder.
  bool key;
};

struct Stream {
  std::vector<Unit> units;
  // Decoder configuration record for the avcodec side. The samples leave the parameter sets out,
  // so that decoder can learn them only from here.
  std::vector<uint8_t> avcc;
};

// One access unit per picture: x264 writes AUDs when asked.
const Stream& TheStream() {
  // Built on the first call and then shared by both benchmarks, so ffmpeg runs once and its time
  // stays outside the passes.
  static const Stream stream = [] {
    Stream s;
    for (std::vector<uint8_t>& annexb : vesmo::test::MakeDelimitedX264Stream("/tmp/vesmo_h264_decoder_bench.h264")) {
      Unit u;
      u.annexb = std::move(annexb);
      u.key = vesmo::H264AnnexBBufferHasVideoFormatDescription(u.annexb.data(), u.annexb.size());
      std::unique_ptr<platform::video::H264Sample> sample;
      vesmo::H264AnnexBBufferToSample(u.annexb.data(), u.annexb.size(), &sample);
      // A unit that converts to no sample keeps an empty one and still joins the list, so both
      // forms stay paired by index.
      if (sample) u.sample = sample->bytes();
      if (u.key && s.avcc.empty()) {
        auto format = vesmo::CreateVideoFormatDescription(u.annexb.data(), u.annexb.size());
        const auto& sps = format->sps();
        const auto& pps = format->pps();
        // The avcC header: version 1, then profile, compatibility and level copied from SPS bytes
        // 1 to 3, since byte 0 is the NAL header. The low two bits of 0xFF mean 4-byte lengths,
        // matching the samples, and the low five bits of 0xE1 mean one SPS. Its size follows in
        // big-endian order, so 25 bytes become 0x00 0x19.
        s.avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<uint8_t>(sps.size() >> 8),
                  static_cast<uint8_t>(sps.size())};
        s.avcc.insert(s.avcc.end(), sps.begin(), sps.end());
        s.avcc.insert(s.avcc.end(), {1, static_cast<uint8_t>(pps.size() >> 8), static_cast<uint8_t>(pps.size())});
        s.avcc.insert(s.avcc.end(), pps.begin(), pps.end());
      }
      s.units.push_back(std::move(u));
    }
    return s;
  }();
  return stream;
}

struct Count : public vesmo::DecodedImageCallback {
  int32_t Decoded(vesmo::VideoFrame&) override {
    ++frames;
    return 0;
  }
  int frames = 0;
};

int RawOpenH264(const Stream& s) {
  bench::BareOpenH264 decoder;
  int frames = 0;
  for (const auto& u : s.units) frames += decoder.Decode(u.annexb) ? 1 : 0;
  return frames;
}

int RawAvcodec(const Stream& s) {
  bench::BareAvcodec decoder(s.avcc);
  int frames = 0;
  for (const auto& u : s.units) frames += decoder.Decode(u.sample) ? 1 : 0;
  return frames;
}

// One pass through an engine decoder of either type, fed the Annex B form in both cases. The
// callback object is declared before the decoder and so outlives it, and the count is read only
// after Release.
template <typename Decoder>
int Ours(const Stream& s) {
  Count out;
  Decoder decoder;
  vesmo::VideoCodec codec;
  codec.codecType = vesmo::kVideoCodecH264;
  codec.width = 640;
  codec.height = 360;
  decoder.InitDecode(&codec, 1);
  decoder.RegisterDecodeCompleteCallback(&out);
  vesmo::CodecSpecificInfo info;
  info.codecType = vesmo::kVideoCodecH264;
  for (const auto& u : s.units) {
    // The constructor wants a mutable pointer, but these bytes belong to the shared stream that
    // later passes read again, so they must stay unchanged.
    vesmo::EncodedImage image(const_cast<uint8_t*>(u.annexb.data()), u.annexb.size(), u.annexb.size());
    image.frameType = u.key ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta;
    decoder.Decode(image, false, nullptr, &info);
  }
  decoder.Release();  // waits for frames still in flight
  return out.frames;
}

void Compare(benchmark::State& state, const char* label, int (*raw)(const Stream&), int (*ours)(const Stream&)) {
  // Silences the engine's log, which would otherwise add output cost to our side only.
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const Stream& s = TheStream();
  // An absent ffmpeg or a short stream ends here, before any pass is timed.
  if (s.units.size() != 600) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  bench::CompareWithRaw(state, kRounds, label, "ours", "ours_fps", bench::Timed([&] { return raw(s); }),
                        bench::Timed([&] { return ours(s); }));
}

void BM_H264DecoderImplOverOpenH264(benchmark::State& state) {
  Compare(state, "H264DecoderImpl / DecodeFrameNoDelay", RawOpenH264, Ours<vesmo::H264DecoderImpl>);
}
void BM_PlatformDecoderOverAvcodec(benchmark::State& state) {
  Compare(state, "H264VideoToolboxDecoder / avcodec send+receive", RawAvcodec, Ours<vesmo::H264VideoToolboxDecoder>);
}

}  // namespace

// One iteration, because the repeats come from kRounds.
BENCHMARK(BM_H264DecoderImplOverOpenH264)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformDecoderOverAvcodec)->Iterations(1)->Unit(benchmark::kMillisecond);
