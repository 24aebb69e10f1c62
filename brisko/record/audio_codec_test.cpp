#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_support.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/mp3_audio_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace brisko {
namespace audio_codec_test {

constexpr int kRate = 48000;
constexpr int kChunkBytes = 4096;  // 1024 stereo samples

// 1024 stereo samples of a 1 kHz tone, continuing from sample `first`.
std::vector<uint8_t> Tone(int64_t first) {
  std::vector<uint8_t> bytes(kChunkBytes);
  auto* samples = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < 1024; ++i) {
    const auto value = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(first + i) / kRate));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return bytes;
}

using recordtest::Packet;
Packet MakePacket() { return Packet(av_packet_alloc()); }

using recordtest::UnendedRecorderLines;

const AVRecordAudioConfig kRecorderAudio{64, kRate, 2};

class AACAudioCodecTest : public ::testing::Test {
 protected:
  AVLogCapture log_;
  AACAudioCodec codec_;
  Packet packet_ = MakePacket();
};

TEST_F(AACAudioCodecTest, HoldsTheFirstFrameThenOnePacketPerCallStepping1024) {
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec init success"), 1);
  EXPECT_EQ(codec_.EncodeAudio(Tone(0).data(), kChunkBytes, packet_.get()), -1);
  std::vector<int64_t> pts;
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(codec_.EncodeAudio(Tone(1024 * i).data(), kChunkBytes, packet_.get()), 0) << i;
    EXPECT_GT(packet_->size, 0);
    pts.push_back(packet_->pts);
    av_packet_unref(packet_.get());
  }
  // The packets carry the frames' pts less the encoder's priming: frames
  // 0, 1024, 2048 ... in 1/48000 come out as -1024, 0, 1024 ...
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], 1024 * static_cast<int64_t>(i) - 1024) << i;
}

TEST_F(AACAudioCodecTest, DrainHandsOutWhatTheEncoderHeldThenReportsDrained) {
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  constexpr int kFrames = 20;
  int produced = 0;
  int64_t last_pts = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (codec_.EncodeAudio(Tone(1024 * i).data(), kChunkBytes, packet_.get()) == 0) {
      ++produced;
      last_pts = packet_->pts;
    }
    av_packet_unref(packet_.get());
  }
  EXPECT_EQ(produced, kFrames - 1);
  int drained = 0;
  int32_t result = 0;
  while ((result = codec_.Drain(packet_.get())) == 0) {
    EXPECT_GT(packet_->pts, last_pts);
    last_pts = packet_->pts;
    ++drained;
    av_packet_unref(packet_.get());
  }
  EXPECT_EQ(result, AVRecordCodec::kDrained);
  // The held frame and the tail of the last one.
  EXPECT_GE(drained, 1);
  EXPECT_GE(produced + drained, kFrames);
  EXPECT_EQ(codec_.Drain(packet_.get()), AVRecordCodec::kDrained);
  EXPECT_EQ(codec_.EncodeAudio(Tone(0).data(), kChunkBytes, packet_.get()), -1);
  EXPECT_EQ(codec_.Close(), 0);
  // A new initialisation encodes again.
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  EXPECT_EQ(codec_.EncodeAudio(Tone(0).data(), kChunkBytes, packet_.get()), -1);
  EXPECT_EQ(codec_.EncodeAudio(Tone(1024).data(), kChunkBytes, packet_.get()), 0);
}

TEST_F(AACAudioCodecTest, CloseReleasesAndLogsAndEncodingThenFails) {
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  codec_.EncodeAudio(Tone(0).data(), kChunkBytes, packet_.get());
  log_.Clear();
  EXPECT_EQ(codec_.Close(), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec encoder_ctx_ close success"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec encoder_avframe_ close success"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec close success"), 1);
  EXPECT_EQ(codec_.EncodeAudio(Tone(0).data(), kChunkBytes, packet_.get()), -1);
  EXPECT_EQ(codec_.Drain(packet_.get()), AVRecordCodec::kDrained);
  EXPECT_EQ(codec_.Close(), 0);  // twice is harmless
}

TEST_F(AACAudioCodecTest, ReinitOpensAgainWithTheNewConfiguration) {
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  log_.Clear();
  ASSERT_EQ(codec_.Reinit(AVRecordAudioConfig{32, 44100, 1}), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec swr_ close success"), 1);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AACAudioCodec reinit success"), 1);
  // Mono now: one frame is 2048 bytes.
  std::vector<uint8_t> mono(2048, 0);
  codec_.EncodeAudio(mono.data(), 2048, packet_.get());
  EXPECT_EQ(codec_.EncodeAudio(mono.data(), 2048, packet_.get()), 0);
}

TEST_F(AACAudioCodecTest, EveryLineEndsWithANewline) {
  ASSERT_EQ(codec_.InitAudio(kRecorderAudio), 0);
  ASSERT_EQ(codec_.Reinit(kRecorderAudio), 0);
  EXPECT_LT(codec_.Reinit(AVRecordAudioConfig{64, kRate, 0}), 0);
  codec_.Close();
  int lines = 0;
  EXPECT_EQ(UnendedRecorderLines(log_, &lines), 0);
  EXPECT_GE(lines, 8);
}

struct ADTSRow {
  const char* name;
  int sample_rate;
  int channels;
  int profile;
  int32_t length;
  std::vector<uint8_t> header;
};
void PrintTo(const ADTSRow& row, std::ostream* os) { *os << row.name; }

class ADTSHeaderTest : public ::testing::TestWithParam<ADTSRow> {};

TEST_P(ADTSHeaderTest, SevenBytesWithoutCrc) {
  const ADTSRow& row = GetParam();
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  context->sample_rate = row.sample_rate;
  context->profile = row.profile;
  av_channel_layout_default(&context->ch_layout, row.channels);
  std::vector<uint8_t> header(AACAudioCodec::kADTSHeaderBytes);
  AACAudioCodec::AddADTSHeader(context, header.data(), row.length);
  avcodec_free_context(&context);
  EXPECT_EQ(header, row.header);
}

// Frame length = payload + 7 over 13 bits; buffer fullness 0x7FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ADTSHeaderTest,
    ::testing::Values(
        ADTSRow{"lc_48k_stereo", 48000, 2, FF_PROFILE_AAC_LOW, 100, {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}},
        ADTSRow{"lc_44k1_mono", 44100, 1, FF_PROFILE_AAC_LOW, 0, {0xFF, 0xF1, 0x50, 0x40, 0x00, 0xFF, 0xFC}},
        ADTSRow{"unlisted_rate_takes_index_4", 50000, 2, FF_PROFILE_AAC_LOW, 8184,
                {0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}},
        ADTSRow{"six_channels_high_bit", 16000, 6, FF_PROFILE_AAC_LOW, 300, {0xFF, 0xF1, 0x61, 0x80, 0x26, 0x7F, 0xFC}},
        ADTSRow{"unknown_profile_written_as_lc", 48000, 2, FF_PROFILE_UNKNOWN, 100,
                {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}}),
    [](const ::testing::TestParamInfo<ADTSRow>& info) { return std::string(info.param.name); });

struct RefusedRow {
  const char* name;
  bool init;
  int32_t size;
  bool null_pcm;
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class AudioRefusedTest : public ::testing::TestWithParam<RefusedRow> {};

// Both encoders refuse what they cannot read a whole frame from.
TEST_P(AudioRefusedTest, EncodeAudioReturnsMinusOne) {
  const RefusedRow& row = GetParam();
  AVLogCapture log;
  std::vector<std::unique_ptr<AVRecordCodec>> codecs;
  codecs.push_back(std::make_unique<AACAudioCodec>());
  codecs.push_back(std::make_unique<MP3AudioCodec>());
  std::vector<uint8_t> pcm(kChunkBytes, 0);
  Packet packet = MakePacket();
  for (auto& codec : codecs) {
    if (row.init) {
      ASSERT_EQ(codec->InitAudio(kRecorderAudio), 0);
    }
    // Twice: the AAC encoder's first call gives -1 anyway.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(codec->EncodeAudio(row.null_pcm ? nullptr : pcm.data(), row.size, packet.get()), -1);
    }
    EXPECT_EQ(packet->size, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRefusedTest,
                         ::testing::Values(RefusedRow{"before_init", false, kChunkBytes, false},
                                           RefusedRow{"short_block", true, kChunkBytes - 1, false},
                                           RefusedRow{"no_block", true, kChunkBytes, true}),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

std::vector<uint8_t> EncodeMp3(const AVRecordAudioConfig& config, int chunks) {
  MP3AudioCodec codec;
  EXPECT_EQ(codec.InitAudio(config), 0);
  Packet packet = MakePacket();
  std::vector<uint8_t> out;
  for (int i = 0; i < chunks; ++i) {
    EXPECT_EQ(codec.EncodeAudio(Tone(1024 * i).data(), kChunkBytes, packet.get()), 0);
    out.insert(out.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  while (codec.Drain(packet.get()) == 0) {
    out.insert(out.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  return out;
}

TEST(MP3AudioCodecTest, SameEncoderWhateverTheConfiguration) {
  const std::vector<uint8_t> recorder = EncodeMp3(kRecorderAudio, 40);
  ASSERT_GT(recorder.size(), 1000u);
  for (const AVRecordAudioConfig& other :
       {AVRecordAudioConfig{}, AVRecordAudioConfig{320, 8000, 1}, AVRecordAudioConfig{-5, -1, 7}}) {
    EXPECT_EQ(EncodeMp3(other, 40), recorder);
  }
}

TEST(MP3AudioCodecTest, EmptyPacketsUntilTheFirstFrameThenTheFlushInDrain) {
  MP3AudioCodec codec;
  ASSERT_EQ(codec.InitAudio(kRecorderAudio), 0);
  Packet packet = MakePacket();
  ASSERT_EQ(codec.EncodeAudio(Tone(0).data(), kChunkBytes, packet.get()), 0);
  EXPECT_EQ(packet->size, 0);  // LAME is still filling its first frame
  av_packet_unref(packet.get());
  size_t bytes = 0;
  for (int i = 1; i < 10; ++i) {
    ASSERT_EQ(codec.EncodeAudio(Tone(1024 * i).data(), kChunkBytes, packet.get()), 0);
    bytes += static_cast<size_t>(packet->size);
    av_packet_unref(packet.get());
  }
  EXPECT_GT(bytes, 0u);
  ASSERT_EQ(codec.Drain(packet.get()), 0);
  EXPECT_GT(packet->size, 0);
  av_packet_unref(packet.get());
  EXPECT_EQ(codec.Drain(packet.get()), AVRecordCodec::kDrained);
  EXPECT_EQ(codec.EncodeAudio(Tone(0).data(), kChunkBytes, packet.get()), -1);
  EXPECT_EQ(codec.Close(), 0);
  EXPECT_EQ(codec.Close(), 0);
  EXPECT_EQ(codec.Drain(packet.get()), AVRecordCodec::kDrained);
}

}  // namespace audio_codec_test
}  // namespace brisko
