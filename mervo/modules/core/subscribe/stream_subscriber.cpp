/*
 * Carries one stream subscription from the request to its end, over an ICE transport and, with
 * media security, a DTLS stream. The subclass sets up the transport in its constructor, calls
 * beginSubscribe, then feeds the service's reply through acceptReply and hands the answer's values
 * to DTLS and ICE. ICE completion leads to startMedia, directly or after the DTLS connection,
 * while received packets go from the ICE loop to the subclass without a hop. Other ICE, DTLS and
 * signalling events hop to the owner loop, where the state, subscription id and timer are used
 * without a lock. The transport pointer is shared with other threads, so transportMutex_ covers
 * sending through it and replacing it.
 */
#include "mervo/modules/core/subscribe/stream_subscriber.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/media_security.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/transport_setup.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cinttypes>

namespace mervo {

// The three name pointers kind_, className_ and media_ are kept, not copied, so their text must
// outlive the subscriber, as string literals do. A null media falls back to kind.
StreamSubscriber::StreamSubscriber(net::EventLoop* ownerLoop, net::EventLoop* iceLoop,
                                   const StreamSubscriberConfig& config)
    : ownerLoop_(ownerLoop),
      iceLoop_(iceLoop),
      roomId_(config.roomId),
      remoteUserId_(config.remoteUserId),
      localUserId_(config.localUserId),
      streamId_(config.streamId),
      localId_(config.localId),
      roomCallback_(config.roomCallback),
      signallingClient_(config.signallingClient),
      reportPool_(config.reportPool),
      candidateChoice_(config.candidateChoice),
      mediaSecurity_(config.mediaSecurity),
      secureType_(config.secureType),
      transportPolicy_(static_cast<MediaTransportMode>(config.transportPolicy)),
      kind_(config.kind),
      className_(config.className),
      media_(config.media ? config.media : config.kind) {
  MERVO_LOG_INFO("StreamSubscriber ctor %p currrent_state: %s", static_cast<void*>(this), stateText(state()));
  machine_.initTransitions();
}

// The subclass's part is already destroyed here, and this body stops nothing. The subclass's
// destructor therefore has to call releaseTransport itself, while its own members still exist.
StreamSubscriber::~StreamSubscriber() {
  MERVO_LOG_INFO("StreamSubscriber dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
}

// The table pairs no state with itself and has no way out of Destroy. That is what the step
// methods lean on: a second subscribe or a second unsubscribe gets false here and goes no further.
bool StreamSubscriber::changeState(State target) { return machine_.changeState(target, MERVO_LOG_LINE_SENDER); }

bool StreamSubscriber::isTransitionAllowed(State from, State to) const {
  return machine_.isTransitionAllowed(from, to);
}

void StreamSubscriber::logLifetime(const char* event) const {
  MERVO_LOG_INFO("%s %s[%p] in room: %s  local id: %" PRId64 " remote user: %s stream: %s", className_, event,
                 static_cast<const void*>(this), roomId_.c_str(), localId_, remoteUserId_.c_str(), streamId_.c_str());
}

void StreamSubscriber::tellSignallingTransportLost() {
  if (signallingClient_) signallingClient_->onSubMediaTransportDisconnected(roomId_, subscriptionId_, localId_, "");
}

// Runs in the subclass's constructor, when no shared_ptr owns the object yet, so weak callbacks
// cannot be bound here. The ICE callbacks wait for beginSubscribe for that reason.
void StreamSubscriber::setUpTransport(const IceTransportFactory& factory) {
  {
    // The factory runs with transportMutex_ held, so it must not call anything of this subscriber
    // that takes the same mutex.
    std::lock_guard<std::mutex> lock(transportMutex_);
    iceTransport_ = factory ? factory(iceLoop_, transportPolicy_)
                            : std::make_shared<IceMixedTransportClient>(iceLoop_, transportPolicy_);
  }
  // dtlsStream_ stays null from here on, and onIceCompletedInLoop reads that null as "start the
  // media as soon as ICE completes".
  if (!mediaSecurity_) {
    // The service configuration asked for it; said once per subscription.
    MERVO_LOG_WARN("room: %s subscribe %s[%" PRId64 "]: media security is off, its media come unprotected",
                   roomId_.c_str(), kind_, localId_);
    return;
  }
  // A constructor has no result to return, so the refusal is only prepared here. With
  // kSecureTypeGmssl, this logs and leaves dtlsStream_ null; beginSubscribe then reports
  // kStatusSecureTypeNotSupported and moves to Destroy.
  if (secureType_ != kSecureTypeOpenssl) {
    // Refused at subscribe: receiving unprotected is not what was asked.
    if (secureType_ == kSecureTypeGmssl) MERVO_LOG_ERROR("This platform not support gmssl!!!");
    return;
  }
  // Plain pointers: the DTLS stream calls them holding its own lock, which
  // releaseTransport takes (through the setters) to empty all four first, so
  // no call is running or can start once they are gone. What must reach
  // the owner loop hops there weakly.
  dtlsStream_ = makeDtlsSrtpStream(
      iceLoop_, {[this] { onDtlsTransportConnected(); }, [this] { onDtlsTransportFailed(); },
                 [this] { onDtlsTransportClosed(); },
                 [this](const uint8_t* data, int32_t length) { onDtlsTransportSendData(data, length); }});
}

bool StreamSubscriber::beginSubscribe() {
  // A refused change returns false without a report to the room, unlike the two failures below.
  if (!changeState(Subscribing)) return false;
  MERVO_LOG_INFO("subscribe %s[%" PRId64 "] from remote user: %s stream: %s in room: %s", kind_, localId_,
                 remoteUserId_.c_str(), streamId_.c_str(), roomId_.c_str());
  if (mediaSecurity_ && secureType_ != kSecureTypeOpenssl) {
    MERVO_LOG_ERROR("sub id[%" PRId64 "], secure type %d not supported, nothing is subscribed", localId_,
                    secureType_);
    postSubscribeFailure(Status(kStatusSecureTypeNotSupported, kStatusSecureTypeNotSupportedText));
    // The transport has not been started at this point, so it needs no stop. releaseTransport
    // later sees Destroy and just drops it.
    changeState(Destroy);
    return false;
  }
  const Status started = iceTransport_->start();
  // Needs a shared_ptr that already owns the subscriber; shared_from_this throws without one. The
  // callbacks keep only a weak reference, so the transport does not keep its own subscriber alive.
  const std::shared_ptr<StreamSubscriber> owner = shared_from_this();
  iceTransport_->SetConnectResultCallback(makeWeakCallback(owner, &StreamSubscriber::onIceConnect));
  iceTransport_->SetCompletedCallback(makeWeakCallback(owner, &StreamSubscriber::onIceCompleted));
  iceTransport_->SetDisconnectedCallback(makeWeakCallback(owner, &StreamSubscriber::onIceDisconnected));
  iceTransport_->SetDataCallback(makeWeakCallback(owner, &StreamSubscriber::onIceDataReceived));
  if (started.ok()) return true;
  MERVO_LOG_ERROR("sub id[%" PRId64 "], start ice failed!", localId_);
  // The room waits for an outcome: it gets the transport's.
  postSubscribeFailure(started);
  changeState(Destroy);
  // The state is Destroy by now, so releaseTransport would not stop this transport; it is stopped
  // here. Moving it out leaves iceTransport_ null, and onDtlsTransportSendData and
  // stopIceTransport then do nothing.
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = std::move(iceTransport_);
  }
  transport->stop();
  return false;
}

bool StreamSubscriber::acceptReply(const std::string& subscriptionId, const Status& status) {
  // The id is taken before the status and the state are looked at, so even after a failed or late
  // reply an unsubscribe request names the id the service uses. An empty id keeps the old one.
  if (!subscriptionId.empty() && subscriptionId != subscriptionId_) {
    MERVO_LOG_INFO("room: %s subscribe %s[%" PRId64 "]: subscription id change frome %s to %s", roomId_.c_str(),
                   kind_, localId_, subscriptionId_.c_str(), subscriptionId.c_str());
    subscriptionId_ = subscriptionId;
  }
  if (!status.ok()) {
    // The state is left at Subscribing after an error. Unsubscribe is still allowed from there,
    // and releaseTransport still stops ICE if none comes.
    postSubscribeFailure(status);
    return false;
  }
  // Stops a late reply: when unsubscribe came first, the state is Unsubscribing, the table has no
  // step from there to Subscribed, and the answer is not read.
  if (!changeState(Subscribed)) return false;
  MERVO_LOG_INFO("subscribe %s[%" PRId64 "] from remote user: %s stream: %s in room: %s success", kind_, localId_,
                 remoteUserId_.c_str(), streamId_.c_str(), roomId_.c_str());
  return true;
}

bool StreamSubscriber::acceptUpdate(const std::string& subscriptionId, const std::string& answer) {
  if (!subscriptionId.empty() && subscriptionId != subscriptionId_) {
    MERVO_LOG_INFO("room: %s subscribe update %s[%" PRId64 "]: subscription id change frome %s to %s",
                   roomId_.c_str(), kind_, localId_, subscriptionId_.c_str(), subscriptionId.c_str());
    subscriptionId_ = subscriptionId;
  }
  if (state() != Subscribed) return false;
  // SDP carries the ICE password, so the answer goes through MaskSdpSecrets before it reaches the
  // log.
  MERVO_LOG_INFO("room: %s %s subscriber[%" PRId64 "]: %s need update ice, new sdp is %s", roomId_.c_str(), kind_,
                 localId_, subscriptionId_.c_str(), sdp::MaskSdpSecrets(answer).c_str());
  return true;
}

void StreamSubscriber::refuseAnswer(const Status& read) {
  MERVO_LOG_WARN("%s[%" PRId64 "]: %s parse sdp failed: %s, maybe cause ice abnormal", className_, localId_,
                 subscriptionId_.c_str(), read.toString().c_str());
  // The status and the id are captured by value and this is not, so the report does not depend on
  // the subscriber still being there when it runs.
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] error in threadloop", localId_),
             [read, id = localId_](RoomCallback& callback) { callback.onSubscribe(read, id); });
  abandon();
}

void StreamSubscriber::applyDtlsParameters(const sdp::RemoteMediaInfo& info) {
  MERVO_LOG_DEBUG("%s subscriber[%" PRId64 "]: remote ufrag: %s, candidate: %s:%s", kind_, localId_,
                  info.iceUfrag.c_str(), info.remoteAddress.c_str(), info.remotePort.c_str());
  // Calling this before startIceChecks gives the stream the peer's fingerprint ahead of the
  // handshake, which ICE completion sets off. Without media security there is no stream and the
  // values are dropped.
  if (dtlsStream_) dtlsStream_->SetRemoteDtlsParameters(kRemoteDtlsRole, info.fingerprintValue, info.fingerprintAlgorithm);
}

void StreamSubscriber::startIceChecks(const SubscribeAnswer& answer) {
  // iceTransport_ is used unchecked: beginSubscribe must have returned true, because a failed
  // start leaves it null.
  iceTransport_->SetRemoteIceInfo(answer.info.iceUfrag, answer.info.icePwd, answer.info.remoteAddress,
                                  answer.remotePort, answer.candidateIsTcp ? 1 : 0);
}

void StreamSubscriber::postSubscribeFailure(const Status& status) {
  const int64_t id = localId_;
  postReport(reportPool_, roomCallback_, MERVO_LOG_LINE_SENDER,
             reportLine("on sub[%" PRId64 "] error: %d in threadloop", id, status.code()),
             [status, id](RoomCallback& callback) { callback.onSubscribe(status, id); });
}

bool StreamSubscriber::beginUnsubscribe() {
  // Passes only from Subscribing and Subscribed. A subscription that has failed into Destroy is
  // refused, and abandon has already sent its unsubscribe request where the service had answered.
  if (!changeState(Unsubscribing)) return false;
  MERVO_LOG_INFO("room: %s unsubscribe %s[%" PRId64 "]: %s", roomId_.c_str(), kind_, localId_,
                 subscriptionId_.c_str());
  return true;
}

void StreamSubscriber::endTransport(bool localOnly) {
  if (!localOnly && signallingClient_) signallingClient_->unsubscribeStream(roomId_, subscriptionId_, localId_);
  cancelStatisticsTimer();
  // The pointer is stopped but not cleared, because onIceDataReceived may be reading it on the ICE
  // loop without the mutex. Only a failed start and releaseTransport take it away.
  stopIceTransport();
}

void StreamSubscriber::releaseTransport() {
  // These callbacks hold a plain this, so they must be emptied before the object goes. The ICE
  // callbacks are weak and can no longer lock the subscriber once its destructor runs.
  if (dtlsStream_) {
    dtlsStream_->SetSendDataCallback({});
    dtlsStream_->SetConnectedCallback({});
    dtlsStream_->SetFailedCallback({});
    dtlsStream_->SetClosedCallback({});
  }
  // A timer left by a media start after unsubscribe goes too.
  cancelStatisticsTimer();
  const State current = state();
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = std::move(iceTransport_);
  }
  // Only these two states can still have a running transport. Create never started one,
  // Unsubscribing comes with endTransport, and the ways into Destroy stop it themselves. The stop
  // runs outside the mutex, so a send it might cause on this thread cannot deadlock.
  if (transport && (current == Subscribing || current == Subscribed)) transport->stop();
}

bool StreamSubscriber::startMedia(const char* endedWarning) {
  ownerLoop_->assertInLoopThread();
  // After unsubscribe nothing may start again, not even the timer that
  // unsubscribe has cancelled.
  if (state() != Subscribed) {
    // endedWarning is used as the format string, so it must hold exactly one %s, for the room id.
    MERVO_LOG_WARN(endedWarning, roomId_.c_str());
    return false;
  }
  // ICE can complete again after resetIceInfo, which brings a second call here. The running timer
  // is kept; another one would make onStatisticsTimer run twice a second.
  if (!statisticsTimer_) {
    statisticsTimer_ = ownerLoop_->runEvery(
        kStatisticsIntervalSeconds, WeakCallback<StreamSubscriber>(weak_from_this(), [](StreamSubscriber* self) { self->onStatisticsTimer(); }));
  }
  return true;
}

void StreamSubscriber::onIceConnect(IceClient::ConnectResult result) {
  // The result is copied into the task and the subscriber is held weakly, so an event that arrives
  // after its end is dropped.
  runOnOwnerLoop(&StreamSubscriber::onIceConnectInLoop, result);
}

void StreamSubscriber::onIceCompleted() { runOnOwnerLoop(&StreamSubscriber::onIceCompletedInLoop); }

void StreamSubscriber::onIceDisconnected(IceClient::DisconnectedCause cause) {
  runOnOwnerLoop(&StreamSubscriber::onIceDisconnectedInLoop, cause);
}

void StreamSubscriber::onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
  // Also protects the cast below: a length of -1 would become the largest size_t value.
  if (!data || length <= 0) return;
  // Counted before the packet is sorted, so DTLS records and dropped packets are part of the sum.
  // Relaxed order is enough, since no other data is published through this counter.
  receivedBytes_.fetch_add(length, std::memory_order_relaxed);
  auto* bytes = reinterpret_cast<uint8_t*>(data.get());
  // Passed by pointer because the packet is changed in place and can come out shorter: an SRTP
  // packet loses its authentication tag. The handlers get the new size, and bytes that are freed
  // when this method returns, so they must copy what they keep.
  size_t size = static_cast<size_t>(length);
  // Data arrive through a weak callback on the ICE loop, so the transport
  // is not released while this runs: no lock needed to read it.
  switch (takeReceivedPacket(dtlsStream_.get(), mediaSecurity_, iceTransport_.get(), bytes, &size)) {
    case ReceivedPacket::kRtcp:
      return onReceivedRtcp(bytes, size);
    case ReceivedPacket::kRtp:
      return onReceivedRtp(bytes, size);
    case ReceivedPacket::kUnknown:
      MERVO_LOG_WARN("room(%s) userid(%s) wrong %s data, not rtp or rtcp!", roomId_.c_str(), remoteUserId_.c_str(),
                     media_);
      return;
    case ReceivedPacket::kDtlsTaken:
    case ReceivedPacket::kDropped:
      return;
  }
}

StreamSubscriber::ReplyCallback StreamSubscriber::replyCallback() {
  // Bound weakly, so a request still waiting for its reply does not keep a dropped subscriber
  // alive.
  return makeWeakCallback(shared_from_this(), &StreamSubscriber::onSubscribeStreamEnd);
}

StreamSubscriber::ReplyCallback StreamSubscriber::updateCallback() {
  return makeWeakCallback(shared_from_this(), &StreamSubscriber::onSubscribeStreamUpdate);
}

void StreamSubscriber::onSubscribeStreamEnd(const std::string& lead, const std::string& subscriptionId,
                                            const Status& status, const std::string& answer) {
  // The arguments are references that may be gone by the time the owner loop runs the task;
  // runOnOwnerLoop stores copies of them.
  runOnOwnerLoop(&StreamSubscriber::onSubscribeStreamEndInLoop, lead, subscriptionId, status, answer);
}

void StreamSubscriber::onSubscribeStreamUpdate(const std::string& lead, const std::string& subscriptionId,
                                               const Status& status, const std::string& answer) {
  runOnOwnerLoop(&StreamSubscriber::onSubscribeStreamUpdateInLoop, lead, subscriptionId, status, answer);
}

void StreamSubscriber::onDtlsTransportSendData(const uint8_t* data, int32_t length) {
  // Held through SendData, so that releaseTransport cannot take the transport away in the middle
  // of a send. With no transport the packet is dropped silently.
  std::lock_guard<std::mutex> lock(transportMutex_);
  if (iceTransport_) iceTransport_->SendData(data, length);
}

void StreamSubscriber::sendRtcpPacket(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  // Either pointer can be null: the DTLS stream without media security, the ICE transport after a
  // failed start.
  sendSubscriberRtcp(iceTransport_.get(), dtlsStream_.get(), data, length);
}

void StreamSubscriber::onIceCompletedInLoop() {
  if (state() != Subscribed) {
    MERVO_LOG_WARN("room(%s) subscribe  %s has been unpublished, so exit OnIceCompleted proc", roomId_.c_str(),
                   subscriptionId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room(%s) subscribe %s ice connect success", roomId_.c_str(), subscriptionId_.c_str());
  if (dtlsStream_) {
    // Local role client: the media start follows the DTLS connection.
    dtlsStream_->OnIceCompleted();
    return;
  }
  if (startMedia("room(%s) has been unsubscribed,so exit OnIceCompleted proc"))
    checkMediaConnectionStatusNeedToReport(false);
}

// The three DTLS outcomes hop to the owner loop: the subscription id, the
// state, the timer and the remote source belong to it.
void StreamSubscriber::onDtlsTransportConnected() {
  MERVO_LOG_INFO("%s::onDtlsTransportConnected", className_);
  runOnOwnerLoop(&StreamSubscriber::onDtlsTransportConnectedInLoop);
}

void StreamSubscriber::onDtlsTransportFailed() { runOnOwnerLoop(&StreamSubscriber::onDtlsTransportFailedInLoop); }

void StreamSubscriber::onDtlsTransportClosed() { runOnOwnerLoop(&StreamSubscriber::onDtlsTransportClosedInLoop); }

void StreamSubscriber::onDtlsTransportConnectedInLoop() {
  // A loss reported before ends with this connection, as without DTLS.
  if (startMedia("room(%s) has been unsubscribed,so exit OnDtlsTransportConnected proc"))
    checkMediaConnectionStatusNeedToReport(false);
}

void StreamSubscriber::onDtlsTransportFailedInLoop() {
  MERVO_LOG_INFO("room(%s) subscribe %s onDtlsTransportFailed", roomId_.c_str(), subscriptionId_.c_str());
  // Separates a failure that would repeat on each attempt from one a new subscription may cure.
  // Only the second is passed to signalling.
  if (dtlsCannotStart(dtlsStream_.get())) {
    endWithoutDtls();
    return;
  }
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::endWithoutDtls() {
  const State current = state();
  // A repeated failure finds Destroy here and stops, so the end is reported once.
  if (current != Subscribing && current != Subscribed) return;
  // Every resubscribe would fail the same way: said once, and the
  // subscription ends until the application subscribes again.
  MERVO_LOG_ERROR("room: %s subscribe %s[%" PRId64 "]: %s no DTLS context, not subscribed again", roomId_.c_str(),
                  kind_, localId_, subscriptionId_.c_str());
  endOnItsOwn(dtlsUnavailableStatus());
}

void StreamSubscriber::endOnItsOwn(const Status& why) {
  // The room lets go first, so that it has when the application hears of
  // the end; its reference may have been the last one.
  const std::shared_ptr<StreamSubscriber> self = shared_from_this();
  EndedCallback ended;
  // Swapped out before the call, so the callback runs at most once, and the function stays alive
  // even if the room drops the subscriber while it runs.
  ended.swap(endedCallback_);
  if (ended) ended(localId_);
  postSubscribeFailure(why);
  abandon();
}

void StreamSubscriber::onDtlsTransportClosedInLoop() {
  MERVO_LOG_INFO("room(%s) subscribe %s onDtlsTransportClosed", roomId_.c_str(), subscriptionId_.c_str());
  // Only signalling is told; the lost flag and the reports to the room are left as they are.
  tellSignallingTransportLost();
}

void StreamSubscriber::onIceConnectInLoop(IceClient::ConnectResult result) {
  if (result == IceClient::ConnectResult::kSuccess) {
    MERVO_LOG_INFO("room(%s) subscribe[%" PRId64 "]: %s ice connect success!", roomId_.c_str(), localId_,
                   subscriptionId_.c_str());
    // Nothing starts here: the media wait for the completed callback, handled in
    // onIceCompletedInLoop.
    return;
  }
  if (result != IceClient::ConnectResult::kTimeout) return;
  MERVO_LOG_ERROR("room(%s) subscribe[%" PRId64 "]: %s ice connect timeout!", roomId_.c_str(), localId_,
                  subscriptionId_.c_str());
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::onIceDisconnectedInLoop(IceClient::DisconnectedCause cause) {
  if (cause != IceClient::DisconnectedCause::kTimeout) {
    // The transport's own fall-back deals with it.
    MERVO_LOG_WARN("room(%s) subscribe %s ice disconnected,sock err", roomId_.c_str(), subscriptionId_.c_str());
    return;
  }
  MERVO_LOG_WARN("room(%s) subscribe %s ice disconnected timeout", roomId_.c_str(), subscriptionId_.c_str());
  tellSignallingTransportLost();
  checkMediaConnectionStatusNeedToReport(true);
}

void StreamSubscriber::checkMediaConnectionStatusNeedToReport(bool lost) {
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  reportMediaConnectionChange(lost, &mediaConnectionLost_, localId_, reportPool_, roomCallback_);
}

void StreamSubscriber::onNetworkRecovery(bool flag) {
  MERVO_LOG_INFO("room: %s subscribe[%" PRId64 "]: %s network recovery", roomId_.c_str(), localId_,
                 subscriptionId_.c_str());
  // With true there is only the log line; false sends the last answer's values to ICE again.
  if (!flag) resetIceInfo();
}

void StreamSubscriber::resetIceInfo() {
  MERVO_LOG_INFO("room: %s subscribe[%" PRId64 "]: %s reset ice info", roomId_.c_str(), localId_,
                 subscriptionId_.c_str());
  // An ended or failed subscription keeps its last answer: ICE must not
  // come back for it.
  if (state() != State::Subscribed) return;
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    // The copy keeps the transport alive while it is used outside the mutex.
    transport = iceTransport_;
  }
  reapplyRemoteIce(transport.get(), remoteMediaInfo_);
}

void StreamSubscriber::abandon() {
  // The result is ignored on purpose of order: with the state at Destroy first, later ICE or DTLS
  // completions can no longer start the media or its timer.
  changeState(Destroy);
  // The service holds the subscription it answered; a Destroyed subscriber
  // is never unsubscribed, so let it go now.
  if (signallingClient_) signallingClient_->unsubscribeStream(roomId_, subscriptionId_, localId_);
  stopIceTransport();
}

void StreamSubscriber::stopIceTransport() {
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    transport = iceTransport_;
  }
  if (transport) transport->stop();
}

void StreamSubscriber::cancelStatisticsTimer() {
  if (!statisticsTimer_) return;
  ownerLoop_->cancel(*statisticsTimer_);
  // Emptying it makes a second cancel do nothing, which matters because both endTransport and
  // releaseTransport call this.
  statisticsTimer_.reset();
}

const char* StreamSubscriber::stateText(State state) { return StateMachine<States>::stateText(state); }

}  // namespace mervo
