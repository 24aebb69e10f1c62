// Our DTLS client and SRTP path against a server built from plain OpenSSL
// and libsrtp, so nothing on the far side shares our code.

#include "mervo/modules/srtp/dtls_stream.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/srtp/dtls_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::Bytes;

// The exporter label that DTLS-SRTP defines. Both ends must use the same label, or their exported
// key blocks differ.
constexpr char kExporterLabel[] = "EXTRACTOR-dtls_srtp";
constexpr int kPacketsPerDirection = 1000;
constexpr uint32_t kServerSsrc = 0x5E5E0001;
constexpr uint32_t kClientSsrc = 0xC11E0001;

// Lengths are in bytes for one direction. RTP and RTCP have separate policies because the SHA1_32
// profile shortens the tag for RTP alone, while its RTCP keeps the 80-bit tag.
struct ProfileKeys {
  size_t keyLength;
  size_t saltLength;
  void (*rtpPolicy)(srtp_crypto_policy_t*);
  void (*rtcpPolicy)(srtp_crypto_policy_t*);
};

// RFC 5764 / RFC 7714 as libsrtp spells them, independent of our own table.
const std::map<std::string, ProfileKeys>& Profiles() {
  static const std::map<std::string, ProfileKeys> profiles = {
      {"SRTP_AES128_CM_SHA1_80",
       {16, 14, &srtp_crypto_policy_set_rtp_default, &srtp_crypto_policy_set_rtp_default}},
      {"SRTP_AES128_CM_SHA1_32",
       {16, 14, &srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32, &srtp_crypto_policy_set_rtp_default}},
      {"SRTP_AEAD_AES_256_GCM",
       {32, 12, &srtp_crypto_policy_set_aes_gcm_256_16_auth, &srtp_crypto_policy_set_aes_gcm_256_16_auth}},
      {"SRTP_AEAD_AES_128_GCM",
       {16, 12, &srtp_crypto_policy_set_aes_gcm_128_16_auth, &srtp_crypto_policy_set_aes_gcm_128_16_auth}},
  };
  return profiles;
}

std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ssrc) {
  // A 12-byte header and 160 bytes of payload.
  std::vector<uint8_t> packet(172);
  // 0x80 is RTP version 2 with no padding, extension or contributing sources.
  packet[0] = 0x80;
  packet[1] = 96;
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
  const uint32_t timestamp = seq * 3000u;
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  // The payload depends on the sequence number, so a packet decrypted in place of its neighbour
  // would not compare equal.
  for (size_t i = 12; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(seq + i);
  return packet;
}

// A sender report (28 bytes) whose body changes with `n`.
std::vector<uint8_t> RtcpPacket(uint32_t n, uint32_t ssrc) {
  std::vector<uint8_t> packet(28);
  packet[0] = 0x80;
  packet[1] = 200;
  // RTCP counts its length in 32-bit words minus one: 28 / 4 - 1 = 6.
  packet[3] = 6;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(n * 7 + i);
  return packet;
}

// One libsrtp session of the far side, made straight from its exported keys.
class RawSrtp {
 public:
  // The key bytes are copied into a member so that policy.key can point at storage this object
  // owns. Zeroing the policy also leaves its next pointer null, which ends the policy list after
  // this one entry.
  RawSrtp(const ProfileKeys& profile, const std::vector<uint8_t>& keyAndSalt, bool inbound) : key_(keyAndSalt) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    profile.rtpPolicy(&policy.rtp);
    profile.rtcpPolicy(&policy.rtcp);
    // A wildcard SSRC lets the session take whichever stream arrives in its direction, so packets
    // need no registration first.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.key = key_.data();
    policy.window_size = 1024;
    // A constructor cannot use gtest's fatal assertions, so failure is kept as a null session that
    // valid() reports.
    if (srtp_create(&session_, &policy) != srtp_err_status_ok) session_ = nullptr;
  }
  ~RawSrtp() {
    if (session_ != nullptr) srtp_dealloc(session_);
  }
  RawSrtp(const RawSrtp&) = delete;
  RawSrtp& operator=(const RawSrtp&) = delete;

  bool valid() const { return session_ != nullptr; }
  std::vector<uint8_t> Protect(std::vector<uint8_t> packet, bool rtcp) {
    int length = static_cast<int>(packet.size());
    // libsrtp encrypts in place and writes the tag behind the payload, so the buffer must grow
    // before the call. It is cut back to the real length afterwards.
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    const srtp_err_status_t status =
        rtcp ? srtp_protect_rtcp(session_, packet.data(), &length) : srtp_protect(session_, packet.data(), &length);
    EXPECT_EQ(status, srtp_err_status_ok);
    packet.resize(static_cast<size_t>(length));
    return packet;
  }
  // On success the packet shrinks to its plaintext. On failure it keeps its protected size.
  bool Unprotect(std::vector<uint8_t>& packet, bool rtcp) {
    int length = static_cast<int>(packet.size());
    const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(session_, packet.data(), &length)
                                          : srtp_unprotect(session_, packet.data(), &length);
    if (status != srtp_err_status_ok) return false;
    packet.resize(static_cast<size_t>(length));
    return true;
  }

 private:
  std::vector<uint8_t> key_;
  srtp_t session_ = nullptr;
};

// DTLS server with its own context, key and certificate, on memory BIOs.
class OpenSslServer {
 public:
  explicit OpenSslServer(const std::string& profile) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("interop"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());

    ctx_ = SSL_CTX_new(DTLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    SSL_CTX_set_options(ctx_, SSL_OP_NO_QUERY_MTU);
    // 0 means success here. The outcome is stored so that the test can assert on it after
    // construction.
    srtpConfigured_ = SSL_CTX_set_tlsext_use_srtp(ctx_, profile.c_str()) == 0;
    ssl_ = SSL_new(ctx_);
    readBio_ = BIO_new(BIO_s_mem());
    writeBio_ = BIO_new(BIO_s_mem());
    // The SSL takes ownership of both BIOs, which is why the destructor frees the SSL but neither
    // BIO.
    SSL_set_bio(ssl_, readBio_, writeBio_);
    // Automatic MTU queries are switched off above and a memory BIO has no path to measure, so the
    // size is set by hand.
    SSL_set_mtu(ssl_, DtlsTransport::kMtu);
    // Puts the SSL in the server role, so that SSL_do_handshake in Input waits for a ClientHello
    // instead of sending one.
    SSL_set_accept_state(ssl_);
  }
  ~OpenSslServer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  bool srtpConfigured() const { return srtpConfigured_; }
  void SetSend(std::function<void(const uint8_t*, size_t)> send) { send_ = std::move(send); }

  // Takes one datagram, lets OpenSSL process it, then sends whatever it wrote in answer. After the
  // handshake SSL_read processes late records such as retransmissions or alerts; its result is not
  // needed, because the tests send no application data over DTLS.
  void Input(const std::string& datagram) {
    BIO_write(readBio_, datagram.data(), static_cast<int>(datagram.size()));
    if (!SSL_is_init_finished(ssl_)) {
      SSL_do_handshake(ssl_);
    } else {
      char sink[2048];
      SSL_read(ssl_, sink, sizeof(sink));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(writeBio_, &data);
    // The data pointer refers to memory inside the BIO, so sending has to come before the reset.
    // Everything written during this call leaves as a single block, which may hold several DTLS
    // records.
    if (length > 0 && send_) send_(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
    (void)BIO_reset(writeBio_);
  }

  bool connected() const { return SSL_is_init_finished(ssl_) == 1; }
  std::string Sha256Fingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert_, EVP_sha256(), digest, &length);
    return DtlsTransport::FormatFingerprint(digest, length);
  }
  // Returns an empty string when no SRTP profile was negotiated, so a comparison with the expected
  // name fails cleanly.
  std::string SelectedProfile() const {
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
    return profile != nullptr ? profile->name : "";
  }
  // Needs a completed handshake. The null context and the final 0 request an export without a
  // context value, so only the label and the session secrets shape the block.
  std::vector<uint8_t> Export(size_t length) const {
    std::vector<uint8_t> block(length);
    const int ok = SSL_export_keying_material(ssl_, block.data(), length, kExporterLabel, std::strlen(kExporterLabel),
                                              nullptr, 0, 0);
    EXPECT_EQ(ok, 1);
    return block;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* readBio_ = nullptr;
  BIO* writeBio_ = nullptr;
  bool srtpConfigured_ = false;
  std::function<void(const uint8_t*, size_t)> send_;
};

// Keeps what the transport hands over, then behaves as the stream does.
class KeyRecordingStream : public DtlsStream {
 public:
  using DtlsStream::DtlsStream;
  void OnDtlsTransportConnected(const DtlsTransport* transport, SrtpSession::CryptoSuite suite,
                                const uint8_t* localMasterKey, size_t localMasterKeyLength,
                                const uint8_t* remoteMasterKey, size_t remoteMasterKeyLength,
                                const std::string& remoteCert) override {
    suite_ = suite;
    // Copies the keys before forwarding the call, so the test can compare them with the server's
    // own export.
    local_.assign(localMasterKey, localMasterKey + localMasterKeyLength);
    remote_.assign(remoteMasterKey, remoteMasterKey + remoteMasterKeyLength);
    DtlsStream::OnDtlsTransportConnected(transport, suite, localMasterKey, localMasterKeyLength, remoteMasterKey,
                                         remoteMasterKeyLength, remoteCert);
  }
  SrtpSession::CryptoSuite suite_ = SrtpSession::NONE;
  std::vector<uint8_t> local_, remote_;
};

// Handshake builds a new client and server and pumps datagrams between them; Connect also requires
// success and builds the server's SRTP sessions from its exported keys. Both raise fatal
// assertions, which leave only the helper, so callers check HasFatalFailure before going on.
class DtlsInteropTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since the DTLS context and the SRTP library state are process-wide.
  // The clients made in the tests rely on both.
  static void SetUpTestSuite() {
    ASSERT_TRUE(DtlsTransport::Init());
    ASSERT_TRUE(SrtpSession::ClassInit());
  }

  // Runs our client's handshake against a fresh OpenSSL server offering
  // `profile`, with the remote fingerprint made from the server's real one.
  void Handshake(const std::string& profile, const std::function<std::string(const std::string&)>& announced,
                 const std::string& algorithm) {
    // A previous association's close alert must not reach the new server.
    client.reset();
    // Replaces the wire, so datagrams left from an earlier association are gone before the new
    // pair starts.
    wire = testing::DatagramWire();
    server = std::make_unique<OpenSslServer>(profile);
    ASSERT_TRUE(server->srtpConfigured());
    server->SetSend([this](const uint8_t* d, size_t n) { wire.SendToA(d, n); });
    client = std::make_shared<KeyRecordingStream>(&loop);
    client->SetSendDataCallback([this](const uint8_t* d, int32_t n) { wire.SendToB(d, static_cast<size_t>(n)); });
    client->SetConnectedCallback([this] { ++connected; });
    client->SetFailedCallback([this] { ++failed; });
    client->SetDtlsSrtp(true);
    // Naming the remote side "server" leaves the client role to ours, which matches the accept
    // state of the OpenSSL peer. Callbacks and parameters are in place before OnIceCompleted, so
    // no output or outcome goes unnoticed.
    client->SetRemoteDtlsParameters("server", announced(server->Sha256Fingerprint()), algorithm);
    client->OnIceCompleted();
    // The first function feeds datagrams to the client and the second feeds the server; the client
    // is end A of the wire.
    wire.Pump([this](const std::string& d) { client->InputDtlsData(Bytes(d), d.size()); },
              [this](const std::string& d) { server->Input(d); });
  }

  // Fires the loop's due timers at the manual clock's time.
  void RunDueTimers() {
    // The quit is queued before the loop starts, so loop() returns to the test instead of waiting
    // for more events.
    loop.queueInLoop([this] { loop.quit(); });
    loop.wakeup();
    loop.loop();
  }

  void Connect(const std::string& profile) {
    Handshake(profile, [](const std::string& real) { return real; }, "sha-256");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server->connected());
    ASSERT_EQ(connected, 1);
    ASSERT_EQ(failed, 0);
    const ProfileKeys& keys = Profiles().at(profile);
    // With the SHA1_80 profile this is 16 + 14 = 30, so 60 bytes are exported: client key at 0,
    // server key at 16, client salt at 32 and server salt at 46.
    const size_t perSide = keys.keyLength + keys.saltLength;
    // Client key, server key, client salt, server salt.
    const std::vector<uint8_t> block = server->Export(2 * perSide);
    const auto slice = [&](size_t offset, size_t length) {
      return std::vector<uint8_t>(block.begin() + static_cast<long>(offset),
                                  block.begin() + static_cast<long>(offset + length));
    };
    clientMaterial = slice(0, keys.keyLength);
    serverMaterial = slice(keys.keyLength, keys.keyLength);
    const std::vector<uint8_t> clientSalt = slice(2 * keys.keyLength, keys.saltLength);
    const std::vector<uint8_t> serverSalt = slice(2 * keys.keyLength + keys.saltLength, keys.saltLength);
    // libsrtp takes one buffer with the key followed directly by its salt, so each side's two
    // pieces are joined, here to 30 bytes.
    clientMaterial.insert(clientMaterial.end(), clientSalt.begin(), clientSalt.end());
    serverMaterial.insert(serverMaterial.end(), serverSalt.begin(), serverSalt.end());
    // Directions cross over: the server decrypts with the client's material and encrypts with its
    // own.
    serverInbound = std::make_unique<RawSrtp>(keys, clientMaterial, true);
    serverOutbound = std::make_unique<RawSrtp>(keys, serverMaterial, false);
    ASSERT_TRUE(serverInbound->valid());
    ASSERT_TRUE(serverOutbound->valid());
  }

  // Server-protected RTP that our client then decrypts.
  bool ClientDecrypts(std::vector<uint8_t> packet) {
    // The packet was passed by value, so decrypting in place does not alter the caller's copy. The
    // replay steps depend on that to send the same protected bytes again.
    size_t length = packet.size();
    return client->DecryptRtp(packet.data(), length);
  }

  // Members are destroyed in reverse order, so the client goes before the server, the wire and the
  // loop, which its callbacks and constructor argument refer to.
  ManualClock clock;
  net::EventLoop loop{clock};
  testing::DatagramWire wire;
  std::unique_ptr<OpenSslServer> server;
  std::shared_ptr<KeyRecordingStream> client;
  std::unique_ptr<RawSrtp> serverInbound, serverOutbound;
  std::vector<uint8_t> clientMaterial, serverMaterial;
  int connected = 0;
  int failed = 0;
};

TEST_F(DtlsInteropTest, EveryOfferedProfileHandshakesAndCarriesMediaBothWays) {
  const std::vector<DtlsTransport::SrtpCryptoSuiteEntry> offered = DtlsTransport::SrtpCryptoSuites();
  // A suite present in just one of the two tables fails here. The check also needs the offered
  // list at its full size, so nothing in this process may have narrowed it before.
  ASSERT_EQ(offered.size(), Profiles().size());
  for (const DtlsTransport::SrtpCryptoSuiteEntry& entry : offered) {
    SCOPED_TRACE(entry.name);
    // Connect expects exactly one connected callback, so the counters start again for each
    // profile.
    connected = 0;
    failed = 0;
    Connect(entry.name);
    if (HasFatalFailure()) return;
    // The client offers its whole list and the server a single profile, so the server's choice
    // decides which suite both must end up with.
    EXPECT_EQ(server->SelectedProfile(), entry.name);
    EXPECT_EQ(client->suite_, entry.id);
    // Our split of the export equals OpenSSL's own export on the far side.
    EXPECT_EQ(client->local_, clientMaterial);
    EXPECT_EQ(client->remote_, serverMaterial);
    EXPECT_EQ(client->local_.size(), SrtpSession::MasterKeyLength(entry.id));

    for (int i = 0; i < kPacketsPerDirection; ++i) {
      // At i = 536 the cast turns 65536 into 0, and the last packet has sequence 463. Both ends
      // must advance their rollover counter at that point, or authentication fails from there on.
      const uint16_t seq = static_cast<uint16_t>(65000 + i);  // crosses the wrap
      for (const bool rtcp : {false, true}) {
        const std::vector<uint8_t> plain = rtcp ? RtcpPacket(i, kClientSsrc) : RtpPacket(seq, kClientSsrc);
        const uint8_t* data = plain.data();
        size_t length = plain.size();
        // The call redirects data and length to the protected bytes, so plain stays intact for the
        // comparison below. Those bytes are then copied, because Unprotect works in place.
        ASSERT_TRUE(rtcp ? client->EncryptRtcp(data, length) : client->EncryptRtp(data, length)) << i;
        std::vector<uint8_t> onWire(data, data + length);
        ASSERT_TRUE(serverInbound->Unprotect(onWire, rtcp)) << i;
        ASSERT_EQ(onWire, plain) << i;

        // The other direction uses its own SSRC, and for RTCP also a different body, so mixing up
        // the two directions would show.
        const std::vector<uint8_t> back = rtcp ? RtcpPacket(i + 1, kServerSsrc) : RtpPacket(seq, kServerSsrc);
        std::vector<uint8_t> received = serverOutbound->Protect(back, rtcp);
        length = received.size();
        ASSERT_TRUE(rtcp ? client->DecryptRtcp(received.data(), length) : client->DecryptRtp(received.data(), length))
            << i;
        // The decrypt call updated length to the plaintext size, so the tag is cut off before
        // comparing.
        received.resize(length);
        ASSERT_EQ(received, back) << i;
      }
    }
    EXPECT_EQ(failed, 0);
  }
}

// What the remote description announced for the server's certificate.
struct AnnouncedFingerprintCase {
  const char* name;
  const char* algorithm;
  // Turns the server's real fingerprint into the announced one; the real value is known only once
  // the server has made its certificate.
  std::string (*value)(const std::string& real);
  bool connects;
};

class AnnouncedFingerprintTest : public DtlsInteropTest,
                                 public ::testing::WithParamInterface<AnnouncedFingerprintCase> {};

// Each case must end in exactly one callback, connected or failed, and stay that way when more
// input and timer events follow.
TEST_P(AnnouncedFingerprintTest, HandshakeEndsConnectedOrFailedOnce) {
  Handshake("SRTP_AES128_CM_SHA1_80", GetParam().value, GetParam().algorithm);
  if (HasFatalFailure()) return;
  // The peer finished its side: our side must now have decided.
  ASSERT_TRUE(server->connected());
  // Late records and the retransmission timer must not report it again.
  const std::string junk(40, '\x16');
  // 0x16 is the DTLS handshake content type, so the first byte marks the junk as a handshake
  // record although the rest is no valid one.
  client->InputDtlsData(Bytes(junk), junk.size());
  // Moves the manual clock 20 seconds ahead, so timers due within that span fire in RunDueTimers
  // without real waiting.
  clock.advanceMs(20000);
  RunDueTimers();
  const bool connects = GetParam().connects;
  EXPECT_EQ(connected, connects ? 1 : 0);
  EXPECT_EQ(failed, connects ? 0 : 1);
  EXPECT_EQ(client->transportState(), connects ? DtlsTransport::DtlsState::CONNECTED : DtlsTransport::DtlsState::FAILED);
  const std::vector<uint8_t> rtp = RtpPacket(1, kClientSsrc);
  const uint8_t* data = rtp.data();
  size_t length = rtp.size();
  // Encryption must work exactly when the association connected, so a failed one yields no
  // protected media.
  EXPECT_EQ(client->EncryptRtp(data, length), connects);
}

std::string Same(const std::string& real) { return real; }
std::string Nothing(const std::string&) { return ""; }
// The first two characters are the first byte in hex. "3F:A1" becomes "00:A1", and a value that
// already starts with "00" gets "01", so the result keeps its format and differs from the real
// one.
std::string FirstByteChanged(const std::string& real) { return (real.rfind("00", 0) == 0 ? "01" : "00") + real.substr(2); }

// Case differences in the hash name must not matter, while "md5" has no entry in the name table.
// The last case uses a known hash with a wrong value, so the failure comes from the comparison
// itself.
INSTANTIATE_TEST_SUITE_P(
    Announcements, AnnouncedFingerprintTest,
    ::testing::Values(AnnouncedFingerprintCase{"UpperCaseAlgorithmNameIsTheSameHash", "SHA-256", &Same, true},
                      AnnouncedFingerprintCase{"MixedCaseAlgorithmNameIsTheSameHash", "Sha-256", &Same, true},
                      AnnouncedFingerprintCase{"UnknownAlgorithmFailsOnce", "md5", &Same, false},
                      AnnouncedFingerprintCase{"MissingFingerprintFailsOnce", "", &Nothing, false},
                      AnnouncedFingerprintCase{"AlgorithmWithoutValueFailsOnce", "sha-256", &Nothing, false},
                      AnnouncedFingerprintCase{"MismatchFailsOnce", "sha-256", &FirstByteChanged, false}),
    [](const ::testing::TestParamInfo<AnnouncedFingerprintCase>& info) { return info.param.name; });

// B = tampered (fresh index), G = good, R = replay of the last good one,
// O = an index older than the replay window.
struct DecryptRunCase {
  const char* name;
  // One letter per delivered packet, in order. A sequence with R needs a G before it, because R
  // sends the last good packet again.
  const char* steps;
  // The expected number of failed callbacks, which is also the expected number of log lines about
  // the limit.
  int failures;
};

class DecryptFailureRunTest : public DtlsInteropTest, public ::testing::WithParamInterface<DecryptRunCase> {};

// Plays the steps against a connected client and then checks the callback count, the log and the
// transport state. Tampered and too-old packets lengthen the run of failures; a good packet or a
// replay ends it.
TEST_P(DecryptFailureRunTest, OnlyTenConsecutiveNonReplayFailuresFailTheStream) {
  testing::LogCapture logs;
  Connect("SRTP_AES128_CM_SHA1_80");
  if (HasFatalFailure()) return;
  const std::string steps = GetParam().steps;
  // Old indices must be protected before the sender moves past them.
  std::vector<std::vector<uint8_t>> old;
  for (char step : steps)
    if (step == 'O')
      old.push_back(serverOutbound->Protect(RtpPacket(static_cast<uint16_t>(100 + old.size()), kServerSsrc), false));
  uint16_t seq = 5000;
  std::vector<uint8_t> lastGood;
  size_t nextOld = 0;
  for (char step : steps) {
    switch (step) {
      case 'G':
        lastGood = serverOutbound->Protect(RtpPacket(seq++, kServerSsrc), false);
        EXPECT_TRUE(ClientDecrypts(lastGood));
        break;
      case 'B': {
        std::vector<uint8_t> bad = serverOutbound->Protect(RtpPacket(seq++, kServerSsrc), false);
        // The last byte belongs to the authentication tag, so one flipped bit makes authentication
        // fail. The sequence number is new, so the packet cannot count as a replay.
        bad.back() ^= 0x01;
        EXPECT_FALSE(ClientDecrypts(bad));
        break;
      }
      case 'R':
        // The client has already accepted these exact bytes, so the refusal comes from the replay
        // check and not from the tag.
        EXPECT_FALSE(ClientDecrypts(lastGood));
        break;
      case 'O':
        EXPECT_FALSE(ClientDecrypts(old[nextOld++]));
        break;
    }
  }
  // Even when bad packets continue past the tenth, the callback and the log line must each appear
  // once.
  EXPECT_EQ(failed, GetParam().failures);
  EXPECT_EQ(logs.Count("DecryptRtp fail count exceed max."), static_cast<size_t>(GetParam().failures));
  EXPECT_EQ(client->transportState(),
            GetParam().failures > 0 ? DtlsTransport::DtlsState::FAILED : DtlsTransport::DtlsState::CONNECTED);
}

// The limit applies to an unbroken run: nine bad, one good and nine more bad make 18 failures, yet
// no run reaches ten and the stream stays connected. Putting a replay in the middle has the same
// effect, while ten too-old packets in a row do fail the stream.
INSTANTIATE_TEST_SUITE_P(
    Runs, DecryptFailureRunTest,
    ::testing::Values(DecryptRunCase{"NineBadAreTolerated", "GBBBBBBBBB", 0},
                      DecryptRunCase{"TenBadFailOnce", "GBBBBBBBBBB", 1},
                      DecryptRunCase{"EleventhAndLaterOnlyLog", "GBBBBBBBBBBBBBBB", 1},
                      DecryptRunCase{"GoodPacketEndsTheRun", "GBBBBBBBBBGBBBBBBBBB", 0},
                      DecryptRunCase{"ReplayEndsTheRun", "GBBBBBBBBBRBBBBBBBBB", 0},
                      DecryptRunCase{"ReplaysAloneNeverFail", "GRRRRRRRRRRRRRRRRRRRRRRRR", 0},
                      DecryptRunCase{"TooOldIsNotAReplayAndCounts", "GOOOOOOOOOO", 1}),
    [](const ::testing::TestParamInfo<DecryptRunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervo
