/*
 * Checks SrtpSession by pairing an outbound and an inbound session built from the same key and
 * passing packets between them. Fixed packet builders and a repeatable key make sizes and contents
 * predictable. The parameterised tests run once per supported suite, while the replay and
 * size-limit tests use a single SHA-1 suite. LogCapture is used where the text of a failure line,
 * or how often it appears, is part of the expected behaviour.
 */
#include "mervo/modules/srtp/srtp_session.h"

#include "mervo/modules/srtp/dtls_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace mervo {
namespace srtp_session_test {

constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kSrtcpIndexSize = 4;

std::vector<uint8_t> RtpPacket(uint16_t seq, size_t payload = 100) {
  std::vector<uint8_t> packet(kRtpHeaderSize + payload, 0xAB);
  // Version 2 with no padding, extension or CSRC entries, so the header is exactly 12 bytes and
  // the payload follows it directly.
  packet[0] = 0x80;
  packet[1] = 96;
  // Big-endian: 1000 is 0x03E8 and becomes 0x03, 0xE8. The timestamp in bytes 4 to 7 keeps the
  // 0xAB fill.
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
  packet[8] = 0x11;  // SSRC 0x11223344
  packet[9] = 0x22;
  packet[10] = 0x33;
  packet[11] = 0x44;
  return packet;
}

std::vector<uint8_t> RtcpPacket() {
  // Sender report header with SSRC 0x11223344 and 20 bytes of sender info.
  std::vector<uint8_t> packet = {0x80, 200, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44};
  // The RTCP length field counts 32-bit words minus one: 6 means 7 * 4 = 28 bytes, so field and
  // size must change together.
  packet.resize(28, 0x5A);
  return packet;
}

std::vector<uint8_t> Key(size_t length) {
  std::vector<uint8_t> key(length);
  // Gives 3, 10, 17 and so on, cut to one byte: index 37 yields 262, stored as 6.
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
  return key;
}

class SrtpSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(SrtpSession::ClassInit()); }
};

struct SuiteCase {
  const char* name;
  SrtpSession::CryptoSuite suite;
  size_t rtpTag;
  size_t rtcpTag;
};

const SuiteCase kSuites[] = {
    {"Sha1Tag80OnBoth", SrtpSession::AES_CM_128_HMAC_SHA1_80, 10, 10},
    {"Sha1Tag32KeepsFullRtcpTag", SrtpSession::AES_CM_128_HMAC_SHA1_32, 4, 10},
    {"Gcm256Tag16", SrtpSession::AEAD_AES_256_GCM, 16, 16},
    {"Gcm128Tag16", SrtpSession::AEAD_AES_128_GCM, 16, 16},
};

class SrtpSuiteTest : public SrtpSessionTest, public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(SrtpSuiteTest, RoundTripsRtpAndRtcpWithTheSuiteTags) {
  const SuiteCase& c = GetParam();
  const std::vector<uint8_t> key = Key(SrtpSession::MasterKeyLength(c.suite));
  SrtpSession outbound(SrtpSession::kOutbound, c.suite, key.data());
  SrtpSession inbound(SrtpSession::kInbound, c.suite, key.data());
  ASSERT_TRUE(outbound.valid());
  ASSERT_TRUE(inbound.valid());

  const std::vector<uint8_t> rtp = RtpPacket(1000);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  ASSERT_TRUE(outbound.ProtectRtp(data, length));
  EXPECT_NE(data, rtp.data());
  EXPECT_EQ(length, rtp.size() + c.rtpTag);
  // Copied out because unprotecting works in place, while data points into the outbound session's
  // own buffer.
  std::vector<uint8_t> wire(data, data + length);
  // -1 is not a libsrtp status, so the 0 checked below proves that the call wrote it.
  int status = -1;
  size_t wireLength = wire.size();
  ASSERT_TRUE(inbound.UnprotectRtp(wire.data(), wireLength, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + static_cast<long>(wireLength)), rtp);

  const std::vector<uint8_t> rtcp = RtcpPacket();
  data = rtcp.data();
  length = rtcp.size();
  ASSERT_TRUE(outbound.ProtectRtcp(data, length));
  // SRTCP appends an index as well as the tag: 28 + 4 + 10 = 42 bytes for the SHA-1 suites and 28
  // + 4 + 16 = 48 for GCM.
  EXPECT_EQ(length, rtcp.size() + kSrtcpIndexSize + c.rtcpTag);
  std::vector<uint8_t> rtcpWire(data, data + length);
  size_t rtcpLength = rtcpWire.size();
  ASSERT_TRUE(inbound.UnprotectRtcp(rtcpWire.data(), rtcpLength));
  EXPECT_EQ(std::vector<uint8_t>(rtcpWire.begin(), rtcpWire.begin() + static_cast<long>(rtcpLength)), rtcp);
}

TEST_P(SrtpSuiteTest, TamperedPacketsFailAuthentication) {
  const SuiteCase& c = GetParam();
  testing::LogCapture logs;
  const std::vector<uint8_t> key = Key(SrtpSession::MasterKeyLength(c.suite));
  SrtpSession outbound(SrtpSession::kOutbound, c.suite, key.data());
  SrtpSession inbound(SrtpSession::kInbound, c.suite, key.data());
  const std::vector<uint8_t> rtp = RtpPacket(7);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  ASSERT_TRUE(outbound.ProtectRtp(data, length));
  std::vector<uint8_t> wire(data, data + length);
  // Byte 15 lies in the payload. The header stays intact, so the packet still belongs to the same
  // stream and fails on its tag.
  wire[kRtpHeaderSize + 3] ^= 0x01;
  int status = 0;
  EXPECT_FALSE(inbound.UnprotectRtp(wire.data(), length, status));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(logs.Count("srtp_unprotect failed, error  authentication failure (srtp_err_status_auth_fail)"), 1u);

  const std::vector<uint8_t> rtcp = RtcpPacket();
  data = rtcp.data();
  length = rtcp.size();
  ASSERT_TRUE(outbound.ProtectRtcp(data, length));
  std::vector<uint8_t> rtcpWire(data, data + length);
  rtcpWire[10] ^= 0x80;
  EXPECT_FALSE(inbound.UnprotectRtcp(rtcpWire.data(), length));
  EXPECT_EQ(logs.Count("srtp_unprotect_rtcp failed, error authentication failure"), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllSuites, SrtpSuiteTest, ::testing::ValuesIn(kSuites),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) { return info.param.name; });

TEST_F(SrtpSessionTest, ReplayIsReportedAsStatusNineAndLoggedOneInFiveHundred) {
  testing::LogCapture logs;
  const std::vector<uint8_t> key = Key(30);
  SrtpSession outbound(SrtpSession::kOutbound, SrtpSession::AES_CM_128_HMAC_SHA1_80, key.data());
  SrtpSession inbound(SrtpSession::kInbound, SrtpSession::AES_CM_128_HMAC_SHA1_80, key.data());
  const std::vector<uint8_t> rtp = RtpPacket(42);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  ASSERT_TRUE(outbound.ProtectRtp(data, length));
  const std::vector<uint8_t> wire(data, data + length);
  std::vector<uint8_t> copy = wire;
  size_t copyLength = copy.size();
  int status = -1;
  ASSERT_TRUE(inbound.UnprotectRtp(copy.data(), copyLength, status));

  // Align to the start of a 500-window so the expected line count is exact.
  while (SrtpSession::ReplayFailureCount() % SrtpSession::kReplayLogInterval != 0) {
    // The counter is shared by the whole process, so earlier tests may have moved it. From 3, for
    // example, 497 replays bring it to 500, and none of them logs because none starts from a
    // multiple of 500.
    copy = wire;
    copyLength = copy.size();
    inbound.UnprotectRtp(copy.data(), copyLength, status);
  }
  const size_t before = logs.Count("replay check failed (bad index)");
  for (int i = 0; i < SrtpSession::kReplayLogInterval; ++i) {
    // The call works in place and takes the length by reference, so each round starts from fresh
    // values.
    copy = wire;
    copyLength = copy.size();
    EXPECT_FALSE(inbound.UnprotectRtp(copy.data(), copyLength, status));
    EXPECT_EQ(status, 9);
  }
  // The first replay of the aligned window writes the line and the other 499 stay silent.
  EXPECT_EQ(logs.Count("replay check failed (bad index)") - before, 1u);
}

TEST_F(SrtpSessionTest, SizeLimitAndBrokenSessions) {
  testing::LogCapture logs;
  const std::vector<uint8_t> key = Key(30);
  SrtpSession outbound(SrtpSession::kOutbound, SrtpSession::AES_CM_128_HMAC_SHA1_80, key.data());
  // The payload is 65392 - 12 = 65380 bytes, which puts the whole packet exactly on the limit.
  std::vector<uint8_t> largest = RtpPacket(1, SrtpSession::kMaxPacketSize - kRtpHeaderSize);
  const uint8_t* data = largest.data();
  size_t length = largest.size();
  EXPECT_TRUE(outbound.ProtectRtp(data, length));

  std::vector<uint8_t> tooLarge = RtpPacket(2, SrtpSession::kMaxPacketSize + 1 - kRtpHeaderSize);
  data = tooLarge.data();
  length = tooLarge.size();
  EXPECT_FALSE(outbound.ProtectRtp(data, length));
  // A refusal must leave the pointer on the caller's packet, not on the internal buffer.
  EXPECT_EQ(data, tooLarge.data());
  EXPECT_EQ(logs.Count("cannot encrypt RTP packet, size too big  65393"), 1u);

  // NONE has no crypto policy, so the constructor returns without a session and does not throw;
  // the protect call below then returns false.
  SrtpSession none(SrtpSession::kOutbound, SrtpSession::NONE, key.data());
  EXPECT_FALSE(none.valid());
  std::vector<uint8_t> rtp = RtpPacket(3);
  data = rtp.data();
  length = rtp.size();
  EXPECT_FALSE(none.ProtectRtp(data, length));
}

}  // namespace srtp_session_test
}  // namespace mervo
