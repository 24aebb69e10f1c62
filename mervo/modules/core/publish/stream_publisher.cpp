/*
 * Takes a publication from its transport set-up to its end, whatever media a subclass sends. The
 * ICE, DTLS and signalling outcomes arrive as callbacks and hop weakly to the room loop, where the
 * state and the stream id change; received packets are handled in place. A subclass calls
 * setUpTransports before startIce, which uses the transport made there, and startMedia follows ICE
 * completion or, with a DTLS stream, its connection. Senders reach the transport under
 * transportMutex_ and find it null once it has been taken away. Failures that end a publication
 * are reported to the room, and the state goes to Destroy.
 */
#include "mervo/modules/core/publish/stream_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/media_security.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/common/transport_setup.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cinttypes>

#include <utility>

namespace mervo {

namespace {

// Stands in for the certificate's fingerprint when there is none; a
// publication without media security runs no DTLS, so nobody checks it.
constexpr const char* kPublishPlaceholderFingerprint =
    "9F:3A:C1:5E:27:B8:04:D6:6B:E2:91:7C:3F:A0:58:CD:12:84:E9:47:B3:0D:6A:F5:28:C7:91:5B:E0:34:AD:76";

// int64_t is plain long on some platforms; the cast makes the argument match %lld on all of them.
long long streamPublishIdOf(int64_t id) { return static_cast<long long>(id); }

}  // namespace

// A line written for a publisher under its own source name and line.
#define PUBLISHER_LOG(level, sender, ...)                         \
  do {                                                            \
    if ((level) <= ::mervo::logLevel()) {                         \
      ::mervo::xlogRegisterThread(nullptr);                       \
      ::mervo::logWrite((level), (sender), __VA_ARGS__);          \
    }                                                             \
  } while (0)

// No callback is bound here: shared_from_this works only once a shared_ptr owns the object, so
// startIce and sendPublishRequest bind theirs later. The loops are plain pointers and must outlive
// the publisher.
StreamPublisher::StreamPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, std::string roomId,
                                 std::string userId, int64_t publishId, std::weak_ptr<RoomCallback> roomCallback,
                                 std::shared_ptr<crovik::CrovikStackClient> signallingClient,
                                 std::shared_ptr<ThreadPool> callbackPool, bool serverAddressIsIpv4)
    : roomLoop_(roomLoop),
      roomId_(std::move(roomId)),
      userId_(std::move(userId)),
      publishId_(publishId),
      roomCallback_(std::move(roomCallback)),
      signallingClient_(std::move(signallingClient)),
      callbackPool_(std::move(callbackPool)),
      serverAddressIsIpv4_(serverAddressIsIpv4),
      iceLoop_(iceLoop) {
  MERVO_LOG_INFO("StreamPublisher ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
  machine_.initTransitions();
}

// Cancels and detaches nothing. The DTLS callbacks hold a plain this, so the subclass's destructor
// must have called detachDtlsStream before control gets here.
StreamPublisher::~StreamPublisher() {
  MERVO_LOG_INFO("StreamPublisher dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(state()));
}

bool StreamPublisher::changeState(StreamPublisherState target) {
  return machine_.changeState(static_cast<uint32_t>(target), MERVO_LOG_LINE_SENDER);
}

bool StreamPublisher::isTransitionAllowed(StreamPublisherState from, StreamPublisherState to) const {
  return machine_.isTransitionAllowed(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
}

// The enum's numbers and the order of States::kStateTexts have to agree: Published is 2 and its
// text is the third entry.
const char* StreamPublisher::stateText(StreamPublisherState state) {
  return StateMachine<States>::stateText(static_cast<uint32_t>(state));
}

// Any result other than kSuccess is handled as a timeout, so a new ConnectResult value would count
// as a loss here.
bool StreamPublisher::iceConnectResultIsLoss(IceClient::ConnectResult result, const char* sender) {
  if (result == IceClient::ConnectResult::kSuccess) {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish[%" PRId64 "]: %s ice connect success!", roomId_.c_str(),
                  publishId_, streamId_.c_str());
    return false;
  }
  PUBLISHER_LOG(kLogError, sender, "room(%s) publish[%" PRId64 "]: %s ice connect timeout!", roomId_.c_str(),
                publishId_, streamId_.c_str());
  noticeMediaTransportDown();
  return true;
}

bool StreamPublisher::iceDisconnectionIsLoss(IceClient::DisconnectedCause cause, const char* sender) {
  if (cause == IceClient::DisconnectedCause::kSocketError) {
    // The transport's own fall-back deals with it.
    PUBLISHER_LOG(kLogWarn, sender, "room(%s) publish %s ice disconnected,sock err", roomId_.c_str(),
                  streamId_.c_str());
    return false;
  }
  PUBLISHER_LOG(kLogWarn, sender, "room(%s) publish %s ice disconnected timeout", roomId_.c_str(), streamId_.c_str());
  noticeMediaTransportDown();
  return true;
}

// Without a signalling client nobody is told, yet the callers still return their verdict, so the
// application can hear of the loss all the same.
void StreamPublisher::noticeMediaTransportDown() {
  if (signallingClient_) signallingClient_->onPubMediaTransportDisconnected(roomId_, streamId_, publishId_, "");
}

// The lock is held across the send, so stopTransportForGood cannot take the transport away in the
// middle of it. Once the transport is gone the bytes are dropped silently. There is no check that
// ICE has completed, unlike in sendRtpOnTransport.
void StreamPublisher::sendOnTransport(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  if (iceTransport_) iceTransport_->SendData(data, length);
}

bool StreamPublisher::dtlsEndIsLoss(bool closed, const char* sender) {
  if (closed) {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish %s onDtlsTransportClosed", roomId_.c_str(), streamId_.c_str());
  } else {
    PUBLISHER_LOG(kLogInfo, sender, "room(%s) publish %s onDtlsTransportFailed", roomId_.c_str(), streamId_.c_str());
  }
  noticeMediaTransportDown();
  // A failure is a loss in any state. A close counts only while Published: during Unpublishing,
  // for example, signalling has been told above, but the result is false and the application hears
  // nothing.
  return !closed || state() == StreamPublisherState::Published;
}

// Dereferences iceTransport_, so an offer can be filled only between setUpTransports and the
// release of the transport.
void StreamPublisher::fillOfferTransport(sdp::MediaParams* media, int32_t transportPolicy, bool mediaSecurity) {
  ::mervo::fillOfferTransport(*iceTransport_, static_cast<MediaTransportMode>(transportPolicy), mediaSecurity,
                              kPublishPlaceholderFingerprint, media);
}

bool StreamPublisher::isDtlsRecordForUs(const uint8_t* data, int32_t length) const {
  // The sign is tested before the cast: as a size_t, a length of -1 would become a huge value and
  // the record check would run past the buffer.
  if (length < 0 || !isDtlsRecord(data, static_cast<size_t>(length))) return false;
  return iceTransport_ && transportCompleted(*iceTransport_);
}

bool StreamPublisher::transportCompleted(const IceMixedTransportClient& transport) {
  const IceClient::State state = transport.getState();
  // Both states count, since either one means that a working candidate pair exists.
  return state == IceClient::kIceCompleted || state == IceClient::kIceConnected;
}

// Stops at the shorter of count and the samples held: {1.5, 2, 3} with count 2 gives "[1,2]" as
// whole counts, because the cast cuts off the fraction, and an empty vector gives "[]".
std::string StreamPublisher::sampleListText(const std::vector<double>& samples, size_t count, bool asRate) {
  std::string text = "[";
  for (size_t i = 0; i < count && i < samples.size(); ++i) {
    if (i > 0) text += ",";
    text += asRate ? floatToString(static_cast<float>(samples[i])) : std::to_string(static_cast<int64_t>(samples[i]));
  }
  return text + "]";
}

void StreamPublisher::setUpTransports(const IceTransportFactory& factory, MediaTransportMode policy,
                                      bool mediaSecurity, int32_t secureType, LogNames names) {
  names_ = names;
  mediaSecurity_ = mediaSecurity;
  secureType_ = secureType;
  transportPolicy_ = policy;
  {
    // The engine's send threads read the pointer under this lock, so it is also written under it.
    std::lock_guard<std::mutex> lock(transportMutex_);
    iceTransport_ = factory ? factory(iceLoop_, transportPolicy_)
                            : std::make_shared<IceMixedTransportClient>(iceLoop_, transportPolicy_);
  }
  if (!mediaSecurity_) {
    // The service configuration asked for it; said once per publication.
    PUBLISHER_LOG(kLogWarn, names_.sender, "room: %s publish %s[%lld]: media security is off, its media go unprotected",
                  roomId_.c_str(), names_.media, streamPublishIdOf(publishId_));
    return;
  }
  // Leaves dtlsStream_ null although mediaSecurity_ is true. The send and receive paths take a
  // null stream to mean plain media, so secureTypeAccepted has to stop such a publication before
  // anything is sent.
  if (secureType_ != kSecureTypeOpenssl) {
    // Refused at publish: running the media unprotected is not what was asked.
    if (secureType_ == kSecureTypeGmssl) PUBLISHER_LOG(kLogError, names_.sender, "This platform not support gmssl!!!");
    return;
  }
  // Plain pointers: the DTLS stream calls them holding its own lock, which
  // detachDtlsStream takes (through the setters) to empty them first, so no
  // call is running or can start once they are gone; the outcomes then hop
  // to the room loop weakly.
  dtlsStream_ = makeDtlsSrtpStream(
      iceLoop_, {[this] { onDtlsTransportConnected(); }, [this] { onDtlsTransportFailed(); },
                 [this] { onDtlsTransportClosed(); },
                 [this](const uint8_t* data, int32_t length) { onDtlsTransportSendData(data, length); }});
}

// After this the stream may live on, but it no longer reaches the publisher. Does nothing without
// a stream, and a second call only empties the callbacks again.
void StreamPublisher::detachDtlsStream() {
  if (!dtlsStream_) return;
  dtlsStream_->SetSendDataCallback({});
  dtlsStream_->SetConnectedCallback({});
  dtlsStream_->SetFailedCallback({});
  dtlsStream_->SetClosedCallback({});
}

void StreamPublisher::stopTransportForGood() {
  std::shared_ptr<IceMixedTransportClient> transport;
  {
    std::lock_guard<std::mutex> lock(transportMutex_);
    // Moved out under the lock and stopped outside it: transportMutex_ is not recursive, so a stop
    // that led back into a send on this thread would deadlock. From here on senders find null and
    // drop their packets, and a second call does nothing.
    transport = std::move(iceTransport_);
  }
  if (transport) transport->stop();
}

// Unlike stopTransportForGood this does not call stop; it only gives up the publisher's reference.
void StreamPublisher::releaseTransport() {
  std::lock_guard<std::mutex> lock(transportMutex_);
  iceTransport_.reset();
}

bool StreamPublisher::secureTypeAccepted() {
  // Without media security the secure type is not looked at, so an unsupported one does no harm
  // there.
  if (!mediaSecurity_ || secureType_ == kSecureTypeOpenssl) return true;
  PUBLISHER_LOG(kLogError, names_.sender, "publish id[%lld], secure type %d not supported, nothing is published",
                streamPublishIdOf(publishId_), secureType_);
  postPublishFailureReport(reportTarget(names_.sender),
                           Status(kStatusSecureTypeNotSupported, kStatusSecureTypeNotSupportedText));
  changeState(StreamPublisherState::Destroy);
  return false;
}

bool StreamPublisher::startIce(FailedIceStart failed) {
  const Status started = iceTransport_->start();
  // The transport is owned by the publisher, so strong references in its callbacks would form a
  // cycle and neither would ever be destroyed.
  const std::shared_ptr<StreamPublisher> owner = shared_from_this();
  iceTransport_->SetConnectResultCallback(makeWeakCallback(owner, &StreamPublisher::onIceConnect));
  iceTransport_->SetCompletedCallback(makeWeakCallback(owner, &StreamPublisher::onIceCompleted));
  iceTransport_->SetDisconnectedCallback(makeWeakCallback(owner, &StreamPublisher::onIceDisconnected));
  iceTransport_->SetDataCallback(makeWeakCallback(owner, &StreamPublisher::onIceDataReceived));
  if (started.ok()) return true;
  PUBLISHER_LOG(kLogError, names_.sender, "publish id[%lld],  start ice failed!", streamPublishIdOf(publishId_));
  // The room waits for an outcome: it gets the transport's.
  postPublishFailureReport(reportTarget(names_.sender), started);
  // kKeep stops the transport but leaves iceTransport_ set, so later code can still call it;
  // kRelease takes it out first, and later sends find null.
  if (failed == FailedIceStart::kKeep) {
    abandon();
    return false;
  }
  changeState(StreamPublisherState::Destroy);
  stopTransportForGood();
  return false;
}

bool StreamPublisher::sendPublishRequest(StreamKind kind, const crovik::PublishParams& params) {
  if (!signallingClient_) {
    PUBLISHER_LOG(kLogError, names_.sender, "publish %s[%lld]: no signalling client", names_.media, streamPublishIdOf(publishId_));
    return false;
  }
  const std::shared_ptr<StreamPublisher> owner = shared_from_this();
  // Unpublish, control commands and loss notices name the id returned here until adoptStreamId
  // replaces it. The outcome callbacks are weak, so a reply that arrives after the publisher is
  // gone is ignored.
  streamId_ = signallingClient_->publishStream(roomId_, StreamType::kForward, kind, publishId_, params,
                                               makeWeakCallback(owner, &StreamPublisher::onPublishStreamEnd),
                                               makeWeakCallback(owner, &StreamPublisher::onPublishStreamUpdate));
  return true;
}

// Destroy has no way out in the transition table, so on a publication that has already ended the
// change is refused and the state stays. The transport is kept, merely stopped.
void StreamPublisher::abandon() {
  changeState(StreamPublisherState::Destroy);
  if (iceTransport_) iceTransport_->stop();
}

// The service is told first, while the publication still has its stream id and its state. With
// roomExiting set no request goes out for the single stream.
void StreamPublisher::unpublish(bool roomExiting) {
  if (!roomExiting && signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  abandon();
}

// Overwrites the stream, member and publication ids in the caller's record, so whatever the caller
// put there is lost. Without a signalling client the command is dropped silently.
void StreamPublisher::sendControlCommand(crovik::ControlCommandType type, crovik::ControlCommandParams&& params) {
  if (!signallingClient_) return;
  params.streamId = streamId_;
  params.member = userId_;
  params.publicationId = publishId_;
  signallingClient_->controlCommand(roomId_, type, params);
}

void StreamPublisher::onIceConnect(IceClient::ConnectResult result) {
  hopToRoomLoop(&StreamPublisher::onIceConnectInLoop, result);
}

void StreamPublisher::onIceCompleted() { hopToRoomLoop(&StreamPublisher::onIceCompletedInLoop); }

void StreamPublisher::onIceDisconnected(IceClient::DisconnectedCause cause) {
  hopToRoomLoop(&StreamPublisher::onIceDisconnectedInLoop, cause);
}

// Handled on the calling thread, without a hop. DTLS records are picked out first, because they
// share the socket with RTCP and would not decrypt as such.
void StreamPublisher::onIceDataReceived(std::unique_ptr<char[]> data, int32_t length, const net::Endpoint&) {
  if (!data || length <= 0) return;
  auto* bytes = reinterpret_cast<uint8_t*>(data.get());
  if (dtlsStream_ && isDtlsRecordForUs(bytes, length)) {
    dtlsStream_->InputDtlsData(bytes, static_cast<size_t>(length));
    return;
  }
  size_t size = static_cast<size_t>(length);
  // Decrypts in the received buffer; a packet that fails is dropped here and does not reach
  // incomingRtcp. Without a DTLS stream the bytes go on as they came.
  if (dtlsStream_ && !dtlsStream_->DecryptRtcp(bytes, size)) return;
  incomingRtcp(bytes, size);
}

void StreamPublisher::startMediaAfterIce() {
  if (dtlsStream_) {
    dtlsStream_->OnIceCompleted();
    return;
  }
  startMedia();
}

// A successful connect reports nothing here; the status changes only on a loss.
void StreamPublisher::onIceConnectInLoop(IceClient::ConnectResult result) {
  if (iceConnectResultIsLoss(result, names_.sender)) checkMediaConnectionStatusNeedToReport(true);
}

void StreamPublisher::onIceDisconnectedInLoop(IceClient::DisconnectedCause cause) {
  if (iceDisconnectionIsLoss(cause, names_.sender)) checkMediaConnectionStatusNeedToReport(true);
}

void StreamPublisher::checkMediaConnectionStatusNeedToReport(bool lost) {
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  reportMediaStatusLocked(lost);
}

// Kept apart from the locking so that a caller already holding mediaStatusMutex_ can report;
// locking that mutex twice on one thread would deadlock.
void StreamPublisher::reportMediaStatusLocked(bool lost) {
  reportMediaConnectionStatus(reportTarget(names_.sender), mediaConnectionLost_, lost);
}

PublisherReportTarget StreamPublisher::reportTarget(const char* sender) const {
  return PublisherReportTarget{callbackPool_, roomCallback_, publishId_, sender};
}

void StreamPublisher::onPublishStreamEnd(const std::string& lead, const std::string& streamId, const Status& status,
                                         const std::string& answer) {
  // The references end with the callback, so the hop takes copies of the strings and the status
  // for the later run on the room loop.
  hopToRoomLoop(&StreamPublisher::onPublishStreamEndInLoop, lead, streamId, status, answer);
}

void StreamPublisher::onPublishStreamUpdate(const std::string& lead, const std::string& streamId,
                                            const Status& status, const std::string& answer) {
  hopToRoomLoop(&StreamPublisher::onPublishStreamUpdateInLoop, lead, streamId, status, answer);
}

void StreamPublisher::onPublishStreamEndInLoop(const std::string&, const std::string&, const Status&,
                                               const std::string&) {}

// Fails by default: on a publisher that does not override it, an update received while Published
// ends the publication.
Status StreamPublisher::readAnswer(const std::string&, PublishAnswer*) const {
  return Status(sdp::kSdpParseError, "no media to answer");
}

// An empty id, or the one already held, changes nothing. If "a" is held and the service names "b",
// later requests go out for "b".
void StreamPublisher::adoptStreamId(const std::string& lead, const std::string& streamId, bool update) {
  if (streamId.empty() || streamId == streamId_) return;
  PUBLISHER_LOG(kLogInfo, names_.sender, "room: %s publish %s%s[%lld]: stream id change frome %s to %s", lead.c_str(),
                update ? "update " : "", names_.media, streamPublishIdOf(publishId_), streamId_.c_str(), streamId.c_str());
  streamId_ = streamId;
}

// Ends through abandon and not through the virtual unpublish, so a subclass's own teardown does
// not run from here.
void StreamPublisher::refuseAnswer(const Status& read, const char* who) {
  PUBLISHER_LOG(kLogWarn, names_.sender, "%s[%lld]: %s parse sdp failed: %s, maybe cause ice abnormal", who,
                streamPublishIdOf(publishId_), streamId_.c_str(), read.toString().c_str());
  postPublishFailureReport(reportTarget(names_.sender), read);
  // The service holds the publication it answered; let it go there too.
  if (signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  abandon();
}

void StreamPublisher::applyRemoteParameters(const PublishAnswer& values) {
  const sdp::RemoteMediaInfo& info = values.info;
  PUBLISHER_LOG(kLogDebug, names_.sender, "%s publisher[%lld]: remote ufrag: %s, candidate: %s:%s", names_.media,
                streamPublishIdOf(publishId_), info.iceUfrag.c_str(), info.remoteAddress.c_str(), info.remotePort.c_str());
  if (dtlsStream_) dtlsStream_->SetRemoteDtlsParameters(kRemoteDtlsRole, info.fingerprintValue, info.fingerprintAlgorithm);
}

void StreamPublisher::setRemoteIce(const PublishAnswer& values) {
  iceTransport_->SetRemoteIceInfo(values.info.iceUfrag, values.info.icePwd, values.info.remoteAddress,
                                  values.remotePort, values.candidateIsTcp ? 1 : 0);
}

void StreamPublisher::onPublishStreamUpdateInLoop(const std::string& lead, const std::string& streamId,
                                                  const Status& status, const std::string& answer) {
  // Done before the state check, so that a publication which is no longer Published still names
  // the right stream in what it sends afterwards.
  adoptStreamId(lead, streamId, true);
  if (state() != StreamPublisherState::Published) return;
  if (names_.logUpdatedSdp) {
    // An SDP answer carries the ICE password, so it is masked before it reaches the log.
    PUBLISHER_LOG(kLogInfo, names_.sender, "room: %s publish %s[%lld]: %s need update ice, new sdp is %s", lead.c_str(),
                  names_.media, streamPublishIdOf(publishId_), streamId.c_str(), sdp::MaskSdpSecrets(answer).c_str());
  } else {
    PUBLISHER_LOG(kLogInfo, names_.sender, "room: %s publish %s[%lld]: %s need update ice", lead.c_str(), names_.media,
                  streamPublishIdOf(publishId_), streamId.c_str());
  }
  PublishAnswer values;
  // The answer is read whatever the status says; the status matters only for the reason given when
  // no usable answer came.
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    const char* media = names_.updateFailureMedia[0] != '\0' ? names_.updateFailureMedia : names_.media;
    PUBLISHER_LOG(kLogError, names_.sender, "publish %s[%lld]: %s parse updateed sdp failed: %s, maybe cause ice abnormal",
                  media, streamPublishIdOf(publishId_), streamId_.c_str(), read.toString().c_str());
    // The old media path is gone and no new one came: the publication is
    // over, and the application hears why (the service's code when it
    // refused the republish) instead of a live-looking dead stream.
    endOnItsOwn(status.ok() ? read : status);
    return;
  }
  keepAnswer(values);
  // The DTLS values go in before the ICE ones: once the transport knows its peer it can complete,
  // and the handshake then needs the remote fingerprint.
  applyRemoteParameters(values);
  setRemoteIce(values);
}

void StreamPublisher::onDtlsTransportConnected() {
  PUBLISHER_LOG(kLogInfo, names_.sender, "%s::onDtlsTransportConnected", names_.className);
  // The member pointer dispatches virtually, so the subclass's startMedia runs, on the room loop
  // and only if the publisher still lives.
  hopToRoomLoop(&StreamPublisher::startMedia);
}

void StreamPublisher::onDtlsTransportFailed() {
  roomLoop_->runInLoop([weak = weak_from_this()] {
    auto owner = weak.lock();
    if (!owner) return;
    // Decided before dtlsEndIsLoss, because that call tells signalling of a lost transport, which
    // would invite the republish this path avoids.
    if (dtlsCannotStart(owner->dtlsStream_.get())) {
      owner->endWithoutDtls();
      return;
    }
    if (owner->dtlsEndIsLoss(false, owner->names_.sender)) owner->checkMediaConnectionStatusNeedToReport(true);
  });
}

void StreamPublisher::endWithoutDtls() {
  PUBLISHER_LOG(kLogInfo, names_.sender, "room(%s) publish %s onDtlsTransportFailed", roomId_.c_str(),
                streamId_.c_str());
  const StreamPublisherState current = state();
  // In Unpublishing, Unpublished or Destroy the end is already under way, so a late DTLS failure
  // must not report or unpublish a second time.
  if (current != StreamPublisherState::Publishing && current != StreamPublisherState::Published) return;
  // Every republish would fail the same way: said once, and the publication
  // ends until the application publishes again.
  PUBLISHER_LOG(kLogError, names_.sender, "publish %s[%lld]: %s no DTLS context, not published again", names_.media,
                streamPublishIdOf(publishId_), streamId_.c_str());
  endOnItsOwn(dtlsUnavailableStatus());
}

void StreamPublisher::endOnItsOwn(const Status& why) {
  // The room lets go first, so that it has when the application hears of
  // the end; its reference may have been the last one.
  const std::shared_ptr<StreamPublisher> self = shared_from_this();
  EndedCallback ended;
  // Emptied before it is called, so the room hears of the end at most once even if the callback
  // leads back here.
  ended.swap(endedCallback_);
  if (ended) ended(publishId_);
  postPublishFailureReport(reportTarget(names_.sender), why);
  // Virtual, so the subclass tears its media down; false means that the service is told as well.
  // The local reference above keeps the object alive through this call.
  unpublish(false);
}

void StreamPublisher::onDtlsTransportClosed() {
  roomLoop_->runInLoop([weak = weak_from_this()] {
    auto owner = weak.lock();
    if (owner && owner->dtlsEndIsLoss(true, owner->names_.sender)) owner->checkMediaConnectionStatusNeedToReport(true);
  });
}

// Passed on at once instead of hopping, since the bytes are not copied and belong to the caller.
void StreamPublisher::onDtlsTransportSendData(const uint8_t* data, int32_t length) { sendOnTransport(data, length); }

// The completion check, the encryption and the send share one lock, so they all see the same
// transport and packets are encrypted one at a time.
bool StreamPublisher::sendRtpOnTransport(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(transportMutex_);
  // Only a packet that really leaves is counted and can be the first one.
  if (!iceTransport_ || !transportCompleted(*iceTransport_)) return false;
  // A failed encryption returns before SendData, so with a DTLS stream no packet leaves in the
  // clear. False also tells the caller not to count it.
  if (dtlsStream_ && !dtlsStream_->EncryptRtp(data, length)) return false;
  return iceTransport_->SendData(data, static_cast<int32_t>(length)).ok();
}

// Unlike RTP, a control packet is handed over without checking that ICE has completed, and the
// result of the send is ignored. The calling thread may belong to the engine, hence the
// registration with the log.
void StreamPublisher::sendRtcpPacket(const uint8_t* data, size_t length) {
  xlogRegisterThread(nullptr);
  std::lock_guard<std::mutex> lock(transportMutex_);
  if (!iceTransport_) return;
  if (dtlsStream_ && !dtlsStream_->EncryptRtcp(data, length)) return;
  iceTransport_->SendData(data, static_cast<int32_t>(length));
}

void StreamPublisher::onNetworkRecovery(bool) {
  PUBLISHER_LOG(kLogInfo, names_.sender, "room: %s publish[%lld]: %s network recovery", roomId_.c_str(),
                streamPublishIdOf(publishId_), streamId_.c_str());
}

void StreamPublisher::cancelStatisticsTimer() {
  if (!statisticsTimer_) return;
  roomLoop_->cancel(*statisticsTimer_);
  // startStatisticsTimer does nothing while an id is held, so without this reset the timer could
  // not be started again; it also makes a second cancel do nothing.
  statisticsTimer_.reset();
}

}  // namespace mervo
