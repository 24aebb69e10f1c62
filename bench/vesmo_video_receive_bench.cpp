// The video coding module's receive pipeline against the bare decoder under
// it, in one run on the same 600 frames (x264 baseline, 640 x 360, made by
// ffmpeg at start). The pipeline is a receive channel's: each frame's
// recorded RTP payloads into IncomingPacket, Decode through the codec
// database's OpenH264 decoder (selection 0), the pictures into the receive
// callback, the module's processing when due; the waits run on a simulated
// clock. The reference is H264DecoderImpl decoding the same access units.
// Passes of both sides alternate, so drift hits them alike.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "bench/h264_bench_support.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace {

constexpr int kRounds = 5;
constexpr size_t kFrames = 600;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint8_t kPayloadType = 98;
constexpr size_t kMaxPayload = 1200 - 12;
constexpr uint32_t kFrameTicks = 3000;  // 90 kHz at 30 frames/s
constexpr int64_t kFrameIntervalUs = 33333;
constexpr int64_t kStartUs = 100 * 1000 * 1000;

// One RTP packet as the RTP receive path hands it to the module.
struct Payload {
  std::vector<uint8_t> bytes;
  vesmo::WebRtcRTPHeader header;
};

struct Frame {
  std::vector<uint8_t> annexb;  // the access unit
  bool key = false;
  std::vector<Payload> payloads;
};

// Records what the RTP receive path makes of each packet.
class Recorder : public vesmo::RtpData {
 public:
  explicit Recorder(std::vector<Payload>* out) : out_(out) {}
  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const vesmo::WebRtcRTPHeader* rtp_header) override {
    out_->push_back(Payload{std::vector<uint8_t>(payload_data, payload_data + payload_size), *rtp_header});
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }
  void set_out(std::vector<Payload>* out) { out_ = out; }

 private:
  std::vector<Payload>* out_;
};

// The access units, each cut into RTP packets by our packetizer and read
// back by our RTP receive path once, at start: the recorded stream.
const std::vector<Frame>& TheStream() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> out;
    for (std::vector<uint8_t>& annexb : vesmo::test::MakeDelimitedX264Stream("/tmp/vesmo_video_receive_bench.h264")) {
      Frame f;
      f.annexb = std::move(annexb);
      out.push_back(std::move(f));
    }

    vesmo::SimulatedClock clock(kStartUs);
    vesmo::RTPPayloadRegistry registry(vesmo::RTPPayloadStrategy::CreateStrategy(false));
    Recorder recorder(nullptr);
    const std::unique_ptr<vesmo::RtpReceiver> receiver =
        vesmo::RtpReceiver::CreateVideoReceiver(&clock, &recorder, nullptr, &registry);
    receiver->RegisterReceivePayload("H264", kPayloadType, 90000, 1, 0);
    const std::unique_ptr<vesmo::RtpHeaderParser> parser = vesmo::RtpHeaderParser::Create();
    uint16_t sequence_number = 1000;
    uint32_t timestamp = 90000;
    for (Frame& f : out) {
      recorder.set_out(&f.payloads);
      const std::vector<std::vector<uint8_t>> packets =
          bench::PacketizeH264(f.annexb, kMaxPayload, kPayloadType, 0x1234ABCD, timestamp, &sequence_number, &f.key);
      for (const std::vector<uint8_t>& packet : packets) {
        vesmo::RTPHeader header;
        if (!parser->Parse(packet.data(), packet.size(), &header)) return std::vector<Frame>();
        vesmo::PayloadUnion specifics;
        registry.FindPayload(header.payloadType, &specifics);
        receiver->IncomingRtpPacket(header, packet.data() + header.headerLength, packet.size() - header.headerLength,
                                    specifics, true);
      }
      if (packets.empty() || f.payloads.empty()) return std::vector<Frame>();
      timestamp += kFrameTicks;
    }
    return out;
  }();
  return frames;
}

class CountingReceiver : public vesmo::VCMReceiveCallback {
 public:
  int32_t FrameToRender(vesmo::VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.video_frame_buffer()->DataY()[0]);
    ++frames;
    return 0;
  }
  int frames = 0;
};

// KeyFrameRequestSender's RequestKeyFrame has VCMFrameTypeCallback's
// signature with another result: a class of its own.
class NackModuleSenders : public vesmo::NackSender, public vesmo::KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>&) override {}
  void RequestKeyFrame() override {}
};

class FrameRequests : public vesmo::VCMFrameTypeCallback, public vesmo::VCMPacketRequestCallback {
 public:
  int32_t RequestKeyFrame() override { return 0; }
  int32_t ResendPackets(const uint16_t*, uint16_t) override { return 0; }
};

int Pipeline(const std::vector<Frame>& frames) {
  vesmo::SimulatedClock clock(kStartUs);
  vesmo::test::SimulatedClockEventFactory events(&clock);
  CountingReceiver out;
  NackModuleSenders senders;
  FrameRequests requests;
  vesmo::SetVideoStreamMode(vesmo::test::kVideoStreamMode);
  {
    const std::unique_ptr<vesmo::VideoCodingModule> module(
        vesmo::VideoCodingModule::Create(&clock, &events, &senders, &senders));
    vesmo::test::SetUpReceiveChannel(module.get(), vesmo::test::H264ReceiveCodec(kPayloadType, kWidth, kHeight, 0),
                                     &out, &requests, &requests);
    for (size_t f = 0; f < frames.size(); ++f) {
      const int64_t due_us = kStartUs + static_cast<int64_t>(f) * kFrameIntervalUs;
      if (clock.TimeInMicroseconds() < due_us) events.RunUntil(due_us);
      for (const Payload& p : frames[f].payloads) module->IncomingPacket(p.bytes.data(), p.bytes.size(), p.header);
      module->Decode(vesmo::test::kReceiveDecodeWaitMs);
      if (module->TimeUntilNextProcess() <= 0) module->Process();
    }
    // Whatever is left, once due.
    while (module->Decode(vesmo::test::kReceiveDecodeWaitMs) != vesmo::VCM_NO_FRAME_DECODED) {
    }
  }
  return out.frames;
}

class Count : public vesmo::DecodedImageCallback {
 public:
  int32_t Decoded(vesmo::VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.video_frame_buffer()->DataY()[0]);
    ++frames;
    return 0;
  }
  int frames = 0;
};

int RawDecoder(const std::vector<Frame>& frames) {
  Count out;
  vesmo::H264DecoderImpl decoder;
  vesmo::VideoCodec codec;
  codec.codecType = vesmo::kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  decoder.InitDecode(&codec, 1);
  decoder.RegisterDecodeCompleteCallback(&out);
  vesmo::CodecSpecificInfo info;
  info.codecType = vesmo::kVideoCodecH264;
  uint32_t timestamp = 90000;
  for (const Frame& f : frames) {
    vesmo::EncodedImage image(const_cast<uint8_t*>(f.annexb.data()), f.annexb.size(), f.annexb.size());
    image.frameType = f.key ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta;
    image.timestamp = timestamp;
    timestamp += kFrameTicks;
    decoder.Decode(image, false, nullptr, &info);
  }
  decoder.Release();
  return out.frames;
}

void BM_ReceivePipelineOverH264DecoderImpl(benchmark::State& state) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const std::vector<Frame>& frames = TheStream();
  if (frames.size() != kFrames) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  bench::CompareWithRaw(state, kRounds, "receive pipeline / H264DecoderImpl", "pipeline", "pipeline_fps",
                        bench::Timed([&] { return RawDecoder(frames); }),
                        bench::Timed([&] { return Pipeline(frames); }),
                        "the pipeline did not deliver every frame the decoder makes");
}

}  // namespace

BENCHMARK(BM_ReceivePipelineOverH264DecoderImpl)->Iterations(1)->Unit(benchmark::kMillisecond);
