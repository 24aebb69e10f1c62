/*
 * Drives the encoder with synthetic tones and checks the mode it picks, the warnings it logs, the
 * way it pairs blocks and the octets it writes. Three parameterized tables cover mode choice,
 * configuration and pairing; each row builds a fresh encoder, so no pairing state carries over
 * between rows. One test compares packets octet for octet with direct calls to the two libraries.
 * The remaining tests take the paths that give no packet, such as too little output room or a
 * clock without 10 ms blocks, and the settings that are ignored.
 */
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

constexpr int kPayloadType = 114;

// Builds a 20 ms record: a clock of 16000 gives 16000 / 50 = 320 samples per packet. The payload
// type is the same in each record, so tests can look for it in the encoder's results.
CodecInst Record(const char* name, int frequency, int rate, size_t channels = 1) {
  CodecInst codec;
  codec.pltype = kPayloadType;
  std::strncpy(codec.plname, name, sizeof(codec.plname) - 1);
  codec.plfreq = frequency;
  codec.pacsize = frequency / 50;
  codec.channels = channels;
  codec.rate = rate;
  codec.pactime = 20;
  return codec;
}

// A voiced-sounding tone, so the encoders have something to code.
std::vector<int16_t> Tone(int sample_rate_hz, size_t samples, size_t offset = 0) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    // The offset, in samples, moves the tone's phase, so blocks made by separate calls join into
    // one continuous signal.
    const double t = static_cast<double>(i + offset) / sample_rate_hz;
    // The two amplitudes add up to at most 9000, well within 16 bits.
    out[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 210 * t) + 3000 * std::sin(2 * M_PI * 630 * t));
  }
  return out;
}

struct ModeRow {
  const char* name;
  const char* codec;
  int frequency;
  int bitrate;
  int mode;
  std::optional<int> logged_rate;  // the "Using bitrate " line, none when silent
  size_t packet_octets;
};

void PrintTo(const ModeRow& row, std::ostream* os) { *os << row.name; }

class AmrEncoderModeTest : public testing::TestWithParam<ModeRow> {};

TEST_P(AmrEncoderModeTest, ChoosesModeAndWritesItsFrame) {
  const ModeRow& row = GetParam();
  test::LogCapture log;
  AmrEncoder encoder(Record(row.codec, row.frequency, row.bitrate));
  EXPECT_EQ(encoder.mode(), row.mode);
  if (row.logged_rate) {
    // Building the encoder logs the substituted rate once; a rate from the table logs no such
    // line.
    EXPECT_EQ(log.Count("Using bitrate " + std::to_string(*row.logged_rate)), 1u);
  } else {
    EXPECT_FALSE(log.Contains("Using bitrate "));
  }
  // The target stays at the rate asked for, not that of the mode: the first row reports 12000
  // while encoding at 12200.
  EXPECT_EQ(encoder.GetTargetBitrate(), row.bitrate);

  const size_t block = static_cast<size_t>(row.frequency / 100);
  const std::vector<int16_t> audio = Tone(row.frequency, 2 * block);
  std::vector<uint8_t> out;
  // Timestamps 0 and block have indices 0 and 1, so this call only stores its half and the next
  // one emits. Both append to the same vector, whose final size therefore shows that exactly one
  // frame was written.
  encoder.Encode(0, std::span(audio).first(block), &out);
  const AudioEncoder::EncodedInfo info = encoder.Encode(block, std::span(audio).subspan(block), &out);
  ASSERT_EQ(info.encoded_bytes, row.packet_octets);
  ASSERT_EQ(out.size(), row.packet_octets);
  // Storage-format header: frame type = mode, quality bit set.
  EXPECT_EQ(out[0], (row.mode << 3) | 0x04);
}

// Rates outside the tables go to the nearest entry: 24000 is 150 above 23850, and 30000 and 0 land
// on the ends. 5525 lies halfway between modes 1 and 2 and takes the lower. The last column is the
// mode's entry in the frame size table, header octet included.
INSTANTIATE_TEST_SUITE_P(
    Rows, AmrEncoderModeTest,
    testing::Values(
        ModeRow{"NbDefault12000Gives12200", "amr-nb", 8000, 12000, 7, 12200, 32},
        ModeRow{"NbTableRate10200IsSilent", "amr-nb", 8000, 10200, 6, std::nullopt, 27},
        ModeRow{"NbTieAt5525GoesToLowerMode", "amr-nb", 8000, 5525, 1, 5150, 14},
        ModeRow{"NbZeroGivesLowestMode", "amr-nb", 8000, 0, 0, 4750, 13},
        ModeRow{"WbDefault24000Gives23850", "amr-wb", 16000, 24000, 8, 23850, 61},
        ModeRow{"WbAboveTable30000Gives23850", "amr-wb", 16000, 30000, 8, 23850, 61},
        ModeRow{"WbZeroGives6600", "amr-wb", 16000, 0, 0, 6600, 18},
        ModeRow{"WbTableRate12650IsSilent", "amr-wb", 16000, 12650, 2, std::nullopt, 33}),
    [](const testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

struct ConfigRow {
  const char* name;
  CodecInst codec;
  AmrVariant variant;
  const char* warning;  // nullptr: none
};

void PrintTo(const ConfigRow& row, std::ostream* os) { *os << row.name; }

class AmrEncoderConfigTest : public testing::TestWithParam<ConfigRow> {};

TEST_P(AmrEncoderConfigTest, VariantFromClockRateAndWarnings) {
  const ConfigRow& row = GetParam();
  test::LogCapture log;
  AmrEncoder encoder(row.codec);
  EXPECT_EQ(encoder.config().variant, row.variant);
  EXPECT_EQ(encoder.config().payload_type, kPayloadType);
  // The clock is reported as the record gives it, even where it does not fit the variant: the
  // 32000 row stays at 32000.
  EXPECT_EQ(encoder.SampleRateHz(), row.codec.plfreq);
  EXPECT_EQ(encoder.RtpTimestampRateHz(), row.codec.plfreq);
  EXPECT_FALSE(encoder.config().dtx_enabled);
  size_t warnings = 0;
  // Counts by severity, because the bit rates in these rows are not table rates and so also log an
  // informational line about the mode.
  for (const test::CapturedLine& line : log.lines()) warnings += line.severity == LS_WARNING;
  if (row.warning) {
    EXPECT_EQ(log.Count(row.warning), 1u);
    EXPECT_EQ(warnings, 1u);
  } else {
    EXPECT_EQ(warnings, 0u);
  }
}

// The name and the clock disagree in two of the rows, which shows that the clock alone decides the
// variant. A mismatch or a second channel gives a warning, yet the encoder is still built.
INSTANTIATE_TEST_SUITE_P(
    Rows, AmrEncoderConfigTest,
    testing::Values(
        ConfigRow{"NarrowBandRecord", Record("amr-nb", 8000, 12000), AmrVariant::kNarrowBand, nullptr},
        ConfigRow{"WideBandRecord", Record("amr-wb", 16000, 24000), AmrVariant::kWideBand, nullptr},
        ConfigRow{"SixteenKilohertzIsWideBandWhateverTheName", Record("amr-nb", 16000, 24000),
                  AmrVariant::kWideBand, nullptr},
        ConfigRow{"OtherRateIsNarrowBandWithWarning", Record("amr-wb", 32000, 12000), AmrVariant::kNarrowBand,
                  "Only support sample rate 8000Hz, but 32000"},
        ConfigRow{"StereoRecordWarns", Record("amr-wb", 16000, 24000, 2), AmrVariant::kWideBand,
                  "Only support 1 channel, but 2"}),
    [](const testing::TestParamInfo<ConfigRow>& info) { return std::string(info.param.name); });

// Construction checks the record first, then picks the mode.
TEST(AmrEncoderTest, WarningsComeBeforeTheModeLine) {
  test::LogCapture log;
  AmrEncoder encoder(Record("amr-nb", 32000, 12000, 2));
  // Comparing the whole list fixes the order and also rules out further lines. 12000 is 200 from
  // 12200 and 1800 from 10200, hence the last message.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Only support 1 channel, but 2",
                                                      "Only support sample rate 8000Hz, but 32000",
                                                      "Using bitrate 12200"}));
}

TEST(AmrEncoderTest, WrongRateForWideBandWarns) {
  AmrEncoder::Config config;
  // Set directly in the configuration, since CreateConfig would turn a clock of 8000 into narrow
  // band and no mismatch would arise.
  config.variant = AmrVariant::kWideBand;
  config.sample_rate_hz = 8000;
  config.bitrate_bps = 23850;
  test::LogCapture log;
  AmrEncoder encoder(config);
  EXPECT_EQ(log.Count("Only support sample rate 16000Hz, but 8000"), 1u);
}

TEST(AmrEncoderTest, InterfaceFactsAndIgnoredSettings) {
  AmrEncoder encoder(Record("amr-wb", 16000, 24000));
  EXPECT_EQ(encoder.NumChannels(), 1u);
  EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), 1u);
  EXPECT_EQ(encoder.Max10MsFramesInAPacket(), 1u);
  // Capturing starts after construction, so the line about the substituted bit rate stays out of
  // the exact comparison below.
  test::LogCapture log;
  EXPECT_FALSE(encoder.SetFec(true));
  EXPECT_FALSE(encoder.SetDtx(true));
  EXPECT_FALSE(encoder.GetDtx());
  encoder.Reset();
  encoder.SetProjectedPacketLossRate(0.2);
  // 6600 would be mode 0, so the unchanged mode 8 further down shows that the call has no effect.
  // Neither this call nor the loss rate before it logs a line.
  encoder.SetTargetBitrate(6600);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"SetFec: Not implemented", "SetDtx: Not implemented",
                                                      "Reset: Not implemented"}));
  for (const test::CapturedLine& line : log.lines()) EXPECT_EQ(line.severity, LS_WARNING);
  EXPECT_EQ(encoder.mode(), 8);
  EXPECT_EQ(encoder.GetTargetBitrate(), 24000);
}

// One call's result, as a row of a pairing table sees it: the timestamp of
// the packet it emitted, none when it emitted nothing.
struct PairingRow {
  const char* name;
  const char* codec;
  int frequency;
  int bitrate;
  std::vector<uint32_t> timestamps;
  std::vector<std::optional<uint32_t>> packets;
};

void PrintTo(const PairingRow& row, std::ostream* os) { *os << row.name; }

class AmrEncoderPairingTest : public testing::TestWithParam<PairingRow> {};

TEST_P(AmrEncoderPairingTest, PairsBlocksByParity) {
  const PairingRow& row = GetParam();
  // The two lists run in parallel, one entry per call.
  ASSERT_EQ(row.timestamps.size(), row.packets.size());
  AmrEncoder encoder(Record(row.codec, row.frequency, row.bitrate));
  const size_t block = static_cast<size_t>(row.frequency / 100);
  for (size_t i = 0; i < row.timestamps.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + " at " + std::to_string(row.timestamps[i]));
    const std::vector<int16_t> audio = Tone(row.frequency, block, row.timestamps[i]);
    // A new vector for each call, so its size is that call's output alone.
    std::vector<uint8_t> out;
    const AudioEncoder::EncodedInfo info = encoder.Encode(row.timestamps[i], audio, &out);
    // The result carries the call's timestamp and payload type even when no packet comes out.
    EXPECT_EQ(info.encoded_timestamp, row.timestamps[i]);
    EXPECT_EQ(info.payload_type, kPayloadType);
    EXPECT_FALSE(info.send_even_if_empty);
    if (row.packets[i]) {
      EXPECT_EQ(info.encoded_timestamp, *row.packets[i]);
      EXPECT_GT(info.encoded_bytes, 0u);
      EXPECT_EQ(out.size(), info.encoded_bytes);
      EXPECT_TRUE(info.speech);
    } else {
      EXPECT_EQ(info.encoded_bytes, 0u);
      EXPECT_TRUE(out.empty());
      EXPECT_FALSE(info.speech);
    }
  }
}

const std::nullopt_t kNone = std::nullopt;

// Dividing by the block size gives the indices to follow. The stale-block row has 0, 1, 3, 4, 5: 3
// finds no first half, 4 starts a new pair and 5 completes it. The row 0, 240, 320, 400 at 80
// samples is 0, 3, 4, 5, so the block at index 0 is lost. In the last row 1000 and 1080 are 12 and
// 13, a valid pair although neither is a multiple of 80.
INSTANTIATE_TEST_SUITE_P(
    Rows, AmrEncoderPairingTest,
    testing::Values(
        PairingRow{"WideBandPacketCarriesSecondHalfTimestamp", "amr-wb", 16000, 24000, {0, 160, 320, 480},
                   {kNone, 160u, kNone, 480u}},
        PairingRow{"NarrowBandPairsEightySampleBlocks", "amr-nb", 8000, 12000, {0, 80, 160, 240},
                   {kNone, 80u, kNone, 240u}},
        PairingRow{"FirstOddCallEmitsNothing", "amr-wb", 16000, 24000, {160, 320, 480}, {kNone, kNone, 480u}},
        PairingRow{"OddAfterAPacketDropsStaleBlocks", "amr-wb", 16000, 24000, {0, 160, 480, 640, 800},
                   {kNone, 160u, kNone, kNone, 800u}},
        PairingRow{"LoneOddBlockIsNeverAFirstHalf", "amr-wb", 16000, 24000, {160, 480, 640, 800},
                   {kNone, kNone, kNone, 800u}},
        PairingRow{"EvenBlockPairsOnlyWithTheNextIndex", "amr-nb", 8000, 12000, {0, 240, 320, 400},
                   {kNone, kNone, kNone, 400u}},
        PairingRow{"TimestampsNotOnBlockBoundaries", "amr-nb", 8000, 12000, {1000, 1080, 1160},
                   {kNone, 1080u, kNone}}),
    [](const testing::TestParamInfo<PairingRow>& info) { return std::string(info.param.name); });

// The packet is the library's frame of the two halves in order.
TEST(AmrEncoderTest, PacketsMatchTheLibraryOnTheJoinedHalves) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "AMR-WB" : "AMR-NB");
    const int rate = wide ? 16000 : 8000;
    const size_t block = static_cast<size_t>(rate / 100);
    // 24000 and 12000 select modes 8 and 7, the ones the direct library calls below use: 8 for
    // wide band and MR122 for narrow band.
    AmrEncoder encoder(Record(wide ? "amr-wb" : "amr-nb", rate, wide ? 24000 : 12000));
    void* raw = wide ? E_IF_init() : Encoder_Interface_init(0);
    ASSERT_NE(raw, nullptr);
    // The codecs carry state from frame to frame, so both encoders get the same ten frames in the
    // same order; a difference in an early frame could also alter later ones.
    for (uint32_t frame = 0; frame < 10; ++frame) {
      const std::vector<int16_t> audio = Tone(rate, 2 * block, frame * 2 * block);
      std::vector<uint8_t> ours;
      encoder.Encode(frame * 2 * block, std::span(audio).first(block), &ours);
      encoder.Encode(frame * 2 * block + block, std::span(audio).subspan(block), &ours);
      // Holds the largest frame of either mode used here, 61 and 32 octets.
      uint8_t theirs[64];
      const int n = wide ? E_IF_encode(raw, 8, audio.data(), theirs, 0)
                         : Encoder_Interface_Encode(raw, MR122, audio.data(), theirs, 0);
      ASSERT_GT(n, 0);
      EXPECT_EQ(ours, std::vector<uint8_t>(theirs, theirs + n)) << "frame " << frame;
    }
    if (wide) {
      E_IF_exit(raw);
    } else {
      Encoder_Interface_exit(raw);
    }
  }
}

// The libraries take no output size: a room smaller than the mode's frame
// would be written past.
TEST(AmrEncoderTest, RoomBelowTheFrameSizeIsRefused) {
  AmrEncoder::Config config;
  config.variant = AmrVariant::kWideBand;
  config.sample_rate_hz = 16000;
  config.bitrate_bps = -8000;  // mode 0, room (-1 + 1) x 2 x 20 = 0
  config.payload_type = kPayloadType;
  AmrEncoder encoder(config);
  // -8000 lies below the whole table, so the nearest rate is the lowest, 6600, whose frame is the
  // 18 octets named in the message.
  EXPECT_EQ(encoder.mode(), 0);
  const std::vector<int16_t> audio = Tone(16000, 160);
  // An octet already in the buffer shows that a refused frame leaves earlier output as it was.
  std::vector<uint8_t> out = {0xAA};
  test::LogCapture log;
  encoder.Encode(0, audio, &out);
  const AudioEncoder::EncodedInfo info = encoder.Encode(160, audio, &out);
  EXPECT_EQ(info.encoded_bytes, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
  EXPECT_TRUE(log.Contains("AMR-WB output room 0 below frame size 18"));
}

// A clock with no whole 10 ms blocks has no index to pair by.
TEST(AmrEncoderTest, ClockBelowOneHundredHertzEncodesNothing) {
  AmrEncoder::Config config;
  // 0 / 100 gives a block of 0 samples, which EncodeImpl has to catch before it divides the
  // timestamp by the block size.
  config.sample_rate_hz = 0;
  config.bitrate_bps = 12200;
  AmrEncoder encoder(config);
  std::vector<uint8_t> out;
  // Covers even and odd timestamps in a row, the pattern that would form pairs if each block were
  // one sample long.
  for (uint32_t ts : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(encoder.Encode(ts, {}, &out).encoded_bytes, 0u);
  }
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vesmo
