/*
 * Runs a client and a server DtlsTransport against each other in one process and checks handshake,
 * exported SRTP keys, fingerprint matching, close and timer behaviour. Each transport reports to a
 * RecordingListener, whose send hook puts outgoing datagrams on a DatagramWire; the other side
 * gets them when the test calls Pump. Both sides use the one process-wide certificate, so a single
 * local fingerprint is also the right remote fingerprint for either peer. Timers follow a
 * ManualClock, which a test advances before calling RunDueTimers. The usual order is fingerprints,
 * server start, client start, then Pump.
 */
#include "mervo/modules/srtp/dtls_transport.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/srtp/dtls_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <regex>

namespace mervo {
namespace {

using Role = DtlsTransport::Role;
using State = DtlsTransport::DtlsState;
using testing::Bytes;

std::string LocalSha256() {
  std::string value;
  DtlsTransport::GetLocalFingerprint(value, "sha-256");
  return value;
}

// Records every event of one side and queues its datagrams for the other.
struct RecordingListener : DtlsTransport::Listener {
  std::function<void(const uint8_t*, size_t)> send;
  int connecting = 0, connected = 0, failed = 0, closed = 0, sends = 0;
  SrtpSession::CryptoSuite suite = SrtpSession::NONE;
  std::vector<uint8_t> local, remote;
  std::string remoteCert;
  std::string appData;

  void OnDtlsTransportConnecting(const DtlsTransport*) override { ++connecting; }
  void OnDtlsTransportConnected(const DtlsTransport*, SrtpSession::CryptoSuite s, const uint8_t* l, size_t ll,
                                const uint8_t* r, size_t rl, const std::string& cert) override {
    ++connected;
    suite = s;
    local.assign(l, l + ll);
    remote.assign(r, r + rl);
    remoteCert = cert;
  }
  void OnDtlsTransportFailed(const DtlsTransport*) override { ++failed; }
  void OnDtlsTransportClosed(const DtlsTransport*) override { ++closed; }
  void OnDtlsTransportSendData(const DtlsTransport*, const uint8_t* data, size_t length) override {
    ++sends;
    // A listener without a hook still counts the send; calling an empty std::function would throw
    // std::bad_function_call.
    if (send) send(data, length);
  }
  void OnDtlsTransportApplicationDataReceived(const DtlsTransport*, const uint8_t* data, size_t length) override {
    appData.assign(reinterpret_cast<const char*>(data), length);
  }
};

class DtlsTransportTest : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, DtlsHandshakeTest included, so Init is called
  // repeatedly in one process and has to accept that.
  static void SetUpTestSuite() { ASSERT_TRUE(DtlsTransport::Init()); }

  void SetUp() override {
    client = std::make_shared<DtlsTransport>(&clientEvents, &loop);
    server = std::make_shared<DtlsTransport>(&serverEvents, &loop);
    ASSERT_TRUE(client->CreateSsl());
    ASSERT_TRUE(server->CreateSsl());
    // The hooks must be set before any Start, since a client start sends its first datagram from
    // inside the call.
    clientEvents.send = [this](const uint8_t* d, size_t n) { wire.SendToB(d, n); };
    serverEvents.send = [this](const uint8_t* d, size_t n) { wire.SendToA(d, n); };
  }

  void Pump() {
    wire.Pump([this](const std::string& d) { client->InputDtlsData(Bytes(d), d.size()); },
              [this](const std::string& d) { server->InputDtlsData(Bytes(d), d.size()); });
  }

  // Fires the loop's due timers at the manual clock's time.
  void RunDueTimers() {
    // With quit queued before loop() is entered, the call ends instead of waiting for further
    // events.
    loop.queueInLoop([this] { loop.quit(); });
    loop.wakeup();
    loop.loop();
  }

  // Declaration order matters: members are destroyed in reverse, so both transports go first,
  // while the listeners, wire and loop they use still exist. A connected transport sends a close
  // alert when destroyed, and that runs through the listener's hook into the wire.
  ManualClock clock;
  net::EventLoop loop{clock};
  testing::DatagramWire wire;
  RecordingListener clientEvents, serverEvents;
  std::shared_ptr<DtlsTransport> client, server;
};


// The suite set-up has already run Init, so the capture sees just the second call: it logs its
// entry and the OpenSSL version but builds no new context, and certificate and fingerprint stay
// the same.
TEST_F(DtlsTransportTest, ContextHasOneP256KeyAndSelfSignedCertificate) {
  testing::LogCapture logs;
  X509* certificate = DtlsTransport::Certificate();
  const std::string before = LocalSha256();
  EXPECT_TRUE(DtlsTransport::Init());
  EXPECT_EQ(DtlsTransport::Certificate(), certificate);
  EXPECT_EQ(LocalSha256(), before);
  EXPECT_EQ(logs.Count("DtlsTransport::Init enter"), 1u);
  EXPECT_EQ(logs.Count("OpenSSL version: "), 1u);
  EXPECT_EQ(logs.Count("CreateSslCtx OK"), 0u);

  EVP_PKEY* key = DtlsTransport::PrivateKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char curve[64] = {};
  size_t curveLength = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, curve, sizeof(curve), &curveLength), 1);
  EXPECT_STREQ(curve, "prime256v1");

  const long serial = ASN1_INTEGER_get(X509_get0_serialNumber(certificate));
  EXPECT_GE(serial, 1000000);
  EXPECT_LE(serial, 9999999);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)), 0);
  for (int nid : {NID_organizationName, NID_commonName}) {
    char text[64] = {};
    ASSERT_GT(X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), nid, text, sizeof(text)), 0);
    EXPECT_TRUE(std::regex_match(text, std::regex("nev_vornel[1-9][0-9]{5}"))) << text;
  }
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)), 1);
  EXPECT_EQ(days, 7300);
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA1);
  // X509_verify returns 0 for a bad signature and can be negative on error, hence the comparison
  // with 1. Equal subject and issuer names alone would not prove that the certificate was signed
  // with its own key.
  EXPECT_EQ(X509_verify(certificate, key), 1);
}

TEST_F(DtlsTransportTest, ContextCiphersAndDefaultSrtpProfiles) {
  EXPECT_EQ(DtlsTransport::SrtpCryptoSuitesText(),
            "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32");
  STACK_OF(SRTP_PROTECTION_PROFILE)* profiles = SSL_get_srtp_profiles(client->nativeHandle());
  ASSERT_NE(profiles, nullptr);
  ASSERT_EQ(sk_SRTP_PROTECTION_PROFILE_num(profiles), 4);
  EXPECT_STREQ(sk_SRTP_PROTECTION_PROFILE_value(profiles, 0)->name, "SRTP_AEAD_AES_256_GCM");
  EXPECT_STREQ(sk_SRTP_PROTECTION_PROFILE_value(profiles, 3)->name, "SRTP_AES128_CM_SHA1_32");

  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(DtlsTransport::SslCtx());
  ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    EXPECT_EQ(name.find("NULL"), std::string::npos) << name;
    // Matches hyphenated OpenSSL names such as ECDHE-ECDSA-AES256-GCM-SHA384; the TLS 1.3 name
    // TLS_AES_256_GCM_SHA384 does not contain this text.
    EXPECT_EQ(name.find("AES256-GCM"), std::string::npos) << name;
    EXPECT_NE(SSL_CIPHER_get_auth_nid(sk_SSL_CIPHER_value(ciphers, i)), NID_auth_psk) << name;
  }
  EXPECT_NE(SSL_CTX_get_options(DtlsTransport::SslCtx()) & SSL_OP_NO_TICKET, 0u);
}

TEST_F(DtlsTransportTest, LocalFingerprintsInAlgorithmOrder) {
  const std::vector<DtlsTransport::LocalFingerprint> list = DtlsTransport::LocalFingerprints();
  // A digest of n bytes prints as 3n - 1 characters, two hex digits per byte and a colon between
  // bytes: SHA-1 gives 20 * 3 - 1 = 59, SHA-256 gives 32 * 3 - 1 = 95 and SHA-512 gives 191.
  const size_t expectedLengths[] = {59, 83, 95, 143, 191};
  ASSERT_EQ(list.size(), 5u);
  const std::regex format("([0-9A-F]{2}:)*[0-9A-F]{2}");
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(static_cast<int>(list[i].algorithm), static_cast<int>(i) + 1);
    EXPECT_EQ(list[i].value.size(), expectedLengths[i]);
    EXPECT_TRUE(std::regex_match(list[i].value, format)) << list[i].value;
  }
  std::string value = "untouched";
  DtlsTransport::GetLocalFingerprint(value, "md5");
  EXPECT_EQ(value, "untouched");
  DtlsTransport::GetLocalFingerprint(value, "sha-256");
  EXPECT_EQ(value, list[2].value);
  // Cleared so that the SHA-256 text of the previous lookup cannot remain; the lookup below also
  // shows that upper-case names are accepted.
  value.clear();
  DtlsTransport::GetLocalFingerprint(value, "SHA-512");
  EXPECT_EQ(value, list[4].value);
}

struct HandshakeCase {
  const char* name;
  bool fingerprintBeforeHandshake;
};

class DtlsHandshakeTest : public DtlsTransportTest, public ::testing::WithParamInterface<HandshakeCase> {};

// Runs one handshake with the fingerprint set before it or after it. In the late case neither side
// reports connected until SetRemoteFingerprint, which then reports it from inside the call: no
// Pump follows before the asserts.
TEST_P(DtlsHandshakeTest, BothSidesConnectWithMatchingRfc5764Keys) {
  const bool early = GetParam().fingerprintBeforeHandshake;
  const DtlsTransport::Fingerprint fingerprint{DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256()};
  if (early) {
    ASSERT_TRUE(client->SetRemoteFingerprint(fingerprint));
    ASSERT_TRUE(server->SetRemoteFingerprint(fingerprint));
  }
  // The server starts first so that it is running when the client's first datagram arrives; a
  // transport that is not running refuses input.
  server->Start(Role::SERVER);
  EXPECT_EQ(serverEvents.sends, 0);
  client->Start(Role::CLIENT);
  EXPECT_EQ(clientEvents.connecting, 1);
  EXPECT_EQ(clientEvents.sends, 1);
  Pump();
  if (!early) {
    EXPECT_EQ(clientEvents.connected + serverEvents.connected, 0);
    EXPECT_TRUE(client->SetRemoteFingerprint(fingerprint));
    EXPECT_TRUE(server->SetRemoteFingerprint(fingerprint));
  }
  ASSERT_EQ(clientEvents.connected, 1);
  ASSERT_EQ(serverEvents.connected, 1);
  EXPECT_EQ(client->state(), State::CONNECTED);
  EXPECT_EQ(server->state(), State::CONNECTED);
  EXPECT_EQ(clientEvents.suite, SrtpSession::AEAD_AES_256_GCM);
  EXPECT_EQ(clientEvents.local.size(), 44u);
  // One side's sending material must be the other's receiving material. The inequality below is
  // needed too, since a transport handing out one block for both directions would pass the crossed
  // checks.
  EXPECT_EQ(clientEvents.local, serverEvents.remote);
  EXPECT_EQ(clientEvents.remote, serverEvents.local);
  EXPECT_NE(clientEvents.local, clientEvents.remote);
  EXPECT_EQ(clientEvents.remoteCert.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  // Keys equal RFC 5764's exporter output split as client|server key, salt.
  uint8_t block[88];
  // AES-256-GCM needs a 32-byte key and a 12-byte salt per side, so the block is 2 * 44 = 88
  // bytes: client key 0-31, server key 32-63, client salt 64-75, server salt 76-87. The label
  // length of 19 leaves out the terminating null, and no context is passed.
  ASSERT_EQ(SSL_export_keying_material(client->nativeHandle(), block, sizeof(block), "EXTRACTOR-dtls_srtp", 19,
                                       nullptr, 0, 0),
            1);
  std::vector<uint8_t> clientMaterial(block, block + 32);
  clientMaterial.insert(clientMaterial.end(), block + 64, block + 76);
  EXPECT_EQ(clientEvents.local, clientMaterial);

  const std::string hello = "hello";
  client->WriteApplicationData(Bytes(hello), hello.size());
  Pump();
  EXPECT_EQ(serverEvents.appData, hello);
  EXPECT_EQ(clientEvents.failed + serverEvents.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(FingerprintTiming, DtlsHandshakeTest,
                         ::testing::Values(HandshakeCase{"FingerprintKnownFirst", true},
                                           HandshakeCase{"FingerprintAfterHandshake", false}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

TEST_F(DtlsTransportTest, WrongFingerprintFailsExactlyOnce) {
  testing::LogCapture logs;
  std::string lowered = LocalSha256();
  // The lower-case text spells the same digest, but the comparison is by exact text and local
  // fingerprints are upper case, so the client has to treat it as a mismatch.
  for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  client->SetRemoteFingerprint({DtlsTransport::FingerprintAlgorithm::SHA256, lowered});
  server->SetRemoteFingerprint({DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256()});
  server->Start(Role::SERVER);
  client->Start(Role::CLIENT);
  Pump();
  // Late datagrams and timers must not report it again.
  const std::string junk(40, '\x16');
  client->InputDtlsData(Bytes(junk), junk.size());
  // Ten seconds is well past a first retransmit delay of about one second, so a timer left armed
  // after the failure would fire here.
  clock.advanceMs(10000);
  RunDueTimers();
  EXPECT_EQ(clientEvents.failed, 1);
  EXPECT_EQ(clientEvents.connected, 0);
  EXPECT_EQ(client->state(), State::FAILED);
  EXPECT_EQ(client->localRole(), Role::NONE);
  // The line names the mismatch, not the fingerprints.
  EXPECT_EQ(logs.Count("does not match the announced one: " + std::string(kLogMask)), 1u);
  EXPECT_EQ(logs.Count(lowered), 0u);
  EXPECT_EQ(logs.Count(LocalSha256()), 0u);
}

TEST_F(DtlsTransportTest, PeerCloseAfterConnectIsClosedNotFailed) {
  const DtlsTransport::Fingerprint fingerprint{DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256()};
  client->SetRemoteFingerprint(fingerprint);
  server->SetRemoteFingerprint(fingerprint);
  server->Start(Role::SERVER);
  client->Start(Role::CLIENT);
  Pump();
  ASSERT_EQ(clientEvents.connected, 1);
  // The reset only queues the alert on the wire; the client sees it during the Pump that follows.
  server.reset();  // sends its close alert
  Pump();
  EXPECT_EQ(clientEvents.closed, 1);
  EXPECT_EQ(clientEvents.failed, 0);
  EXPECT_EQ(client->state(), State::CLOSED);
}

// Uses one transport for three rules in turn: input before any Start is refused, a repeated role
// is ignored, and a different role resets and starts over, which is why connecting goes from 1 to
// 2.
TEST_F(DtlsTransportTest, StartRulesAndRefusedInput) {
  testing::LogCapture logs;
  const std::string data(20, '\x16');
  client->InputDtlsData(Bytes(data), data.size());
  EXPECT_EQ(logs.Count("cannot process data while not running"), 1u);
  client->Start(Role::CLIENT);
  client->Start(Role::CLIENT);
  EXPECT_EQ(logs.Count("same local DTLS role provided, doing nothing"), 1u);
  EXPECT_EQ(clientEvents.connecting, 1);
  client->Start(Role::SERVER);
  EXPECT_EQ(logs.Count("resetting DTLS transport"), 1u);
  EXPECT_EQ(clientEvents.connecting, 2);
  EXPECT_EQ(client->localRole(), Role::SERVER);

  // Without an SSL object the start is a reported failure, not a silent stall.
  RecordingListener events;
  auto bare = std::make_shared<DtlsTransport>(&events, &loop);
  bare->Start(Role::CLIENT);
  EXPECT_EQ(events.failed, 1);
  EXPECT_EQ(bare->state(), State::FAILED);
}

TEST_F(DtlsTransportTest, RetransmitTimerRunsOnTheLoopClock) {
  testing::LogCapture logs;
  client->Start(Role::CLIENT);
  const std::string line = logs.Find("DTLS timer set in ms ");
  ASSERT_FALSE(line.empty());
  const int ms = std::stoi(line.substr(line.find("in ms ") + 6));
  // OpenSSL's first DTLS timeout is one second. The logged value is what remains of it when the
  // loop timer is set, so it is at most 1000 and a little less once time has passed.
  EXPECT_GT(ms, 900);
  EXPECT_LE(ms, 1000);
  // Due on the loop clock while OpenSSL's own timer still runs: no resend.
  clock.advanceMs(ms);
  RunDueTimers();
  EXPECT_EQ(clientEvents.sends, 1);
  EXPECT_EQ(clientEvents.failed, 0);
}

// OpenSSL takes the result in microseconds, so this is 8 seconds or 8000 ms, whatever the previous
// timeout was.
unsigned int EightSecondTimeout(SSL*, unsigned int) { return 8000000; }

TEST_F(DtlsTransportTest, TimeoutAboveLimitFailsOnce) {
  testing::LogCapture logs;
  // Has to be installed before Start, which arms the timer and reports the failure from inside the
  // call.
  DTLS_set_timer_cb(client->nativeHandle(), &EightSecondTimeout);
  client->Start(Role::CLIENT);
  EXPECT_EQ(clientEvents.failed, 1);
  EXPECT_EQ(client->state(), State::FAILED);
  const std::string line = logs.Find("DTLS timeout too high ");
  ASSERT_FALSE(line.empty());
  EXPECT_GT(std::stoi(line.substr(line.find("high ") + 5)), DtlsTransport::kMaxTimeoutMs);
  EXPECT_NE(line.find(", resetting DLTS  "), std::string::npos);
}
}  // namespace
}  // namespace mervo
