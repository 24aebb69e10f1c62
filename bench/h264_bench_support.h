// The H.264 receive benchmarks' common parts: access units cut into RTP
// datagrams by our packetizer, and the bare decoders our paths are measured
// against (OpenH264's DecodeFrameNoDelay, libavcodec's send/receive), and
// the comparison of the two sides' rates.
#ifndef BENCH_H264_BENCH_SUPPORT_H_
#define BENCH_H264_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"

namespace bench {

// One access unit as whole RTP datagrams, the marker on the last; numbers
// from *sequence_number on, which is moved past them. *key tells whether the
// unit holds an IDR slice. Empty when the packetizer did not finish.
inline std::vector<std::vector<uint8_t>> PacketizeH264(const std::vector<uint8_t>& annexb, size_t max_payload,
                                                       uint8_t payload_type, uint32_t ssrc, uint32_t timestamp,
                                                       uint16_t* sequence_number, bool* key) {
  const auto units = vesmo::test::NalUnits(annexb);
  vesmo::RTPFragmentationHeader fragmentation;
  fragmentation.Resize(units.size());
  *key = false;
  for (size_t k = 0; k < units.size(); ++k) {
    fragmentation.fragmentationOffset[k] = units[k].first;
    fragmentation.fragmentationLength[k] = units[k].second;
    *key = *key || (annexb[units[k].first] & 0x1F) == 5;
  }
  auto packetizer = vesmo::RtpPacketizer::Create(vesmo::kVideoCodecH264, max_payload,
                                                 *key ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta);
  packetizer->SetPayloadData(annexb.data(), annexb.size(), &fragmentation);
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint8_t> packet(12 + max_payload);
  size_t length = 0;
  bool last = false;
  while (!last && packetizer->NextPacket(packet.data() + 12, &length, &last)) {
    packet[0] = 0x80;
    packet[1] = static_cast<uint8_t>((last ? 0x80 : 0) | payload_type);
    packet[2] = static_cast<uint8_t>(*sequence_number >> 8);
    packet[3] = static_cast<uint8_t>(*sequence_number);
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    ++*sequence_number;
    datagrams.emplace_back(packet.begin(), packet.begin() + 12 + length);
  }
  if (!last) datagrams.clear();
  return datagrams;
}

// OpenH264's decoder as our H.264 decoder sets it up, fed directly.
class BareOpenH264 {
 public:
  BareOpenH264() {
    WelsCreateDecoder(&decoder_);
    SDecodingParam param;
    std::memset(&param, 0, sizeof(param));
    param.uiCpuLoad = 4;
    param.uiTargetDqLayer = 255;
    param.eEcActiveIdc = ERROR_CON_SLICE_COPY_CROSS_IDR_FREEZE_RES_CHANGE;
    param.sVideoProperty.eVideoBsType = static_cast<VIDEO_BITSTREAM_TYPE>(1);
    decoder_->Initialize(&param);
  }
  ~BareOpenH264() {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
  BareOpenH264(const BareOpenH264&) = delete;
  BareOpenH264& operator=(const BareOpenH264&) = delete;

  // True when the Annex B access unit gave a picture.
  bool Decode(const std::vector<uint8_t>& annexb) {
    uint8_t* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    if (decoder_->DecodeFrameNoDelay(annexb.data(), static_cast<int>(annexb.size()), planes, &info) != 0 ||
        info.iBufferStatus != 1) {
      return false;
    }
    benchmark::DoNotOptimize(planes[0][0]);
    return true;
  }

 private:
  ISVCDecoder* decoder_ = nullptr;
};

// libavcodec's h264 decoder, one thread and low delay: Annex B units, or
// length-prefixed samples after the avcC record given as extradata.
class BareAvcodec {
 public:
  explicit BareAvcodec(const std::vector<uint8_t>& extradata = {}) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    if (!extradata.empty()) {
      context_->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(context_->extradata, extradata.data(), extradata.size());
      context_->extradata_size = static_cast<int>(extradata.size());
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = 1;
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~BareAvcodec() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  BareAvcodec(const BareAvcodec&) = delete;
  BareAvcodec& operator=(const BareAvcodec&) = delete;

  // True when the unit gave a picture.
  bool Decode(const std::vector<uint8_t>& unit) {
    padded_.assign(unit.begin(), unit.end());
    padded_.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) != 0 || avcodec_receive_frame(context_, frame_) != 0) return false;
    benchmark::DoNotOptimize(frame_->data[0][0]);
    av_frame_unref(frame_);
    return true;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<uint8_t> padded_;
};

// One pass of a side: its seconds, with the pictures it gave in *frames.
using TimedPass = std::function<double(int* frames)>;

// A pass timed as a whole: run returns the pictures it gave.
inline TimedPass Timed(std::function<int()> run) {
  return [run](int* frames) {
    const auto start = std::chrono::steady_clock::now();
    *frames = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
}

// Passes of the bare side and ours alternate, so drift hits them alike;
// their rates go out as the counters raw_fps, <ours_counter> and ratio and
// as a line naming ours. Ours must give as many pictures as the bare side
// (`mismatch`, when given, says what a difference means), or the benchmark
// fails loudly without a ratio.
inline void CompareWithRaw(benchmark::State& state, int rounds, const char* label, const char* ours,
                           const char* ours_counter, const TimedPass& raw, const TimedPass& our_pass,
                           const char* mismatch = nullptr) {
  for (auto _ : state) {
    double raw_s = 0, ours_s = 0;
    int raw_frames = 0, our_frames = 0;
    for (int round = 0; round < rounds; ++round) {
      raw_s += raw(&raw_frames);
      ours_s += our_pass(&our_frames);
    }
    if (our_frames != raw_frames || our_frames <= 0) {
      const std::string what = (mismatch != nullptr ? std::string(mismatch) : std::string("different picture counts")) +
                               ": ours " + std::to_string(our_frames) + ", raw " + std::to_string(raw_frames);
      mervo_bench::DifferentWork(state, label, what);
      return;
    }
    const double raw_fps = rounds * raw_frames / raw_s;
    const double our_fps = rounds * our_frames / ours_s;
    state.counters[ours_counter] = our_fps;
    state.counters["raw_fps"] = raw_fps;
    state.counters["ratio"] = our_fps / raw_fps;
    std::fprintf(stdout, "\n%s: raw %.1f frames/s, %s %.1f frames/s (%d and %d frames), ratio %.3f\n", label, raw_fps,
                 ours, our_fps, raw_frames, our_frames, our_fps / raw_fps);
  }
}

}  // namespace bench

#endif  // BENCH_H264_BENCH_SUPPORT_H_
