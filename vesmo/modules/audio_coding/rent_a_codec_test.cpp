/*
 * Holds the codec table, its lookups, the send-record checks, the decoder-kind mapping and the
 * encoder allocator against expected values written out by hand. Lookups and validity go through
 * the static functions of AudioCodingModule, the finer results through RentACodec directly. The
 * parameterized suites take one struct per case, whose name field becomes the test's suffix.
 * ExpectedTable is the one piece of data shared between tests, and its order is the codec index.
 * Log checks need their LogCapture made before the calls whose messages they read.
 */
#include "vesmo/modules/audio_coding/rent_a_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_encoder_pcm16b.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"
#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/modules/audio_coding/codec_record_test_support.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::Record;

// --- The table ------------------------------------------------------------

struct Row {
  const char* name;
  int pltype;
  int plfreq;
  // Default packet size in samples per channel: 960 at 48000 Hz is 20 ms.
  int pacsize;
  size_t channels;
  int rate;
  // The sizes a send record may use, without the unused slots of the settings array.
  std::vector<int> packet_sizes;
  size_t channel_support;
  // Number of the decoder kind in the table. The tests read it to tell the comfort-noise rows, 20
  // to 22, from the others.
  int decoder_kind;
  // Stands last in each initializer: 240 for the 8000 Hz comfort-noise row, 0 for the speech
  // codecs.
  int basic_block;
};

// Repeats the values instead of deriving them from Database(), so that a changed or moved row
// shows up as a mismatch. Built on first use and kept until the program ends, so references into
// it stay valid.
const std::vector<Row>& ExpectedTable() {
  static const std::vector<Row> rows = {
      {"L16", 107, 8000, 80, 1, 128000, {80, 160, 240, 320}, 2, 7, 0},
      {"L16", 108, 16000, 160, 1, 256000, {160, 320, 480, 640}, 2, 8, 0},
      {"L16", 109, 32000, 320, 1, 512000, {320, 640}, 2, 9, 0},
      {"L16", 111, 8000, 80, 2, 128000, {80, 160, 240, 320}, 2, 11, 0},
      {"L16", 112, 16000, 160, 2, 256000, {160, 320, 480, 640}, 2, 12, 0},
      {"L16", 113, 32000, 320, 2, 512000, {320, 640}, 2, 13, 0},
      {"PCMU", 0, 8000, 160, 1, 64000, {80, 160, 240, 320, 400, 480}, 2, 0, 0},
      {"PCMA", 8, 8000, 160, 1, 64000, {80, 160, 240, 320, 400, 480}, 2, 1, 0},
      {"PCMU", 110, 8000, 160, 2, 64000, {80, 160, 240, 320, 400, 480}, 2, 2, 0},
      {"PCMA", 118, 8000, 160, 2, 64000, {80, 160, 240, 320, 400, 480}, 2, 3, 0},
      {"opus", 120, 48000, 960, 2, 64000, {480, 960, 1920, 2880}, 2, 25, 0},
      {"opus", 121, 16000, 320, 2, 64000, {160, 320, 640, 960}, 2, 27, 0},
      {"opus", 122, 8000, 160, 2, 64000, {80, 160, 320, 480}, 2, 28, 0},
      {"CN", 13, 8000, 240, 1, 0, {240}, 1, 20, 240},
      {"CN", 98, 16000, 480, 1, 0, {480}, 1, 21, 480},
      {"CN", 99, 32000, 960, 1, 0, {960}, 1, 22, 960},
      {"telephone-event", 106, 8000, 240, 1, 0, {240}, 1, 19, 240},
      {"amr-nb", 128, 8000, 160, 1, 12000, {80, 160}, 1, 29, 0},
      {"amr-wb", 129, 16000, 320, 1, 24000, {160, 320}, 1, 30, 0},
  };
  return rows;
}

TEST(CodecTableTest, NineteenRowsInTableOrderAndTheTerminatingRow) {
  ASSERT_EQ(AudioCodingModule::NumberOfCodecs(), 19);
  // Must hold before the loop, which indexes both tables by the expected one's size.
  ASSERT_EQ(RentACodec::Database().size(), ExpectedTable().size());
  for (size_t i = 0; i < ExpectedTable().size(); ++i) {
    const Row& row = ExpectedTable()[i];
    // Adds the row's index to any failure below, since the same lines run for all 19 rows.
    SCOPED_TRACE("index " + std::to_string(i));
    CodecInst ci;
    ASSERT_EQ(AudioCodingModule::Codec(static_cast<int>(i), &ci), 0);
    EXPECT_STREQ(ci.plname, row.name);
    EXPECT_EQ(ci.pltype, row.pltype);
    EXPECT_EQ(ci.plfreq, row.plfreq);
    EXPECT_EQ(ci.pacsize, row.pacsize);
    EXPECT_EQ(ci.channels, row.channels);
    EXPECT_EQ(ci.rate, row.rate);
    const RentACodec::CodecSettings& settings = RentACodec::Settings(static_cast<RentACodec::CodecId>(i));
    // Compares only the slots in use: for row 2 the count is 2 and the vector is {320, 640}. A
    // wrong count fails too, because the lengths then differ.
    EXPECT_EQ(std::vector<int>(settings.packet_sizes_samples, settings.packet_sizes_samples + settings.num_packet_sizes),
              row.packet_sizes);
    EXPECT_EQ(settings.channel_support, row.channel_support);
    EXPECT_EQ(settings.basic_block_samples, row.basic_block);
  }
  // This row lies one past the last codec index and can be had only through its own accessor.
  const CodecInst& end = RentACodec::TerminatingRow();
  EXPECT_EQ(end.pltype, -1);
  EXPECT_STREQ(end.plname, "Null");
  EXPECT_EQ(end.plfreq, -1);
  EXPECT_EQ(end.pacsize, -1);
  EXPECT_EQ(end.channels, 0u);
  EXPECT_EQ(end.rate, -1);
}

TEST(CodecTableTest, IndexOutsideTheRowsIsRefused) {
  CodecInst ci;
  // 19 is where the terminating row sits in the array, so this shows that it is not handed out as
  // a codec.
  EXPECT_EQ(AudioCodingModule::Codec(19, &ci), -1);
  EXPECT_EQ(AudioCodingModule::Codec(-1, &ci), -1);
  EXPECT_FALSE(RentACodec::CodecIdFromIndex(19).has_value());
}

// The decoder kind of each row in the table, before any mapping.
TEST(CodecTableTest, ComfortNoisePayloadTypesByRateAndReceiverKinds) {
  for (size_t i = 0; i < ExpectedTable().size(); ++i) {
    // True for rows 13, 14 and 15 only, which ties the index-based test in RentACodec to the
    // decoder kinds of the same rows.
    const bool cn = ExpectedTable()[i].decoder_kind >= 20 && ExpectedTable()[i].decoder_kind <= 22;
    EXPECT_EQ(RentACodec::IsComfortNoise(static_cast<int>(i)), cn) << i;
    EXPECT_EQ(RentACodec::IsTelephoneEvent(static_cast<int>(i)), i == 16) << i;
  }
  CodecInst ci;
  // Name and channel count are the same in all three lookups, so the clock rate alone has to pick
  // the row.
  for (const auto& [rate, pt] : std::vector<std::pair<int, int>>{{8000, 13}, {16000, 98}, {32000, 99}}) {
    ASSERT_EQ(AudioCodingModule::Codec("CN", &ci, rate, 1), 0);
    EXPECT_EQ(ci.pltype, pt) << rate;
  }
}

// --- Lookups by parameters --------------------------------------------------

struct LookupCase {
  const char* name;
  const char* payload_name;
  // -1 stands for any clock rate.
  int freq;
  size_t channels;
  // Codec index of the row, or -1 when the lookup has to fail.
  int expected_index;
};

// Found by googletest through the argument's namespace. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class CodecLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Runs both lookup overloads on the same input, so the index and the filled record have to agree.
TEST_P(CodecLookupTest, FindsTheFirstMatchingRow) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(AudioCodingModule::Codec(c.payload_name, c.freq, c.channels), c.expected_index);
  CodecInst ci;
  const int result = AudioCodingModule::Codec(c.payload_name, &ci, c.freq, c.channels);
  if (c.expected_index < 0) {
    // A failed lookup still has to write the record: type -1, an empty name and zeros, so that no
    // caller goes on with old contents.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ci.pltype, -1);
    EXPECT_STREQ(ci.plname, "");
    EXPECT_EQ(ci.plfreq, 0);
    EXPECT_EQ(ci.pacsize, 0);
    EXPECT_EQ(ci.rate, 0);
  } else {
    ASSERT_EQ(result, 0);
    // Payload types are unique in the table, so this one field is enough to identify the row.
    EXPECT_EQ(ci.pltype, ExpectedTable()[static_cast<size_t>(c.expected_index)].pltype);
    EXPECT_EQ(ci.channels, c.channels) << "the asked channel count replaces the row's";
  }
}

// Each case pins one matching rule. "amr-nb" at 16000 Hz has the name of row 17 but not its 8000
// Hz clock, so it fails. Mono Opus at 16000 Hz finds row 11 although that row says 2 channels,
// while mono L16 at 32000 Hz must find row 2 and not stereo row 5. With rate -1 the first row of
// the name wins: 10 for Opus, 13 for comfort noise.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodecLookupTest,
    ::testing::Values(LookupCase{"AmrWbUpperCase", "AMR-WB", 16000, 1, 18},
                      LookupCase{"AmrWbMixedCase", "Amr-Wb", 16000, 1, 18},
                      LookupCase{"AmrNbAt16000Hz", "amr-nb", 16000, 1, -1},
                      LookupCase{"AmrNbAt8000Hz", "AMR-NB", 8000, 1, 17},
                      LookupCase{"OpusStereoAt16000", "opus", 16000, 2, 11},
                      LookupCase{"OpusMonoAt16000", "opus", 16000, 1, 11},
                      LookupCase{"OpusThreeChannels", "opus", 16000, 3, -1},
                      LookupCase{"OpusAnyRateFindsFirst", "OPUS", -1, 1, 10},
                      LookupCase{"OpusAt8000", "opus", 8000, 2, 12},
                      LookupCase{"L16StereoAt16000", "l16", 16000, 2, 4},
                      LookupCase{"L16MonoNeedsMonoRow", "L16", 32000, 1, 2},
                      LookupCase{"PcmuStereo", "pcmu", 8000, 2, 8},
                      LookupCase{"PcmaThreeChannels", "PCMA", 8000, 3, -1},
                      LookupCase{"ComfortNoiseAnyRate", "cn", -1, 1, 13},
                      LookupCase{"ComfortNoise32k", "CN", 32000, 1, 15},
                      LookupCase{"G722HasNoRow", "G722", 16000, 1, -1},
                      LookupCase{"IsacHasNoRow", "isac", 16000, 1, -1},
                      LookupCase{"RedHasNoRow", "red", 8000, 1, -1}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// --- Send-record checks -----------------------------------------------------

struct SendCase {
  const char* name;
  // Built by Record from name, payload type, clock rate, packet size, channels and rate, in that
  // order.
  CodecInst record;
  bool valid;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendRecordTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendRecordTest, ChecksChannelsRowPayloadTypePacketSizeAndRate) {
  EXPECT_EQ(AudioCodingModule::IsCodecValid(GetParam().record), GetParam().valid);
}

// Refused cases sit beside accepted ones that differ in a field or two. Opus at 8000 Hz takes 80
// samples but not 240, which is missing from {80, 160, 320, 480}. The Opus rate is tried on both
// limits and one step outside each. Stereo AMR already fails the row lookup, as its row has 1
// channel. The comfort-noise record passes with size 1 and rate 12345 because its checks end after
// the payload type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendRecordTest,
    ::testing::Values(
        SendCase{"AmrNbRate12200Refused", Record("amr-nb", 114, 8000, 160, 1, 12200), false},
        SendCase{"AmrNbPacket240Refused", Record("amr-nb", 114, 8000, 240, 1, 12000), false},
        SendCase{"AmrNb12000With160Accepted", Record("amr-nb", 114, 8000, 160, 1, 12000), true},
        SendCase{"AmrNb10msAccepted", Record("AMR-NB", 114, 8000, 80, 1, 12000), true},
        SendCase{"AmrNbDefaultPayloadType128Refused", Record("amr-nb", 128, 8000, 160, 1, 12000), false},
        SendCase{"AmrWbDefaultPayloadType129Refused", Record("amr-wb", 129, 16000, 320, 1, 24000), false},
        SendCase{"AmrWb24000Accepted", Record("AMR-WB", 115, 16000, 320, 1, 24000), true},
        SendCase{"AmrWbOtherRateRefused", Record("amr-wb", 115, 16000, 320, 1, 23850), false},
        SendCase{"AmrStereoBeyondSupport", Record("amr-wb", 115, 16000, 320, 2, 24000), false},
        SendCase{"Opus8kHz10msAccepted", Record("opus", 122, 8000, 80, 1, 32000), true},
        SendCase{"Opus8kHz30msRefused", Record("opus", 122, 8000, 240, 1, 32000), false},
        SendCase{"Opus48kHzRate6000", Record("opus", 120, 48000, 960, 2, 6000), true},
        SendCase{"Opus48kHzRate510000", Record("opus", 120, 48000, 960, 2, 510000), true},
        SendCase{"Opus48kHzRate5999", Record("opus", 120, 48000, 960, 2, 5999), false},
        SendCase{"Opus48kHzRate510001", Record("opus", 120, 48000, 960, 2, 510001), false},
        SendCase{"OpusThreeChannels", Record("opus", 120, 48000, 960, 3, 64000), false},
        SendCase{"IsacWrongParameters", Record("isac", 103, 16000, 480, 1, 32000), false},
        SendCase{"TelephoneEventNeverSends", Record("telephone-event", 106, 8000, 240, 1, 0), false},
        SendCase{"G722NoRow", Record("G722", 9, 16000, 320, 1, 64000), false},
        SendCase{"Pcmu64000Accepted", Record("PCMU", 0, 8000, 160, 1, 64000), true},
        SendCase{"PcmuOtherRateRefused", Record("PCMU", 0, 8000, 160, 1, 56000), false},
        SendCase{"PcmaStereo", Record("PCMA", 118, 8000, 480, 2, 64000), true},
        SendCase{"L16PacketSizeNotAllowed", Record("L16", 107, 8000, 100, 1, 128000), false},
        SendCase{"PayloadTypeAbove127", Record("PCMU", 200, 8000, 160, 1, 64000), false},
        SendCase{"ComfortNoiseSkipsSizeAndRate", Record("CN", 13, 8000, 1, 1, 12345), true},
        SendCase{"NoChannels", Record("PCMU", 0, 8000, 160, 0, 64000), false}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// IsCodecValid gives only yes or no, so the reason is checked here. The AMR records change one
// field at a time from the good one in the last line, which returns its index 17. The G722 record
// has a usable payload type, so the missing row alone decides.
TEST(SendRecordTest, CheckResultsNameTheFailedCheck) {
  EXPECT_EQ(RentACodec::CodecNumber(Record("G722", 9, 16000, 320, 1, 64000)), RentACodec::kInvalidCodec);
  EXPECT_EQ(RentACodec::CodecNumber(Record("amr-nb", 128, 8000, 160, 1, 12000)), RentACodec::kInvalidPayloadtype);
  EXPECT_EQ(RentACodec::CodecNumber(Record("amr-nb", 114, 8000, 240, 1, 12000)), RentACodec::kInvalidPacketSize);
  EXPECT_EQ(RentACodec::CodecNumber(Record("amr-nb", 114, 8000, 160, 1, 12200)), RentACodec::kInvalidRate);
  EXPECT_EQ(RentACodec::CodecNumber(Record("amr-nb", 114, 8000, 160, 1, 12000)), 17);
}

// --- Decoder kind of a receive registration ----------------------------------

struct KindCase {
  const char* name;
  RentACodec::CodecId codec_id;
  // Channel count of the registration, not of the row; it changes the result for Opus only.
  size_t channels;
  NetEqDecoder expected;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class DecoderKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(DecoderKindTest, MapsTableKindsToJitterBufferKinds) {
  const KindCase& c = GetParam();
  // Compares an optional with a plain value, so an empty result fails as well.
  EXPECT_EQ(RentACodec::NetEqDecoderFromCodecId(c.codec_id, c.channels), c.expected);
}

using Id = RentACodec::CodecId;
// All three Opus rows appear with 1 and 2 channels and must end in just two kinds, whatever their
// clock rate. The remaining cases show that other rows keep the kind they have in the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderKindTest,
    ::testing::Values(KindCase{"Opus48kMono", Id::kOpus, 1, NetEqDecoder::kDecoderOpus},
                      KindCase{"Opus48kStereo", Id::kOpus, 2, NetEqDecoder::kDecoderOpus_2ch},
                      KindCase{"Opus16kStereoBecomes26", Id::kOpus16kHz, 2, NetEqDecoder::kDecoderOpus_2ch},
                      KindCase{"Opus16kMonoBecomes25", Id::kOpus16kHz, 1, NetEqDecoder::kDecoderOpus},
                      KindCase{"Opus8kMonoBecomes25", Id::kOpus8kHz, 1, NetEqDecoder::kDecoderOpus},
                      KindCase{"Opus8kStereoBecomes26", Id::kOpus8kHz, 2, NetEqDecoder::kDecoderOpus_2ch},
                      KindCase{"Pcmu", Id::kPCMU, 1, NetEqDecoder::kDecoderPCMu},
                      KindCase{"PcmaStereo", Id::kPCMA_2ch, 2, NetEqDecoder::kDecoderPCMa_2ch},
                      KindCase{"L16Stereo32k", Id::kPCM16Bswb32kHz_2ch, 2, NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch},
                      KindCase{"ComfortNoise16k", Id::kCNWB, 1, NetEqDecoder::kDecoderCNGwb},
                      KindCase{"TelephoneEvent", Id::kAVT, 1, NetEqDecoder::kDecoderAVT},
                      KindCase{"AmrNb", Id::kAMRNB, 1, NetEqDecoder::kDecoderAMRNB},
                      KindCase{"AmrWb", Id::kAMRWB, 1, NetEqDecoder::kDecoderAMRWB}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// --- The codec allocator ----------------------------------------------------

TEST(CodecAllocatorTest, MakesTheSpeechEncoderTheRecordNames) {
  RentACodec rac;
  // Upper case on purpose: the encoder choice has to ignore case as the lookups do.
  const std::unique_ptr<AudioEncoder> opus = rac.RentEncoder(Record("OPUS", 121, 16000, 320, 1, 32000, 20));
  // The cast gives null both for a missing encoder and for one of another class, so the single
  // assertion below covers both.
  const auto* opus_encoder = dynamic_cast<const AudioEncoderOpus*>(opus.get());
  ASSERT_NE(opus_encoder, nullptr);
  EXPECT_EQ(opus_encoder->SampleRateHz(), 16000);
  // The 20 given as the record's last argument has to arrive in the encoder's configuration.
  EXPECT_EQ(opus_encoder->config().packet_align_ms, 20);
  // The temporary encoder lives until the end of the statement, so the cast pointer is still valid
  // when compared.
  EXPECT_NE(dynamic_cast<AudioEncoderPcmU*>(rac.RentEncoder(Record("pcmu", 0, 8000, 160, 1, 64000)).get()), nullptr);
  EXPECT_NE(dynamic_cast<AudioEncoderPcmA*>(rac.RentEncoder(Record("PCMA", 8, 8000, 160, 1, 64000)).get()), nullptr);
  EXPECT_NE(dynamic_cast<AudioEncoderPcm16B*>(rac.RentEncoder(Record("l16", 108, 16000, 160, 1, 256000)).get()),
            nullptr);
  const std::unique_ptr<AudioEncoder> amr = rac.RentEncoder(Record("AMR-WB", 115, 16000, 320, 1, 24000));
  const auto* amr_encoder = dynamic_cast<const AmrEncoder*>(amr.get());
  ASSERT_NE(amr_encoder, nullptr);
  EXPECT_EQ(amr_encoder->config().variant, AmrVariant::kWideBand);
  const std::unique_ptr<AudioEncoder> amr_nb = rac.RentEncoder(Record("amr-nb", 114, 8000, 160, 1, 12000));
  ASSERT_NE(dynamic_cast<const AmrEncoder*>(amr_nb.get()), nullptr);
  // The cast was asserted non-null just above, so the result can be used directly.
  EXPECT_EQ(dynamic_cast<const AmrEncoder*>(amr_nb.get())->config().variant, AmrVariant::kNarrowBand);
}

TEST(CodecAllocatorTest, UnknownNamesMakeNothing) {
  // Made before the first request, so that both refusals are captured.
  test::LogCapture log;
  RentACodec rac;
  EXPECT_EQ(rac.RentEncoder(Record("G722", 9, 16000, 320, 1, 64000)), nullptr);
  EXPECT_TRUE(log.Contains("CreateEncoder: Could not create encoder of type G722"));
  // Not a process end: the request is refused.
  EXPECT_EQ(rac.RentEncoder(Record("isac", 103, 16000, 480, 1, 32000)), nullptr);
  EXPECT_TRUE(log.Contains("iSAC is not supported."));
  // The message expected next is the same as the one already captured. Without clearing, the last
  // check would pass even if RentIsacDecoder logged nothing.
  log.Clear();
  EXPECT_EQ(rac.RentIsacDecoder(16000), nullptr);
  EXPECT_TRUE(log.Contains("iSAC is not supported."));
}

// The stack parameters are logged at error level on every build, FEC is
// switched in the speech encoder and remembered off where it is refused.
TEST(CodecAllocatorTest, EncoderStackLogsItsParametersAndSetsFec) {
  test::LogCapture log;
  RentACodec rac;
  RentACodec::StackParameters params;
  params.use_codec_fec = true;
  params.speech_encoder = rac.RentEncoder(Record("opus", 120, 48000, 960, 1, 32000, 20));
  // Opus accepts FEC, so the flag is still true afterwards and carries over into the next round.
  std::unique_ptr<AudioEncoder> stack = rac.RentEncoderStack(&params);
  ASSERT_NE(stack, nullptr);
  // The parameters can be used again, but only after a new speech encoder is put in.
  EXPECT_EQ(params.speech_encoder, nullptr) << "the stack took the speech encoder";
  EXPECT_TRUE(dynamic_cast<AudioEncoderOpus*>(stack.get())->config().fec_enabled);
  EXPECT_TRUE(params.use_codec_fec);

  // Only the encoder is replaced; use_codec_fec is still true, so this round asks AMR for FEC and
  // gets a refusal.
  params.speech_encoder = rac.RentEncoder(Record("amr-wb", 115, 16000, 320, 1, 24000));
  stack = rac.RentEncoderStack(&params);
  ASSERT_NE(stack, nullptr);
  EXPECT_FALSE(params.use_codec_fec) << "AMR has no in-band FEC";

  // Changes the last number of the log line to 3, which marks the third call.
  params.vad_mode = VADVeryAggr;
  // The encoder was moved out by the previous call. The result is null, yet the call still logs
  // its line.
  EXPECT_EQ(rac.RentEncoderStack(&params), nullptr) << "no speech encoder";

  std::vector<std::string> lines;
  for (const test::CapturedLine& line : log.lines()) {
    // A search limited to position 0 is a starts-with test; lines logged by the encoders or others
    // are passed over.
    if (line.message.rfind("RentEncoderStack: ", 0) == 0) {
      EXPECT_EQ(line.severity, LS_ERROR);
      lines.push_back(line.message);
    }
  }
  // The second line still says 1 for FEC because it is written before AMR refuses. The refusal
  // shows in the third line, where the flag has become 0 and the detection mode is 3.
  EXPECT_EQ(lines, (std::vector<std::string>{"RentEncoderStack: StackParameters:1;0;0;0",
                                             "RentEncoderStack: StackParameters:1;0;0;0",
                                             "RentEncoderStack: StackParameters:0;0;0;3"}));
}

}  // namespace
}  // namespace vesmo
