/*
 * Checks the credentials, transaction ids, Binding request bytes, message sorting, response
 * verdicts and resend times without opening a socket. The packet tests share a fixture: they build
 * a StunPacket, serialize it, parse the bytes again and pass the result to the function under
 * test. Log lines are part of what is checked, so rewording a message in the code under test can
 * fail a case here.
 */
#include "mervo/modules/transport/ice_binding.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/ice_credentials.h"
#include "mervo/modules/transport/stun_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace mervo {
namespace {

using stun_test::Bytes;
using stun_test::fromHex;
using stun_test::gLines;
using stun_test::logged;

class IceBindingTest : public stun_test::StunFixture {
 protected:
  Bytes serialize(StunPacket& packet) {
    // The buffer must have its full size first, because Serialize gets only a pointer.
    Bytes out(static_cast<size_t>(packet.SerializedSize()));
    packet.Serialize(out.data());
    return out;
  }
};

bool isLowerHex(const std::string& text) {
  // An empty text passes too, which is why the caller checks the lengths separately.
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(IceCredentialsTest, AreHexOfTheRightLengthAndNeverRepeat) {
  std::set<std::string> passwords;
  for (int i = 0; i < 64; ++i) {
    const IceCredentials credentials = IceCredentials::Generate();
    EXPECT_EQ(credentials.ufrag().size(), IceCredentials::kUfragLength);
    EXPECT_EQ(credentials.password().size(), IceCredentials::kPasswordLength);
    EXPECT_TRUE(isLowerHex(credentials.ufrag()) && isLowerHex(credentials.password()));
    // The set drops duplicates, so 64 entries after 64 rounds mean that no password came twice.
    passwords.insert(credentials.password());
  }
  // 96 random bits each: a repeat would mean the source is not random.
  EXPECT_EQ(passwords.size(), 64u);
}

TEST(IceTransactionIdTest, CounterWordMovesByTheProtocolStepAndWraps) {
  // The counter starts at its largest value: 0xFFFF + 2 is 0x10001, and cutting it to 16 bits
  // leaves 1.
  IceTransactionId id({0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0xFFFF});
  Bytes before(id.bytes(), id.bytes() + StunPacket::kTransactionIdLength);
  id.Advance(IceTransactionId::kUdpStep);
  EXPECT_EQ(id.counter(), 1);
  Bytes after(id.bytes(), id.bytes() + StunPacket::kTransactionIdLength);
  // The first 10 bytes are the five random words. Advance may change only the last two bytes, even
  // when the counter wraps.
  EXPECT_EQ(Bytes(before.begin(), before.begin() + 10), Bytes(after.begin(), after.begin() + 10));

  const IceTransactionId a = IceTransactionId::Generate();
  const IceTransactionId b = IceTransactionId::Generate();
  EXPECT_EQ(a.counter(), 0);
  // Only the random part is compared, since both counters are 0 and would match anyway.
  EXPECT_NE(std::memcmp(a.bytes(), b.bytes(), 10), 0);
}

TEST_F(IceBindingTest, BuildsTheConnectivityCheckByteExact) {
  // Words in host order; the golden bytes assume a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  const IceTransactionId id({0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0});
  uint8_t buffer[IceBindingRequest::kBufferSize];
  const int32_t length = IceBindingRequest::Build(id, "srvfrag1", "a1b2c3d4", "remotepassword0123456789", &crypto_,
                                                  buffer, sizeof(buffer));
  // 20 bytes of header plus 80 of attributes: USERNAME 24 with its padding, PRIORITY 8,
  // ICE-CONTROLLING 12, USE-CANDIDATE 4, MESSAGE-INTEGRITY 24 and FINGERPRINT 8.
  ASSERT_EQ(length, 100);
  // The word 0x0102 shows up as 02 01, since ids are copied raw, while the length 0050 is in
  // network order.
  EXPECT_EQ(Bytes(buffer, buffer + length),
            fromHex("000100502112a44202010403060508070a0900000006001173727666726167313a6131623263336434000000"
                    "002400046e7e1eff802a000800000000000000010025000000080014e60d90b36459a1768840a378173085da"
                    "8103c64d802800043b02cf1e"));
  // One byte too few must give 0. The shorter password does not change the size, because an
  // HMAC-SHA1 digest is 20 bytes for any key.
  EXPECT_EQ(IceBindingRequest::Build(id, "srvfrag1", "a1b2c3d4", "pw", &crypto_, buffer, 99), 0);
}

TEST_F(IceBindingTest, ClassifiesByMethodFingerprintAndClass) {
  struct Case {
    const char* name;
    uint16_t method;
    uint16_t messageClass;
    bool fingerprint;
    StunDisposition expected;
    const char* log;
  };
  // The order of the checks shows in the logs: an indication needs no FINGERPRINT, and an unknown
  // method is reported as such even when the fingerprint is there.
  const Case cases[] = {
      {"BindingRequest", 1, StunPacket::Request, true, StunDisposition::kIgnore, "STUN Binding request processed"},
      {"BindingIndicationWithout", 1, StunPacket::Indication, false, StunDisposition::kIgnore,
       "STUN Binding Indication processed"},
      {"BindingSuccess", 1, StunPacket::SuccessResponse, true, StunDisposition::kBindingSuccessResponse,
       "STUN Binding Success Response processed"},
      {"BindingError", 1, StunPacket::ErrorResponse, true, StunDisposition::kIgnore,
       "STUN Binding Error Response processed"},
      {"RequestWithout", 1, StunPacket::Request, false, StunDisposition::kIgnore,
       "STUN Binding Request without FINGERPRINT"},
      {"SuccessWithout", 1, StunPacket::SuccessResponse, false, StunDisposition::kIgnore,
       "ignoring STUN Binding Response without FINGERPRINT"},
      {"OtherMethodRequest", 3, StunPacket::Request, true, StunDisposition::kIgnore, "unknown method 3"},
      {"OtherMethodSuccess", 3, StunPacket::SuccessResponse, true, StunDisposition::kIgnore,
       "ignoring STUN Indication or Response with unknown method 3"},
  };
  const uint8_t transactionId[StunPacket::kTransactionIdLength] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so a line logged by an earlier one cannot satisfy the check below.
    gLines.clear();
    StunPacket built(c.messageClass, c.method, transactionId, nullptr, 0, &crypto_);
    Bytes bytes = serialize(built);
    if (!c.fingerprint) {
      // Drop the trailing FINGERPRINT attribute and fix the length.
      bytes.resize(bytes.size() - 8);
      // Byte 3 is the low byte of the big-endian length, which leaves out the 20-byte header.
      // Setting it alone is enough while the body stays under 256 bytes.
      bytes[3] = static_cast<uint8_t>(bytes.size() - 20);
    }
    auto packet = parse(bytes);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(ClassifyStunPacket(*packet), c.expected);
    EXPECT_TRUE(logged(c.log));
  }
}

TEST_F(IceBindingTest, SuccessResponseCompletesOnlyWhenAuthenticated) {
  const std::string remotePassword = "remotepassword0123456789";
  struct Case {
    const char* name;
    bool completed;
    std::string signingPassword;  // empty: no MESSAGE-INTEGRITY
    BindingResponseVerdict expected;
    std::vector<const char*> logs;
  };
  // WhileCompleted is signed with the wrong password on purpose: the heartbeat verdict must come
  // before authentication is looked at.
  const Case cases[] = {
      {"Authenticated", false, remotePassword, BindingResponseVerdict::kComplete, {}},
      {"WrongIntegrity", false, "other", BindingResponseVerdict::kWrongAuthentication,
       {"wrong authentication in STUN Binding Response"}},
      {"NoIntegrity", false, "", BindingResponseVerdict::kUncheckable,
       {"mising required attributes in STUN Binding Request", "cannot check authentication in STUN Binding Response"}},
      {"WhileCompleted", true, "other", BindingResponseVerdict::kHeartbeatResponse,
       {"STUN heartbeat response processed"}},
  };
  const uint8_t transactionId[StunPacket::kTransactionIdLength] = {7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gLines.clear();
    StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, transactionId, nullptr, 0, &crypto_);
    response.Authenticate(c.signingPassword);
    auto packet = parse(serialize(response));
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(CheckBindingResponse(*packet, c.completed, "a1b2c3d4", remotePassword), c.expected);
    // Only the presence of the listed lines is checked; extra lines do not fail a case, and
    // Authenticated lists none.
    for (const char* log : c.logs) EXPECT_TRUE(logged(log)) << log;
  }
}

TEST(IceRetransmitScheduleTest, ThirtyOneRequestsThenTimeoutAt8600Ms) {
  const std::vector<int64_t> times = IceRetransmitSchedule::SendTimesMs();
  ASSERT_EQ(times.size(), 31u);
  std::vector<int64_t> expected = {0};
  for (int i = 1; i <= 20; ++i) expected.push_back(i * 200);
  // Counts 20 to 29 wait 400 ms, so the last ten resends run from 4400 to 8000.
  for (int i = 1; i <= 10; ++i) expected.push_back(4000 + i * 400);
  EXPECT_EQ(times, expected);
  // The last resend is at 8000; count 30 then waits 30 / 10 * 200 = 600 ms more.
  EXPECT_EQ(IceRetransmitSchedule::TimeoutMs(), 8600);
  EXPECT_EQ(IceRetransmitSchedule::NextDelaySeconds(0), 0.2);
  // 1000 / 10 * 200 would be 20000, so this exercises the upper limit.
  EXPECT_EQ(IceRetransmitSchedule::NextDelayMs(1000), IceRetransmitSchedule::kMaxDelayMs);
}

TEST(IceProtocolTest, Names) {
  EXPECT_STREQ(IceProtocolString(kIceProtocolTcp), "TCP");
  EXPECT_STREQ(IceProtocolString(kIceProtocolUdp), "UDP");
  EXPECT_STREQ(IceProtocolString(7), "UNKNOWN");
}

}  // namespace
}  // namespace mervo
