/*
 * Guards one media stream with DTLS-SRTP: a handshake run through a DtlsTransport yields master
 * keys, and these key one SRTP session for each direction. Remote parameters must be set first,
 * because they create the transport; ICE completion then starts it, and incoming datagrams drive
 * it. Until the handshake delivers keys, packets are refused while protection is on; with
 * protection off they pass through unchanged. The transport, the roles and the callbacks are
 * guarded by one lock, and each session by its own, so media threads don't wait on handshake work.
 * A long run of undecryptable RTP packets feeds back as a failure of the association.
 */
#include "mervo/modules/srtp/dtls_stream.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

constexpr size_t kRtpSequenceOffset = 2;
// Replays follow retransmissions and say nothing about the keys.
constexpr int kReplayFailStatus = 9;

// Only for the failure lines.
int RtpSequenceNumber(const uint8_t* data, size_t length) {
  // Bytes 2 and 3 in network order, so at least 4 bytes are needed: 0x12 then 0x34 gives 0x1234,
  // or 4660.
  if (length > kRtpSequenceOffset + 1) return (data[kRtpSequenceOffset] << 8) | data[kRtpSequenceOffset + 1];
  MERVO_LOG_WARN("get rtp sequence number failed! data is too short: %d", static_cast<int>(length));
  return 0;
}

}  // namespace

// The mutex lives in a shared_ptr so that a timer task which outlasts this stream can still lock
// it.
DtlsStream::DtlsStream(net::EventLoop* loop) : transportMutex_(std::make_shared<std::mutex>()), loop_(loop) {}

// Holding the lock waits out a callback in progress; after that, no transport still has this
// stream as its listener.
DtlsStream::~DtlsStream() {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  RetireTransportLocked();
}

// The callbacks are invoked under this same non-recursive lock, so a setter must not be called
// from inside one of them: it would deadlock.
void DtlsStream::SetSendDataCallback(SendDataCallback callback) {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  sendDataCallback_ = std::move(callback);
}

void DtlsStream::SetConnectedCallback(EventCallback callback) {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  connectedCallback_ = std::move(callback);
}

void DtlsStream::SetFailedCallback(EventCallback callback) {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  failedCallback_ = std::move(callback);
}

void DtlsStream::SetClosedCallback(EventCallback callback) {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  closedCallback_ = std::move(callback);
}

// Only the flag changes here. Sessions and transport stay as they are, so switching back on
// resumes with whatever keys exist.
void DtlsStream::SetDtlsSrtp(bool on) {
  MERVO_LOG_INFO("SetDtlsSrtp on: %d ", on ? 1 : 0);
  if (!on) MERVO_LOG_WARN("DTLS-SRTP switched off: media of this stream is sent unprotected");
  dtlsSrtpOn_.store(on, std::memory_order_release);
}

// Begins a new association, replacing any earlier one, and leaves it waiting for OnIceCompleted.
// The whole change runs under the transport lock, so no handshake event can fall between its
// steps.
void DtlsStream::SetRemoteDtlsParameters(const std::string& role, const std::string& fingerprint,
                                         const std::string& algorithm) {
  std::lock_guard<std::mutex> transportLock(*transportMutex_);
  const auto& roles = DtlsTransport::Roles();
  const auto roleIt = roles.find(role);
  const DtlsTransport::Role remoteRole = roleIt == roles.end() ? DtlsTransport::Role::NONE : roleIt->second;
  // This side takes the opposite part: a remote "auto" or server makes it the client, and a remote
  // client makes it the server.
  if (remoteRole == DtlsTransport::Role::AUTO || remoteRole == DtlsTransport::Role::SERVER) {
    localRole_ = DtlsTransport::Role::CLIENT;
  } else if (remoteRole == DtlsTransport::Role::CLIENT) {
    localRole_ = DtlsTransport::Role::SERVER;
  } else {
    MERVO_LOG_ERROR("invalid remote dtls role");
  }
  MERVO_LOG_INFO("remote algo: %s ", algorithm.c_str());
  const DtlsTransport::FingerprintAlgorithm algorithmValue = DtlsTransport::FingerprintAlgorithmFromText(algorithm);
  // Raised before the sessions are cleared, so that a DecryptRtp call which hit its limit on the
  // old keys can't fail the new association.
  ++transportGeneration_;
  {
    std::lock_guard<std::mutex> lock(decryptMutex_);
    // The old keys go at once; packets are refused until the new handshake installs a session.
    inboundSession_.reset();
    failureCount_ = 0;
    countGeneration_ = transportGeneration_;
  }
  {
    std::lock_guard<std::mutex> lock(encryptMutex_);
    outboundSession_.reset();
  }
  RetireTransportLocked();
  // Re-arms the single failure report for the new association.
  failureReported_ = false;
  dtlsTransport_ = std::make_shared<DtlsTransport>(this, loop_);
  dtlsTransport_->SetTaskLock(transportMutex_);
  if (!dtlsTransport_->CreateSsl()) {
    // Reported as a failure when the handshake would start.
    MERVO_LOG_ERROR("DtlsStream [%p] no DTLS context, media cannot be protected", static_cast<void*>(this));
  }
  dtlsTransport_->SetRemoteFingerprint({algorithmValue, fingerprint});
}

// Starts the handshake once both the remote parameters and a network path exist. A call that comes
// before SetRemoteDtlsParameters does nothing, as there is no transport yet.
void DtlsStream::OnIceCompleted() {
  MERVO_LOG_INFO("try OnIceCompleted");
  if (!dtlsSrtpOn_.load(std::memory_order_acquire)) {
    MERVO_LOG_WARN("DTLS disabled from this session");
    return;
  }
  std::lock_guard<std::mutex> lock(*transportMutex_);
  // Equal roles mean the transport already runs in the chosen role, so a repeated ICE completion
  // doesn't restart the handshake.
  if (!dtlsTransport_ || dtlsTransport_->localRole() == localRole_.load()) return;
  switch (localRole_.load()) {
    case DtlsTransport::Role::NONE:
      MERVO_LOG_ERROR("local DTLS role not set");
      return;
    case DtlsTransport::Role::AUTO:
      MERVO_LOG_INFO("transition from DTLS local role 'auto' to 'server' and running DTLS transport");
      // Stored back, so the comparison above matches on the next call; with "auto" left in place
      // it would not.
      localRole_ = DtlsTransport::Role::SERVER;
      break;
    case DtlsTransport::Role::CLIENT:
      MERVO_LOG_INFO("running DTLS transport in local role 'client'");
      break;
    case DtlsTransport::Role::SERVER:
      MERVO_LOG_INFO("running DTLS transport in local role 'server'");
      break;
  }
  dtlsTransport_->Start(localRole_);
}

// Datagrams that arrive before Start are dropped with a warning, not queued.
void DtlsStream::InputDtlsData(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  if (!dtlsTransport_ || !dtlsTransport_->running()) {
    MERVO_LOG_WARN("dtls not ready");
    return;
  }
  dtlsTransport_->InputDtlsData(data, length);
}

// True with protection off leaves both arguments untouched. False with it on may simply mean that
// no keys have been exported yet.
bool DtlsStream::EncryptRtp(const uint8_t*& data, size_t& length) {
  if (!dtlsSrtpOn_.load(std::memory_order_acquire)) {
    NoteClearPacket();
    return true;
  }
  std::lock_guard<std::mutex> lock(encryptMutex_);
  if (!outboundSession_) {
    MERVO_LOG_DEBUG("srtp session haven't created. ");
    return false;
  }
  return outboundSession_->ProtectRtp(data, length);
}

bool DtlsStream::EncryptRtcp(const uint8_t*& data, size_t& length) {
  if (!dtlsSrtpOn_.load(std::memory_order_acquire)) {
    NoteClearPacket();
    return true;
  }
  std::lock_guard<std::mutex> lock(encryptMutex_);
  if (!outboundSession_) {
    MERVO_LOG_DEBUG("srtp session haven't created. ");
    return false;
  }
  return outboundSession_->ProtectRtcp(data, length);
}

// Counts consecutive authentication or decryption failures and, at the limit, fails the whole
// association so the owner learns that the keys don't match.
bool DtlsStream::DecryptRtp(uint8_t* data, size_t& length) {
  if (!dtlsSrtpOn_.load(std::memory_order_acquire)) return true;
  uint64_t failGeneration = 0;
  {
    std::lock_guard<std::mutex> lock(decryptMutex_);
    if (!inboundSession_) {
      MERVO_LOG_DEBUG("srtp session haven't created. ");
      return false;
    }
    // Read before UnprotectRtp gets the buffer, since that works in place.
    const int seq = RtpSequenceNumber(data, length);
    int status = 0;
    const bool ok = inboundSession_->UnprotectRtp(data, length, status);
    // A replay still returns false, but it breaks the run of failures just as a good packet does.
    if (ok || status == kReplayFailStatus) {
      failureCount_ = 0;
      return ok;
    }
    ++failureCount_;
    // Tested for equality, so one unbroken run triggers once: with a limit of 10, failures 1 to 9
    // return here, the 10th goes on, and the 11th returns here again.
    if (failureCount_ != failureLimit_) {
      MERVO_LOG_ERROR("DecryptRtp data fail. ---- [%p] current count %d, seq: %d", static_cast<void*>(this),
                      failureCount_, seq);
      return false;
    }
    MERVO_LOG_ERROR("DecryptRtp fail count exceed max. [%p] current count %d, seq: %d", static_cast<void*>(this),
                    failureCount_, seq);
    // Copied while the decrypt lock still guards it, for the comparison made after that lock is
    // gone.
    failGeneration = countGeneration_;
  }
  // The decrypt lock is released first: the transport lock is never taken
  // while holding a session lock.
  std::lock_guard<std::mutex> lock(*transportMutex_);
  // Remote parameters may have been replaced between the two locks. If the count was taken in
  // generation 3 and the stream is now at 4, the newer transport is left alone.
  if (dtlsTransport_ && transportGeneration_ == failGeneration) dtlsTransport_->Fail();
  return false;
}

// Failures here are returned only; they neither add to nor clear the RTP failure count.
bool DtlsStream::DecryptRtcp(uint8_t* data, size_t& length) {
  if (!dtlsSrtpOn_.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(decryptMutex_);
  if (!inboundSession_) {
    MERVO_LOG_DEBUG("srtp session haven't created. ");
    return false;
  }
  return inboundSession_->UnprotectRtcp(data, length);
}

// IDLE also stands for a stream that has no transport yet.
DtlsTransport::DtlsState DtlsStream::transportState() const {
  std::lock_guard<std::mutex> lock(*transportMutex_);
  return dtlsTransport_ ? dtlsTransport_->state() : DtlsTransport::DtlsState::IDLE;
}

void DtlsStream::OnDtlsTransportConnecting(const DtlsTransport*) { MERVO_LOG_INFO("OnDtlsTransportConnecting"); }

void DtlsStream::OnDtlsTransportConnected(const DtlsTransport* transport, SrtpSession::CryptoSuite suite,
                                          const uint8_t* localMasterKey, size_t localMasterKeyLength,
                                          const uint8_t* remoteMasterKey, size_t remoteMasterKeyLength,
                                          const std::string&) {
  MERVO_LOG_INFO("OnDtlsTransportConnected");
  // Ignores a transport that has since been replaced, whose keys would not fit the current
  // association.
  if (transport != dtlsTransport_.get()) return;
  bool sessionsValid = SrtpSession::IsSupported(suite);
  {
    std::lock_guard<std::mutex> lock(decryptMutex_);
    // The peer protects with its own key, so inbound packets need the remote one and outbound
    // packets the local one. Each lock is released before the next is taken, in keeping with the
    // lock order.
    inboundSession_ = std::make_unique<SrtpSession>(SrtpSession::kInbound, suite, remoteMasterKey, remoteMasterKeyLength);
    sessionsValid = sessionsValid && inboundSession_->valid();
  }
  {
    std::lock_guard<std::mutex> lock(encryptMutex_);
    outboundSession_ =
        std::make_unique<SrtpSession>(SrtpSession::kOutbound, suite, localMasterKey, localMasterKeyLength);
    sessionsValid = sessionsValid && outboundSession_->valid();
  }
  if (!sessionsValid) {
    // Connected without working SRTP would leave nothing to send media with.
    MERVO_LOG_ERROR("DtlsStream [%p] SRTP sessions could not be created", static_cast<void*>(this));
    // The handshake itself succeeded, so the transport may never report a failure; the owner is
    // told from here instead.
    ReportFailedLocked();
    return;
  }
  if (connectedCallback_) connectedCallback_();
}

void DtlsStream::OnDtlsTransportFailed(const DtlsTransport* transport) {
  MERVO_LOG_WARN("DtlsStream [%p] DTLS failed", static_cast<void*>(this));
  if (transport != dtlsTransport_.get()) return;
  ReportFailedLocked();
}

void DtlsStream::OnDtlsTransportClosed(const DtlsTransport* transport) {
  MERVO_LOG_WARN("DtlsStream [%p] DTLS remotely closed", static_cast<void*>(this));
  if (transport != dtlsTransport_.get()) return;
  if (closedCallback_) closedCallback_();
}

void DtlsStream::OnDtlsTransportSendData(const DtlsTransport*, const uint8_t* data, size_t length) {
  MERVO_LOG_INFO("OnDtlsTransportSendData ");
  if (sendDataCallback_) sendDataCallback_(data, static_cast<int32_t>(length));
}

void DtlsStream::OnDtlsTransportApplicationDataReceived(const DtlsTransport*, const uint8_t*, size_t length) {
  MERVO_LOG_INFO("DtlsStream application data ignored, length %d", static_cast<int>(length));
}

// The exchange settles a race: if two threads both load false, only the one that gets false back
// from it writes the line.
void DtlsStream::NoteClearPacket() {
  // One line per stream, not one per packet; the load keeps the hot path
  // free of a read-modify-write once it has been said.
  if (clearMediaNoted_.load(std::memory_order_relaxed) || clearMediaNoted_.exchange(true)) return;
  MERVO_LOG_WARN("DtlsStream [%p] DTLS-SRTP off: media sent unprotected", static_cast<void*>(this));
}

// The weak reference is taken before the reset, because afterwards it is the only way to tell
// whether another owner keeps the transport alive.
void DtlsStream::RetireTransportLocked() {
  if (!dtlsTransport_) return;
  std::weak_ptr<DtlsTransport> weak = dtlsTransport_;
  // Destroyed here unless a timer task holds it; such a straggler must not
  // reach this stream any more.
  dtlsTransport_.reset();
  if (std::shared_ptr<DtlsTransport> straggler = weak.lock()) straggler->ClearListener();
}

// The flag is set before the callback runs. It covers both sources of failure, the transport and
// unusable SRTP sessions, so the owner hears of one per association.
void DtlsStream::ReportFailedLocked() {
  if (failureReported_) return;
  failureReported_ = true;
  if (failedCallback_) failedCallback_();
}

}  // namespace mervo
