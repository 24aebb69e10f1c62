// What ffprobe and ffmpeg read in the pusher's FLV output: the key flags of
// the access units, the silence that keeps the audio track going on the
// pusher's clock, and PCM of another rate and channel count arriving as
// 48 kHz stereo AAC of the same tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/rtmp/av_rtmp_pusher_impl.h"
#include "brisko/rtmp/rtmp_test_support.h"
#include "tests/support/audio_match.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
using rtmptest::FileConfig;
using rtmptest::ManualClock;
using rtmptest::ProbedPacket;

class RtmpPusherFfprobePeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("brisko_rtmp_probe", {"ffprobe", "ffmpeg"}); }

  std::vector<ProbedPacket> Packets(const std::string& type) {
    std::string log;
    std::vector<ProbedPacket> all = rtmptest::ProbePackets((dir_ / "out.flv").string(), &log);
    EXPECT_FALSE(all.empty()) << log;
    std::vector<ProbedPacket> picked;
    for (const ProbedPacket& packet : all) {
      if (packet.type == type) picked.push_back(packet);
    }
    return picked;
  }

  std::string Probe(const std::string& entries, const std::string& stream) {
    return testsupport::programOutput({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                                       "-of", "default=nw=1", (dir_ / "out.flv").string()});
  }
};

struct KeyRow {
  const char* name;
  uint8_t nal_header;  // the fifth byte, after the 4-byte start code
  bool key;
  // ffprobe's H.264 parser judges slices itself: it flags a unit of
  // parameter sets or SEI alone as no key frame whatever the container says.
  bool slice;
};

// NAL types 5 (IDR), 7 (SPS) and 8 (PPS) make a key frame, whatever the
// reference bits above them.
const KeyRow kKeyRows[] = {
    {"Idr", 0x65, true, true},         {"NonIdrSlice", 0x41, false, true}, {"Sps", 0x67, true, false},
    {"Pps", 0x68, true, false},        {"IdrLowNri", 0x25, true, true},    {"SliceNoNri", 0x01, false, true},
    {"Sei", 0x06, false, false},       {"Idr2", 0x65, true, true},
};

// The frame type of every FLV video tag (the high nibble of its first body
// byte: 1 key frame, 2 inter frame), read from the file's bytes; the AVC
// sequence header that the muxer writes first is left out.
std::vector<bool> FlvVideoKeyFlags(const std::filesystem::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  std::vector<bool> keys;
  size_t at = 13;  // FLV header and the first previous-tag size
  while (at + 11 <= bytes.size()) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const size_t size = (size_t{byte(at + 1)} << 16) | (size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (at + 11 + size > bytes.size()) break;
    if (byte(at) == 9 && size >= 2 && byte(at + 12) == 1) keys.push_back((byte(at + 11) >> 4) == 1);
    at += 11 + size + 4;
  }
  return keys;
}

TEST_F(RtmpPusherFfprobePeerTest, UnitsStartingWithIdrSpsOrPpsAreKeyFrames) {
  if (Stopped()) return;
  ManualClock clock;
  AVRtmpPusherImpl pusher(clock.AsClock());
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  config.audio_enable = false;
  ASSERT_EQ(pusher.Start(config), 0);
  for (const KeyRow& row : kKeyRows) {
    std::vector<uint8_t> unit = rtmptest::Unit(row.nal_header, 200);
    const AVVideoFrameData frame = rtmptest::VideoRecord(unit);
    ASSERT_EQ(pusher.PushVideoFrame(&frame), 1) << row.name;
    clock.Step(33ms);
    ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  }
  std::vector<uint8_t> big = rtmptest::Unit(0x65, 3 * 1024 * 1024);
  const AVVideoFrameData refused = rtmptest::VideoRecord(big);
  EXPECT_EQ(pusher.PushVideoFrame(&refused), -1) << "3 MiB";
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  pusher.Stop();

  const std::vector<ProbedPacket> packets = Packets("video");
  ASSERT_EQ(packets.size(), std::size(kKeyRows)) << "the 3 MiB unit is not written";
  const std::vector<bool> tags = FlvVideoKeyFlags(dir_ / "out.flv");
  ASSERT_EQ(tags.size(), std::size(kKeyRows));
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(tags[i], kKeyRows[i].key) << kKeyRows[i].name;
    if (kKeyRows[i].slice) {
      EXPECT_EQ(packets[i].key, kKeyRows[i].key) << kKeyRows[i].name;
    }
    if (i > 0) {
      EXPECT_NEAR(packets[i].dts - packets[i - 1].dts, 0.033, 0.0015) << "stamps follow the pusher clock";
    }
  }
}

// With no PCM for 100 ms the writer encodes a silent 4096-byte block
// whenever 21 whole ms have passed since the last read: the clock is
// stepped through 2 s and the track grows by those 2 s, within the 2 % that
// the whole-ms step costs.
TEST_F(RtmpPusherFfprobePeerTest, SilenceKeepsTheAudioTrackGoingAtTheRealTimeRate) {
  if (Stopped()) return;
  ManualClock clock;
  AVRtmpPusherImpl pusher(clock.AsClock());
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  config.video_enable = false;
  ASSERT_EQ(pusher.Start(config), 0);
  constexpr auto kStep = 3ms;  // 21 ms is a whole number of steps
  auto step = [&] {
    clock.Step(kStep);
    return rtmptest::WaitWriterPasses(pusher);
  };
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  for (auto t = 0ms; t < 99ms; t += kStep) ASSERT_TRUE(step());
  EXPECT_EQ(pusher.AudioPacketsWritten(), 0) << "no silence within 100 ms of the last push";
  ASSERT_TRUE(step());  // 102 ms: the first silent block
  constexpr auto kSpan = 2000ms;
  for (auto t = 0ms; t < kSpan; t += kStep) ASSERT_TRUE(step());
  pusher.Stop();

  const std::vector<ProbedPacket> packets = Packets("audio");
  ASSERT_GE(packets.size(), 2u);
  // The encoder holds the last block back: 95 whole-ms blocks of 21.33 ms.
  const double grown = packets.back().pts + packets.back().duration - packets.front().pts;
  EXPECT_NEAR(grown, 2.0, 2.0 * 0.02) << packets.size() << " packets";
  EXPECT_EQ(packets.size(), 95u) << "one block per 21 whole ms";

  ASSERT_TRUE(Ffmpeg({"-i", (dir_ / "out.flv").string(), "-ac", "1", "-c:a", "pcm_s16le", (dir_ / "out.wav").string()}));
  const testsupport::MonoAudio heard = testsupport::readMonoWav(dir_ / "out.wav");
  ASSERT_FALSE(heard.samples.empty());
  EXPECT_EQ(heard.sampleRate, 48000);
  EXPECT_LT(testsupport::levelDbfs(heard.samples, 0, heard.samples.size()), -90.0);
}

// A minute of mute, a writer held up while the audio buffer flushed, and a
// feeder that catches up in a burst: the audio track stays on the video's
// time line. The clock runs in uneven steps on the feeder's own cadence, not
// in step with the writer's passes, so silence is made late as on a real
// clock. Every audio packet lies within 100 ms of the video packets written
// on either side of it.
TEST_F(RtmpPusherFfprobePeerTest, AudioStaysOnTheVideoTimeLineThroughMuteStallAndBurst) {
  if (Stopped()) return;
  ManualClock clock;
  AVRtmpPusherImpl pusher(clock.AsClock());
  ASSERT_EQ(pusher.Start(FileConfig(dir_ / "out.flv")), 0);
  std::vector<uint8_t> unit = rtmptest::Unit(0x41, 200);
  const AVVideoFrameData video = rtmptest::VideoRecord(unit);
  constexpr int kStepsMs[] = {2, 9, 4, 11, 3, 7, 5, 8};
  int64_t now_ms = 0, next_video_ms = 0, next_audio_ms = 0, samples = 0;
  size_t step = 0;
  auto push_audio_block = [&] {
    std::vector<uint8_t> pcm = rtmptest::TonePcm(48000, 2, samples, 480);
    samples += 480;
    const AVAudioFrameData audio = rtmptest::AudioRecord(pcm, 48000, 2);
    pusher.PushAudioFrame(&audio);
  };
  // Moves the clock by `by` ms, pushing video at 30 fps and, when `pcm`,
  // the 10 ms blocks of PCM that are due.
  auto run = [&](int64_t by, bool pcm) {
    for (const int64_t until = now_ms + by; now_ms < until;) {
      const int ms = kStepsMs[step++ % std::size(kStepsMs)];
      clock.Step(std::chrono::milliseconds(ms));
      now_ms += ms;
      for (; next_video_ms <= now_ms; next_video_ms += 33) pusher.PushVideoFrame(&video);
      for (; next_audio_ms <= now_ms; next_audio_ms += 10) {
        if (pcm) push_audio_block();
      }
      std::this_thread::sleep_for(2ms);
    }
  };
  run(2000, true);
  run(60000, false);
  run(2000, true);
  // The writer held for 300 ms: the buffer flushed and kept the last 60 ms.
  clock.Step(300ms);
  now_ms += 300;
  next_audio_ms = next_video_ms = now_ms;
  for (int i = 0; i < 6; ++i) push_audio_block();
  run(2000, true);
  // A feeder held for 150 ms pushes what it owes at once.
  clock.Step(150ms);
  now_ms += 150;
  run(2000, true);
  ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  pusher.Stop();

  std::string log;
  const std::vector<ProbedPacket> packets = rtmptest::ProbePackets((dir_ / "out.flv").string(), &log);
  ASSERT_FALSE(packets.empty()) << log;
  double last_audio = -1, last_video = -1, worst = 0, worst_at = 0;
  size_t audio = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    double& last = packets[i].type == "audio" ? last_audio : last_video;
    if (last >= 0) {
      ASSERT_GT(packets[i].pts, last) << packets[i].type << " rises, packet " << i;
    }
    last = packets[i].pts;
    if (packets[i].type != "audio") continue;
    ++audio;
    double nearest = 1e9;
    for (size_t j = i; j-- > 0;) {
      if (packets[j].type == "video") {
        nearest = std::fabs(packets[i].pts - packets[j].pts);
        break;
      }
    }
    for (size_t j = i + 1; j < packets.size(); ++j) {
      if (packets[j].type == "video") {
        nearest = std::min(nearest, std::fabs(packets[i].pts - packets[j].pts));
        break;
      }
    }
    if (nearest > worst) {
      worst = nearest;
      worst_at = packets[i].pts;
    }
  }
  EXPECT_LE(worst, 0.100) << "worst audio packet at " << worst_at << " s";
  EXPECT_NEAR(last_audio, last_video, 0.100) << "at the end";
  // Silence at the clock's rate through the mute. The track misses what the
  // 100 ms before silence, the stall and the burst cost, and a skip wherever
  // the shared machine held the writer up for more than a few real
  // milliseconds (the clock runs three times as fast here): 1-3 s. Timed
  // silence alone comes only at every third idle sleep: 10 s short.
  const double covered = static_cast<double>(audio) * 1024 / 48000;
  const double span = now_ms / 1000.0;
  EXPECT_GE(covered, span - 5.0) << audio << " packets";
  std::printf("mute, stall and burst: %.3f s of audio in %.3f s, worst distance to the video beside it %.3f s at "
              "%.3f s\n",
              covered, span, worst, worst_at);
}

struct ToneRow {
  const char* name;
  int32_t rate;
  int32_t channels;
};

class RtmpPusherToneFfprobePeerTest : public RtmpPusherFfprobePeerTest,
                                      public ::testing::WithParamInterface<ToneRow> {};

TEST_P(RtmpPusherToneFfprobePeerTest, PcmArrivesAs48kStereoAacOfTheSameTone) {
  if (Stopped()) return;
  const ToneRow& row = GetParam();
  ManualClock clock;
  AVRtmpPusherImpl pusher(clock.AsClock());
  AVRtmpPusherConfig config = FileConfig(dir_ / "out.flv");
  config.video_enable = false;
  config.sample_rate = row.rate;
  config.channel_cnt = row.channels;
  ASSERT_EQ(pusher.Start(config), 0);
  constexpr int kBlocks = 200;  // 2 s of 10 ms blocks
  const int64_t block_samples = row.rate / 100;
  for (int i = 0; i < kBlocks; ++i) {
    std::vector<uint8_t> pcm = rtmptest::TonePcm(row.rate, row.channels, i * block_samples, block_samples);
    const AVAudioFrameData frame = rtmptest::AudioRecord(pcm, row.rate, row.channels);
    ASSERT_EQ(pusher.PushAudioFrame(&frame), static_cast<int32_t>(pcm.size()));
    clock.Step(10ms);
    ASSERT_TRUE(rtmptest::WaitWriterPasses(pusher));
  }
  pusher.Stop();

  EXPECT_EQ(Probe("stream=codec_name,sample_rate,channels", "a"), "codec_name=aac\nsample_rate=48000\nchannels=2\n");
  const std::vector<ProbedPacket> packets = Packets("audio");
  ASSERT_GE(packets.size(), 80u);
  for (size_t i = 1; i < packets.size(); ++i) ASSERT_GT(packets[i].pts, packets[i - 1].pts) << i;
  // Counted in samples: 1024 at 48 kHz a packet, whatever the input rate.
  EXPECT_NEAR(packets.back().pts - packets.front().pts, (packets.size() - 1) * 1024.0 / 48000, 0.002);
  ASSERT_TRUE(Ffmpeg({"-i", (dir_ / "out.flv").string(), "-ac", "1", "-c:a", "pcm_s16le", (dir_ / "out.wav").string()}));
  const testsupport::MonoAudio heard = testsupport::readMonoWav(dir_ / "out.wav");
  ASSERT_EQ(heard.sampleRate, 48000);
  ASSERT_GT(heard.samples.size(), 48000u * 3 / 2);
  // The middle second, away from the encoder's and the resampler's edges.
  EXPECT_GE(rtmptest::ToneCorrelation(heard.samples, 48000, 1000.0, 24000, 48000), 0.9);
}

const ToneRow kToneRows[] = {
    {"Stereo48k", 48000, 2},
    {"Mono16k", 16000, 1},
    {"Stereo44k1", 44100, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtmpPusherToneFfprobePeerTest, ::testing::ValuesIn(kToneRows),
                         [](const ::testing::TestParamInfo<ToneRow>& info) { return info.param.name; });

}  // namespace
}  // namespace brisko
