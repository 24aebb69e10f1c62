/*
 * Checks the extension map in two ways: table rows for what Register accepts, and a four-entry
 * fixture for lookups, order and block layout. Fixture tests change entries through SetActive,
 * Deregister or a second Register and then read the layout back, so they show the difference
 * between an inactive entry and a removed one.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vesmo {
namespace {

// The entries in before are registered first and must all succeed; type and id are then the
// registration under test, and result is its expected return value.
struct RegistrationCase {
  const char* name;
  std::vector<std::pair<RTPExtensionType, uint8_t>> before;
  RTPExtensionType type;
  uint8_t id;
  int32_t result;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationTest : public testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationTest, Register) {
  const RegistrationCase& c = GetParam();
  RtpHeaderExtensionMap map;
  for (const auto& [type, id] : c.before) ASSERT_EQ(map.Register(type, id), 0);
  EXPECT_EQ(map.Register(c.type, c.id), c.result);
  // Left uninitialized because GetType writes it only when it returns 0, and it is read only in
  // that case.
  RTPExtensionType stored;
  if (c.result == 0) {
    ASSERT_EQ(map.GetType(c.id, &stored), 0);
    EXPECT_EQ(stored, c.type);
  } else if (map.GetType(c.id, &stored) == 0) {
    EXPECT_NE(stored, c.type) << "a refused registration leaves the ID's entry as it was";
  }
}

// IDs 0 and 15 lie just outside the accepted range, 1 and 14 on its edges.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistrationTest,
    testing::Values(
        RegistrationCase{"Id0Fails", {}, kRtpExtensionAudioLevel, 0, -1},
        RegistrationCase{"Id15Fails", {}, kRtpExtensionAudioLevel, 15, -1},
        RegistrationCase{"Id1Accepted", {}, kRtpExtensionAudioLevel, 1, 0},
        RegistrationCase{"Id14Accepted", {}, kRtpExtensionAlphaChannelId, 14, 0},
        RegistrationCase{"SameTypeTwiceUnderOneIdSucceeds", {{kRtpExtensionRtpStreamId, 6}}, kRtpExtensionRtpStreamId,
                         6, 0},
        RegistrationCase{"AnotherTypeUnderTakenIdFails", {{kRtpExtensionRtpStreamId, 6}}, kRtpExtensionAudioLevel, 6,
                         -1},
        RegistrationCase{"TypeNoneRefused", {}, kRtpExtensionNone, 3, -1}),
    [](const testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

TEST(RtpHeaderExtensionMapTest, ElementLengthsOfTheEightTypes) {
  const std::pair<RTPExtensionType, size_t> rows[] = {
      {kRtpExtensionTransmissionTimeOffset, 4}, {kRtpExtensionAudioLevel, 2},
      {kRtpExtensionAbsoluteSendTime, 4},       {kRtpExtensionVideoRotation, 2},
      {kRtpExtensionTransportSequenceNumber, 3}, {kRtpExtensionRtpStreamId, 2},
      {kRtpExtensionRepairedRtpStreamId, 2},    {kRtpExtensionAlphaChannelId, 2},
  };
  for (const auto& [type, length] : rows) {
    // Registered alone under ID 1 and followed by a rotation element, the
    // type's length is where the next element starts.
    RtpHeaderExtensionMap map;
    ASSERT_EQ(map.Register(type, 1), 0);
    // Rotation cannot follow itself here: a second one under ID 2 would be looked up under ID 1
    // and give 4 whatever its length. Its length is checked only by the direct call below.
    if (type != kRtpExtensionVideoRotation) {
      ASSERT_EQ(map.Register(kRtpExtensionVideoRotation, 2), 0);
      EXPECT_EQ(map.GetLengthUntilBlockStartInBytes(kRtpExtensionVideoRotation),
                static_cast<int32_t>(kRtpOneByteHeaderLength + length))
          << "type " << type;
    }
    EXPECT_EQ(RtpExtensionElementLength(type), length) << "type " << type;
  }
}

// IDs 1 toffset, 3 audio level, 5 transport sequence number, 9 alpha.
class LookupTest : public testing::Test {
 protected:
  // Registered out of ID order on purpose of the order checks: only sorting by ID, not insertion
  // order, gives 1, 3, 5, 9.
  void SetUp() override {
    ASSERT_EQ(map_.Register(kRtpExtensionAlphaChannelId, 9), 0);
    ASSERT_EQ(map_.Register(kRtpExtensionAudioLevel, 3), 0);
    ASSERT_EQ(map_.Register(kRtpExtensionTransmissionTimeOffset, 1), 0);
    ASSERT_EQ(map_.Register(kRtpExtensionTransportSequenceNumber, 5), 0);
  }

  // Follows First and Next as a caller laying out a block would; kRtpExtensionNone ends the walk,
  // also for a map without active entries.
  std::vector<RTPExtensionType> ActiveInOrder() const {
    std::vector<RTPExtensionType> types;
    for (RTPExtensionType t = map_.First(); t != kRtpExtensionNone; t = map_.Next(t)) types.push_back(t);
    return types;
  }

  RtpHeaderExtensionMap map_;
};

TEST_F(LookupTest, ActiveTypesRunInIdOrderAndLayOutTheBlock) {
  EXPECT_EQ(ActiveInOrder(), (std::vector<RTPExtensionType>{kRtpExtensionTransmissionTimeOffset,
                                                            kRtpExtensionAudioLevel,
                                                            kRtpExtensionTransportSequenceNumber,
                                                            kRtpExtensionAlphaChannelId}));
  EXPECT_EQ(map_.Size(), 4);
  // Each start is the previous start plus the previous element: 4 for the block header, then 4 + 4
  // = 8, 8 + 2 = 10 and 10 + 3 = 13.
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset), 4);
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionAudioLevel), 8);
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionTransportSequenceNumber), 10);
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionAlphaChannelId), 13);
  EXPECT_EQ(map_.GetTotalLengthInBytes(), 16u) << "4 + 4 + 2 + 3 + 2 rounded up to 4";
  uint8_t id = 0;
  ASSERT_EQ(map_.GetId(kRtpExtensionTransportSequenceNumber, &id), 0);
  EXPECT_EQ(id, 5);
  EXPECT_TRUE(map_.IsRegistered(kRtpExtensionAlphaChannelId));
}

TEST_F(LookupTest, InactiveEntryLeavesTheLayoutUntilRegisteredAgain) {
  ASSERT_TRUE(map_.SetActive(kRtpExtensionAudioLevel, false));
  EXPECT_EQ(ActiveInOrder(), (std::vector<RTPExtensionType>{kRtpExtensionTransmissionTimeOffset,
                                                            kRtpExtensionTransportSequenceNumber,
                                                            kRtpExtensionAlphaChannelId}));
  EXPECT_EQ(map_.Size(), 3);
  // The 2 bytes of the audio level drop out, which moves this element from 10 to 8.
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionTransportSequenceNumber), 8);
  // The sum falls from 15 to 13 but both round up to 16, so the total alone would not reveal the
  // missing element.
  EXPECT_EQ(map_.GetTotalLengthInBytes(), 16u) << "4 + 4 + 3 + 2 rounded up to 4";
  RTPExtensionType type;
  ASSERT_EQ(map_.GetType(3, &type), 0) << "an inactive entry keeps its ID";
  EXPECT_EQ(type, kRtpExtensionAudioLevel);
  // Deactivating does not free the ID, so another type is still refused under it.
  EXPECT_EQ(map_.Register(kRtpExtensionRtpStreamId, 3), -1);

  // The same type under its own ID is the accepted case, and it sets the entry active again.
  ASSERT_EQ(map_.Register(kRtpExtensionAudioLevel, 3), 0);
  EXPECT_EQ(map_.Size(), 4);
  // The type under ID 3 is back between IDs 1 and 5.
  EXPECT_EQ(map_.Next(kRtpExtensionTransmissionTimeOffset), kRtpExtensionAudioLevel);
}

// Deregister removes the entry itself, so unlike an inactive type this one fails lookups by ID and
// by type, and SetActive has nothing to switch back on.
TEST_F(LookupTest, UnregisteredTypesFailEveryLookup) {
  ASSERT_EQ(map_.Deregister(kRtpExtensionAudioLevel), 0);
  // Rotation was never registered in the fixture; erasing no entries still returns 0.
  EXPECT_EQ(map_.Deregister(kRtpExtensionVideoRotation), 0) << "deregistering always succeeds";
  uint8_t id = 0;
  RTPExtensionType type;
  EXPECT_EQ(map_.GetId(kRtpExtensionAudioLevel, &id), -1);
  EXPECT_EQ(map_.GetType(3, &type), -1);
  EXPECT_FALSE(map_.IsRegistered(kRtpExtensionAudioLevel));
  EXPECT_EQ(map_.GetLengthUntilBlockStartInBytes(kRtpExtensionAudioLevel), -1);
  EXPECT_EQ(map_.Next(kRtpExtensionAudioLevel), kRtpExtensionNone);
  EXPECT_FALSE(map_.SetActive(kRtpExtensionAudioLevel, true));
  EXPECT_EQ(map_.Register(kRtpExtensionRtpStreamId, 3), 0) << "the freed ID takes another type";
}

TEST(RtpHeaderExtensionMapTest, EmptyMapHasNoBlock) {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(map.Size(), 0);
  EXPECT_EQ(map.First(), kRtpExtensionNone);
  // The total is 0, not the 4 bytes of a bare block header.
  EXPECT_EQ(map.GetTotalLengthInBytes(), 0u);
  ASSERT_EQ(map.Register(kRtpExtensionAudioLevel, 1), 0);
  // 4 + 2 = 6, padded to 8.
  EXPECT_EQ(map.GetTotalLengthInBytes(), 8u) << "block header and a 2-byte element, rounded up";
  map.Erase();
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionAudioLevel));
}

}  // namespace
}  // namespace vesmo
