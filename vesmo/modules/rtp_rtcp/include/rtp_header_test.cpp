#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

void ExpectEmpty(const RTPHeader& h) {
  EXPECT_FALSE(h.markerBit);
  EXPECT_EQ(h.payloadType, 0);
  EXPECT_EQ(h.sequenceNumber, 0);
  EXPECT_EQ(h.timestamp, 0u);
  EXPECT_EQ(h.ssrc, 0u);
  EXPECT_EQ(h.numCSRCs, 0);
  for (uint32_t csrc : h.arrOfCSRCs) EXPECT_EQ(csrc, 0u);
  EXPECT_EQ(h.paddingLength, 0u);
  EXPECT_EQ(h.headerLength, 0u);
  EXPECT_EQ(h.payload_type_frequency, 0);
  EXPECT_EQ(h.frameTag, 0u);
  const RTPHeaderExtension& e = h.extension;
  EXPECT_FALSE(e.hasTransmissionTimeOffset || e.hasAbsoluteSendTime || e.hasTransportSequenceNumber ||
               e.hasAudioLevel || e.voiceActivity || e.hasVideoRotation || e.hasRedAudio || e.hasRtpStreamId ||
               e.hasRepairedRtpStreamId || e.hasAlphaChannel || e.isRedRecovered);
  EXPECT_EQ(e.transmissionTimeOffset, 0);
  EXPECT_EQ(e.absoluteSendTime, 0u);
  EXPECT_EQ(e.transportSequenceNumber, 0);
  EXPECT_EQ(e.audioLevel, 0);
  EXPECT_EQ(e.videoRotation, 0);
  EXPECT_TRUE(e.redAudioPayloads.empty());
  EXPECT_EQ(e.rtpStreamId, 0);
  EXPECT_EQ(e.repairedRtpStreamId, 0);
  EXPECT_EQ(e.alphaChannel, 0);
}

RTPHeader FilledHeader() {
  RTPHeader h;
  h.markerBit = true;
  h.payloadType = 111;
  h.sequenceNumber = 7;
  h.timestamp = 960;
  h.ssrc = 0x11223344;
  h.numCSRCs = 15;
  for (uint32_t& csrc : h.arrOfCSRCs) csrc = 9;
  h.paddingLength = 4;
  h.headerLength = 80;
  h.payload_type_frequency = 48000;
  h.frameTag = ~uint64_t{0};
  RTPHeaderExtension& e = h.extension;
  e.hasTransmissionTimeOffset = e.hasAbsoluteSendTime = e.hasTransportSequenceNumber = true;
  e.hasAudioLevel = e.voiceActivity = e.hasVideoRotation = e.hasRedAudio = true;
  e.hasRtpStreamId = e.hasRepairedRtpStreamId = e.hasAlphaChannel = e.isRedRecovered = true;
  e.transmissionTimeOffset = -5;
  e.absoluteSendTime = 0xFFFFFF;
  e.transportSequenceNumber = 3;
  e.audioLevel = 127;
  e.videoRotation = 1;
  e.redAudioPayloads = {{0x85, 1, 2}, {}};
  e.rtpStreamId = 'h';
  e.repairedRtpStreamId = 'h';
  e.alphaChannel = 'a';
  return h;
}

TEST(RTPHeaderTest, ConstructedRecordIsEmpty) {
  ExpectEmpty(RTPHeader());
  ExpectEmpty(WebRtcRTPHeader().header);
}

TEST(RTPHeaderTest, ResetEmptiesEveryFieldAndTheRedundancyList) {
  RTPHeader h = FilledHeader();
  h.Reset();
  ExpectEmpty(h);
}

TEST(RTPHeaderTest, ExtensionResetLeavesTheRestOfTheHeader) {
  RTPHeader h = FilledHeader();
  h.extension.Reset();
  EXPECT_TRUE(h.extension.redAudioPayloads.empty());
  EXPECT_FALSE(h.extension.hasRedAudio);
  EXPECT_EQ(h.ssrc, 0x11223344u);
  EXPECT_EQ(h.frameTag, ~uint64_t{0});
}

TEST(RTPHeaderTest, CopiesCarryTheRedundancyListByValue) {
  RTPHeader h = FilledHeader();
  RTPHeader copy = h;
  h.Reset();
  ASSERT_EQ(copy.extension.redAudioPayloads.size(), 2u);
  EXPECT_EQ(copy.extension.redAudioPayloads[0], (std::vector<uint8_t>{0x85, 1, 2}));
}

}  // namespace
}  // namespace vesmo
