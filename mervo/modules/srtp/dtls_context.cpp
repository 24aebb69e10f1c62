/*
 * Builds and holds the process-wide DTLS state: a self-signed certificate with its key, the
 * SSL_CTX that uses them, and the certificate's fingerprints. Init runs the steps in that order
 * under initMutex, because the later ones read the certificate; Uninit drops the results so that
 * another Init can build new ones. The SRTP suite list has its own mutex and is read when the
 * SSL_CTX is created, so narrowing it later does not change an SSL_CTX that exists.
 */
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/srtp/dtls_openssl_util.h"
#include "mervo/modules/srtp/dtls_transport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <random>

namespace mervo {

namespace dtls_detail {

// Drains the calling thread's OpenSSL error queue, one log line per entry. An entry left behind
// could be taken for the outcome of a later SSL call on this thread. With an empty queue the
// description is still logged.
void LogOpenSslError(const char* description) {
  if (ERR_peek_error() == 0) {
    MERVO_LOG_ERROR("OpenSSL error desc: %s", description);
    return;
  }
  char text[256];
  unsigned long error = 0;
  while ((error = ERR_get_error()) != 0) {
    ERR_error_string_n(error, text, sizeof(text));
    MERVO_LOG_ERROR("OpenSSL error desc: %s, error: %s", description, text);
  }
  ERR_clear_error();
}

void LogCheck(const char* message, const char* condition) { MERVO_LOG_ERROR("%s%s", message, condition); }

}  // namespace dtls_detail

namespace {

using dtls_detail::LogOpenSslError;

constexpr char kCertificateNamePrefix[] = "nev_vornel";
// 0xFFFFF is 1048575, the smallest all-ones mask that covers 899999. With the base added, the
// result runs from 100000 to 999999, so the name suffix has six digits.
constexpr uint32_t kNameMask = 0xFFFFF;
constexpr uint32_t kNameMaxDraw = 899999;
constexpr uint32_t kNameBase = 100000;
// The same scheme gives serials from 1000000 to 9999999. The mask reaches 16777215, so nearly half
// of the draws are repeated.
constexpr uint32_t kSerialMask = 0xFFFFFF;
constexpr uint32_t kSerialMaxDraw = 8999999;
constexpr uint32_t kSerialBase = 1000000;
constexpr long kValiditySeconds = 315360000;  // 3650 days
constexpr int kVerifyDepth = 4;
// The plus joins conditions: "!AESGCM+AES256" removes suites that are both AES-GCM and AES-256.
// This list governs the DTLS handshake ciphers and not the SRTP profiles, which are set
// separately.
constexpr char kCipherList[] = "DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK";

// Process-wide context state; written only inside the first successful Init.
struct Context {
  // Held through the whole of Init and Uninit, so a second caller of Init waits and then finds the
  // work done.
  std::mutex initMutex;
  bool initialised = false;
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  SSL_CTX* sslCtx = nullptr;
  std::vector<DtlsTransport::LocalFingerprint> localFingerprints;

  // Must stay separate from initMutex: CreateSslCtx reads the suites while Init holds initMutex,
  // and a std::mutex cannot be locked twice by one thread.
  std::mutex suiteMutex;
  bool suiteNarrowed = false;
  // The order matters, because it becomes the order of the profile string handed to OpenSSL.
  std::vector<DtlsTransport::SrtpCryptoSuiteEntry> suites = {
      {SrtpSession::AEAD_AES_256_GCM, "SRTP_AEAD_AES_256_GCM"},
      {SrtpSession::AEAD_AES_128_GCM, "SRTP_AEAD_AES_128_GCM"},
      {SrtpSession::AES_CM_128_HMAC_SHA1_80, "SRTP_AES128_CM_SHA1_80"},
      {SrtpSession::AES_CM_128_HMAC_SHA1_32, "SRTP_AES128_CM_SHA1_32"},
  };
};

Context& ctx() {
  static Context context;
  return context;
}

// Masks, then draws again until the value fits, which keeps the results evenly spread where a
// modulo would favour low ones. For names about one draw in seven is repeated. The mutex covers
// the shared device.
uint32_t Draw(uint32_t mask, uint32_t maxValue) {
  static std::random_device device("/dev/urandom");
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  for (;;) {
    const uint32_t value = static_cast<uint32_t>(device()) & mask;
    if (value <= maxValue) return value;
  }
}

// Returns 1 whatever the chain check found, since a self-signed certificate has no issuer chain to
// check.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// OpenSSL passes no user pointer here, so the transport is looked up in ex-data slot 0. An SSL
// with nothing in that slot has its events dropped.
void OnSslInfo(const SSL* ssl, int where, int value) {
  auto* transport = static_cast<DtlsTransport*>(SSL_get_ex_data(ssl, 0));
  if (transport != nullptr) transport->HandleInfoEvent(where, value);
}

// The key and certificate reach the Context only after the last step succeeds. Until then they are
// local, and each failure path frees them.
bool CreateCertificate() {
  Context& c = ctx();
  const std::string name = kCertificateNamePrefix + std::to_string(Draw(kNameMask, kNameMaxDraw) + kNameBase);

  // One EC P-256 key through the EVP interface (named curve encoding).
  EVP_PKEY* key = EVP_EC_gen("prime256v1");
  if (key == nullptr) {
    LogOpenSslError("EC_KEY_generate_key() failed");
    return false;
  }
  X509* certificate = X509_new();
  if (certificate == nullptr) {
    LogOpenSslError("X509_new() failed");
    EVP_PKEY_free(key);
    return false;
  }
  auto fail = [&](const char* description) {
    LogOpenSslError(description);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return false;
  };
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(Draw(kSerialMask, kSerialMaxDraw) + kSerialBase));
  // The offsets are relative to now, so validity runs from 3650 days back to 3650 days ahead and
  // tolerates a peer whose clock is off.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -kValiditySeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds);
  if (X509_set_pubkey(certificate, key) != 1) return fail("X509_set_pubkey() failed");
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject == nullptr) return fail("X509_get_subject_name() failed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.c_str());
  // The first -1 lets OpenSSL measure the string, and the second appends the entry at the end of
  // the name.
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, bytes, -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, bytes, -1, -1, 0);
  if (X509_set_issuer_name(certificate, subject) != 1) return fail("X509_set_issuer_name() failed");
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature size, so 0 is the failure value.
  if (X509_sign(certificate, key, EVP_sha1()) == 0) return fail("X509_sign() failed");
  c.key = key;
  c.certificate = certificate;
  return true;
}

bool CreateSslCtx() {
  Context& c = ctx();
  // DTLS_method serves both roles; client or server is chosen later on each SSL.
  SSL_CTX* sslCtx = SSL_CTX_new(DTLS_method());
  if (sslCtx == nullptr) {
    LogOpenSslError("SSL_CTX_new() failed");
    return false;
  }
  auto fail = [&](const char* description) {
    LogOpenSslError(description);
    SSL_CTX_free(sslCtx);
    return false;
  };
  if (SSL_CTX_use_certificate(sslCtx, c.certificate) != 1) return fail("SSL_CTX_use_certificate() failed");
  if (SSL_CTX_use_PrivateKey(sslCtx, c.key) != 1) return fail("SSL_CTX_use_PrivateKey() failed");
  if (SSL_CTX_check_private_key(sslCtx) != 1) return fail("SSL_CTX_check_private_key() failed");
  // No tickets and no session cache mean that associations do not resume earlier sessions. With
  // SSL_OP_NO_QUERY_MTU OpenSSL does not ask the BIO for an MTU, so one has to be set on the SSL.
  SSL_CTX_set_options(sslCtx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU);
  SSL_CTX_set_session_cache_mode(sslCtx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_read_ahead(sslCtx, 1);
  SSL_CTX_set_verify_depth(sslCtx, kVerifyDepth);
  // The peer is identified afterwards by the fingerprint from signalling.
  SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &AcceptAnyCertificate);
  SSL_CTX_set_info_callback(sslCtx, &OnSslInfo);
  if (SSL_CTX_set_cipher_list(sslCtx, kCipherList) != 1) return fail("SSL_CTX_set_cipher_list() failed");
  const std::string profiles = DtlsTransport::SrtpCryptoSuitesText();
  MERVO_LOG_INFO("setting dtlsSrtpCryptoSuites %s", profiles.c_str());
  // Unlike the calls above, this one returns 0 on success. An empty suite list is refused before
  // OpenSSL sees it.
  if (profiles.empty() || SSL_CTX_set_tlsext_use_srtp(sslCtx, profiles.c_str()) != 0) {
    MERVO_LOG_ERROR("SSL_CTX_set_tlsext_use_srtp() failed when entering: %s ", profiles.c_str());
    return fail("SSL_CTX_set_tlsext_use_srtp() failed");
  }
  c.sslCtx = sslCtx;
  return true;
}

// Collects into a local list and moves it in when complete, so a digest failure leaves the stored
// list unchanged.
bool ComputeLocalFingerprints() {
  Context& c = ctx();
  std::vector<DtlsTransport::LocalFingerprint> list;
  for (const auto& [text, algorithm] : DtlsTransport::FingerprintAlgorithms()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(c.certificate, DtlsTransport::Digest(algorithm), digest, &length) != 1) {
      MERVO_LOG_ERROR("X509_digest() failed");
      return false;
    }
    list.push_back({algorithm, DtlsTransport::FormatFingerprint(digest, length)});
  }
  c.localFingerprints = std::move(list);
  return true;
}

// Callers hold initMutex. Clearing the pointers makes a repeated call harmless, for example Uninit
// after a failed Init.
void FreeContextObjects() {
  Context& c = ctx();
  if (c.key != nullptr) EVP_PKEY_free(c.key);
  if (c.certificate != nullptr) X509_free(c.certificate);
  if (c.sslCtx != nullptr) SSL_CTX_free(c.sslCtx);
  c.key = nullptr;
  c.certificate = nullptr;
  c.sslCtx = nullptr;
}

}  // namespace

bool DtlsTransport::Init() {
  MERVO_LOG_INFO("DtlsTransport::Init enter");
  MERVO_LOG_INFO("OpenSSL version: %s", OpenSSL_version(OPENSSL_VERSION));
  Context& c = ctx();
  std::lock_guard<std::mutex> lock(c.initMutex);
  if (c.initialised) return true;
  RAND_poll();
  if (!CreateCertificate()) return false;
  if (!CreateSslCtx()) {
    // A later room entry starts again with a new key and certificate.
    FreeContextObjects();
    return false;
  }
  MERVO_LOG_INFO("CreateSslCtx OK");
  if (!ComputeLocalFingerprints()) {
    FreeContextObjects();
    return false;
  }
  MERVO_LOG_INFO("DtlsTransport::Init exit");
  // Set last, so a failed attempt leaves the flag false and the next Init runs all the steps
  // again.
  c.initialised = true;
  return true;
}

void DtlsTransport::Uninit() {
  MERVO_LOG_INFO("DtlsTransport::Uninit enter");
  Context& c = ctx();
  std::lock_guard<std::mutex> lock(c.initMutex);
  FreeContextObjects();
  c.localFingerprints.clear();
  c.initialised = false;
  MERVO_LOG_INFO("DtlsTransport::Uninit exit");
}

// The first call wins: the flag is set before the kind is examined, so even an unsupported kind
// uses up the one change. Uninit does not reset it. To shape the offer, the call has to come
// before Init creates the SSL_CTX.
void DtlsTransport::SetSrtpCryptoSuite(int32_t kind) {
  Context& c = ctx();
  std::lock_guard<std::mutex> lock(c.suiteMutex);
  if (c.suiteNarrowed) return;
  c.suiteNarrowed = true;
  c.suites.clear();
  switch (kind) {
    case SrtpSession::AES_CM_128_HMAC_SHA1_80:
      c.suites.push_back({SrtpSession::AES_CM_128_HMAC_SHA1_80, "SRTP_AES128_CM_SHA1_80"});
      break;
    case SrtpSession::AES_CM_128_HMAC_SHA1_32:
      c.suites.push_back({SrtpSession::AES_CM_128_HMAC_SHA1_32, "SRTP_AES128_CM_SHA1_32"});
      break;
    case SrtpSession::AEAD_AES_256_GCM:
      c.suites.push_back({SrtpSession::AEAD_AES_256_GCM, "SRTP_AEAD_AES_256_GCM"});
      break;
    case SrtpSession::AEAD_AES_128_GCM:
      c.suites.push_back({SrtpSession::AEAD_AES_128_GCM, "SRTP_AEAD_AES_128_GCM"});
      break;
    default:
      // Nothing secure to offer: every later association fails instead of
      // carrying media in the clear.
      MERVO_LOG_ERROR("unsupported SRTP crypto suite kind %d, no DTLS-SRTP profile left", kind);
      break;
  }
}

// Leaves the output string untouched when the name is unknown or no fingerprints have been
// computed, so callers should pass in a value they can recognise.
void DtlsTransport::GetLocalFingerprint(std::string& fingerprint, const std::string& algorithmName) {
  const FingerprintAlgorithm algorithm = FingerprintAlgorithmFromText(algorithmName);
  for (const LocalFingerprint& entry : LocalFingerprints()) {
    if (entry.algorithm == algorithm && algorithm != FingerprintAlgorithm::NONE) {
      fingerprint = entry.value;
      return;
    }
  }
}

const std::map<std::string, DtlsTransport::FingerprintAlgorithm>& DtlsTransport::FingerprintAlgorithms() {
  static const std::map<std::string, FingerprintAlgorithm> map = {
      {"sha-1", FingerprintAlgorithm::SHA1},     {"sha-224", FingerprintAlgorithm::SHA224},
      {"sha-256", FingerprintAlgorithm::SHA256}, {"sha-384", FingerprintAlgorithm::SHA384},
      {"sha-512", FingerprintAlgorithm::SHA512},
  };
  return map;
}

const std::map<std::string, DtlsTransport::Role>& DtlsTransport::Roles() {
  static const std::map<std::string, Role> map = {
      {"auto", Role::AUTO}, {"client", Role::CLIENT}, {"server", Role::SERVER}};
  return map;
}

DtlsTransport::FingerprintAlgorithm DtlsTransport::FingerprintAlgorithmFromText(const std::string& text) {
  // Hash names are case-insensitive: "SHA-256" is the same hash as "sha-256".
  std::string lowered = text;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto& map = FingerprintAlgorithms();
  const auto it = map.find(lowered);
  return it == map.end() ? FingerprintAlgorithm::NONE : it->second;
}

// Returns a copy, so callers can iterate without the lock while Uninit clears the original.
// Calling this from inside Init would deadlock on initMutex.
std::vector<DtlsTransport::LocalFingerprint> DtlsTransport::LocalFingerprints() {
  Context& c = ctx();
  std::lock_guard<std::mutex> lock(c.initMutex);
  return c.localFingerprints;
}

std::vector<DtlsTransport::SrtpCryptoSuiteEntry> DtlsTransport::SrtpCryptoSuites() {
  Context& c = ctx();
  std::lock_guard<std::mutex> lock(c.suiteMutex);
  return c.suites;
}

// Builds the colon-separated form OpenSSL expects, such as
// "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM". With no suites the text is empty, which
// CreateSslCtx treats as failure.
std::string DtlsTransport::SrtpCryptoSuitesText() {
  std::string text;
  for (const SrtpCryptoSuiteEntry& entry : SrtpCryptoSuites()) {
    if (!text.empty()) text += ':';
    text += entry.name;
  }
  return text;
}

// These hand out borrowed pointers without taking initMutex. The Context keeps ownership, and
// Uninit frees the references it holds and sets the pointers to null.
SSL_CTX* DtlsTransport::SslCtx() { return ctx().sslCtx; }
X509* DtlsTransport::Certificate() { return ctx().certificate; }
EVP_PKEY* DtlsTransport::PrivateKey() { return ctx().key; }

const EVP_MD* DtlsTransport::Digest(FingerprintAlgorithm algorithm) {
  switch (algorithm) {
    case FingerprintAlgorithm::SHA1:
      return EVP_sha1();
    case FingerprintAlgorithm::SHA224:
      return EVP_sha224();
    case FingerprintAlgorithm::SHA256:
      return EVP_sha256();
    case FingerprintAlgorithm::SHA384:
      return EVP_sha384();
    case FingerprintAlgorithm::SHA512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// Two bytes 0x0A 0xFF first give "0A:FF:", and dropping the last colon leaves "0A:FF". Each step
// writes three characters and a terminator, which fills pair exactly. An empty digest gives an
// empty string.
std::string DtlsTransport::FormatFingerprint(const uint8_t* digest, size_t length) {
  std::string text;
  text.reserve(length * 3);
  char pair[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%.2X:", digest[i]);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace mervo
