/*
 * Feeds hand-made storage-format frames to the decoder and checks which are refused, with which
 * log line, and how many samples the rest produce. A table of rows covers the checks on type,
 * length and sample rate, and single tests cover the fixed answers about a packet, the size of the
 * output room and Reset. The last test places each accepted frame directly before an unreadable
 * page, so that a read past the payload ends in a fault instead of passing unnoticed.
 */
#include "vesmo/modules/audio_coding/codecs/amr/audio_decoder_amr.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// Twice the wide-band frame of 320 samples, so the sample just after a decoded frame can be
// inspected for both variants.
constexpr size_t kRoomSamples = 640;

// Fills the payload with a varying pattern, then writes the header over the first octet: type 7
// gives (7 << 3) | 0x04 = 0x3C. A length of zero gives an empty vector without a header.
std::vector<uint8_t> Frame(int type, size_t length) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
  if (length > 0) frame[0] = static_cast<uint8_t>((type << 3) | 0x04);
  return frame;
}

struct DecodeRow {
  const char* name;
  AmrVariant variant;
  int type;
  size_t length;
  int sample_rate_hz;
  int result;
  const char* error;  // the error line, nullptr when it decodes
};

// GoogleTest finds this by overload and prints the row's name in failures instead of its raw
// bytes.
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class AmrDecoderTableTest : public testing::TestWithParam<DecodeRow> {};

TEST_P(AmrDecoderTableTest, ChecksBeforeDecoding) {
  const DecodeRow& row = GetParam();
  AmrDecoder decoder(row.variant);
  const std::vector<uint8_t> frame = Frame(row.type, row.length);
  // The fill value marks samples the decoder has not touched.
  std::vector<int16_t> out(kRoomSamples, 0x1234);
  // Starts as something other than speech, so a successful decode has to change it.
  AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
  test::LogCapture log;
  EXPECT_EQ(decoder.Decode(frame.data(), frame.size(), row.sample_rate_hz, out.size() * sizeof(int16_t),
                           out.data(), &type),
            row.result);
  if (row.error) {
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.error});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].severity, LS_ERROR);
    // Nothing was written, and the decoder stays usable.
    EXPECT_EQ(out[0], 0x1234);
    // Type 15 is one octet long in both tables, so one payload serves either variant. The rate
    // passed below is the variant's own, because the row's rate may be the wrong one under test.
    const std::vector<uint8_t> no_data = Frame(15, 1);
    EXPECT_EQ(decoder.Decode(no_data.data(), no_data.size(), AmrSampleRateHz(row.variant),
                             out.size() * sizeof(int16_t), out.data(), &type),
              static_cast<int>(AmrSamplesPerFrame(row.variant)));
  } else {
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(type, AudioDecoder::kSpeech);
    // Only the frame's samples are written.
    EXPECT_EQ(out[row.result], 0x1234);
  }
}

// Rows sit on both sides of a minimum length: 31 and 32 octets for narrow-band type 7, 60 and 61
// for wide-band type 8. The empty payloads expect 1 in the message, not the 13 or 18 of type 0,
// because the header octet is asked for before the type is read.
INSTANTIATE_TEST_SUITE_P(
    Rows, AmrDecoderTableTest,
    testing::Values(
        DecodeRow{"Nb122OneOctetShort", AmrVariant::kNarrowBand, 7, 31, 8000, -1,
                  "AMR-NB frame too short 31 ,should be 32"},
        DecodeRow{"Nb122Whole", AmrVariant::kNarrowBand, 7, 32, 8000, 160, nullptr},
        DecodeRow{"Nb475Whole", AmrVariant::kNarrowBand, 0, 13, 8000, 160, nullptr},
        DecodeRow{"NbSidShort", AmrVariant::kNarrowBand, 8, 5, 8000, -1, "AMR-NB frame too short 5 ,should be 6"},
        DecodeRow{"NbSidWhole", AmrVariant::kNarrowBand, 8, 6, 8000, 160, nullptr},
        DecodeRow{"NbReservedTypeIsNotRefused", AmrVariant::kNarrowBand, 12, 1, 8000, 160, nullptr},
        DecodeRow{"NbNoDataOneOctet", AmrVariant::kNarrowBand, 15, 1, 8000, 160, nullptr},
        DecodeRow{"NbLongerPacketDecodesFirstFrame", AmrVariant::kNarrowBand, 7, 64, 8000, 160, nullptr},
        DecodeRow{"NbWrongRate", AmrVariant::kNarrowBand, 7, 32, 16000, -1,
                  "Only support sample rate 8000, but 16000"},
        DecodeRow{"NbEmptyPayload", AmrVariant::kNarrowBand, 0, 0, 8000, -1,
                  "AMR-NB frame too short 0 ,should be 1"},
        DecodeRow{"Wb2385OneOctetShort", AmrVariant::kWideBand, 8, 60, 16000, -1,
                  "AMR-WB frame too short 60 ,should be 61"},
        DecodeRow{"Wb2385Whole", AmrVariant::kWideBand, 8, 61, 16000, 320, nullptr},
        DecodeRow{"Wb660Short", AmrVariant::kWideBand, 0, 17, 16000, -1, "AMR-WB frame too short 17 ,should be 18"},
        DecodeRow{"WbSidWhole", AmrVariant::kWideBand, 9, 6, 16000, 320, nullptr},
        DecodeRow{"WbType11Invalid", AmrVariant::kWideBand, 11, 61, 16000, -1, "AMR-WB packet size invalid"},
        DecodeRow{"WbType12InvalidWhateverItsLength", AmrVariant::kWideBand, 12, 200, 16000, -1,
                  "AMR-WB packet size invalid"},
        DecodeRow{"WbType13Invalid", AmrVariant::kWideBand, 13, 1, 16000, -1, "AMR-WB packet size invalid"},
        DecodeRow{"WbNoDataOneOctetGives320", AmrVariant::kWideBand, 15, 1, 16000, 320, nullptr},
        DecodeRow{"WbSpeechLostOneOctet", AmrVariant::kWideBand, 14, 1, 16000, 320, nullptr},
        DecodeRow{"WbWrongRate", AmrVariant::kWideBand, 8, 61, 8000, -1,
                  "Only support sample rate 16000, but 8000"},
        DecodeRow{"WbEmptyPayload", AmrVariant::kWideBand, 0, 0, 16000, -1,
                  "AMR-WB frame too short 0 ,should be 1"}),
    [](const testing::TestParamInfo<DecodeRow>& info) { return std::string(info.param.name); });

TEST(AmrDecoderTest, OneFrameOfMonoWhateverThePacket) {
  AmrDecoder nb(AmrVariant::kNarrowBand);
  AmrDecoder wb(AmrVariant::kWideBand);
  // Type 12 is refused by the wide-band decoder, yet its duration is still reported as 320, as is
  // that of a null payload: the packet is not looked at.
  const std::vector<uint8_t> frame = Frame(12, 2);
  EXPECT_EQ(nb.PacketDuration(frame.data(), frame.size()), 160);
  EXPECT_EQ(wb.PacketDuration(frame.data(), frame.size()), 320);
  EXPECT_EQ(wb.PacketDuration(nullptr, 0), 320);
  EXPECT_FALSE(wb.PacketHasFec(frame.data(), frame.size()));
  EXPECT_EQ(nb.Channels(), 1u);
  EXPECT_EQ(wb.Channels(), 1u);
  // A frame that does not fit the room is refused before decoding.
  const std::vector<uint8_t> no_data = Frame(15, 1);
  // One sample short of a wide-band frame: the call offers 638 bytes where 640 are needed.
  // DecodeInternal receives no output size, so the refusal has to come from the public Decode.
  int16_t small[319];
  AudioDecoder::SpeechType type;
  EXPECT_EQ(wb.Decode(no_data.data(), no_data.size(), 16000, sizeof(small), small, &type), -1);
}

TEST(AmrDecoderTest, ResetOnlyWarns) {
  AmrDecoder decoder(AmrVariant::kWideBand);
  // Capturing starts after construction, so the single line counted below comes from Reset.
  test::LogCapture log;
  decoder.Reset();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "Not Implemented");
  EXPECT_EQ(log.lines()[0].severity, LS_WARNING);
}

// Every accepted frame type at its minimum length, its last octet the last
// of a mapped page: a library read past the payload faults.
TEST(AmrDecoderTest, LibraryReadsNoOctetBeyondTheMinimumLength) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  // The second page loses all access rights, which makes the end of the first page a hard limit
  // for reads.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  for (const AmrVariant variant : {AmrVariant::kNarrowBand, AmrVariant::kWideBand}) {
    AmrDecoder decoder(variant);
    for (int type = 0; type < 16; ++type) {
      const size_t length = AmrFrameOctets(variant)[type];
      // A zero length marks a refused wide-band type, which has no minimum to test.
      if (length == 0) continue;
      SCOPED_TRACE("type " + std::to_string(type));
      const std::vector<uint8_t> frame = Frame(type, length);
      // The frame ends exactly at the page boundary: with pages of 4096 octets, a 61-octet frame
      // starts at offset 4035.
      uint8_t* at = base + page - length;
      std::memcpy(at, frame.data(), length);
      std::vector<int16_t> out(kRoomSamples);
      AudioDecoder::SpeechType speech;
      EXPECT_EQ(decoder.Decode(at, length, AmrSampleRateHz(variant), out.size() * sizeof(int16_t), out.data(),
                               &speech),
                static_cast<int>(AmrSamplesPerFrame(variant)));
    }
  }
  munmap(map, 2 * page);
}

}  // namespace
}  // namespace vesmo
