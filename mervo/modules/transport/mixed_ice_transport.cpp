/*
 * Runs one stream's ICE through a single current IceClient, which is swapped for a fresh one when
 * new remote info arrives or when the first protocol of a two-protocol mode fails. Each client's
 * handlers hold a weak reference to the transport and the generation they were wired with; the
 * event methods compare that number with `generation_` and drop what a replaced client reports.
 * `mutex_` guards the client pointer and the remote info, `handlerMutex_` the owner's callbacks,
 * and the event methods hold neither while they call the owner. A shared pointer must own the
 * object before start(), and start() comes before SetRemoteIceInfo().
 */
#include "mervo/modules/transport/mixed_ice_transport.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/transport/ice_binding.h"

namespace mervo {

// firstProtocol() reads `mode_` here, which works because `mode_` is declared before `iceClient_`
// and so is initialised first.
IceMixedTransportClient::IceMixedTransportClient(net::EventLoop* loop, MediaTransportMode mode)
    : loop_(loop), mode_(mode), iceClient_(std::make_shared<IceClient>(loop, firstProtocol())) {
  MERVO_LOG_INFO("IceMixedTransportClient::ctor, %p, transport: %s", static_cast<void*>(this),
                 TransportModeName(mode_));
}

// The owner has stopped the client; it goes with its stop task.
IceMixedTransportClient::~IceMixedTransportClient() {
  MERVO_LOG_INFO("IceMixedTransportClient::dtor, %p", static_cast<void*>(this));
}

const char* IceMixedTransportClient::TransportModeName(MediaTransportMode mode) {
  switch (mode) {
    case udp_only:
      return "udp_only";
    case tcp_only:
      return "tcp_only";
    case udp_tcp:
      return "udp_tcp";
    case tcp_udp:
      return "tcp_udp";
  }
  return "unknown";
}

// A value outside the four modes falls to UDP, and having no branch in OnIceConnectResult it gets
// no fall-back either.
int32_t IceMixedTransportClient::firstProtocol() const {
  return mode_ == tcp_only || mode_ == tcp_udp ? kIceProtocolTcp : kIceProtocolUdp;
}

// The owner calls it once, before anything else can replace the client.
Status IceMixedTransportClient::start() {
  const Status status = iceClient_->Start();
  if (!status.ok()) return status;
  // Wiring waits until here because weak_from_this() gives an empty pointer as long as no shared
  // pointer owns the object, as in the constructor.
  wireLocked(iceClient_);
  return Status::OK();
}

IceClient::State IceMixedTransportClient::getState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return iceClient_->state();
}

// The stopped client stays installed, so getState() and iceClient() still have one to answer with.
Status IceMixedTransportClient::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return iceClient_->Stop();
}

Status IceMixedTransportClient::SetRemoteIceInfo(const std::string& remoteUfrag, const std::string& remotePassword,
                                                 const std::string& remoteIp, uint16_t remotePort,
                                                 uint8_t candidateFlag) {
  {
    // The copies are kept because a later fall-back has to give the same remote info to its new
    // client. The block ends before Reset(), which takes the same non-recursive mutex itself.
    std::lock_guard<std::mutex> lock(mutex_);
    remoteUfrag_ = remoteUfrag;
    remotePassword_ = remotePassword;
    remoteIp_ = remoteIp;
    remotePort_ = remotePort;
    candidateFlag_ = candidateFlag;
  }
  Reset();
  std::lock_guard<std::mutex> lock(mutex_);
  return iceClient_->SetRemoteIceInfo(remoteUfrag, remotePassword, remoteIp, remotePort);
}

Status IceMixedTransportClient::SendData(const void* data, int32_t length) {
  // Held across the call, so the client cannot be replaced while it is sending.
  std::lock_guard<std::mutex> lock(mutex_);
  return iceClient_->SendData(data, length);
}

void IceMixedTransportClient::SetConnectResultCallback(ConnectResultCallback callback) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  connectResultCallback_ = std::move(callback);
}

void IceMixedTransportClient::SetCompletedCallback(CompletedCallback callback) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  completedCallback_ = std::move(callback);
}

void IceMixedTransportClient::SetDisconnectedCallback(DisconnectedCallback callback) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  disconnectedCallback_ = std::move(callback);
}

void IceMixedTransportClient::SetDataCallback(DataCallback callback) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  dataCallback_ = std::move(callback);
}

// The caller shares ownership, so its client outlives a replacement, but may by then be stopped
// and no longer the current one.
std::shared_ptr<IceClient> IceMixedTransportClient::iceClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return iceClient_;
}

// Under `mutex_` (or before the client can be replaced). Events of a client
// that outlives this object are dropped, and so are those of a client that
// is no longer current: a replaced client may still be finishing a time-out
// or a check when the new one is installed.
void IceMixedTransportClient::wireLocked(const std::shared_ptr<IceClient>& client) {
  using Self = IceMixedTransportClient;
  // A shared pointer in the handlers would make a cycle, transport to client to handler to
  // transport, and neither would ever be freed.
  const std::weak_ptr<Self> self = weak_from_this();
  // Relaxed order is enough: changes to the counter happen under `mutex_`, which the caller holds
  // unless no replacement can happen yet.
  const uint64_t generation = generation_.load(std::memory_order_relaxed);
  client->SetConnectResultCallback(WeakCallback<Self, IceClient::ConnectResult>(
      self, [generation](Self* transport, IceClient::ConnectResult result) {
        transport->OnIceConnectResult(generation, result);
      }));
  client->SetCompletedCallback(
      WeakCallback<Self>(self, [generation](Self* transport) { transport->OnIceCompleted(generation); }));
  client->SetDisconnectedCallback(WeakCallback<Self, IceClient::DisconnectedCause>(
      self, [generation](Self* transport, IceClient::DisconnectedCause cause) {
        transport->OnIceDisconnected(generation, cause);
      }));
  client->SetDataCallback(WeakCallback<Self, std::unique_ptr<char[]>, int32_t, const net::Endpoint&>(
      self, [generation](Self* transport, std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender) {
        transport->OnIceData(generation, std::move(data), length, sender);
      }));
}

bool IceMixedTransportClient::isCurrent(uint64_t generation) const {
  return generation == generation_.load(std::memory_order_acquire);
}

void IceMixedTransportClient::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // From here on the old client's events are stale.
  ++generation_;
  // Stopped only after the counter has moved, so whatever the old client reports while stopping
  // already fails the generation check.
  iceClient_->Stop();
  iceClient_ = std::make_shared<IceClient>(loop_, firstProtocol());
  MERVO_LOG_INFO("IceMixedTransportClient (transport: %s) Reset Connect to %s Start ...", TransportModeName(mode_),
                 IceClient::GetProtocolString(firstProtocol()));
  if (!iceClient_->Start().ok()) {
    MERVO_LOG_ERROR("IceMixedTransportClient (transport: %s) Reset Start failed", TransportModeName(mode_));
    // The client that failed to start stays installed without handlers; SetRemoteIceInfo() goes on
    // to call it and returns its status.
    return;
  }
  wireLocked(iceClient_);
}

// `generation`: the client whose failure asked for it. A reset that came in
// between has installed a fresh client, which is left alone.
void IceMixedTransportClient::StartRetryInLoop(uint64_t generation, bool udp) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared again under this lock, since OnIceConnectResult released it before calling. If
  // generation 1 failed and a reset has made the counter 2, the failure is out of date and nothing
  // is touched.
  if (generation != generation_) return;
  ++generation_;
  iceClient_->Stop();
  const int32_t protocol = udp ? kIceProtocolUdp : kIceProtocolTcp;
  iceClient_ = std::make_shared<IceClient>(loop_, protocol);
  MERVO_LOG_INFO("IceMixedTransportClient (transport: %s) StartRetryInLoop to %s Start ...", TransportModeName(mode_),
                 IceClient::GetProtocolString(protocol));
  if (!iceClient_->Start().ok()) {
    MERVO_LOG_ERROR("IceMixedTransportClient (transport: %s) StartRetryInLoop for failed", TransportModeName(mode_));
    return;
  }
  wireLocked(iceClient_);
  // Uses the stored copies, still under the lock, so the four values belong to the same
  // SetRemoteIceInfo() call.
  iceClient_->SetRemoteIceInfo(remoteUfrag_, remotePassword_, remoteIp_, remotePort_);
}

// A first failure in a two-protocol mode is not reported; it starts the other protocol instead. In
// udp_tcp a UDP failure leads to TCP, and a TCP failure then matches neither retry branch and
// reaches the owner, so there is at most one fall-back.
void IceMixedTransportClient::OnIceConnectResult(uint64_t generation, IceClient::ConnectResult result) {
  int32_t protocol = kIceProtocolUdp;
  std::string remoteIp;
  uint16_t remotePort = 0;
  {
    // Replaced from the owner's threads too, so read under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) {
      MERVO_LOG_DEBUG("IceMixedTransportClient (transport: %s) drops the connect result of a replaced IceClient",
                      TransportModeName(mode_));
      return;
    }
    protocol = iceClient_->protocol();
    remoteIp = remoteIp_;
    remotePort = remotePort_;
  }
  const char* protocolName = IceClient::GetProtocolString(protocol);
  const char* modeName = TransportModeName(mode_);
  if (result == IceClient::ConnectResult::kSuccess) {
    MERVO_LOG_DEBUG("IceClient Connect to %s %s:%d success", protocolName, remoteIp.c_str(), remotePort);
  } else if (mode_ == udp_tcp && protocol == kIceProtocolUdp) {
    MERVO_LOG_INFO("IceMixedTransportClient (transport: %s) connect to UDP failed,  transport type: udp_tcp, Retry TCP ...",
                   modeName);
    // `mutex_` is free again at this point, as it must be: StartRetryInLoop locks it.
    StartRetryInLoop(generation, false);
    return;
  } else if (mode_ == tcp_udp && protocol == kIceProtocolTcp) {
    MERVO_LOG_INFO("IceMixedTransportClient (transport: %s) connect to TCP failed,  transport type: tcp_udp, Retry UDP ...",
                   modeName);
    StartRetryInLoop(generation, true);
    return;
  } else {
    MERVO_LOG_INFO("IceClient Connect to %s %s:%d failed", protocolName, remoteIp.c_str(), remotePort);
  }
  // handler() returns a copy made under `handlerMutex_`, and the call runs on that copy with no
  // lock held, so the callback may replace itself or call the transport. An unset callback tests
  // false and is skipped.
  if (const ConnectResultCallback report = handler(connectResultCallback_)) report(result);
}

void IceMixedTransportClient::OnIceCompleted(uint64_t generation) {
  if (!isCurrent(generation)) return;
  if (const CompletedCallback report = handler(completedCallback_)) report();
}

void IceMixedTransportClient::OnIceDisconnected(uint64_t generation, IceClient::DisconnectedCause cause) {
  if (!isCurrent(generation)) return;
  if (const DisconnectedCallback report = handler(disconnectedCallback_)) report(cause);
}

// Without a handler, or from a replaced client, the bytes are freed here.
void IceMixedTransportClient::OnIceData(uint64_t generation, std::unique_ptr<char[]> data, int32_t length,
                                        const net::Endpoint& sender) {
  if (!isCurrent(generation)) return;
  if (const DataCallback deliver = handler(dataCallback_)) deliver(std::move(data), length, sender);
}

}  // namespace mervo
