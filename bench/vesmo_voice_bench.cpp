// The audio stream's two 10 ms paths. Capture: ten seconds of espeak-ng
// speech at 48000 Hz stereo through IncomingCaptureData of a publishing
// stream (processing switched off, Opus 48000 Hz stereo at 32 kbit/s) to a
// transport that only counts, against bare speex resampling plus
// opus_encode with the encoder's settings, passes alternating in one run.
// Playout: GetRenderData of the shared stream with 1, 5 and 20 playing
// receive channels, each fed its own copy of the publisher's packets
// (packet delivery outside the measured time).
#include <benchmark/benchmark.h>
#include <opus.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/api/include/IMediaEngine.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"
#include "vesmo/testing/speech_fixture.h"
#include "bench/mervo_bench_table.h"
#include "bench/vesmo_bench_support.h"

namespace {

// Each capture figure is the sum of this many raw and own passes, taken in turn, so a slow spell
// of the machine falls on both sides.
constexpr int kRounds = 5;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 480 samples per channel, the 10 ms unit of both paths; with two interleaved channels a block is
// 960 values, or 1920 bytes.
constexpr size_t kBlock = kRate / 100;
constexpr int kBitrate = 32000;
// Goes to the bare encoder alone; Publisher passes the stream no complexity, so the two sides
// match only while the stream's own setting equals this.
constexpr int kComplexity = 9;
constexpr size_t kMaxPacketBytes = 1500;
constexpr uint8_t kPayloadType = 111;
// The packets must agree exactly; the bytes only loosely: Opus codes at a
// variable rate, and the stream's high-pass filter stays on with the
// processing off, so our side codes a filtered signal (about 10 % fewer
// bytes with the same encoder settings when this was written).
constexpr double kOpusBytesTolerance = 0.2;

// Interleaved stereo samples. Callers take an empty vector as failure and report error as the
// reason.
struct Speech {
  std::vector<int16_t> stereo;
  std::string error;
};

const Speech& TheSpeech() {
  // A function-local static is built once, on first use, so the synthesis is paid before any clock
  // starts and both benchmarks work on the same samples.
  static const Speech speech = [] {
    Speech s;
    s.stereo = vesmo_bench::MakeSpeech(
        "vesmo_voice_bench", [](vesmo::test::SpeechFixture& fixture) { return fixture.StereoSpeech(kRate); }, &s.error);
    return s;
  }();
  return speech;
}

// Whole blocks only, a partial one at the end is dropped. Ten seconds are 960000 values, and
// 960000 / 960 gives 1000 blocks.
size_t Blocks(const Speech& s) { return s.stereo.size() / (kBlock * kChannels); }

vesmo::CodecInst OpusStereo() {
  vesmo::CodecInst record;
  record.pltype = kPayloadType;
  std::snprintf(record.plname, sizeof(record.plname), "opus");
  record.plfreq = kRate;
  // 48000 / 50 is 960 samples per channel, the same 20 ms that pactime states, so two pushed
  // blocks make one packet. The playout loop relies on this when it feeds a packet every second
  // round.
  record.pacsize = kRate / 50;
  record.channels = kChannels;
  record.rate = kBitrate;
  record.pactime = 20;
  return record;
}

ime::AudioProcessConfig ProcessingOff() {
  ime::AudioProcessConfig config{};
  config.mode1_path = "";
  config.mode2_path = "";
  return config;
}

// The bytes after an RTP packet's header (CSRCs and extension included).
size_t RtpPayloadBytes(const uint8_t* packet, size_t length) {
  if (length < 12) return 0;
  // The low four bits of the first byte count the CSRCs, four bytes each, after the fixed 12
  // bytes.
  size_t header = 12 + 4 * size_t{packet[0] & 0x0Fu};
  // The extension's length field counts 32-bit words without its own four-byte head. With no CSRC
  // and a one-word extension the header is 12 + 4 + 4 = 20 bytes, so an unpadded packet of 100
  // bytes carries 80. The length test comes first because the field itself is read from the
  // packet.
  if ((packet[0] & 0x10) != 0 && length >= header + 4)
    header += 4 + 4 * ((size_t{packet[header + 2]} << 8) | packet[header + 3]);
  // With the padding bit set, the last byte tells how many bytes of padding there are, itself
  // included.
  const size_t padding = (packet[0] & 0x20) != 0 ? packet[length - 1] : 0;
  // The comparison comes before the subtraction because size_t would wrap on a packet whose header
  // and padding claim more than its length.
  return length > header + padding ? length - header - padding : 0;
}

// Counts the stream's packets and their payload bytes, or keeps them.
struct Outbox {
  size_t rtp = 0;
  size_t payload_bytes = 0;
  std::vector<std::vector<uint8_t>>* keep = nullptr;
  // Static so that it fits a plain callback pointer; the user pointer handed over at registration
  // brings the Outbox back. It must outlive the stream's last send.
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<Outbox*>(user);
    benchmark::DoNotOptimize(packet[0]);
    ++self->rtp;
    self->payload_bytes += RtpPayloadBytes(packet, length);
    // Copies the range, so a kept packet stays valid after the callback returns. The capture
    // benchmark leaves keep null and pays for no copy.
    if (self->keep) self->keep->emplace_back(packet, packet + length);
    return 0;
  }
  static int32_t Rtcp(void*, const uint8_t*, size_t) { return 0; }
};

// Returns null when the send channel or the codec is refused, which both callers check. The clock
// and the outbox stay the caller's and must live as long as the stream uses them.
std::unique_ptr<ime::WebRTCAudioStream> Publisher(vesmo::Clock* clock, Outbox* outbox) {
  auto stream = std::make_unique<ime::WebRTCAudioStream>(0, clock);
  stream->RegisterSendTransport(ime::SendTransport{&Outbox::Rtp, outbox, &Outbox::Rtcp, outbox});
  stream->SetAudioProcessConfig(ProcessingOff());
  if (stream->CreateSendChannel("bench") == nullptr) return nullptr;
  const vesmo::CodecInst codec = OpusStereo();
  stream->SetSendBitRate(kBitrate);
  if (stream->SetSendCodecPayload(kPayloadType, codec) != 0) return nullptr;
  // In-band FEC would spend bits on a second coding of earlier speech and so shift the payload
  // bytes that are compared with the bare encoder's.
  stream->SetSendOpusFEC(false);
  stream->SetSendRtpHeaderExtension(true, 2, 1);
  stream->StartSend();
  return stream;
}

void Push(ime::WebRTCAudioStream* stream, const int16_t* samples) {
  ime::AudioCaptureFrame frame{};
  // The frame only points into the caller's samples, which must hold a full block of 960 values.
  frame.data = samples;
  frame.samplesPerChannel = static_cast<int32_t>(kBlock);
  frame.byteLength = static_cast<uint32_t>(kBlock * kChannels * 2);
  frame.sampleRate = kRate;
  frame.channels = kChannels;
  frame.micLevel = 100;
  stream->IncomingCaptureData(&frame);
}

// --- Capture ------------------------------------------------------------------

// What a side coded: packets and their Opus bytes.
struct Coded {
  size_t packets = 0;
  size_t bytes = 0;
};

Coded RawResampleAndEncode(const Speech& s) {
  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(kChannels, kRate, kRate, vesmo::PushResampler<int16_t>::kDefaultQuality, &error);
  OpusEncoder* encoder =
      vesmo_bench::WrapperLikeOpusEncoder(kRate, kChannels, OPUS_APPLICATION_AUDIO, kBitrate, kComplexity);
  std::vector<int16_t> pcm(2 * kBlock * kChannels);
  std::vector<uint8_t> packet(kMaxPacketBytes);
  Coded coded;
  for (size_t k = 0; k < Blocks(s); ++k) {
    // Speex takes both lengths as in-out arguments and overwrites them with what it consumed and
    // produced, so they are set anew for each block.
    spx_uint32_t in_len = kBlock;
    spx_uint32_t out_len = kBlock;
    // Even blocks land in the first half of pcm and odd ones in the second, at offset 960, so
    // after each odd block pcm holds 20 ms in order.
    speex_resampler_process_interleaved_int(resampler, s.stereo.data() + k * kBlock * kChannels, &in_len,
                                            pcm.data() + (k % 2) * kBlock * kChannels, &out_len);
    if (k % 2 == 1) {
      const int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(2 * kBlock), packet.data(),
                                    static_cast<opus_int32>(packet.size()));
      benchmark::DoNotOptimize(packet[0]);
      // opus_encode returns a negative code on failure. Such a packet is not counted and shows up
      // as a difference in the packet counts.
      if (bytes > 0) {
        ++coded.packets;
        coded.bytes += static_cast<size_t>(bytes);
      }
    }
  }
  opus_encoder_destroy(encoder);
  speex_resampler_destroy(resampler);
  return coded;
}

// The stream is made outside the measured time.
double OurCapture(const Speech& s, Coded* coded) {
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  Outbox outbox;
  // Declared after the clock and the outbox, so it is destroyed before them; it was given pointers
  // to both.
  std::unique_ptr<ime::WebRTCAudioStream> stream = Publisher(&clock, &outbox);
  // Leaves *coded as it was. The caller passes zeroed counts, so a stream that could not be made
  // shows as 0 packets.
  if (!stream) return 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < Blocks(s); ++k) {
    Push(stream.get(), s.stereo.data() + k * kBlock * kChannels);
    // Simulated time moves in step with the audio, 10 ms per block, however fast the loop really
    // runs; the result is measured with the steady clock.
    clock.AdvanceTimeMilliseconds(10);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  coded->packets = outbox.rtp;
  coded->bytes = outbox.payload_bytes;
  return seconds;
}

void BM_CaptureDataOverResampleAndOpusEncode(benchmark::State& state) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const Speech& s = TheSpeech();
  if (s.stereo.empty()) {
    state.SkipWithError(("no speech: " + s.error).c_str());
    return;
  }
  constexpr char kFigure[] = "IncomingCaptureData 48 kHz stereo / speex + opus_encode";
  // Two blocks make a packet, so 1000 blocks should give 500; an odd last block gives none on
  // either side.
  const size_t expected = Blocks(s) / 2;
  for (auto _ : state) {
    double raw_s = 0, ours_s = 0;
    Coded raw, ours;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      raw = RawResampleAndEncode(s);
      raw_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ours = Coded{};
      ours_s += OurCapture(s, &ours);
      // Checked after every round, and the benchmark ends without figures if the sides differ.
      // Comparing with the count expected from the speech as well catches both sides losing the
      // same packets.
      if (!mervo_bench::SameWork(state, kFigure,
                                 {{"20 ms packets", double(ours.packets), double(raw.packets)},
                                  {"packets of the speech", double(ours.packets), double(expected)},
                                  {"Opus bytes", double(ours.bytes), double(raw.bytes), kOpusBytesTolerance}})) {
        return;
      }
    }
    const size_t raw_count = raw.packets;
    const size_t our_count = ours.packets;
    // raw and ours hold the last round's counts while the times are sums over all rounds, hence
    // the factor kRounds.
    const double raw_rate = kRounds * raw_count / raw_s;
    const double our_rate = kRounds * our_count / ours_s;
    // For example, 1 s in total over 5 rounds of 1000 blocks is 200 us per block.
    const double per_block_us = ours_s / kRounds / static_cast<double>(Blocks(s)) * 1e6;
    state.counters["ours_per_s"] = our_rate;
    state.counters["raw_per_s"] = raw_rate;
    state.counters["ratio"] = our_rate / raw_rate;
    state.counters["us_per_10ms"] = per_block_us;
    std::fprintf(stdout,
                 "\nIncomingCaptureData 48 kHz stereo into Opus 48 kHz stereo / speex + opus_encode: raw %.0f "
                 "packets/s, ours %.0f packets/s, ratio %.3f; %.1f us per 10 ms block; %zu and %zu packets, %zu and "
                 "%zu Opus bytes\n",
                 raw_rate, our_rate, our_rate / raw_rate, per_block_us, raw.packets, ours.packets, raw.bytes,
                 ours.bytes);
  }
}

// --- Playout ------------------------------------------------------------------

const std::vector<std::vector<uint8_t>>& ThePackets() {
  // Recorded once by running the whole speech through a publisher. An empty result stands for
  // missing speech or a stream that could not be made.
  static const std::vector<std::vector<uint8_t>> packets = [] {
    std::vector<std::vector<uint8_t>> kept;
    const Speech& s = TheSpeech();
    if (s.stereo.empty()) return kept;
    vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
    Outbox outbox;
    outbox.keep = &kept;
    std::unique_ptr<ime::WebRTCAudioStream> stream = Publisher(&clock, &outbox);
    if (!stream) return kept;
    for (size_t k = 0; k < Blocks(s); ++k) {
      Push(stream.get(), s.stereo.data() + k * kBlock * kChannels);
      clock.AdvanceTimeMilliseconds(10);
    }
    return kept;
  }();
  return packets;
}

void Put32(uint8_t* p, uint32_t v) {
  // Network byte order, highest byte first: the shifts run 24, 16, 8, 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t Get32(const uint8_t* p) {
  // The bytes are widened before the shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Ours alone, no reference beside it: nothing to compare.
void BM_GetRenderData(benchmark::State& state) {
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const auto& packets = ThePackets();
  if (packets.empty()) {
    state.SkipWithError("no packets");
    return;
  }
  const int channels = static_cast<int>(state.range(0));
  vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
  ime::WebRTCAudioStream stream(0, &clock);
  Outbox quiet;
  stream.RegisterSendTransport(ime::SendTransport{&Outbox::Rtp, &quiet, &Outbox::Rtcp, &quiet});
  std::vector<int32_t> ids;
  for (int c = 0; c < channels; ++c) {
    ime::WebRTCAudioRecvChannelAPI* channel = stream.CreateRecvChannel("bench");
    const int32_t id = channel->GetChannelId();
    stream.SetRecvCodecPayload(id, kPayloadType, OpusStereo());
    stream.EnableReceiveRtpHeaderExtension(id, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
    stream.StartPlayout(id);
    ids.push_back(id);
  }
  std::vector<uint8_t> packet;
  // One 10 ms block at 48 kHz stereo, 480 samples for each of two channels; the call is given its
  // size in bytes, 1920.
  int16_t buffer[960];
  int32_t samples_per_channel = 0;
  int32_t out_channels = 0;
  size_t round = 0;
  for (auto _ : state) {
    // A packet carries 20 ms and a render call takes 10 ms, so packets are due every second round.
    if (round % 2 == 0) {
      // Packets loop over the recording with sequence numbers and stamps
      // running on.
      const size_t index = (round / 2) % packets.size();
      // With 500 packets, round 1000 starts lap 1 at index 0 again. The sequence number then goes
      // up by 500 and the timestamp by 500 * 960, so the receiver sees one unbroken stream and not
      // old packets again.
      const uint32_t lap = static_cast<uint32_t>((round / 2) / packets.size());
      for (size_t c = 0; c < ids.size(); ++c) {
        // A fresh copy each time: the header is patched in place below, and the recording must
        // keep its original numbers for the next lap and channel.
        packet = packets[index];
        const uint16_t sequence = static_cast<uint16_t>(((packet[2] << 8) | packet[3]) + lap * packets.size());
        packet[2] = static_cast<uint8_t>(sequence >> 8);
        packet[3] = static_cast<uint8_t>(sequence);
        Put32(packet.data() + 4, Get32(packet.data() + 4) + lap * static_cast<uint32_t>(packets.size()) * 960);
        // Gives every receive channel a sender identifier of its own, although all play the same
        // recording.
        Put32(packet.data() + 8, 0x10000000u + static_cast<uint32_t>(c));
        stream.IncomingRTP(ids[c], packet.data(), packet.size(), nullptr);
      }
    }
    clock.AdvanceTimeMilliseconds(10);
    const auto start = std::chrono::steady_clock::now();
    stream.GetRenderData(buffer, static_cast<int32_t>(sizeof buffer), samples_per_channel, out_channels);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(buffer[0]);
    // With UseManualTime this is the only time that counts, so patching and delivering packets
    // stay out of the figure.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ++round;
  }
  state.counters["channels"] = channels;
}

}  // namespace

// One iteration is enough, since its body already runs all rounds over the whole speech.
BENCHMARK(BM_CaptureDataOverResampleAndOpusEncode)->Iterations(1)->Unit(benchmark::kMillisecond);
// 3000 iterations render 30 s, three laps over a ten-second recording. The argument is the number
// of receive channels.
BENCHMARK(BM_GetRenderData)->Arg(1)->Arg(5)->Arg(20)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);
