/*
 * Runs pairs of DtlsStream objects against each other through an in-memory wire and checks
 * handshakes, media protection, failure reporting and the logging of clear media. The fixture
 * queues what each stream sends, and Pump delivers it, so a handshake advances only when a test
 * asks for it. Connect shows the order used: security on, remote parameters, ICE completion, then
 * Pump. The two tests that change the process-wide suite list run in functions that report through
 * their exit code, so the change dies with the child process.
 */
#include "mervo/modules/srtp/dtls_stream.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/srtp/dtls_test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::Bytes;

// Builds a 112-byte packet: a 12-byte RTP header and 100 payload bytes of 0xCD. The sequence
// number is big-endian, so 300 (0x012C) becomes 0x01, 0x2C. Setting byte 8 makes the SSRC
// 0x01CDCDCD in every packet, so all of them belong to one RTP stream and share one replay
// history.
std::vector<uint8_t> RtpPacket(uint16_t seq) {
  std::vector<uint8_t> packet(112, 0xCD);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
  packet[8] = 0x01;
  return packet;
}

class DtlsStreamTest : public ::testing::Test {
 protected:
  // Both calls prepare process-wide state, so once per suite is enough. The local certificate must
  // exist before Connect asks for its fingerprint.
  static void SetUpTestSuite() {
    ASSERT_TRUE(DtlsTransport::Init());
    ASSERT_TRUE(SrtpSession::ClassInit());
  }

  void SetUp() override {
    publisher = std::make_shared<DtlsStream>(&loop);
    server = std::make_shared<DtlsStream>(&loop);
    // Sending only queues a copy on the wire. Delivering here directly would enter the peer from
    // inside this stream's own callback.
    publisher->SetSendDataCallback([this](const uint8_t* d, int32_t n) { wire.SendToB(d, static_cast<size_t>(n)); });
    server->SetSendDataCallback([this](const uint8_t* d, int32_t n) { wire.SendToA(d, static_cast<size_t>(n)); });
    // Both sides raise the same counter, so a value of 2 means that the client and the server have
    // each reported a connection.
    publisher->SetConnectedCallback([this] { ++connected; });
    server->SetConnectedCallback([this] { ++connected; });
    // Reads the stream back from inside the callback: must not deadlock.
    publisher->SetFailedCallback([this] {
      // The server gets no failed callback here, so this counter covers publisher failures unless
      // a test installs one on the server.
      ++failed;
      lastRole = publisher->localRole();
    });
  }

  void Connect() {
    std::string fingerprint;
    // Both endpoints live in one process and present the same certificate, so one fingerprint is
    // the right one for either side.
    DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
    publisher->SetDtlsSrtp(true);
    server->SetDtlsSrtp(true);
    // The role named is that of the remote side: "server" here makes the publisher the DTLS
    // client.
    publisher->SetRemoteDtlsParameters("server", fingerprint, "sha-256");
    server->SetRemoteDtlsParameters("client", fingerprint, "sha-256");
    server->OnIceCompleted();
    publisher->OnIceCompleted();
    // Up to here the datagrams are only queued; the handshake runs to its end inside this call.
    Pump();
  }

  void Pump() {
    // The first handler receives what was sent to A, which is the publisher; the second serves B,
    // the server.
    wire.Pump([this](const std::string& d) { publisher->InputDtlsData(Bytes(d), d.size()); },
              [this](const std::string& d) { server->InputDtlsData(Bytes(d), d.size()); });
  }

  // Protects on the publisher, returns what goes on the wire.
  std::vector<uint8_t> Send(uint16_t seq) {
    const std::vector<uint8_t> rtp = RtpPacket(seq);
    const uint8_t* data = rtp.data();
    size_t length = rtp.size();
    // EncryptRtp takes both arguments by reference and moves them to the protected bytes, so the
    // result is read through data and length and not from rtp.
    EXPECT_TRUE(publisher->EncryptRtp(data, length));
    return std::vector<uint8_t>(data, data + length);
  }

  // The packet is taken by value because decryption works in place. A caller can therefore offer
  // the same bytes again and again, which the bad-packet tests rely on.
  bool Receive(std::vector<uint8_t> packet) {
    size_t length = packet.size();
    return server->DecryptRtp(packet.data(), length);
  }

  // Members are destroyed in reverse order, so the streams go first, while the wire and the loop
  // their callbacks may use still exist. The loop refers to the clock and so must come after it.
  ManualClock clock;
  net::EventLoop loop{clock};
  testing::DatagramWire wire;
  std::shared_ptr<DtlsStream> publisher, server;
  int connected = 0;
  int failed = 0;
  DtlsTransport::Role lastRole = DtlsTransport::Role::NONE;
};

TEST_F(DtlsStreamTest, ConnectsAndCarriesSrtpBothWays) {
  Connect();
  ASSERT_EQ(connected, 2);
  EXPECT_EQ(publisher->localRole(), DtlsTransport::Role::CLIENT);
  EXPECT_EQ(server->localRole(), DtlsTransport::Role::SERVER);

  const std::vector<uint8_t> rtp = RtpPacket(5);
  std::vector<uint8_t> wirePacket = Send(5);
  EXPECT_NE(wirePacket, rtp);
  // Decryption rewrites this length to the plain size, while the vector keeps its protected size.
  // That is why only the first length bytes are compared with the original.
  size_t length = wirePacket.size();
  ASSERT_TRUE(server->DecryptRtp(wirePacket.data(), length));
  EXPECT_EQ(std::vector<uint8_t>(wirePacket.begin(), wirePacket.begin() + static_cast<long>(length)), rtp);

  // An RTCP receiver report with no report blocks: the length field 1 means two 32-bit words, so 8
  // bytes, the last four being the SSRC.
  const std::vector<uint8_t> rtcp = {0x80, 201, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  const uint8_t* data = rtcp.data();
  length = rtcp.size();
  // This goes from server to publisher, so it proves the second pair of keys, which the RTP part
  // above did not touch.
  ASSERT_TRUE(server->EncryptRtcp(data, length));
  std::vector<uint8_t> back(data, data + length);
  ASSERT_TRUE(publisher->DecryptRtcp(back.data(), length));
  EXPECT_EQ(length, rtcp.size());
}

TEST_F(DtlsStreamTest, TenConsecutiveBadPacketsFailTheStreamOnce) {
  testing::LogCapture logs;
  Connect();
  ASSERT_EQ(connected, 2);
  // The server's failures are counted by its own stream.
  server->SetFailedCallback([this] {
    ++failed;
    lastRole = server->localRole();
  });
  std::vector<uint8_t> bad = Send(1);
  // One flipped bit makes authentication fail while the packet keeps its size and header.
  bad.back() ^= 0x01;
  const std::vector<uint8_t> good = Send(2);
  const std::vector<uint8_t> replayed = good;

  // The failure count climbs to 9 here, and the good packet after it takes the count back to 0.
  // Without that reset the next loop would cross the limit on its first packet.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Receive(bad));
  EXPECT_TRUE(Receive(good));
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Receive(bad));
  EXPECT_FALSE(Receive(replayed));  // a replay resets the count
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Receive(bad));
  // 28 packets have been refused so far, but never ten in a row, so the stream must still be
  // alive.
  EXPECT_EQ(failed, 0);
  // The tenth failure in a row, which is the one that fails the stream.
  EXPECT_FALSE(Receive(bad));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(lastRole, DtlsTransport::Role::SERVER);
  EXPECT_EQ(server->transportState(), DtlsTransport::DtlsState::FAILED);
  // A failed stream keeps refusing packets but must not report the failure a second time.
  EXPECT_FALSE(Receive(bad));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(logs.Count("DecryptRtp fail count exceed max."), 1u);
}

TEST_F(DtlsStreamTest, WrongFingerprintFailsTheStreamOnce) {
  std::string fingerprint;
  DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
  publisher->SetDtlsSrtp(true);
  server->SetDtlsSrtp(true);
  // The certificate is new every run: change its first byte to another value.
  const std::string wrong = (fingerprint.compare(0, 2, "00") == 0 ? "01:" : "00:") + fingerprint.substr(3);
  // The fingerprint is made of hexadecimal pairs joined by colons, so "AB:CD" becomes "00:CD" and
  // "00:CD" becomes "01:CD": the length stays right and the value always differs. Only the
  // publisher gets it, so the publisher is the side that must reject its peer.
  publisher->SetRemoteDtlsParameters("server", wrong, "sha-256");
  server->SetRemoteDtlsParameters("client", fingerprint, "sha-256");
  server->OnIceCompleted();
  publisher->OnIceCompleted();
  // ICE completion is repeated on purpose: it must not lead to a second failure report.
  publisher->OnIceCompleted();
  Pump();
  // 0x16 is the DTLS content type for handshake records. Input that arrives after the failure must
  // not raise the counter again.
  const std::string junk(30, '\x16');
  publisher->InputDtlsData(Bytes(junk), junk.size());
  EXPECT_EQ(failed, 1);
  const std::vector<uint8_t> rtp = RtpPacket(1);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  EXPECT_FALSE(publisher->EncryptRtp(data, length));  // nothing goes out in the clear
}

TEST_F(DtlsStreamTest, SecurityOffIsAnExplicitLoggedPassThrough) {
  testing::LogCapture logs;
  publisher->SetDtlsSrtp(false);
  publisher->OnIceCompleted();
  EXPECT_EQ(logs.Count("DTLS disabled from this session"), 1u);
  EXPECT_EQ(logs.Count("media of this stream is sent unprotected"), 1u);
  std::vector<uint8_t> rtp = RtpPacket(1);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  EXPECT_TRUE(publisher->EncryptRtp(data, length));
  // An unchanged pointer shows that the caller's own bytes are what goes out, with no protected
  // copy made.
  EXPECT_EQ(data, rtp.data());
  EXPECT_TRUE(publisher->DecryptRtp(rtp.data(), length));
}

// The security states a stream can be in when media starts. kNeverSet leaves SetDtlsSrtp uncalled,
// and kOnNotConnected asks for security without giving remote parameters, so no handshake can
// begin.
enum class Mode { kNeverSet, kOff, kOnNotConnected, kOnConnected };

struct ClearMediaCase {
  const char* name;
  Mode mode;
  // True when packets are accepted and leave as plain bytes; false both when they are protected
  // and when they are refused.
  bool sendsClear;
};

class ClearMediaNoticeTest : public DtlsStreamTest, public ::testing::WithParamInterface<ClearMediaCase> {};

TEST_P(ClearMediaNoticeTest, FirstUnprotectedPacketIsLoggedOnce) {
  testing::LogCapture logs;
  switch (GetParam().mode) {
    case Mode::kNeverSet:
      break;
    case Mode::kOff:
      publisher->SetDtlsSrtp(false);
      break;
    case Mode::kOnNotConnected:
      publisher->SetDtlsSrtp(true);
      break;
    case Mode::kOnConnected:
      Connect();
      ASSERT_EQ(connected, 2);
      break;
  }
  // For kOnConnected this is a second ICE completion, and the connection has to survive it for the
  // loop below to pass.
  publisher->OnIceCompleted();
  // The notice belongs to the first packet, not to the setup. The setup line "media of this stream
  // is sent unprotected" does not match this text, because there "is" does not directly follow
  // "media".
  EXPECT_EQ(logs.Count("media sent unprotected"), 0u);
  const std::vector<uint8_t> rtcp = {0x80, 201, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  for (int i = 0; i < 200; ++i) {
    const std::vector<uint8_t> rtp = RtpPacket(static_cast<uint16_t>(i));
    const uint8_t* data = rtp.data();
    size_t length = rtp.size();
    const bool sent = publisher->EncryptRtp(data, length);
    EXPECT_EQ(sent, GetParam().mode != Mode::kOnNotConnected) << i;
    // Pass-through leaves data pointing at the caller's buffer, while protection moves it
    // elsewhere. The check on sent is needed because a refused packet may leave the pointer alone
    // too.
    EXPECT_EQ(sent && data == rtp.data(), GetParam().sendsClear) << i;
    data = rtcp.data();
    length = rtcp.size();
    publisher->EncryptRtcp(data, length);
  }
  // RTP and RTCP add up to 400 packets, and a clear stream still logs one line for all of them.
  EXPECT_EQ(logs.Count("media sent unprotected"), GetParam().sendsClear ? 1u : 0u);
}

// The case name becomes part of the test name, so each must be unique and use only characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClearMediaNoticeTest,
    ::testing::Values(ClearMediaCase{"OwnerThatNeverChoseIsTold", Mode::kNeverSet, true},
                      ClearMediaCase{"ExplicitOffIsTold", Mode::kOff, true},
                      ClearMediaCase{"RefusedPacketsAreNotClearMedia", Mode::kOnNotConnected, false},
                      ClearMediaCase{"ProtectedMediaSaysNothing", Mode::kOnConnected, false}),
    [](const ::testing::TestParamInfo<ClearMediaCase>& info) { return info.param.name; });

TEST_F(DtlsStreamTest, BeforeParametersNothingRunsAndNothingIsProtected) {
  testing::LogCapture logs;
  publisher->SetDtlsSrtp(true);
  publisher->OnIceCompleted();
  const std::string record(20, '\x16');
  // Without remote parameters there is no association to take the record, so it is logged and
  // dropped.
  publisher->InputDtlsData(Bytes(record), record.size());
  EXPECT_EQ(logs.Count("dtls not ready"), 1u);
  std::vector<uint8_t> rtp = RtpPacket(1);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  EXPECT_FALSE(publisher->EncryptRtp(data, length));
  EXPECT_FALSE(publisher->DecryptRtp(rtp.data(), length));
  // Nothing queued means that ICE completion alone did not start a handshake.
  EXPECT_EQ(wire.PendingToB(), 0u);
}

TEST_F(DtlsStreamTest, ConcurrentMediaAndFailureStayOrdered) {
  Connect();
  ASSERT_EQ(connected, 2);
  // Made before the threads start, so the publisher is then used by the sender thread alone.
  std::vector<uint8_t> bad = Send(1);
  bad.back() ^= 0x01;
  std::thread sender([this] {
    for (int i = 0; i < 200; ++i) {
      // Sequence numbers run from 100 to 299, clear of number 1 used above.
      const std::vector<uint8_t> rtp = RtpPacket(static_cast<uint16_t>(100 + i));
      const uint8_t* data = rtp.data();
      size_t length = rtp.size();
      publisher->EncryptRtp(data, length);
    }
  });
  // This thread and the control thread both enter the server, so media failures and DTLS input
  // compete for the same stream.
  std::thread receiver([this, bad] {
    for (int i = 0; i < 30; ++i) Receive(bad);
  });
  std::thread control([this] {
    const std::string junk(30, '\x17');
    for (int i = 0; i < 50; ++i) server->InputDtlsData(Bytes(junk), junk.size());
  });
  // All threads must end before the state is read and before the fixture's members are destroyed.
  sender.join();
  receiver.join();
  control.join();
  // The receiver offers 30 bad packets and no good one, so the limit of ten in a row is passed
  // whatever the interleaving.
  EXPECT_EQ(server->transportState(), DtlsTransport::DtlsState::FAILED);
}

// Process-wide narrowing runs in a child so other tests keep the defaults.
[[noreturn]] void NarrowAfterInitAndConnect() {
        ManualClock clock;
        net::EventLoop loop{clock};
        // Each exit code names the step that failed: 2 for setup, 3 for the suite list, 4 for the
        // connection.
        if (!DtlsTransport::Init() || !SrtpSession::ClassInit()) std::_Exit(2);
        DtlsTransport::SetSrtpCryptoSuite(4);  // a later room asks for AES_128
        DtlsTransport::SetSrtpCryptoSuite(3);  // ignored
        if (DtlsTransport::SrtpCryptoSuitesText() != "SRTP_AEAD_AES_128_GCM") std::_Exit(3);
        testing::DatagramWire wire;
        // These streams are made after the narrowing, on a context built before it, which is the
        // combination under test.
        DtlsStream a(&loop), b(&loop);
        int connected = 0, failed = 0;
        a.SetSendDataCallback([&](const uint8_t* d, int32_t n) { wire.SendToB(d, static_cast<size_t>(n)); });
        b.SetSendDataCallback([&](const uint8_t* d, int32_t n) { wire.SendToA(d, static_cast<size_t>(n)); });
        for (DtlsStream* s : {&a, &b}) {
          s->SetConnectedCallback([&] { ++connected; });
          s->SetFailedCallback([&] { ++failed; });
          s->SetDtlsSrtp(true);
        }
        std::string fingerprint;
        DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
        a.SetRemoteDtlsParameters("server", fingerprint, "sha-256");
        b.SetRemoteDtlsParameters("client", fingerprint, "sha-256");
        b.OnIceCompleted();
        a.OnIceCompleted();
        wire.Pump([&](const std::string& d) { a.InputDtlsData(Bytes(d), d.size()); },
                  [&](const std::string& d) { b.InputDtlsData(Bytes(d), d.size()); });
        // _Exit skips destructors and exit handlers, so no callback that refers to these locals
        // runs during teardown.
        std::_Exit(connected == 2 && failed == 0 ? 0 : 4);
}

[[noreturn]] void UnsupportedKindThenStream() {
        DtlsTransport::Uninit();  // as before the first room entry
        // Kinds 1 to 4 are accepted. 5 leaves no suite to offer, so Init has to fail.
        DtlsTransport::SetSrtpCryptoSuite(5);
        if (DtlsTransport::Init()) std::_Exit(2);
        ManualClock clock;
        net::EventLoop loop{clock};
        DtlsStream stream(&loop);
        int failed = 0;
        stream.SetFailedCallback([&] { ++failed; });
        stream.SetDtlsSrtp(true);
        // The fingerprint text does not matter here, because no handshake gets far enough to
        // compare it.
        stream.SetRemoteDtlsParameters("server", "AA", "sha-256");
        stream.OnIceCompleted();
        std::vector<uint8_t> rtp = RtpPacket(1);
        const uint8_t* data = rtp.data();
        size_t length = rtp.size();
        // Success needs both halves: one reported failure, and a packet that is refused instead of
        // sent in the clear.
        std::_Exit(failed == 1 && !stream.EncryptRtp(data, length) ? 0 : 3);
}

TEST(DtlsSuiteNarrowingTest, LaterNarrowingKeepsNewStreamsWorking) {
  EXPECT_EXIT(NarrowAfterInitAndConnect(), ::testing::ExitedWithCode(0), "");
}

TEST(DtlsSuiteNarrowingTest, UnsupportedKindRefusesToStartInsteadOfClearMedia) {
  EXPECT_EXIT(UnsupportedKindThenStream(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mervo
