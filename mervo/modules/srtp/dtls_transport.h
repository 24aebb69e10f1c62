#pragma once

#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/srtp/srtp_session.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_st EVP_MD;

namespace mervo {

namespace net {
class EventLoop;
}

// One DTLS association over memory BIOs on the process-wide context. It owns
// no socket: the listener sends what it produces and feeds what arrives.
// Not locked; the owner keeps its calls and its timer task apart (see
// SetTaskLock).
class DtlsTransport : public std::enable_shared_from_this<DtlsTransport> {
 public:
  enum class Role : int32_t { NONE = 0, AUTO = 1, CLIENT = 2, SERVER = 3 };
  enum class FingerprintAlgorithm : int32_t { NONE = 0, SHA1 = 1, SHA224 = 2, SHA256 = 3, SHA384 = 4, SHA512 = 5 };
  enum class DtlsState : int32_t { IDLE = 1, CONNECTING = 2, CONNECTED = 3, FAILED = 4, CLOSED = 5 };

  struct Fingerprint {
    FingerprintAlgorithm algorithm = FingerprintAlgorithm::NONE;
    std::string value;
  };
  struct LocalFingerprint {
    FingerprintAlgorithm algorithm = FingerprintAlgorithm::NONE;
    std::string value;
  };
  struct SrtpCryptoSuiteEntry {
    SrtpSession::CryptoSuite id = SrtpSession::NONE;
    std::string name;
  };

  // Events, called synchronously from inside the transport's operation; byte
  // pointers are valid only during the call.
  class Listener {
   public:
    virtual void OnDtlsTransportConnecting(const DtlsTransport* transport) = 0;
    virtual void OnDtlsTransportConnected(const DtlsTransport* transport, SrtpSession::CryptoSuite suite,
                                          const uint8_t* localMasterKey, size_t localMasterKeyLength,
                                          const uint8_t* remoteMasterKey, size_t remoteMasterKeyLength,
                                          const std::string& remoteCert) = 0;
    virtual void OnDtlsTransportFailed(const DtlsTransport* transport) = 0;
    virtual void OnDtlsTransportClosed(const DtlsTransport* transport) = 0;
    virtual void OnDtlsTransportSendData(const DtlsTransport* transport, const uint8_t* data, size_t length) = 0;
    virtual void OnDtlsTransportApplicationDataReceived(const DtlsTransport* transport, const uint8_t* data,
                                                        size_t length) = 0;

   protected:
    ~Listener() = default;
  };

  static constexpr int kMtu = 1350;
  static constexpr size_t kReadBufferSize = 65536;
  static constexpr int kMaxTimeoutMs = 6399;

  // --- Process-wide context -------------------------------------------------
  // Makes key, certificate, context and local fingerprints once; true once
  // they exist. Any thread.
  static bool Init();
  static void Uninit();
  // First call only: offer just the suite of `kind` (1-4). Any other kind is
  // refused loudly and leaves nothing to offer, so no association can start.
  static void SetSrtpCryptoSuite(int32_t kind);
  // Fills `fingerprint` with the local certificate's text for an algorithm
  // name such as "sha-256"; leaves it unchanged for an unknown name.
  static void GetLocalFingerprint(std::string& fingerprint, const std::string& algorithmName);

  static const std::map<std::string, FingerprintAlgorithm>& FingerprintAlgorithms();
  static const std::map<std::string, Role>& Roles();
  static FingerprintAlgorithm FingerprintAlgorithmFromText(const std::string& text);
  static std::vector<LocalFingerprint> LocalFingerprints();
  static std::vector<SrtpCryptoSuiteEntry> SrtpCryptoSuites();
  // Profile names joined by ":", in order of preference.
  static std::string SrtpCryptoSuitesText();
  static SSL_CTX* SslCtx();
  static X509* Certificate();
  static EVP_PKEY* PrivateKey();
  static const EVP_MD* Digest(FingerprintAlgorithm algorithm);
  // Upper-case hexadecimal pairs joined by ":".
  static std::string FormatFingerprint(const uint8_t* digest, size_t length);

  // --- One association --------------------------------------------------------
  // `loop` runs the retransmission timer; it may be null (no retransmission).
  DtlsTransport(Listener* listener, net::EventLoop* loop);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  bool CreateSsl();
  bool SetRemoteFingerprint(Fingerprint fingerprint);
  void Start(Role role);
  void InputDtlsData(const uint8_t* data, size_t length);
  void WriteApplicationData(const uint8_t* data, size_t length);
  void Fail();

  DtlsState state() const { return state_; }
  Role localRole() const { return localRole_; }
  bool running() const { return state_ == DtlsState::CONNECTING || state_ == DtlsState::CONNECTED; }
  // The timer task takes this lock, so an owner that holds it around every
  // other call never overlaps with the timer.
  void SetTaskLock(std::shared_ptr<std::mutex> lock) { taskLock_ = std::move(lock); }
  // No further events; for an owner that goes away before the transport.
  void ClearListener() { listener_ = nullptr; }
  SSL* nativeHandle() const { return ssl_; }

  // Context callback entry; not for owners.
  void HandleInfoEvent(int where, int value);

 private:
  void FlushOutgoing();
  bool ArmTimer();
  bool HandleSslResult(int result);
  void OnTimer();
  bool CompleteHandshake();
  bool VerifyRemoteFingerprint();
  SrtpSession::CryptoSuite ChosenSrtpCryptoSuite();
  void ExportSrtpKeys(SrtpSession::CryptoSuite suite);
  void Reset();
  void FailWith();
  void CancelTimer();

  Listener* listener_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* readBio_ = nullptr;
  BIO* writeBio_ = nullptr;
  DtlsState state_ = DtlsState::IDLE;
  Role localRole_ = Role::NONE;
  Fingerprint remoteFingerprint_;
  // Until the owner announces one, a finished handshake waits for it; once
  // announced, an unusable one fails the association.
  bool remoteFingerprintSet_ = false;
  bool handshakeDone_ = false;
  bool handshakeDoneNow_ = false;
  std::string remoteCertificate_;
  net::EventLoop* loop_ = nullptr;
  std::optional<net::TimerId> timer_;
  std::shared_ptr<std::mutex> taskLock_;
  // The profiles this association offered, fixed when its SSL was made.
  std::vector<SrtpCryptoSuiteEntry> offeredSuites_;
  std::unique_ptr<uint8_t[]> readBuffer_;
};


}  // namespace mervo
