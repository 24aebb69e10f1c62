/*
 * Runs an ICE connectivity check against one remote over UDP or TCP, then keeps the path alive
 * with heartbeats and carries the owner's data. The object must be held by a shared_ptr; the owner
 * calls Start, then SetRemoteIceInfo, waits for the connect result, uses SendData and finally
 * calls Stop. Packets from both transports meet in OnMessage, which sends STUN to
 * ProcessStunPacket and the rest to the data callback. mutex_ guards the state, sockets and timers
 * shared by the owner's calls and the loop's tasks, and the handlers release it before they call
 * the owner. Timers and socket callbacks hold weak references, so they do not keep the client
 * alive.
 */
#include "mervo/modules/transport/ice_client.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/tcp_client.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/common/foundation/net/udp/udp_client.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/transport/ice_credentials.h"
#include "mervo/modules/transport/ice_heartbeat.h"
#include "mervo/modules/transport/length_header_codec.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace mervo {

// Static, so refused sends of all clients add up in one counter; it is atomic because each client
// has its own mutex.
std::atomic<uint64_t> IceClient::sendRefusals_{0};

namespace {

bool sameAddress(const net::Endpoint& a, const net::Endpoint& b) {
  // Both ports are in network order, so they compare without conversion. A different family ends
  // here, before the address is read as the wrong kind.
  if (a.family() != b.family() || a.portNetEndian() != b.portNetEndian()) return false;
  if (!a.isIpv6()) return a.ipNetEndian() == b.ipNetEndian();
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a.sockAddr());
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(b.sockAddr());
  // Compares the 16 address bytes alone; scope id and flow information play no part.
  return std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof(a6->sin6_addr)) == 0;
}

// An IPv6 address is written with colons; names and IPv4 texts have none.
bool isIpv6Text(const std::string& ip) { return ip.find(':') != std::string::npos; }

// Tasks already queued or timers already due can still run after Stop. They test this under mutex_
// and turn back, so they do not revive a client that is going down.
bool isStoppingOrStopped(IceClient::State state) {
  return state == IceClient::kIceStopping || state == IceClient::kIceStopped;
}

}  // namespace

IceClient::IceClient(net::EventLoop* loop, int32_t protocol)
    : loop_(loop), protocol_(protocol), transactionId_(IceTransactionId::Generate()) {
  MERVO_LOG_INFO("IceClient ctor %p", static_cast<void*>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  crypto_.Init();
  // Parsing runs outside mutex_, while requests are built under it. A Crypto serves one thread at
  // a time and keeps its digest inside, so each direction needs its own.
  receiveCrypto_.Init();
  const IceCredentials credentials = IceCredentials::Generate();
  // Made once: a Stop followed by Start keeps the same local fragment and password.
  localUfrag_ = credentials.ufrag();
  localPassword_ = credentials.password();
}

IceClient::~IceClient() {
  MERVO_LOG_INFO("IceClient dtor %p", static_cast<void*>(this));
  // A client that got as far as kIceStarted must reach kIceStopped first; kIceStopping is not
  // enough. kIceStarting is allowed because a failed Start leaves the client there.
  if (state_ != kIceNew && state_ != kIceStarting && state_ != kIceStopped) {
    MERVO_LOG_ERROR("must call stop before destructor after started");
    std::abort();
  }
  crypto_.Destroy();
  receiveCrypto_.Destroy();
}

IceClient::State IceClient::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void IceClient::SetConnectResultCallback(ConnectResultCallback callback) {
  // The callbacks have their own mutex, so setting one does not wait for a send or a state change
  // under mutex_.
  std::lock_guard<std::mutex> lock(callbackMutex_);
  connectResultCallback_ = std::move(callback);
}

void IceClient::SetCompletedCallback(CompletedCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  completedCallback_ = std::move(callback);
}

void IceClient::SetDisconnectedCallback(DisconnectedCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  disconnectedCallback_ = std::move(callback);
}

void IceClient::SetDataCallback(DataCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  dataCallback_ = std::move(callback);
}

std::shared_ptr<net::UdpClient> IceClient::makeUdpClient(bool ipv6) {
  auto client = std::make_shared<net::UdpClient>(loop_, ipv6);
  // The socket belongs to this client, so a strong reference in its callbacks would form a cycle
  // and neither would be freed. The weak one needs a shared_ptr owner to exist already.
  const std::weak_ptr<IceClient> self = weak_from_this();
  client->setMessageCallback([self](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender) {
    if (const auto owner = self.lock()) owner->OnMessage(std::move(data), length, sender);
  });
  client->setErrorCallback(WeakCallback<IceClient>(self, &IceClient::OnError));
  return client;
}

Status IceClient::Start() {
  MERVO_LOG_INFO("IceClient Start %p type: %s", static_cast<void*>(this), GetProtocolString(protocol_));
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != kIceNew && state_ != kIceStopped) {
    MERVO_LOG_ERROR("IceClient has Started!!!");
    return Status(kStatusStateError, "IceClient has Started !!!");
  }
  state_ = kIceStarting;
  if (protocol_ == kIceProtocolUdp) {
    // Made here rather than in the constructor, where no weak reference to
    // this client exists yet; a restart after Stop gets fresh sockets too.
    udpV4Client_ = makeUdpClient(false);
    udpV6Client_ = makeUdpClient(true);
    // Forgets the socket and address of an earlier run; SetRemoteIceInfo picks between the two new
    // sockets again.
    udpClient_.reset();
    remoteEndpoint_.reset();
    const Status v4 = udpV4Client_->Start();
    if (!v4.ok()) MERVO_LOG_WARN("IPV4 UdpClient start error");
    const Status v6 = udpV6Client_->Start();
    if (!v6.ok()) MERVO_LOG_WARN("IPV6 UdpClient start error");
    // IPv4 is required, while an IPv6 failure is only logged. The state stays kIceStarting here,
    // which the destructor accepts without a Stop.
    if (!v4.ok()) return Status(kStatusUdpStartError, "IPV4 UdpClient start error");
  }
  state_ = kIceStarted;
  return Status::OK();
}

IceClient::LocalAddr IceClient::getLocalV4Addr() const {
  LocalAddr addr;
  // The address stays at its defaults for TCP, before Start, and after an IPv6 remote was chosen,
  // since SetRemoteIceInfo then lets this socket go.
  if (!udpV4Client_) return addr;
  addr.ip = udpV4Client_->localIp();
  addr.port = udpV4Client_->localPort();
  MERVO_LOG_INFO("IceClient::getLocalV4Addr ip: %s, port %u", addr.ip.c_str(), static_cast<unsigned>(addr.port));
  return addr;
}

IceClient::LocalAddr IceClient::getLocalV6Addr() const {
  LocalAddr addr;
  // Likewise at its defaults once an IPv4 remote was chosen.
  if (!udpV6Client_) return addr;
  addr.ip = udpV6Client_->localIp();
  addr.port = udpV6Client_->localPort();
  MERVO_LOG_INFO("IceClient::getLocalV6Addr ip: %s, port %u", addr.ip.c_str(), static_cast<unsigned>(addr.port));
  return addr;
}

Status IceClient::SetRemoteIceInfo(const std::string& remoteUfrag, const std::string& remotePassword,
                                   const std::string& remoteIp, uint16_t remotePort) {
  MERVO_LOG_INFO("IceClient::SetRemoteIceInfo ip: %s, port %u, protocol %d, %p", remoteIp.c_str(),
                 static_cast<unsigned>(remotePort), protocol_, static_cast<void*>(this));
  std::unique_lock<std::mutex> lock(mutex_);
  // May be called again with another remote while connecting, completed or failed; the client only
  // has to be started and not stopping.
  if (state_ < kIceStarted || isStoppingOrStopped(state_)) {
    MERVO_LOG_ERROR("IceClient is not in Start or Stoped!!!");
    return Status(kStatusStateError, "IceClient is not in Start or Stoped!!!!!!");
  }
  if (protocol_ != kIceProtocolUdp) {
    cancelTimerLocked(tcpConnectTimer_);
    cancelTimerLocked(tcpHandshakeTimer_);
    state_ = kIceConnecting;
    remoteUfrag_ = remoteUfrag;
    remotePassword_ = remotePassword;
    remoteIp_ = remoteIp;
    remotePort_ = remotePort;
    // buildTcpClientInLoop takes mutex_ itself, so the lock must be gone in case runInLoop calls
    // it on the spot.
    lock.unlock();
    loop_->runInLoop(WeakCallback<IceClient>(weak_from_this(), &IceClient::buildTcpClientInLoop));
    return Status::OK();
  }
  // First remote since Start: both sockets are there, and the text of the address decides which
  // one stays.
  if (state_ == kIceStarted) {
    remoteIsIpv6_ = isIpv6Text(remoteIp);
    udpClient_ = remoteIsIpv6_ ? udpV6Client_ : udpV4Client_;
    // A reference, so the reset below empties the member itself and not a copy.
    std::shared_ptr<net::UdpClient>& other = remoteIsIpv6_ ? udpV4Client_ : udpV6Client_;
    if (other) other->Stop();
    other.reset();
  } else {
    // A new remote gets a new socket (and so a new local port), keeping the
    // family chosen the first time.
    cancelTimerLocked(retransmitTimer_);
    // Gives the new remote the full number of resends, however many the last one used up.
    retransmissionCount_ = 0;
    if (udpClient_) udpClient_->Stop();
    udpClient_ = makeUdpClient(remoteIsIpv6_);
    (remoteIsIpv6_ ? udpV6Client_ : udpV4Client_) = udpClient_;
    remoteEndpoint_.reset();
    state_ = kIceStarting;
    if (!udpClient_->Start().ok()) return Status(kStatusUdpStartError, "UdpClient start error");
    state_ = kIceStarted;
  }
  // Must be set before the timer task is queued, because StartRetransmitTimerInLoop gives up in
  // any other state. The remote's data must likewise be stored before SendBindingRequest reads it.
  state_ = kIceConnecting;
  remoteUfrag_ = remoteUfrag;
  remotePassword_ = remotePassword;
  remoteIp_ = remoteIp;
  remotePort_ = remotePort;
  SendBindingRequest();
  // Queued rather than run at once: the task locks mutex_, which is still held here.
  loop_->queueInLoop(WeakCallback<IceClient>(weak_from_this(), &IceClient::StartRetransmitTimerInLoop));
  return Status::OK();
}

// Under `mutex_`.
void IceClient::SendBindingRequest() {
  // The bytes stay in request_ because resends and heartbeats send them again unchanged, with the
  // same transaction id. A length of 0 means the request did not fit, and then nothing is sent.
  requestLength_ = IceBindingRequest::Build(transactionId_, remoteUfrag_, localUfrag_, remotePassword_, &crypto_,
                                            request_, sizeof(request_));
  if (protocol_ != kIceProtocolUdp) {
    if (tcpConnection_ && tcpConnection_->connected() && codec_ && requestLength_ > 0) {
      codec_->Send(tcpConnection_, request_, requestLength_);
    }
  } else {
    // Set even if the send below fails, since OnMessage accepts UDP packets only from this
    // address.
    remoteEndpoint_ = net::Endpoint(remoteIp_, remotePort_, remoteIsIpv6_);
    if (udpClient_ && requestLength_ > 0) {
      const Status status = udpClient_->SendTo(request_, requestLength_, *remoteEndpoint_);
      if (!status.ok()) MERVO_LOG_ERROR("UdpClient SendTo data error %s", status.toString().c_str());
    }
  }
  // Advances after the build, so the id just used stays in request_ and the next new request gets
  // another one.
  transactionId_.Advance(protocol_ == kIceProtocolUdp ? IceTransactionId::kUdpStep : IceTransactionId::kTcpStep);
}

void IceClient::StartRetransmitTimerInLoop() {
  MERVO_LOG_INFO("IceClient::StartRetransmitTimerInLoop");
  std::lock_guard<std::mutex> lock(mutex_);
  // The answer may arrive before this queued task runs; the check is then over and needs no timer.
  if (state_ != kIceConnecting) {
    MERVO_LOG_ERROR("IceClient is not in CONNECTING, can not start retransmit timer!!!");
    return;
  }
  cancelTimerLocked(retransmitTimer_);
  retransmitTimer_ =
      loop_->runAfter(IceRetransmitSchedule::kFirstDelayMs / 1000.0,
                      WeakCallback<IceClient>(weak_from_this(), &IceClient::RetransmitReuqest));
}

void IceClient::RetransmitReuqest() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each run resends once and sets the next timer itself. With maxRetransmissions_ at 30, the
  // first run is 0.2 s after the timer was set, runs 21 to 30 are 0.4 s apart, and run 31, 0.6 s
  // after the last resend, reports the timeout.
  if (isStoppingOrStopped(state_)) return;
  if (state_ == kIceCompleted) {
    cancelTimerLocked(retransmitTimer_);
    return;
  }
  MERVO_LOG_INFO("IceClient::RetransmitReuqest------- %p current count: %d", static_cast<void*>(this),
                 retransmissionCount_);
  if (retransmissionCount_ < maxRetransmissions_) {
    if (udpClient_ && remoteEndpoint_ && requestLength_ > 0) {
      if (!udpClient_->SendTo(request_, requestLength_, *remoteEndpoint_).ok()) {
        MERVO_LOG_ERROR("IceClient::RetransmitReuqest error");
      }
    }
    // Counted even when the send failed or there was no socket, so the check still comes to an
    // end.
    ++retransmissionCount_;
    // The old id can be overwritten without a cancel, because that timer has just fired to get
    // here.
    retransmitTimer_ = loop_->runAfter(IceRetransmitSchedule::NextDelaySeconds(retransmissionCount_),
                                       WeakCallback<IceClient>(weak_from_this(), &IceClient::RetransmitReuqest));
    return;
  }
  cancelTimerLocked(retransmitTimer_);
  state_ = kIceFailed;
  // The owner may call Stop or SetRemoteIceInfo from the callback, and both take mutex_.
  lock.unlock();
  if (const ConnectResultCallback report = callback(connectResultCallback_)) {
    MERVO_LOG_INFO("IceClient handshake timeout %p", static_cast<void*>(this));
    {
      std::lock_guard<std::mutex> relock(mutex_);
      retransmissionCount_ = 0;
    }
    report(ConnectResult::kTimeout);
  }
}

// Under `mutex_`. The record goes too: a cancelled id is never reused.
void IceClient::cancelTimerLocked(std::optional<net::TimerId>& timer) {
  // Does nothing for an empty record, so callers need not know whether the timer was set.
  if (timer) loop_->cancel(*timer);
  timer.reset();
}

// Under `mutex_`.
bool IceClient::isFromRemoteLocked(const net::Endpoint& sender) const {
  // False until the first UDP request has set the endpoint, so earlier packets count as foreign.
  return remoteEndpoint_ && sameAddress(sender, *remoteEndpoint_);
}

void IceClient::OnMessage(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStoppingOrStopped(state_)) {
      MERVO_LOG_WARN("IceClient has stooped");
      return;
    }
    // Only the server we check against may complete the check or feed the
    // owner; anything else on our port is a stranger's.
    if (protocol_ == kIceProtocolUdp && !isFromRemoteLocked(sender)) {
      // The old value is tested, so the very first foreign packet is logged and then one in every
      // kForeignPacketLogEvery.
      if (foreignPackets_++ % kForeignPacketLogEvery == 0) {
        MERVO_LOG_WARN("IceClient drops a packet from %s, not the remote", sender.toIpPort().c_str());
      }
      return;
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
  // A packet that looks like STUN but does not parse ends here too; it is not handed to the owner
  // as data.
  if (StunPacket::IsStun(bytes, length)) {
    // Parse wants the bytes in a uint8_t array, while they arrived in a char array.
    auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
    std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
    const std::unique_ptr<StunPacket> packet = StunPacket::Parse(copy, length, &receiveCrypto_);
    if (packet) ProcessStunPacket(*packet);
    return;
  }
  if (const DataCallback deliver = callback(dataCallback_)) deliver(std::move(data), length, sender);
}

void IceClient::ProcessStunPacket(StunPacket& packet) {
  if (ClassifyStunPacket(packet) != StunDisposition::kBindingSuccessResponse) return;
  std::string remotePassword;
  bool completed = false;
  std::shared_ptr<IceHeartbeat> heartbeat;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies what the check needs, so that authentication and the heartbeat calls run without
    // mutex_.
    completed = state_ == kIceCompleted;
    remotePassword = remotePassword_;
    heartbeat = heartbeat_;
  }
  const BindingResponseVerdict verdict = CheckBindingResponse(packet, completed, localUfrag_, remotePassword);
  if (verdict == BindingResponseVerdict::kHeartbeatResponse) {
    // Null if StopInLoop has already taken the heartbeat away.
    if (heartbeat) heartbeat->onResponseReceived();
    return;
  }
  // A wrong or uncheckable answer leaves the state and the timers alone, so a UDP check goes on
  // resending and can still succeed.
  if (verdict != BindingResponseVerdict::kComplete) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelTimerLocked(retransmitTimer_);
    cancelTimerLocked(tcpConnectTimer_);
    cancelTimerLocked(tcpHandshakeTimer_);
  }
  // One is left over when the client completed before, for instance with an earlier remote; it is
  // restarted instead of running two side by side.
  if (heartbeat) {
    heartbeat->restart();
  } else {
    heartbeat = std::make_shared<IceHeartbeat>(loop_);
    heartbeat->setHeartbeatCallback(WeakCallback<IceClient>(weak_from_this(), &IceClient::SendHeartbeatPacket));
    heartbeat->setTimeoutCallback(WeakCallback<IceClient>(weak_from_this(), &IceClient::OnHeartbeatTimeout));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored under the lock because StopInLoop, SendHeartbeatPacket's owner side, takes it from
      // there to end it.
      heartbeat_ = heartbeat;
    }
    heartbeat->start();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop may have come in while the lock was free; its state must not be overwritten, or the
    // teardown would be undone.
    if (!isStoppingOrStopped(state_)) state_ = kIceCompleted;
    retransmissionCount_ = 0;
  }
  // Reported after the state is kIceCompleted and with mutex_ free, so the owner can call SendData
  // from inside the callback.
  if (const ConnectResultCallback report = callback(connectResultCallback_)) report(ConnectResult::kSuccess);
  if (const CompletedCallback completedCallback = callback(completedCallback_)) {
    MERVO_LOG_INFO("ice has completed");
    completedCallback();
  }
}

void IceClient::SendHeartbeatPacket() {
  MERVO_LOG_DEBUG("IceClient::SendHeartbeatPacket-------%p", static_cast<void*>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  // The heartbeat is the last Binding request sent once more, so its answer comes back through
  // ProcessStunPacket as a heartbeat response.
  if (isStoppingOrStopped(state_) || requestLength_ <= 0) return;
  if (protocol_ != kIceProtocolUdp) {
    if (tcpConnection_ && tcpConnection_->connected() && codec_) codec_->Send(tcpConnection_, request_, requestLength_);
    return;
  }
  if (!udpClient_ || !remoteEndpoint_) return;
  const Status status = udpClient_->SendTo(request_, requestLength_, *remoteEndpoint_);
  // The right side runs only for a failed send, so just failures are counted; the first log comes
  // at failure number kHeartbeatFailureLogEvery.
  if (!status.ok() && ++heartbeatSendFailures_ % kHeartbeatFailureLogEvery == 0) {
    MERVO_LOG_ERROR("IceClient::SendHeartbeatPacket error: %s", status.toString().c_str());
  }
}

void IceClient::OnHeartbeatTimeout() {
  MERVO_LOG_DEBUG("IceClient::OnHeartbeatTimeout-------%p", static_cast<void*>(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here SendData no longer sends. A stop under way keeps its own state.
    if (!isStoppingOrStopped(state_)) state_ = kIceFailed;
  }
  if (const DisconnectedCallback report = callback(disconnectedCallback_)) report(DisconnectedCause::kTimeout);
}

void IceClient::OnError() {
  MERVO_LOG_ERROR("IceClient::OnError");
  // Tells the owner only; state_ and the timers are left as they are.
  if (const DisconnectedCallback report = callback(disconnectedCallback_)) report(DisconnectedCause::kSocketError);
}

Status IceClient::SendData(const void* data, int32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == kIceCompleted) {
    if (protocol_ != kIceProtocolUdp) {
      // With no connection up, nothing is sent and OK is returned. An error comes only when the
      // codec refuses the length.
      if (tcpConnection_ && tcpConnection_->connected() && codec_ && !codec_->Send(tcpConnection_, data, length)) {
        return Status(kStatusInvalidArgument, "IceClient packet too long for a TCP frame");
      }
      return Status::OK();
    }
    if (!udpClient_ || !remoteEndpoint_) return Status::OK();
    return udpClient_->SendTo(data, length, *remoteEndpoint_);
  }
  // Adding 1 makes the test use the new count, so the first log comes at refusal number
  // kSendRefusalLogEvery.
  if ((sendRefusals_.fetch_add(1, std::memory_order_relaxed) + 1) % kSendRefusalLogEvery == 0) {
    MERVO_LOG_ERROR("IceClient has in not completed status, can not send data");
    return Status(kStatusStateError, "IceClient is not completed in status, can not send data!!!");
  }
  return Status::OK();
}

Status IceClient::Stop() {
  MERVO_LOG_INFO("IceClient Stop %p", static_cast<void*>(this));
  std::unique_lock<std::mutex> lock(mutex_);
  // Also the answer after a Start that failed, since the state is then still kIceStarting.
  if (state_ < kIceStarted) {
    MERVO_LOG_ERROR("IceClient has not Started!!!");
    return Status(kStatusStateError, "IceClient has not Started!!!");
  }
  // Set at once, before the teardown task runs, so packets and timers in between are turned away.
  state_ = kIceStopping;
  lock.unlock();
  // A quitting loop takes no more tasks: on its own thread (a stream let go
  // in one of our callbacks while its loop ends) the stop runs here, or the
  // client would be left stopping and end the process when released.
  if (loop_->isInLoopThread() && loop_->quitting()) {
    StopInLoop();
    return Status::OK();
  }
  // A strong reference, unlike the other tasks: the client must live until StopInLoop has run,
  // because the destructor aborts while the state is kIceStopping.
  loop_->queueInLoop([self = shared_from_this()] { self->StopInLoop(); });
  return Status::OK();
}

void IceClient::StopInLoop() {
  std::shared_ptr<IceHeartbeat> heartbeat;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MERVO_LOG_DEBUG("IceClient StopInLoop %p %p", static_cast<void*>(this), static_cast<void*>(udpClient_.get()));
    // Moved out so that the heartbeat is released without mutex_ held.
    heartbeat = std::move(heartbeat_);
  }
  // Its destructor cancels its timer and logs; it calls nothing back.
  heartbeat.reset();
  // Outside the lock: tearing the TCP client down runs this client's callbacks.
  if (protocol_ != kIceProtocolUdp) dropTcp();
  std::lock_guard<std::mutex> lock(mutex_);
  cancelTimerLocked(retransmitTimer_);
  cancelTimerLocked(tcpConnectTimer_);
  cancelTimerLocked(tcpHandshakeTimer_);
  if (protocol_ == kIceProtocolUdp) {
    // The chosen socket is also the one left in its family's member, so one Stop covers it.
    // Without a remote, both families may still be open.
    if (udpClient_) {
      udpClient_->Stop();
    } else {
      if (udpV4Client_) udpV4Client_->Stop();
      if (udpV6Client_) udpV6Client_->Stop();
    }
  }
  // Comes last, because from here the destructor and a new Start are allowed.
  state_ = kIceStopped;
}

// TCP: one connection per remote, every packet behind a 2-byte length.

void IceClient::buildTcpClientInLoop() {
  std::shared_ptr<net::TcpClient> previous;
  std::shared_ptr<net::TcpClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop may have been called between SetRemoteIceInfo and this task; no new connection may be
    // opened then.
    if (isStoppingOrStopped(state_)) return;
    const std::weak_ptr<IceClient> self = weak_from_this();
    // Cuts the stream back into packets for OnMessage. It holds this client weakly, so the TCP
    // client can own it through the message callback without a cycle.
    auto codec = std::make_shared<LengthHeaderCodec>(
        [self](std::unique_ptr<char[]> data, int32_t length, const net::Endpoint& sender) {
          if (const auto owner = self.lock()) owner->OnMessage(std::move(data), length, sender);
        });
    // The family follows each remote: a TCP client is built per remote.
    client = std::make_shared<net::TcpClient>(loop_, net::Endpoint(remoteIp_, remotePort_, isIpv6Text(remoteIp_)),
                                              "ice_tcp", false);
    client->setConnectionCallback(WeakCallback<IceClient, const net::TcpConnectionPtr&>(self, &IceClient::OnTcpConnection));
    client->setMessageCallback([codec](const net::TcpConnectionPtr& connection, net::Buffer* buffer, Timestamp at) {
      codec->OnMessage(connection, buffer, at);
    });
    client->setErrorCallback(WeakCallback<IceClient, const net::TcpConnectionPtr&>(self, &IceClient::OnTcpError));
    client->setRetryCallback(WeakCallback<IceClient>(self, &IceClient::OnTcpRetryConnect));
    codec_ = std::move(codec);
    // Swapped under the lock, so other methods see the new client and codec together and no
    // connection of the old remote.
    previous = std::move(tcpClient_);
    tcpClient_ = client;
    tcpConnection_.reset();
  }
  // Released outside the lock: closing runs this client's callbacks.
  previous.reset();
  // Called once the callbacks are in place and the members stored, since the connection callback
  // needs both tcpConnection_ and codec_.
  client->connect();
  loop_->queueInLoop(WeakCallback<IceClient>(weak_from_this(), &IceClient::StartTcpConnectionTimerInLoop));
}

void IceClient::StartTcpConnectionTimerInLoop() {
  std::lock_guard<std::mutex> lock(mutex_);
  MERVO_LOG_INFO("IceClient::StartTcpConnectionTimerInLoop, state %d", static_cast<int>(state_));
  // The state may have changed before this queued task ran, for instance through Stop; a connect
  // timeout would then be out of place.
  if (state_ != kIceConnecting) {
    MERVO_LOG_ERROR("IceClient is not in CONNECTING, can not start tcp timer!!!");
    return;
  }
  cancelTimerLocked(tcpConnectTimer_);
  tcpConnectTimer_ = loop_->runAfter(kTcpConnectTimeoutSeconds,
                                     WeakCallback<IceClient>(weak_from_this(), &IceClient::OnTcpConnectTimeout));
}

void IceClient::OnTcpConnectTimeout() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This timer has fired, so its id is dropped without a cancel.
    tcpConnectTimer_.reset();
    if (isStoppingOrStopped(state_)) {
      MERVO_LOG_WARN("IceClient has stooped");
      return;
    }
    // Once a connection is up, the handshake timer watches the rest, so this one reports nothing.
    if (!tcpClient_ || tcpConnection_) return;
  }
  if (const ConnectResultCallback report = callback(connectResultCallback_)) report(ConnectResult::kTimeout);
}

void IceClient::StartTcpHandshakeTimer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (isStoppingOrStopped(state_)) {
    MERVO_LOG_WARN("IceClient has stooped");
    return;
  }
  // Each new connection starts the full wait again for its own answer.
  cancelTimerLocked(tcpHandshakeTimer_);
  tcpHandshakeTimer_ = loop_->runAfter(kTcpHandshakeTimeoutSeconds,
                                       WeakCallback<IceClient>(weak_from_this(), &IceClient::OnTcpHandshakeTimeout));
}

void IceClient::OnTcpHandshakeTimeout() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tcpHandshakeTimer_.reset();
    if (isStoppingOrStopped(state_)) {
      MERVO_LOG_WARN("IceClient has stooped");
      return;
    }
  }
  // Needs mutex_ free: dropTcp locks it, and closing can call OnTcpConnection, which locks it as
  // well.
  dropTcp();
  if (const ConnectResultCallback report = callback(connectResultCallback_)) report(ConnectResult::kTimeout);
}

void IceClient::OnTcpConnection(const net::TcpConnectionPtr& connection) {
  MERVO_LOG_INFO("IceClient::OnTcpConnection %p %s -> %s is %s", static_cast<void*>(connection.get()),
                 connection->localAddress().toIpPort().c_str(), connection->peerAddress().toIpPort().c_str(),
                 connection->connected() ? "UP" : "DOWN");
  if (connection->connected()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Must come before SendBindingRequest, which sends through this member and sends nothing
      // while it is empty.
      tcpConnection_ = connection;
      SendBindingRequest();
    }
    loop_->runInLoop(WeakCallback<IceClient>(weak_from_this(), &IceClient::StartTcpHandshakeTimer));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The closing of an earlier connection can be reported after a newer one is stored, so only the
  // matching one is cleared.
  if (tcpConnection_ == connection) tcpConnection_.reset();
}

void IceClient::OnTcpError(const net::TcpConnectionPtr&) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStoppingOrStopped(state_)) {
      MERVO_LOG_WARN("IceClient has stooped");
      return;
    }
    MERVO_LOG_ERROR("IceClient::OnTcpError, tcp_connection %s", tcpConnection_ ? "valid" : "invalid");
  }
  // The client goes on the next loop turn: this call comes from inside it.
  const std::weak_ptr<IceClient> self = weak_from_this();
  loop_->queueInLoop([self] {
    if (const auto owner = self.lock()) owner->dropTcp();
  });
  if (const DisconnectedCallback report = callback(disconnectedCallback_)) report(DisconnectedCause::kTimeout);
}

// A retry changes no state here, and the connect timer keeps running.
void IceClient::OnTcpRetryConnect() { MERVO_LOG_INFO("OnTcpRetryConnect"); }

// Loop thread. Takes the lock only to move the members out.
void IceClient::dropTcp() {
  std::shared_ptr<net::TcpClient> client;
  std::shared_ptr<net::TcpConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving leaves both members empty, so a second call finds nothing to do, as when Stop follows
    // an error. Callbacks that run during the teardown below no longer see the old connection
    // either.
    client = std::move(tcpClient_);
    connection = std::move(tcpConnection_);
  }
  if (connection) connection->shutdown();
  if (client) {
    client->disconnect();
    client->stop();
  }
}

}  // namespace mervo
