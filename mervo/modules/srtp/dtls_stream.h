#pragma once

#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

namespace net {
class EventLoop;
}

// The security layer of one published or subscribed stream: one DTLS
// association and, once it has exported keys, an outbound and an inbound
// SRTP session. Lock order: transport lock, then encrypt or decrypt lock,
// never the reverse, and never encrypt and decrypt together.
class DtlsStream : public DtlsTransport::Listener {
 public:
  using SendDataCallback = std::function<void(const uint8_t* data, int32_t length)>;
  using EventCallback = std::function<void()>;

  static constexpr int32_t kFailureLimit = 10;

  explicit DtlsStream(net::EventLoop* loop);
  virtual ~DtlsStream();
  DtlsStream(const DtlsStream&) = delete;
  DtlsStream& operator=(const DtlsStream&) = delete;

  void SetSendDataCallback(SendDataCallback callback);
  void SetConnectedCallback(EventCallback callback);
  void SetFailedCallback(EventCallback callback);
  void SetClosedCallback(EventCallback callback);

  // Off is the application's explicit choice to send media in the clear.
  void SetDtlsSrtp(bool on);
  void SetRemoteDtlsParameters(const std::string& role, const std::string& fingerprint, const std::string& algorithm);
  void OnIceCompleted();
  void InputDtlsData(const uint8_t* data, size_t length);

  // On success `data` points at the protected packet inside the session.
  bool EncryptRtp(const uint8_t*& data, size_t& length);
  bool EncryptRtcp(const uint8_t*& data, size_t& length);
  // In place.
  bool DecryptRtp(uint8_t* data, size_t& length);
  bool DecryptRtcp(uint8_t* data, size_t& length);

  // Any thread, callbacks included.
  DtlsTransport::Role localRole() const { return localRole_.load(); }
  // Not from inside a callback (takes the transport lock).
  DtlsTransport::DtlsState transportState() const;

  // Listener; called with the transport lock held.
  void OnDtlsTransportConnecting(const DtlsTransport* transport) override;
  void OnDtlsTransportConnected(const DtlsTransport* transport, SrtpSession::CryptoSuite suite,
                                const uint8_t* localMasterKey, size_t localMasterKeyLength,
                                const uint8_t* remoteMasterKey, size_t remoteMasterKeyLength,
                                const std::string& remoteCert) override;
  void OnDtlsTransportFailed(const DtlsTransport* transport) override;
  void OnDtlsTransportClosed(const DtlsTransport* transport) override;
  void OnDtlsTransportSendData(const DtlsTransport* transport, const uint8_t* data, size_t length) override;
  void OnDtlsTransportApplicationDataReceived(const DtlsTransport* transport, const uint8_t* data,
                                              size_t length) override;

 private:
  // Transport lock held.
  void RetireTransportLocked();
  void ReportFailedLocked();

  mutable std::mutex decryptMutex_;
  std::unique_ptr<SrtpSession> inboundSession_;
  int32_t failureCount_ = 0;
  // Association the failure count belongs to.
  uint64_t countGeneration_ = 0;
  const int32_t failureLimit_ = kFailureLimit;

  mutable std::mutex encryptMutex_;
  std::unique_ptr<SrtpSession> outboundSession_;

  // Shared with the transport, whose timer task takes it too.
  std::shared_ptr<std::mutex> transportMutex_;
  std::shared_ptr<DtlsTransport> dtlsTransport_;
  // Written under the transport lock; readable from callbacks.
  std::atomic<DtlsTransport::Role> localRole_{DtlsTransport::Role::AUTO};
  // One failure report per association.
  bool failureReported_ = false;
  uint64_t transportGeneration_ = 0;

  // Called with DTLS-SRTP off, for every packet that goes out in the clear.
  void NoteClearPacket();

  // Off until the owner chooses; clear media is then announced once.
  std::atomic<bool> dtlsSrtpOn_{false};
  std::atomic<bool> clearMediaNoted_{false};
  SendDataCallback sendDataCallback_;
  EventCallback connectedCallback_;
  EventCallback failedCallback_;
  EventCallback closedCallback_;
  net::EventLoop* loop_ = nullptr;
};

}  // namespace mervo
