/*
 * Checks the wire format and the refusals of StunPacket, and the log lines of Crypto, by comparing
 * bytes, fields and captured log text. Sample hex goes through fromHex and the fixture's parse(),
 * which hands Parse an owned copy; other packets are built with setters, optionally signed with
 * Authenticate, sized with SerializedSize and written with Serialize. The fixture's crypto_ serves
 * both directions, and gLines collects what is logged while a test runs. Malformed messages come
 * mostly from message(), which works out length and CRC itself so that a case can be wrong in one
 * chosen place.
 */
#include "mervo/modules/transport/stun_packet.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mervo {
namespace {

using stun_test::Bytes;
using stun_test::countLogged;
using stun_test::fromHex;
using stun_test::gLines;
using stun_test::logged;
using stun_test::owned;

class StunPacketTest : public stun_test::StunFixture {};

// RFC 5769 sample messages; all use this password and transaction id.
const std::string kRfcPassword = "VOgYmcXo6WrTqBz/QlBxDz";
const char kRfcTransactionId[] = "b7 e7 a7 01 bc 34 d6 86 fa 87 df ae";

// The attributes start at byte 20 and take 20, 8, 12, 16, 24 and 8 bytes with headers and padding.
// That sums to 88 (0x58) and makes 108 in total. USERNAME holds 9 bytes and is padded to 12 with
// spaces, so a reader must go by the length and not look for zeros.
const char kRfcRequest[] =
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff"
    "80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf";

// SOFTWARE takes 16 bytes, so the address attribute starts at byte 36. Port and address are XORed
// with the cookie: a147 ^ 2112 gives 8055, port 32853, and e112a643 ^ 2112a442 gives c0000201,
// 192.0.2.1.
const char kRfcIpv4Response[] =
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96";

// An IPv6 address is XORed with the cookie followed by the transaction id, so it decodes correctly
// only together with its own id. The first four bytes, 0113a9fa ^ 2112a442, give 20010db8.
const char kRfcIpv6Response[] =
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c";

// The inner scope ends the object's life before the lines are counted, so a line written by the
// destructor would be counted too.
TEST_F(StunPacketTest, CryptoLogsOneInitAndOneDestroyPerUse) {
  struct Case {
    const char* name;
    bool init;
    bool compute;
    bool destroy;
    int inits;
    int destroys;
  };
  const Case cases[] = {
      {"never used: destruction writes nothing", false, false, false, 0, 0},
      {"initialised and destroyed by its owner: one line each", true, false, true, 1, 1},
      {"initialised on first use and destroyed: one line each", false, true, true, 1, 1},
      {"initialised and left to its destructor: no destroy line", true, true, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gLines.clear();
    {
      Crypto crypto;
      if (c.init) crypto.Init();
      // ComputeHmacSha1 has to set the object up itself when Init was not called, and must not log
      // a second init when it was.
      if (c.compute) {
        const uint8_t byte = 1;
        EXPECT_NE(crypto.ComputeHmacSha1("key", &byte, 1), nullptr);
      }
      if (c.destroy) crypto.Destroy();
    }
    EXPECT_EQ(countLogged("Crypto::Init"), c.inits);
    EXPECT_EQ(countLogged("Crypto::Destroy"), c.destroys);
  }
}

TEST_F(StunPacketTest, ParsesTheRfc5769Request) {
  const Bytes bytes = fromHex(kRfcRequest);
  auto packet = parse(bytes);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->messageClass(), StunPacket::Request);
  EXPECT_EQ(packet->method(), StunPacket::Binding);
  EXPECT_EQ(Bytes(packet->transactionId().begin(), packet->transactionId().end()), fromHex(kRfcTransactionId));
  EXPECT_EQ(packet->size(), 108);
  EXPECT_EQ(packet->username(), "evtj:h6vY");
  EXPECT_EQ(packet->priority(), 0x6e0001ffu);
  EXPECT_EQ(packet->iceControlled(), 0x932ff9b151263b36u);
  // An absent attribute reads as 0, so this accessor does not tell a missing value from a zero
  // one.
  EXPECT_EQ(packet->iceControlling(), 0u);
  EXPECT_FALSE(packet->useCandidate());
  EXPECT_TRUE(packet->hasFingerprint());
  ASSERT_NE(packet->messageIntegrity(), nullptr);
  // The accessor points into the packet's own bytes: the attribute starts at 76 and its header
  // takes 4.
  EXPECT_EQ(packet->messageIntegrity(), packet->data() + 80);

  // Requests are never checked by the client; the HMAC itself still has to
  // agree with the sample, computed with the length ending at the integrity.
  EXPECT_EQ(packet->CheckAuthentication("evtj", kRfcPassword), StunPacket::kAuthUncheckable);
  EXPECT_TRUE(logged("cannot check authentication for a STUN request"));
  // The HMAC input is the 76 bytes before MESSAGE-INTEGRITY. The length in it must be 0x50, since
  // 20 + 80 = 100 is where the integrity value ends; the 8 bytes of FINGERPRINT are left out.
  Bytes covered(bytes.begin(), bytes.begin() + 76);
  covered[3] = 0x58 - 8;
  const uint8_t* digest = crypto_.ComputeHmacSha1(kRfcPassword, covered.data(), static_cast<int32_t>(covered.size()));
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(std::memcmp(digest, packet->messageIntegrity(), Crypto::kSha1DigestLength), 0);
}

// One sample response and the address it must decode to, in the form toIpPort() prints, with
// brackets around IPv6.
struct ResponseVector {
  const char* name;
  const char* hex;
  std::string mappedAddress;
};

class StunResponseVectorTest : public StunPacketTest, public ::testing::WithParamInterface<ResponseVector> {};

TEST_P(StunResponseVectorTest, ParsesAddressAndChecksIntegrity) {
  const Bytes bytes = fromHex(GetParam().hex);
  auto packet = parse(bytes);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->messageClass(), StunPacket::SuccessResponse);
  EXPECT_EQ(packet->method(), StunPacket::Binding);
  EXPECT_TRUE(packet->hasFingerprint());
  ASSERT_TRUE(packet->xorMappedAddress().has_value());
  EXPECT_EQ(packet->xorMappedAddress()->toIpPort(), GetParam().mappedAddress);

  // For a success response the first argument does not affect the result. An empty password counts
  // as a wrong one, not as uncheckable.
  EXPECT_EQ(packet->CheckAuthentication("ignored", kRfcPassword), StunPacket::kAuthOk);
  EXPECT_EQ(packet->CheckAuthentication("ignored", kRfcPassword + "x"), StunPacket::kAuthWrong);
  EXPECT_EQ(packet->CheckAuthentication("ignored", ""), StunPacket::kAuthWrong);
  // The length field is restored after every check.
  EXPECT_EQ(Bytes(packet->data(), packet->data() + packet->size()), bytes);
}

TEST_P(StunResponseVectorTest, BuildsTheSameMappedAddressAttribute) {
  const Bytes vector = fromHex(GetParam().hex);
  auto parsed = parse(vector);
  ASSERT_NE(parsed, nullptr);
  // The null buffer of size 0 starts a packet that is filled through setters. The sample's
  // transaction id is reused because the IPv6 form is XORed with it. Without Authenticate the
  // output is header, address and FINGERPRINT.
  StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, parsed->transactionId().data(), nullptr, 0,
                      &crypto_);
  response.setXorMappedAddress(*parsed->xorMappedAddress());
  Bytes out(static_cast<size_t>(response.SerializedSize()));
  response.Serialize(out.data());
  // Header, then the attribute exactly as the sample carries it after SOFTWARE.
  const Bytes expected(vector.begin() + 36, vector.end() - 32);
  // The sample range drops 20 + 16 bytes in front and 24 + 8 behind, which leaves bytes 36 to 47
  // of the 80 for IPv4.
  EXPECT_EQ(Bytes(out.begin() + 20, out.end() - 8), expected);
}

INSTANTIATE_TEST_SUITE_P(Rfc5769, StunResponseVectorTest,
                         ::testing::Values(ResponseVector{"Ipv4", kRfcIpv4Response, "192.0.2.1:32853"},
                                           ResponseVector{"Ipv6", kRfcIpv6Response,
                                                          "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The size adds up as 20 for the header, 24 for the username (17 bytes padded to 20), 8 priority,
// 12 ICE-CONTROLLING, 4 USE-CANDIDATE, 24 integrity and 8 fingerprint, 100 in all. The byte
// comparison also fixes the order of the attributes, so reordering them in Serialize breaks this
// test even if the result still parses.
TEST_F(StunPacketTest, SerializesAConnectivityCheckByteExact) {
  const Bytes transactionId = fromHex(kRfcTransactionId);
  StunPacket request(StunPacket::Request, StunPacket::Binding, transactionId.data(), nullptr, 0, &crypto_);
  request.setUsername("abcdefgh:ijklmnop");
  request.setPriority(0x6e0001ff);
  request.setIceControlling(0x0102030405060708);
  request.setUseCandidate(true);
  request.Authenticate(kRfcPassword);
  ASSERT_EQ(request.SerializedSize(), 100);
  // The filler is not zero, so the username's padding must really be written as well.
  Bytes out(2048, 0xEE);
  request.Serialize(out.data());

  const Bytes expected = fromHex(
      "000100502112a442b7e7a701bc34d686fa87dfae0006001161626364656667683a696a6b6c6d6e6f7000000000"
      "2400046e0001ff802a00080102030405060708002500000008001412a1e866ea48271374641e2439d91b58e8f8"
      "ccae8028000486b6d023");
  EXPECT_EQ(request.size(), 100);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), expected);
  EXPECT_EQ(out[100], 0xEE) << "nothing is written past the computed size";
  // After Serialize the accessor points into the caller's buffer, at 68 + 4, and so depends on
  // that buffer staying alive.
  EXPECT_EQ(request.messageIntegrity(), out.data() + 72);
  EXPECT_TRUE(request.hasFingerprint());

  auto parsed = parse(expected);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->username(), request.username());
  EXPECT_EQ(parsed->priority(), request.priority());
  EXPECT_EQ(parsed->iceControlling(), request.iceControlling());
  EXPECT_EQ(parsed->iceControlled(), 0u);
  EXPECT_TRUE(parsed->useCandidate());
  EXPECT_EQ(parsed->transactionId(), request.transactionId());
  EXPECT_EQ(parsed->CheckAuthentication("abcdefgh", kRfcPassword), StunPacket::kAuthUncheckable);
}

TEST_F(StunPacketTest, SignedResponseRoundTripsAndTamperingIsCaught) {
  const Bytes transactionId = fromHex(kRfcTransactionId);
  StunPacket response(StunPacket::SuccessResponse, StunPacket::Binding, transactionId.data(), nullptr, 0, &crypto_);
  response.setXorMappedAddress(net::Endpoint("127.0.0.1", 40000));
  response.Authenticate("secret");
  Bytes out(static_cast<size_t>(response.SerializedSize()));
  response.Serialize(out.data());

  auto parsed = parse(out);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->xorMappedAddress()->toIpPort(), "127.0.0.1:40000");
  EXPECT_EQ(parsed->CheckAuthentication("", "secret"), StunPacket::kAuthOk);
  EXPECT_EQ(parsed->CheckAuthentication("", "Secret"), StunPacket::kAuthWrong);

  // A flipped bit anywhere before FINGERPRINT fails the fingerprint.
  Bytes tampered = out;
  // Byte 30 is the third octet of the XORed address. The attributes keep their valid shape, so the
  // CRC is what fails, and Parse drops the packet before a password comes into play.
  tampered[30] ^= 0x01;
  EXPECT_EQ(parse(tampered), nullptr);
  EXPECT_TRUE(logged("computed FINGERPRINT value does not match the value in the packet, packet discarded"));
}

// Authenticate refuses this class and leaves the password empty, so no integrity is written: 20
// header, 8 ERROR-CODE and 8 FINGERPRINT bytes make 36.
TEST_F(StunPacketTest, ErrorResponseCarriesCodeButNeverIntegrity) {
  const Bytes transactionId = fromHex(kRfcTransactionId);
  StunPacket response(StunPacket::ErrorResponse, StunPacket::Binding, transactionId.data(), nullptr, 0, &crypto_);
  response.Authenticate("secret");
  EXPECT_TRUE(logged("cannot set password for ErrorResponse messages"));
  EXPECT_TRUE(response.password().empty());
  response.setErrorCode(487);
  Bytes out(static_cast<size_t>(response.SerializedSize()));
  response.Serialize(out.data());
  ASSERT_EQ(out.size(), 36u);
  // Type 0x0111 is method 1 with both class bits set, 0x0010 and 0x0100. The length 0x10 covers
  // the 16 bytes after the header.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), fromHex("01 11 00 10"));
  // The code is split into hundreds and remainder: 487 becomes 4 and 87, which is 0x57.
  EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 28), fromHex("00 09 00 04 00 00 04 57"));
  EXPECT_EQ(response.messageIntegrity(), nullptr);

  auto parsed = parse(out);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->messageClass(), StunPacket::ErrorResponse);
  EXPECT_EQ(parsed->errorCode(), 487);
  EXPECT_EQ(parsed->CheckAuthentication("", "secret"), StunPacket::kAuthUncheckable);
}

// The class bits sit at positions 4 and 8 of the type, in between the method bits, so a wrong
// shift would mix the two.
TEST_F(StunPacketTest, MethodAndClassBitsSurviveTheTypeField) {
  const Bytes transactionId(StunPacket::kTransactionIdLength, 0x5A);
  for (uint16_t method : {1, 0x0ABC, 0x0FFF}) {
    for (uint16_t messageClass = 0; messageClass < 4; ++messageClass) {
      StunPacket packet(messageClass, method, transactionId.data(), nullptr, 0, &crypto_);
      Bytes out(static_cast<size_t>(packet.SerializedSize()));
      packet.Serialize(out.data());
      // Only the quick test's first-byte range is parsed back.
      if (out[0] > 2) continue;
      auto parsed = parse(out);
      ASSERT_NE(parsed, nullptr) << method << "/" << messageClass;
      EXPECT_EQ(parsed->method(), method);
      EXPECT_EQ(parsed->messageClass(), messageClass);
    }
  }
}

// A tiny reference CRC so the table below can build well-formed messages.
uint32_t referenceFingerprint(const Bytes& bytes) {
  // CRC-32 in its reflected form: start with all ones, shift right, complement at the end. The
  // last XOR is the constant STUN applies to its fingerprint.
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied for a set bit without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc ^ 0x5354554E;
}

// A SuccessResponse header with the right length over `attributes`, and a
// valid FINGERPRINT after them when asked.
Bytes message(const std::string& attributesHex, bool withFingerprint) {
  Bytes attributes = fromHex(attributesHex);
  Bytes bytes = fromHex("01 01 00 00 21 12 a4 42 00 01 02 03 04 05 06 07 08 09 0a 0b");
  // The length must count the 8 bytes of FINGERPRINT before the CRC is taken, because the CRC
  // covers the header too. message("", true) has length 8 and 28 bytes in all. Padding has to be
  // part of the hex that is passed in.
  const size_t length = attributes.size() + (withFingerprint ? 8 : 0);
  bytes[2] = static_cast<uint8_t>(length >> 8);
  bytes[3] = static_cast<uint8_t>(length);
  bytes.insert(bytes.end(), attributes.begin(), attributes.end());
  if (withFingerprint) {
    const uint32_t crc = referenceFingerprint(bytes);
    for (uint8_t b : {0x80, 0x28, 0x00, 0x04}) bytes.push_back(b);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
  }
  return bytes;
}

// One message that Parse must refuse, and the traces of the refusal: the log line and who owns the
// bytes afterwards.
struct MalformedCase {
  const char* name;
  Bytes bytes;
  const char* expectedLog;  // null: refused without a line
  // True where the checks on header and total length refuse, as they leave the pointer with the
  // caller. Once the attributes are read, the bytes have been taken over and the caller's pointer
  // is null.
  bool callerKeepsBytes;
};

class StunMalformedTest : public StunPacketTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(StunMalformedTest, IsRefused) {
  const MalformedCase& c = GetParam();
  // Parse can empty the pointer it is given, so it gets a copy, and data is examined after the
  // call.
  auto data = owned(c.bytes);
  auto packet = StunPacket::Parse(data, static_cast<int32_t>(c.bytes.size()), &crypto_);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(data != nullptr, c.callerKeepsBytes);
  if (c.expectedLog == nullptr) {
    // gtest evaluates the streamed text when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(gLines.empty()) << gLines.front();
  } else {
    EXPECT_TRUE(logged(c.expectedLog)) << c.expectedLog;
  }
}

// Works on a copy and leaves the length field alone, so cutting a message makes the two disagree.
Bytes truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withByte(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

// A bare 20-byte header. It is accepted as it stands in a later test, so the cases derived from it
// are refused for the one thing they change.
const Bytes kEmptyResponse = message("", false);

// LengthNotMultipleOfFour has length 6 and 26 bytes: the sum agrees, so the multiple of four is
// what fails, under the same log line as a wrong sum.
INSTANTIATE_TEST_SUITE_P(
    Table, StunMalformedTest,
    ::testing::Values(
        MalformedCase{"NineteenBytes", truncated(kEmptyResponse, 19), nullptr, true},
        MalformedCase{"FirstByteThree", withByte(kEmptyResponse, 0, 3), nullptr, true},
        MalformedCase{"WrongCookie", withByte(kEmptyResponse, 7, 0x43), nullptr, true},
        MalformedCase{"LengthShorterThanReceived", truncated(message("00 24 00 04 00 00 00 01 00 00 00 00 00", false), 29),
                      "length field + 20 does not match total size", true},
        MalformedCase{"LengthNotMultipleOfFour", withByte(truncated(message("80 22 00 02 41 42", false), 26), 3, 6),
                      "length field + 20 does not match total size", true},
        MalformedCase{"LengthLongerThanReceived", truncated(message("00 24 00 04 00 00 00 01", false), 24),
                      "length field + 20 does not match total size", true},
        MalformedCase{"AttributePastTheEnd", message("80 22 00 09 41 42 43 44", false),
                      "the attribute length exceeds the remaining size, packet discarded", false},
        MalformedCase{"AttributeAfterFingerprint", [] {
                        Bytes b = message("", true);
                        for (uint8_t x : {0x00, 0x25, 0x00, 0x00}) b.push_back(x);
                        // The length grows from 8 to 12 to fit the 32 bytes. Otherwise the total
                        // size check would refuse the message before its attributes are read.
                        b[3] += 4;
                        return b;
                      }(),
                      "attribute after FINGERPRINT is not allowed, packet discarded", false},
        MalformedCase{"PriorityAfterIntegrity",
                      message("00 08 00 14 0000000000000000000000000000000000000000 00 24 00 04 00 00 00 01", true),
                      "attribute after MESSAGE-INTEGRITY other than FINGERPRINT is not allowed", false},
        MalformedCase{"IntegrityOf16Bytes", message("00 08 00 10 00000000000000000000000000000000", true),
                      "attribute MESSAGE-INTEGRITY must be 20 bytes length, packet discarded", false},
        MalformedCase{"ErrorCodeOf2Bytes", message("00 09 00 02 00 00 00 00", true),
                      "attribute ERROR-CODE must be >= 4bytes length, packet discarded", false},
        MalformedCase{"PriorityOf8Bytes", message("00 24 00 08 00 00 00 00 00 00 00 01", true),
                      "attribute PRIORITY must be 4 bytes length, packet discarded", false},
        MalformedCase{"UseCandidateOf4Bytes", message("00 25 00 04 00 00 00 00", true),
                      "attribute USE-CANDIDATE must be 0 bytes length, packet discarded", false},
        MalformedCase{"FingerprintOf8Bytes", message("80 28 00 08 00 00 00 00 00 00 00 00", false),
                      "attribute FINGERPRINT must be 4 bytes length, packet discarded", false},
        MalformedCase{"ControlledOf4Bytes", message("80 29 00 04 00 00 00 01", true),
                      "attribute ICE-CONTROLLED must be 8 bytes length, packet discarded", false},
        MalformedCase{"ControllingOf4Bytes", message("80 2a 00 04 00 00 00 01", true),
                      "attribute ICE-CONTROLLING must be 8 bytes length, packet discarded", false},
        MalformedCase{"WrongFingerprint", withByte(message("", true), 27, 0x00),
                      "computed FINGERPRINT value does not match the value in the packet, packet discarded", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Parse gets no password, so it accepts a MESSAGE-INTEGRITY of the right size without judging its
// value. Unknown attributes and an address of family 7 are skipped and do not fail the packet. The
// error attribute has length 9, takes 12 bytes with padding, and its 04 01 reads as 4 * 100 + 1 =
// 401.
TEST_F(StunPacketTest, AcceptsTheLooseShapesAMessageMayHave) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t errorCode;
    bool integrity;
    bool fingerprint;
  };
  const Case cases[] = {
      {"EmptySuccessResponse", kEmptyResponse, 0, false, false},
      {"ErrorCodeWithReasonPhrasePadded", message("00 09 00 09 00 00 04 01 55 6e 61 75 74 00 00 00", true), 401,
       false, true},
      {"IntegrityThenFingerprint", message("00 08 00 14 0000000000000000000000000000000000000000", true), 0, true,
       true},
      {"UnknownAttributeSkipped", message("80 22 00 08 41 42 43 44 45 46 47 48", true), 0, false, true},
      {"OddMappedAddressSkipped", message("00 20 00 08 00 07 00 00 00 00 00 00", true), 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet = parse(c.bytes);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->errorCode(), c.errorCode);
    EXPECT_EQ(packet->messageIntegrity() != nullptr, c.integrity);
    EXPECT_EQ(packet->hasFingerprint(), c.fingerprint);
    EXPECT_FALSE(packet->xorMappedAddress().has_value());
    if (!c.integrity) {
      EXPECT_EQ(packet->CheckAuthentication("", "pw"), StunPacket::kAuthUncheckable);
    }
  }
}

TEST_F(StunPacketTest, DumpDescribesThePacket) {
  auto packet = parse(fromHex(kRfcRequest));
  ASSERT_NE(packet, nullptr);
  // The number of lines is compared below, so anything logged while parsing has to go first.
  gLines.clear();
  packet->Dump();
  // Attributes the sample lacks get no line, such as iceControlling or an error code. The priority
  // 0x6e0001ff is printed in decimal.
  const std::vector<std::string> expected = {
      "StunPacket Dump",
      "<StunPacket>",
      "  Binding Request",
      "  size: 108 bytes",
      "  transactionId: b7e7a701bc34d686fa87dfae",
      "  username: evtj:h6vY",
      "  priority: 1845494271",
      "  iceControlled: 10605970187446795062",
      "  messageIntegrity: 9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2",
      "  has fingerprint",
      "</StunPacket>",
  };
  ASSERT_EQ(gLines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // A substring match leaves room for what the logger puts around the text.
    EXPECT_NE(gLines[i].find(expected[i]), std::string::npos) << gLines[i];
  }
}

}  // namespace
}  // namespace mervo
