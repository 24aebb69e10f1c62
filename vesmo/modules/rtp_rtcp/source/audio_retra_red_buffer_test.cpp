/*
 * Feeds carrier packets with lists of earlier audio frames into the retransmission buffer and
 * drains it, comparing each record with a table. A table row describes the carrier header, the
 * elements, any records queued first and the records expected back in pop order. One parameterized
 * body runs all rows: it queues, unpacks, pops and then picks the checks by what each record was
 * built from. Rebuilt packets are checked byte by byte, while the carrier and earlier records must
 * come back with their bytes unchanged. A separate test covers empty pops, records without bytes
 * and clearing.
 */
#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPayloadType = 111;
constexpr uint32_t kSsrc = 0xCAFEBABE;

// Earlier frames: level byte, then payload.
const Bytes kA = {0x85, 0xA1, 0xA2};
const Bytes kB = {0x06, 0xB1};
const Bytes kC = {0x87, 0xC1, 0xC2, 0xC3};

// Negative, so neither can be mistaken for an element index, which starts at 0.
constexpr int kCarrier = -1;
constexpr int kQueuedBefore = -2;

// One record taken out: its sequence number and timestamp, and what it was
// built from (an element's index, the carrier, or a record queued before).
struct Out {
  uint16_t sequence_number;
  uint32_t timestamp;
  int from;
};

struct UnpackCase {
  const char* name;
  uint16_t sequence_number;
  uint32_t timestamp;
  // 0 selects the buffer's default of 480: a carrier at 10000 puts its first element at 9520.
  int32_t frame_step;
  std::vector<uint32_t> csrcs;
  // Index i holds the frame i + 1 packets before the carrier. An empty entry still takes up its
  // place.
  std::vector<Bytes> elements;
  bool with_bytes;
  std::vector<Out> queued_before;
  // Must list every record in pop order, because the test ends by expecting an empty buffer.
  std::vector<Out> out;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a raw byte dump.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

// The carrier as the header parser leaves it: marker, level 9 with voice,
// the elements with both redundancy marks.
RTPHeader Carrier(const UnpackCase& c) {
  RTPHeader h;
  h.markerBit = true;
  h.payloadType = kPayloadType;
  h.sequenceNumber = c.sequence_number;
  h.timestamp = c.timestamp;
  h.ssrc = kSsrc;
  h.numCSRCs = static_cast<uint8_t>(c.csrcs.size());
  for (size_t i = 0; i < c.csrcs.size(); ++i) h.arrOfCSRCs[i] = c.csrcs[i];
  // Nonzero so that the reset to 0 in rebuilt records shows, while the carrier must keep it.
  h.paddingLength = 4;
  // The 24 differs from the 8 a rebuilt header adds, so a length copied from the carrier is
  // caught: with two CSRCs the carrier has 44, a rebuilt packet 28.
  h.headerLength = 12 + 4 * c.csrcs.size() + 24;
  h.payload_type_frequency = 48000;
  h.extension.hasAudioLevel = true;
  h.extension.voiceActivity = true;
  h.extension.audioLevel = 9;
  h.extension.redAudioPayloads = c.elements;
  h.extension.hasRedAudio = !c.elements.empty();
  h.extension.isRedRecovered = !c.elements.empty();
  return h;
}

// Big-endian read written out by hand, so the check doesn't lean on the byte writer the buffer
// uses. The caller must ensure that four bytes exist at the offset.
uint32_t Read32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A rebuilt packet byte by byte: fixed header, CSRCs, the one-byte block
// with the level element, the frame's payload.
void ExpectRebuilt(const RTPHeader& header, const Bytes& bytes, const UnpackCase& c, const Out& out) {
  const Bytes& element = c.elements[static_cast<size_t>(out.from)];
  const size_t header_length = 12 + 4 * c.csrcs.size() + 8;
  EXPECT_EQ(header.headerLength, header_length);
  EXPECT_EQ(header.paddingLength, 0u);
  EXPECT_FALSE(header.extension.hasRedAudio);
  EXPECT_TRUE(header.extension.redAudioPayloads.empty());
  EXPECT_TRUE(header.extension.isRedRecovered) << "a rebuilt packet is no fresh arrival";
  // The record's header keeps the carrier's level 9, while the frame's own level byte appears only
  // in the packet bytes checked below.
  EXPECT_TRUE(header.extension.hasAudioLevel && header.extension.voiceActivity && header.extension.audioLevel == 9)
      << "the carrier's level stays in the record";
  EXPECT_TRUE(header.markerBit);
  EXPECT_EQ(header.payloadType, kPayloadType);
  EXPECT_EQ(header.ssrc, kSsrc);

  // The level byte moves into the extension block, hence the minus one: kA without CSRCs gives 20
  // + 3 - 1 = 22 bytes. A fatal assertion, since the reads below index into the bytes.
  ASSERT_EQ(bytes.size(), header_length + element.size() - 1);
  EXPECT_EQ(bytes[0], 0x90 | c.csrcs.size());
  EXPECT_EQ(bytes[1], 0x80 | kPayloadType);
  EXPECT_EQ(bytes[2] << 8 | bytes[3], out.sequence_number);
  EXPECT_EQ(Read32(bytes, 4), out.timestamp);
  EXPECT_EQ(Read32(bytes, 8), kSsrc);
  for (size_t i = 0; i < c.csrcs.size(); ++i) EXPECT_EQ(Read32(bytes, 12 + 4 * i), c.csrcs[i]);
  const size_t block = 12 + 4 * c.csrcs.size();
  EXPECT_EQ(Bytes(bytes.begin() + block, bytes.begin() + block + 8),
            (Bytes{0xBE, 0xDE, 0x00, 0x01, 0x10, element[0], 0x00, 0x00}));
  EXPECT_EQ(Bytes(bytes.begin() + header_length, bytes.end()), Bytes(element.begin() + 1, element.end()));
}

class AudioRetraRedBufferTest : public testing::TestWithParam<UnpackCase> {};

TEST_P(AudioRetraRedBufferTest, RebuildsEarlierFramesInTimestampOrder) {
  const UnpackCase& c = GetParam();
  AudioRetraRedBuffer buffer;
  const Bytes queued_bytes = {1, 2, 3};
  for (const Out& q : c.queued_before) {
    // Default fields are enough here: the buffer orders and replaces records by timestamp alone.
    RTPHeader h;
    h.sequenceNumber = q.sequence_number;
    h.timestamp = q.timestamp;
    ASSERT_EQ(buffer.Insert(h, queued_bytes.data(), queued_bytes.size()), 0);
  }
  const RTPHeader carrier = Carrier(c);
  const Bytes carrier_bytes = {0x90, 0xEF, 0x00, 0x01, 0xDE, 0xAD};  // as received, passed on unread
  ASSERT_EQ(buffer.InsertUnpacked(carrier, c.with_bytes ? carrier_bytes.data() : nullptr,
                                  c.with_bytes ? carrier_bytes.size() : 0, c.frame_step),
            0);

  for (const Out& out : c.out) {
    // Fresh outputs for each pop, so no value from the previous record can satisfy a check.
    RTPHeader header;
    Bytes bytes;
    ASSERT_EQ(buffer.PopOldest(&header, &bytes), 0);
    EXPECT_EQ(header.sequenceNumber, out.sequence_number);
    EXPECT_EQ(header.timestamp, out.timestamp);
    EXPECT_EQ(buffer.last_popped_sequence_number(), out.sequence_number);
    EXPECT_EQ(buffer.last_popped_timestamp(), out.timestamp);
    if (out.from == kCarrier) {
      EXPECT_EQ(bytes, carrier_bytes);
      EXPECT_EQ(header.headerLength, carrier.headerLength);
      EXPECT_EQ(header.paddingLength, carrier.paddingLength);
      EXPECT_FALSE(header.extension.hasRedAudio);
      EXPECT_FALSE(header.extension.isRedRecovered) << "the carrier counts as a fresh arrival";
      EXPECT_TRUE(header.extension.redAudioPayloads.empty());
      EXPECT_EQ(header.extension.audioLevel, 9);
    } else if (out.from == kQueuedBefore) {
      EXPECT_EQ(bytes, queued_bytes);
    } else {
      ExpectRebuilt(header, bytes, c, out);
    }
  }
  RTPHeader header;
  Bytes bytes;
  EXPECT_EQ(buffer.PopOldest(&header, &bytes), 1) << "nothing else queued";
}

// Wrapped values follow unsigned arithmetic. Sequence number 1 minus 3 gives 65534, and timestamp
// 1000 minus 2 x 960 gives 4294966376, which therefore pops last although its frame is the oldest.
// A skipped empty element leaves the later ones in place: the third is still 997 at 93120. In the
// replacement row, the record queued as 4242 at 95040 gives way to rebuilt packet 999 with the
// same timestamp.
INSTANTIATE_TEST_SUITE_P(
    Carriers, AudioRetraRedBufferTest,
    testing::Values(
        UnpackCase{"ThreeElementsOldestFirstThenTheCarrier", 1000, 96000, 960, {}, {kA, kB, kC}, true, {},
                   {{997, 93120, 2}, {998, 94080, 1}, {999, 95040, 0}, {1000, 96000, kCarrier}}},
        UnpackCase{"FrameStepZeroMeans480", 50, 10000, 0, {}, {kA}, true, {}, {{49, 9520, 0}, {50, 10000, kCarrier}}},
        UnpackCase{"SequenceNumbersWrap", 1, 100000, 960, {}, {kA, kB, kC}, true, {},
                   {{65534, 97120, 2}, {65535, 98080, 1}, {0, 99040, 0}, {1, 100000, kCarrier}}},
        UnpackCase{"TimestampsOrderAsPlainUnsignedNumbers", 20, 1000, 960, {}, {kA, kB}, true, {},
                   {{19, 40, 0}, {20, 1000, kCarrier}, {18, 4294966376u, 1}}},
        UnpackCase{"RebuiltPacketReplacesTheQueuedOneOfItsTimestamp", 1000, 96000, 960, {}, {kA}, true,
                   {{4242, 95040, kQueuedBefore}, {4000, 90000, kQueuedBefore}},
                   {{4000, 90000, kQueuedBefore}, {999, 95040, 0}, {1000, 96000, kCarrier}}},
        UnpackCase{"ElementsWithoutCarrierBytesQueueOnlyTheRebuilt", 1000, 96000, 960, {}, {kA, kB}, false, {},
                   {{998, 94080, 1}, {999, 95040, 0}}},
        UnpackCase{"ElementWithoutBytesSkippedButCounted", 1000, 96000, 960, {}, {kA, {}, kC}, true, {},
                   {{997, 93120, 2}, {999, 95040, 0}, {1000, 96000, kCarrier}}},
        UnpackCase{"TwoCsrcsGiveA28ByteHeader", 1000, 96000, 960, {0x01020304, 0x05060708}, {kC}, true, {},
                   {{999, 95040, 0}, {1000, 96000, kCarrier}}},
        UnpackCase{"NoElementsOnlyTheCarrier", 1000, 96000, 960, {}, {}, true, {}, {{1000, 96000, kCarrier}}},
        UnpackCase{"NoElementsNoBytesNothing", 1000, 96000, 960, {}, {}, false, {}, {}}),
    [](const testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

TEST(AudioRetraRedBufferRecordsTest, InsertPopAndClear) {
  AudioRetraRedBuffer buffer;
  RTPHeader header;
  // Starts with content so that an empty pop that cleared or overwrote it would be noticed.
  Bytes bytes = {9};
  EXPECT_EQ(buffer.PopOldest(&header, &bytes), 1);
  EXPECT_EQ(bytes, Bytes{9}) << "an empty pop leaves the outputs alone";
  EXPECT_EQ(buffer.last_popped_timestamp(), 0u);
  EXPECT_EQ(buffer.last_popped_sequence_number(), 0u);

  header.timestamp = 5;
  header.sequenceNumber = 6;
  ASSERT_EQ(buffer.Insert(header, nullptr, 0), 0);
  ASSERT_EQ(buffer.PopOldest(&header, &bytes), 0);
  EXPECT_TRUE(bytes.empty()) << "a record without bytes";
  EXPECT_EQ(buffer.last_popped_timestamp(), 5u);
  EXPECT_EQ(buffer.last_popped_sequence_number(), 6u);

  const Bytes some = {1, 2};
  ASSERT_EQ(buffer.Insert(header, some.data(), some.size()), 0);
  // The header still holds timestamp 5 from the pop, so a second key is needed; the same timestamp
  // would replace the first record and leave the size at 1.
  header.timestamp = 7;
  ASSERT_EQ(buffer.Insert(header, some.data(), some.size()), 0);
  EXPECT_EQ(buffer.size(), 2u);
  buffer.Clear();
  EXPECT_EQ(buffer.PopOldest(&header, &bytes), 1);
}

}  // namespace
}  // namespace vesmo
