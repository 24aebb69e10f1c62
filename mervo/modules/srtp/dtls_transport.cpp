/*
 * Runs a DTLS handshake in OpenSSL over memory buffers and turns its result into SRTP keys for the
 * listener. An owner calls CreateSsl, then Start, then feeds arriving datagrams to InputDtlsData,
 * and FlushOutgoing passes on what OpenSSL wrote. The info callback only sets a flag, which
 * HandleSslResult acts on once the SSL call has returned. The certificate check, the suite lookup
 * and the key export follow in that order before the state becomes CONNECTED. Failures go through
 * FailWith, which resets the association before it tells the listener.
 */
#include "mervo/modules/srtp/dtls_transport.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/srtp/dtls_openssl_util.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace mervo {

namespace {

using dtls_detail::LogCheck;
using dtls_detail::LogOpenSslError;

// The exporter label defined for DTLS-SRTP. Both peers must use the same text, or they derive
// different keys.
constexpr char kExporterLabel[] = "EXTRACTOR-dtls_srtp";
// OpenSSL's codes 0 to 8 each have their own case in HandleSslResult, so only a larger one is
// logged as unknown.
constexpr int kUnknownSslErrorAbove = 8;

// SRTP key material, wiped before its memory goes back to the heap.
class KeyBytes {
 public:
  explicit KeyBytes(size_t length) : bytes_(new uint8_t[length]), length_(length) {}
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~KeyBytes() { OPENSSL_cleanse(bytes_.get(), length_); }
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  uint8_t* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t length_;
};

}  // namespace

// No SSL object is made here. Start reports a failure if CreateSsl has not succeeded before it.
DtlsTransport::DtlsTransport(Listener* listener, net::EventLoop* loop)
    : listener_(listener), loop_(loop), readBuffer_(new uint8_t[kReadBufferSize]) {}

DtlsTransport::~DtlsTransport() {
  if (ssl_ != nullptr && running()) {
    // The close alert still reaches the peer through the listener.
    SSL_shutdown(ssl_);
    FlushOutgoing();
  }
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  // The SSL object owned both BIOs and has freed them, so the pointers are only cleared.
  readBio_ = nullptr;
  writeBio_ = nullptr;
  CancelTimer();
}

// The members are assigned only at the very end, so a failure at any step leaves ssl_ null and
// Start then fails the association.
bool DtlsTransport::CreateSsl() {
  SSL_CTX* sslCtx = SslCtx();
  SSL* ssl = sslCtx != nullptr ? SSL_new(sslCtx) : nullptr;
  if (ssl == nullptr) {
    LogOpenSslError("SSL_new() failed");
    return false;
  }
  // Lets a callback that is given only the SSL pointer find its way back to this object.
  SSL_set_ex_data(ssl, 0, this);
  BIO* readBio = BIO_new(BIO_s_mem());
  if (readBio == nullptr) {
    LogOpenSslError("BIO_new() failed");
    SSL_free(ssl);
    return false;
  }
  BIO* writeBio = BIO_new(BIO_s_mem());
  if (writeBio == nullptr) {
    LogOpenSslError("BIO_new() failed");
    BIO_free(readBio);
    SSL_free(ssl);
    return false;
  }
  // From here the SSL object owns both BIOs, so the error path below frees only the SSL. Before
  // this point each BIO has to be freed by hand.
  SSL_set_bio(ssl, readBio, writeBio);
  // A memory BIO knows no path MTU, so the size limit has to be given explicitly.
  SSL_set_mtu(ssl, kMtu);
  DTLS_set_link_mtu(ssl, kMtu);
  // Offer the suites listed now: a narrowing made after the context was
  // built must not leave a running room mapping its profile to nothing.
  offeredSuites_ = SrtpCryptoSuites();
  const std::string profiles = SrtpCryptoSuitesText();
  // Unlike most OpenSSL calls, this one returns 0 on success. An empty list is refused first,
  // because without a suite there could be no media keys.
  if (profiles.empty() || SSL_set_tlsext_use_srtp(ssl, profiles.c_str()) != 0) {
    MERVO_LOG_ERROR("SSL_set_tlsext_use_srtp() failed when entering: %s ", profiles.c_str());
    LogOpenSslError("SSL_set_tlsext_use_srtp() failed");
    SSL_free(ssl);
    offeredSuites_.clear();
    return false;
  }
  ssl_ = ssl;
  readBio_ = readBio;
  writeBio_ = writeBio;
  return true;
}

// The fingerprint may arrive before or after the handshake ends. When it comes late, the checks
// that HandleSslResult put off run here, and false means that they failed the association.
bool DtlsTransport::SetRemoteFingerprint(Fingerprint fingerprint) {
  if (fingerprint.algorithm == FingerprintAlgorithm::NONE) {
    LogCheck("no fingerprint algorithm provided", "fingerprint.algorithm != FingerprintAlgorithm::NONE");
  }
  remoteFingerprint_ = std::move(fingerprint);
  remoteFingerprintSet_ = true;
  if (handshakeDone_ && state_ != DtlsState::CONNECTED) return CompleteHandshake();
  return true;
}

void DtlsTransport::Start(Role role) {
  const Role cur_role = role;
  if (!(cur_role == Role::CLIENT || cur_role == Role::SERVER)) {
    LogCheck("local DTLS role must be 'client' or 'server'", "cur_role == Role::CLIENT || cur_role == Role::SERVER");
  }
  if (role == localRole_) {
    MERVO_LOG_ERROR("same local DTLS role provided, doing nothing");
    return;
  }
  // Changing the role of a running association starts it afresh. Reset also clears the role, so
  // the new one is stored after it.
  if (localRole_ == Role::CLIENT || localRole_ == Role::SERVER) Reset();
  localRole_ = role;
  // Set before any SSL call, because Reset and InputDtlsData do their work only in a running
  // state.
  state_ = DtlsState::CONNECTING;
  if (listener_ != nullptr) listener_->OnDtlsTransportConnecting(this);
  if (ssl_ == nullptr) {
    // No context or no SSL object: report it rather than sit connecting.
    MERVO_LOG_ERROR("cannot start DTLS without an SSL object");
    FailWith();
    return;
  }
  if (role == Role::SERVER) {
    // The server has nothing to send yet. This call puts the SSL object in the accepting role, and
    // the handshake goes on when InputDtlsData brings the client's first message.
    SSL_accept(ssl_);
    return;
  }
  if (role == Role::CLIENT) {
    SSL_connect(ssl_);
    // SSL_connect has only written the first message to the memory BIO. It has to be sent on, and
    // the timer repeats it if no answer comes.
    FlushOutgoing();
    ArmTimer();
    return;
  }
  MERVO_LOG_ERROR("invalid local DTLS role");
}

void DtlsTransport::FlushOutgoing() {
  if (writeBio_ == nullptr || BIO_eof(writeBio_)) return;
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, which the reset below empties, so the listener
  // must send or copy the bytes during its call.
  const long length = BIO_get_mem_data(writeBio_, &data);
  if (length > 0 && listener_ != nullptr) {
    listener_->OnDtlsTransportSendData(this, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  }
  (void)BIO_reset(writeBio_);
}

// Returns false only when it has failed the association. Having no timer to set counts as success.
bool DtlsTransport::ArmTimer() {
  if (!(state_ == DtlsState::CONNECTING || state_ == DtlsState::CONNECTED)) {
    LogCheck("invalid DTLS state", "this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED");
  }
  if (ssl_ == nullptr) return true;
  timeval timeout{};
  if (DTLSv1_get_timeout(ssl_, &timeout) != 1) return true;
  // For example 1 second and 500000 microseconds give 1500 ms.
  const int64_t ms = static_cast<int64_t>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
  if (ms == 0) return true;
  // OpenSSL by default starts at one second and doubles the wait on each expiry. Waits of about
  // 1000, 2000 and 4000 ms pass, and the next one, near 8000 ms, is over 6399 and ends the
  // attempt.
  if (ms > kMaxTimeoutMs) {
    MERVO_LOG_WARN("DTLS timeout too high %d, resetting DLTS  ", static_cast<int>(ms));
    FailWith();
    return false;
  }
  MERVO_LOG_INFO("DTLS timer set in ms %d", static_cast<int>(ms));
  // Without a loop the handshake still works, but lost datagrams are not sent again.
  if (loop_ == nullptr) return true;
  const float delaySeconds = static_cast<float>(ms) / 1000.0f;
  // A superseded timer finds OpenSSL's timer unexpired and does nothing.
  timer_ = loop_->runAfter(delaySeconds, WeakCallback<DtlsTransport>(weak_from_this(), &DtlsTransport::OnTimer));
  return true;
}

void DtlsTransport::InputDtlsData(const uint8_t* data, size_t length) {
  if (!running() || ssl_ == nullptr) {
    MERVO_LOG_ERROR("cannot process data while not running");
    return;
  }
  const int written = BIO_write(readBio_, data, static_cast<int>(length));
  if (written != static_cast<int>(length)) {
    MERVO_LOG_WARN("OpenSSL BIO_write() wrote less %d, bytes than given data %d ", written, static_cast<int>(length));
  }
  // SSL_get_error also looks at this thread's error queue, so an old entry could make a good read
  // look like a failure.
  ERR_clear_error();
  // SSL_read drives the handshake as well as reading data, so a result of 0 or less is normal
  // until the handshake is over.
  const int read = SSL_read(ssl_, readBuffer_.get(), static_cast<int>(kReadBufferSize));
  // Sent before the result is handled, so that a last handshake message or an alert leaves before
  // a reset can clear the SSL object.
  FlushOutgoing();
  // False means that the association has just closed or failed, and the listener has been told, so
  // nothing more may be done with this datagram.
  if (!HandleSslResult(read)) return;
  if (!ArmTimer()) return;
  if (read <= 0) return;
  if (handshakeDone_) {
    if (listener_ != nullptr) {
      listener_->OnDtlsTransportApplicationDataReceived(this, readBuffer_.get(), static_cast<size_t>(read));
    }
  } else {
    MERVO_LOG_WARN("ignoring application data received while DTLS handshake not done");
  }
}

bool DtlsTransport::HandleSslResult(int result) {
  const int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_NONE:
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_ZERO_RETURN:
      break;
    case SSL_ERROR_SSL:
      LogOpenSslError("SSL status: SSL_ERROR_SSL");
      break;
    case SSL_ERROR_WANT_WRITE:
      MERVO_LOG_WARN("SSL status: SSL_ERROR_WANT_WRITE");
      break;
    case SSL_ERROR_SYSCALL:
      LogOpenSslError("SSL status: SSL_ERROR_SYSCALL");
      break;
    case SSL_ERROR_WANT_CONNECT:
      MERVO_LOG_WARN("SSL status: SSL_ERROR_WANT_CONNECT");
      break;
    case SSL_ERROR_WANT_ACCEPT:
      MERVO_LOG_WARN("SSL status: SSL_ERROR_WANT_ACCEPT");
      break;
    default:
      if (error > kUnknownSslErrorAbove) MERVO_LOG_WARN("SSL status: unknown error");
      break;
  }
  if (handshakeDoneNow_) {
    // A handshake that finishes on an association already marked done must not export the keys a
    // second time.
    const bool wasDone = handshakeDone_;
    handshakeDone_ = true;
    handshakeDoneNow_ = false;
    CancelTimer();
    // Without a fingerprint the peer is not yet verified. The state stays CONNECTING until
    // SetRemoteFingerprint completes the work.
    if (wasDone || !remoteFingerprintSet_) return true;
    // An unknown or missing algorithm fails the check rather than leaving the
    // association connecting with its timer gone.
    return CompleteHandshake();
  }
  // Reached when the peer has sent its close alert or OpenSSL gave a fatal error. An association
  // that was connected ends as CLOSED; one still in its handshake ends as FAILED.
  if ((SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0 || error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
    if (state_ == DtlsState::CONNECTED) {
      // Has to come before the new state is set: Reset acts only while running, and it leaves the
      // state at IDLE.
      Reset();
      state_ = DtlsState::CLOSED;
      if (listener_ != nullptr) listener_->OnDtlsTransportClosed(this);
    } else {
      MERVO_LOG_WARN("connection failed");
      FailWith();
    }
    return false;
  }
  return true;
}

// Runs from inside an SSL call, so it only logs and sets a flag. Resetting or exporting keys here
// would change the SSL object while OpenSSL is still using it.
void DtlsTransport::HandleInfoEvent(int where, int value) {
  if ((where & SSL_CB_LOOP) != 0) return;
  if ((where & SSL_CB_ALERT) != 0) {
    // OpenSSL gives the alert level as one letter, "W" for warning or "F" for fatal.
    const char* type = SSL_alert_type_string(value);
    const char* name = type[0] == 'W' ? "warning" : (type[0] == 'F' ? "fatal" : "undefined");
    if ((where & SSL_CB_READ) != 0) {
      MERVO_LOG_WARN("received DTLS %s , alert: %s ", name, SSL_alert_desc_string_long(value));
    }
    return;
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && (where & SSL_CB_HANDSHAKE_START) == 0 && (where & SSL_CB_EXIT) == 0) {
    handshakeDoneNow_ = true;
  }
}

void DtlsTransport::OnTimer() {
  // Taken here so the timer never overlaps with the owner's calls.
  std::shared_ptr<std::mutex> lockHolder = taskLock_;
  std::unique_lock<std::mutex> lock;
  // The local shared pointer is declared before the lock and so outlives it, which keeps the mutex
  // alive until it has been released.
  if (lockHolder) lock = std::unique_lock<std::mutex>(*lockHolder);
  if (handshakeDone_) {
    MERVO_LOG_DEBUG("handshake is done so return");
    return;
  }
  if (ssl_ == nullptr || !running()) return;
  // A positive result means that the last messages were written again, a negative one that it
  // failed, and 0 that OpenSSL's timer has not expired yet.
  const int result = DTLSv1_handle_timeout(ssl_);
  if (result < 0) {
    MERVO_LOG_WARN("DTLSv1_handle_timeout() failed");
    FailWith();
  } else if (result > 0) {
    // The repeated messages are still in the memory BIO. After they are sent, the timer is set
    // again with OpenSSL's new, longer wait.
    FlushOutgoing();
    ArmTimer();
  }
}

// The order matters: the certificate is checked first, so no keys are exported for a peer whose
// fingerprint does not match.
bool DtlsTransport::CompleteHandshake() {
  if (!handshakeDone_) LogCheck("handshake not done yet", "this->handshakeDone");
  if (remoteFingerprint_.algorithm == FingerprintAlgorithm::NONE) {
    LogCheck("remote fingerprint not set", "this->remoteFingerprint.algorithm != FingerprintAlgorithm::NONE");
  }
  if (!VerifyRemoteFingerprint()) {
    FailWith();
    return false;
  }
  const SrtpSession::CryptoSuite suite = ChosenSrtpCryptoSuite();
  if (suite == SrtpSession::NONE) {
    FailWith();
    return false;
  }
  ExportSrtpKeys(suite);
  return true;
}

bool DtlsTransport::VerifyRemoteFingerprint() {
  if (remoteFingerprint_.algorithm == FingerprintAlgorithm::NONE) {
    LogCheck("remote fingerprint not set", "this->remoteFingerprint.algorithm != FingerprintAlgorithm::NONE");
  }
  // This call adds a reference to the certificate, so each path out of this method that follows
  // has to free it.
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate == nullptr) {
    MERVO_LOG_WARN("no certificate was provided by the peer");
    return false;
  }
  const EVP_MD* digestType = Digest(remoteFingerprint_.algorithm);
  if (digestType == nullptr) MERVO_LOG_ERROR("unknown algorithm");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (digestType == nullptr || X509_digest(certificate, digestType, digest, &digestLength) != 1) {
    MERVO_LOG_ERROR("X509_digest() failed");
    X509_free(certificate);
    return false;
  }
  const std::string computed = FormatFingerprint(digest, digestLength);
  // The texts are compared exactly, so the stored value must have the form that FormatFingerprint
  // makes: "AB:CD" matches, "ab:cd" does not.
  if (computed != remoteFingerprint_.value) {
    // Fingerprints are kept out of the log: the line only says they differ.
    MERVO_LOG_WARN("fingerprint in the remote certificate:%s, does not match the announced one: %s", kLogMask.data(),
                   kLogMask.data());
    X509_free(certificate);
    return false;
  }
  // The certificate is also kept as PEM text, which goes to the listener together with the keys.
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, certificate) != 1) {
    LogOpenSslError("PEM_write_bio_X509() failed");
    if (bio != nullptr) BIO_free(bio);
    X509_free(certificate);
    return false;
  }
  (void)BIO_set_close(bio, BIO_CLOSE);
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(bio, &memory);
  if (memory == nullptr || memory->data == nullptr || memory->length == 0) {
    LogOpenSslError("BIO_get_mem_ptr() failed");
    BIO_free(bio);
    X509_free(certificate);
    return false;
  }
  // Copied before the BIO is freed, since the text lies in the BIO's memory.
  remoteCertificate_.assign(memory->data, memory->length);
  BIO_free(bio);
  X509_free(certificate);
  return true;
}

// Looks the profile up in the list this association offered and not in the process-wide one, which
// may have been narrowed since. NONE makes CompleteHandshake fail the association.
SrtpSession::CryptoSuite DtlsTransport::ChosenSrtpCryptoSuite() {
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
  if (profile == nullptr || profile->name == nullptr) return SrtpSession::NONE;
  for (const SrtpCryptoSuiteEntry& entry : offeredSuites_) {
    if (entry.name == profile->name) {
      MERVO_LOG_INFO("chosen SRTP crypto suite: %s", entry.name.c_str());
      return entry.id;
    }
  }
  const SrtpSession::CryptoSuite negotiatedSrtpCryptoSuite = SrtpSession::NONE;
  if (!(negotiatedSrtpCryptoSuite != SrtpSession::CryptoSuite::NONE)) {
    LogCheck("chosen SRTP crypto suite is not an available one",
             "negotiatedSrtpCryptoSuite != SrtpSession::CryptoSuite::NONE");
  }
  return SrtpSession::NONE;
}

void DtlsTransport::ExportSrtpKeys(SrtpSession::CryptoSuite suite) {
  // The master key length includes the salt. With a total of 28 and a salt of 12, the key is 16
  // bytes and the block for both sides is 56.
  const size_t keyLength = SrtpSession::MasterKeyLength(suite) - SrtpSession::MasterSaltLength(suite);
  const size_t saltLength = SrtpSession::MasterSaltLength(suite);
  const size_t perSide = keyLength + saltLength;
  const KeyBytes block(perSide * 2);
  const int ret = SSL_export_keying_material(ssl_, block.get(), perSide * 2, kExporterLabel, std::strlen(kExporterLabel),
                                             nullptr, 0, 0);
  if (!(ret != 0)) {
    LogCheck("SSL_export_keying_material() failed", "ret != 0");
    // Without keys there is nothing to protect media with.
    FailWith();
    return;
  }
  // Exported block: client key, server key, client salt, server salt.
  const uint8_t* clientKey = block.get();
  // With a 16-byte key and a 12-byte salt, the offsets are 0 and 16 for the keys, then 32 and 44
  // for the salts.
  const uint8_t* serverKey = clientKey + keyLength;
  const uint8_t* clientSalt = serverKey + keyLength;
  const uint8_t* serverSalt = clientSalt + saltLength;
  const KeyBytes local(perSide);
  const KeyBytes remote(perSide);
  // The two sides mirror each other: what the client uses as its local key and salt is what the
  // server uses as its remote pair. Swapping them would make each side unable to read the other.
  const bool client = localRole_ == Role::CLIENT;
  std::memcpy(local.get(), client ? clientKey : serverKey, keyLength);
  std::memcpy(local.get() + keyLength, client ? clientSalt : serverSalt, saltLength);
  std::memcpy(remote.get(), client ? serverKey : clientKey, keyLength);
  std::memcpy(remote.get() + keyLength, client ? serverSalt : clientSalt, saltLength);
  // Set before the event, so a listener that asks for the state from inside it sees CONNECTED. The
  // key buffers are wiped when this method returns, so the listener has to take the keys during
  // the call.
  state_ = DtlsState::CONNECTED;
  if (listener_ != nullptr) {
    listener_->OnDtlsTransportConnected(this, suite, local.get(), perSide, remote.get(), perSide, remoteCertificate_);
  }
}

void DtlsTransport::WriteApplicationData(const uint8_t* data, size_t length) {
  if (state_ != DtlsState::CONNECTED) {
    MERVO_LOG_WARN("cannot send application data while DTLS is not fully connected");
    return;
  }
  if (length == 0) {
    MERVO_LOG_WARN("ignoring 0 length data");
    return;
  }
  const int written = SSL_write(ssl_, data, static_cast<int>(length));
  if (written < 0) {
    LogOpenSslError("SSL_write() failed");
    // False means that the write error has closed the association and reset the SSL object, so
    // there is nothing left to flush.
    if (!HandleSslResult(written)) return;
  } else if (written != static_cast<int>(length)) {
    MERVO_LOG_WARN("OpenSSL BIO_write() wrote less %d, bytes than given data %d ", written, static_cast<int>(length));
  }
  FlushOutgoing();
}

// Lets the owner end the association for its own reasons, with the same reset and the same event
// as an internal failure.
void DtlsTransport::Fail() { FailWith(); }

// The state is set after Reset, which would otherwise overwrite it with IDLE, and before the
// event, so the listener already sees FAILED. The event goes out even when nothing was running.
void DtlsTransport::FailWith() {
  Reset();
  state_ = DtlsState::FAILED;
  if (listener_ != nullptr) listener_->OnDtlsTransportFailed(this);
}

// Brings a running association back to IDLE and keeps the SSL object for another Start. The remote
// fingerprint is kept as well, so a new handshake can complete without it being announced again.
void DtlsTransport::Reset() {
  if (!running()) return;
  MERVO_LOG_WARN("resetting DTLS transport");
  CancelTimer();
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    // A shutdown during the handshake queues an error that must not leak
    // into the next SSL call on this thread.
    ERR_clear_error();
    if (SSL_clear(ssl_) != 1) ERR_clear_error();
  }
  state_ = DtlsState::IDLE;
  // With the role cleared, Start accepts the same role again instead of ignoring it as a repeat.
  localRole_ = Role::NONE;
  handshakeDone_ = false;
  handshakeDoneNow_ = false;
}

void DtlsTransport::CancelTimer() {
  if (timer_ && loop_ != nullptr) loop_->cancel(*timer_);
  // Forgetting the id makes a second call do nothing, so callers need not check whether a timer is
  // pending.
  timer_.reset();
}

}  // namespace mervo
