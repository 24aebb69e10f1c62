/*
 * Runs one client WebSocket link on an event loop, from URL parsing to frame delivery. start()
 * picks a single TCP client, after a name lookup where needed, or the multi-address client when
 * two or more URLs parsed. Either way a new connection reaches connectionUp, which sends the HTTP
 * upgrade, and onMessage then routes incoming bytes by handshakeState_: upgrade reply, dropped
 * bytes or frames. readyState_ separately gates sending and closing. The object must already be
 * owned by a shared pointer and have its callbacks set when start() is called. Errors and drops go
 * to the owner's callbacks, and the owner decides about tryToReConnect.
 */
#include "mervo/common/foundation/net/websocket_client.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/dns_resolver.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/multi_address_tcp_client.h"
#include "mervo/common/foundation/net/tcp_client.h"
#include "mervo/common/foundation/net/weak_callback.h"

#include <algorithm>
#include <cstring>

// Lines of this class carry its own name as sender, not the file's.
#undef MERVO_LOG_FILE_SENDER
#define MERVO_LOG_FILE_SENDER "WebSocketClient"

namespace mervo::net {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// Turns "[::1]" into "::1", since the brackets are URL syntax and not part of the address. The
// size check keeps front() and back() off an empty string, and a host without both brackets comes
// back unchanged.
std::string hostWithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Makes no connection and takes no weak pointer to itself, because shared_from_this() cannot work
// before a shared pointer owns the object. The resolver is built from resolve_, not from the
// moved-from parameter, which relies on resolve_ being declared before dnsResolver_.
WebSocketClient::WebSocketClient(EventLoop* loop, std::vector<std::string> urls, double firstConnectTimeout,
                                 DnsResolver::ResolveFunction resolve)
    : loop_(loop),
      urls_(std::move(urls)),
      resolve_(std::move(resolve)),
      dnsResolver_(std::make_shared<DnsResolver>(loop, kPublicDnsServer, resolve_)),
      firstConnectTimeout_(firstConnectTimeout) {
  MERVO_NET_LOG_INFO("WebSocketClient:ctor");
  parseUrls();
  // The decoder is a member and dies with this object, so its callbacks may capture a plain this.
  // messageCallback_ is looked up when a message arrives, so it may be set after construction.
  decoder_.setMessageCallback([this](const std::string& message) {
    if (messageCallback_) messageCallback_(message);
  });
  // The pong has to carry the ping's own payload back. If the link is no longer open, sendMessage
  // refuses and the pong is dropped.
  decoder_.setPingCallback([this](const std::string& payload) { sendMessage(WebSocketFrame::kPong, payload); });
  decoder_.setPongCallback([this] { pongReceived_ = true; });
  decoder_.setCloseCallback([this] { closeByServer(); });
}

// By now the weak callbacks can no longer reach this object, so the connection closed here does
// not run the owner's close callback.
WebSocketClient::~WebSocketClient() {
  MERVO_NET_LOG_INFO("WebSocketClient::~WebSocketClient");
  // Timers stay armed: their callbacks are weak and find nothing.
  if (connection_) connection_->forceClose();
  if (multiAddrClient_) multiAddrClient_->stop();
}

std::shared_ptr<WebSocketTransport> WebSocketClient::create(EventLoop* loop, const std::vector<std::string>& urls,
                                                            double firstConnectTimeout) {
  return std::make_shared<WebSocketClient>(loop, urls, firstConnectTimeout);
}

// A URL that does not parse is logged and skipped, so address_array_ keeps the order of urls_ but
// may be shorter. The mode follows from what parsed: three URLs with one bad leave two addresses
// and the multi-address client, while two with one bad leave a single address and the plain
// client.
void WebSocketClient::parseUrls() {
  for (const std::string& url : urls_) {
    // Query values may carry credentials; logs only see them masked.
    const std::string masked = WebSocketHandshake::maskUrl(url);
    MERVO_NET_LOG_INFO("WebSocketClient url: %s to parse", masked.c_str());
    std::optional<Address> address = WebSocketHandshake::parseUrl(url);
    if (!address) {
      MERVO_NET_LOG_ERROR("ERROR: Could not parse WebSocket url: %s", masked.c_str());
      continue;
    }
    MERVO_NET_LOG_INFO("Parsed result: [protocol: %s, host: %s, port: %d, path: %s]", address->protocol.c_str(),
                       address->host.c_str(), static_cast<int>(address->port),
                       WebSocketHandshake::maskUrl(address->path).c_str());
    // A literal address needs no lookup. Brackets around an IPv6 literal may still be there and
    // are taken off when the multi-address list is built.
    if (!address->needsDns) address->ip = address->host;
    address_array_.push_back(std::move(*address));
  }
  multiAddress_ = address_array_.size() >= 2;
}

// The status says only that the call was taken: it is OK on all paths, even with an empty address
// list, where nothing is started. Success or failure of the connection comes later through the
// callbacks.
Status WebSocketClient::start() {
  loop_->assertInLoopThread();
  if (address_array_.empty()) {
    MERVO_NET_LOG_INFO("WebSocketClient::start address_array_ is empty");
    return Status::OK();
  }
  if (multiAddress_) {
    startMultiAddressClient();
    return Status::OK();
  }
  Address& address = address_array_.front();
  if (!address.needsDns || !address.ip.empty()) {
    MERVO_NET_LOG_INFO("WebSocketClient::start serverHost:%s, serverPort: %u, path:%s", address.host.c_str(),
                       static_cast<unsigned>(address.port), WebSocketHandshake::maskUrl(address.path).c_str());
    address.ip = address.host;
    connectTo(address.host);
    return Status::OK();
  }
  queryName();
  return Status::OK();
}

// Runs for the first lookup and again from the retry timer. close() may have come during the
// pause, so closeRequested_ is checked here as well as when an answer arrives.
void WebSocketClient::queryName() {
  if (closeRequested_) {
    MERVO_NET_LOG_INFO("WebSocketClient::queryName link closed, no lookup");
    return;
  }
  dnsResolver_->queryName(address_array_.front().host,
                          WeakCallback<WebSocketClient, bool, const std::string&, std::vector<std::string>>(
                              shared_from_this(), &WebSocketClient::onDomainNameResolved));
}

// Counts answers, good or bad. With kMaxDnsAttempts at 10, failures one to nine each arm the retry
// timer and the tenth reports kDnsResolverError with no further lookup. An answer that comes after
// close() is dropped before it can open a connection.
void WebSocketClient::onDomainNameResolved(bool success, const std::string& host, std::vector<std::string> ips) {
  ++dnsAttempts_;
  Address& address = address_array_.front();
  if (closeRequested_) {
    MERVO_NET_LOG_INFO("WebSocketClient::onDomainNameResolved link closed, answer dropped");
    return;
  }
  if (success && !ips.empty()) {
    // IPv4 is preferred, recognised by the dot in its text. For a list of one IPv6 and then one
    // IPv4 address the second is taken; with IPv6 addresses alone the first one is.
    const auto v4 = std::find_if(ips.begin(), ips.end(),
                                 [](const std::string& ip) { return ip.find('.') != std::string::npos; });
    address.ip = v4 != ips.end() ? *v4 : ips.front();
    MERVO_NET_LOG_INFO("WebSocketClient::start serverHost:%s, serverPort: %u, path:%s", address.ip.c_str(),
                       static_cast<unsigned>(address.port), WebSocketHandshake::maskUrl(address.path).c_str());
    connectTo(address.ip);
    // A success clears the count, so a later series of lookups gets its full number of attempts.
    dnsAttempts_ = 0;
    return;
  }
  if (dnsAttempts_ >= maxDnsAttempts_) {
    if (errorCallback_) errorCallback_(kDnsResolverError);
    MERVO_NET_LOG_ERROR("WebSocketClient::onDomainNameResolved dns failed");
    return;
  }
  // A pause before the next lookup, so a failing resolver is not hammered.
  MERVO_NET_LOG_INFO("WebSocketClient::onDomainNameResolved %s failed, lookup %d of %d", host.c_str(), dnsAttempts_,
                     maxDnsAttempts_);
  loop_->runAfter(kDnsRetryDelaySeconds, makeWeakCallback(shared_from_this(), &WebSocketClient::queryName));
}

// Single-address path, reached with a literal host or a resolved address. All handlers are set
// before connect(), so no event can arrive without one.
void WebSocketClient::connectTo(const std::string& ip) {
  if (address_array_.size() != 1) {
    MERVO_NET_LOG_INFO("WebSocketClient::start address_array_ is not one");
    return;
  }
  const Address& address = address_array_.front();
  // IPv6 text contains a colon and dotted IPv4 does not, so the third argument is true just for
  // IPv6.
  const Endpoint endpoint(ip, address.port, ip.find(':') != std::string::npos);
  auto client = std::make_unique<TcpClient>(loop_, endpoint, kClientName, address.secure);
  // The TLS server name is the host from the URL, not the resolved address in ip, because
  // certificates are issued for the name.
  if (address.secure) client->setServerName(hostWithoutBrackets(address.host));
  // The callbacks hold this object weakly. It owns the TCP client, so a strong pointer stored in
  // there would form a cycle and neither would be freed.
  const auto self = shared_from_this();
  client->setConnectionCallback(
      WeakCallback<WebSocketClient, const TcpConnectionPtr&>(self, &WebSocketClient::onConnection));
  client->setMessageCallback(WeakCallback<WebSocketClient, const TcpConnectionPtr&, Buffer*, Timestamp>(
      self, &WebSocketClient::onMessage));
  client->setErrorCallback(WeakCallback<WebSocketClient, const TcpConnectionPtr&>(self, &WebSocketClient::onError));
  client->setRetryCallback(retryCallback_);
  tcpClient_ = std::move(client);
  tcpClient_->connect();
}

// Gives the multi-address client the whole list in URL order, each entry with its own path and TLS
// flag and all with the same first-connect timeout. Which entry is in use is asked later through
// currentAddress().
void WebSocketClient::startMultiAddressClient() {
  std::vector<ServerAddress> list;
  for (const Address& address : address_array_) {
    list.push_back(ServerAddress{address.host, address.port, address.needsDns, hostWithoutBrackets(address.ip),
                                 address.secure, address.path, firstConnectTimeout_});
  }
  multiAddrClient_ = std::make_shared<MultiAddressTcpClient>(loop_, kClientName, std::move(list), resolve_);
  const auto self = shared_from_this();
  // This callback gets a bool instead of a connection, so connection_ stays null in this mode and
  // sends and disconnects go through multiAddrClient_. Incoming bytes share onMessage with the
  // single-address path.
  multiAddrClient_->setConnectionCallback(makeWeakCallback(self, &WebSocketClient::onMultiAddrClientConnect));
  multiAddrClient_->setMessageCallback(WeakCallback<WebSocketClient, const TcpConnectionPtr&, Buffer*, Timestamp>(
      self, &WebSocketClient::onMessage));
  multiAddrClient_->setErrorCallback(makeWeakCallback(self, &WebSocketClient::onMultiAddrClientError));
  multiAddrClient_->setRetryPassCallback(retryCallback_);
  multiAddrClient_->connect();
}

void WebSocketClient::onConnection(const TcpConnectionPtr& connection) {
  const bool up = connection->connected();
  MERVO_NET_LOG_INFO("%p %s -> %s is %s", static_cast<void*>(connection.get()),
                     connection->localAddress().toIpPort().c_str(), connection->peerAddress().toIpPort().c_str(),
                     up ? "UP" : "DOWN");
  if (up) {
    connectionUp(connection);
  } else {
    connectionDown();
    // Released after connectionDown, so connection_ is still set while the owner's close callback
    // runs.
    connection_.reset();
  }
}

void WebSocketClient::onMultiAddrClientConnect(bool up) {
  MERVO_NET_LOG_INFO("WebSocket onMultiAddrClientConnect %p!", static_cast<void*>(this));
  if (up) {
    connectionUp(nullptr);
  } else {
    connectionDown();
  }
}

// Accepts a new connection when the link is not closing or closed, or when connectPending_ says
// one was asked for. The flag starts true and tryToReConnect sets it again. After a plain drop it
// is false and readyState_ is closed, so a connection the owner did not ask for gets no handshake.
void WebSocketClient::connectionUp(const TcpConnectionPtr& connection) {
  const bool usable = (readyState_ != kStateClosing && readyState_ != kStateClosed) || connectPending_;
  if (!usable) return;
  connectPending_.exchange(false);
  if (connection) connection_ = connection;
  // The link stays in connecting until the reply is accepted, which makes sendMessage refuse data
  // during the upgrade.
  readyState_ = kStateConnecting;
  sendHandshake();
}

// The close callback's argument tells whether the link was lost. A link that was open counts as
// lost even if onError set closeExpected_ before, hence the reset. After close() the state is
// already closing, so the flag survives and the owner gets false. The check must come before
// readyState_ is overwritten.
void WebSocketClient::connectionDown() {
  if (readyState_ == kStateOpen) closeExpected_ = false;
  handshakeState_ = kHandshakeNone;
  readyState_ = kStateClosed;
  cancelTimer(heartbeatTimer_);
  if (closeCallback_) closeCallback_(!closeExpected_);
}

void WebSocketClient::sendHandshake() {
  MERVO_NET_LOG_INFO("WebSocket send handshake request!");
  loop_->assertInLoopThread();
  std::string host;
  std::string path;
  uint16_t port = 0;
  // With several servers the Host header and path must belong to the one that is connected now, so
  // the client is asked for them.
  if (multiAddress_) {
    if (multiAddrClient_) multiAddrClient_->currentAddress(host, path, port);
  } else {
    const Address& address = address_array_.front();
    host = address.host;
    path = address.path;
    port = address.port;
  }
  // A fresh key per request, checked against the server's accept value.
  handshakeKey_ = WebSocketHandshake::makeKey();
  const std::string request = WebSocketHandshake::buildRequest(host, port, path, handshakeKey_);
  // An earlier connection may have ended in the middle of a message or of a reply. Its remains
  // must not be joined to what this one sends.
  decoder_.clearMessage();
  replyScanned_ = 0;
  sendRaw(request);
  handshakeState_ = kHandshakeSent;
  MERVO_NET_LOG_INFO("WebSocket start handshake timer");
  // One shot, four seconds after the request. An accepted reply cancels it; a refused one leaves
  // it armed, and checkHandshake then reports the failure.
  handshakeTimer_ = loop_->runAfter(kHandshakeTimeoutSeconds,
                                    makeWeakCallback(shared_from_this(), &WebSocketClient::checkHandshake));
}

// Bytes are dropped without an error when there is no connection. Callers that need to know check
// readyState_ first, as sendMessage does.
void WebSocketClient::sendRaw(StringPiece bytes) {
  if (multiAddress_) {
    if (multiAddrClient_) multiAddrClient_->send(bytes);
  } else if (connection_) {
    connection_->send(bytes);
  }
}

// One read can hold the end of the reply and the first frames, so after a finished reply control
// falls through to the decoder. The state is tested again because the reply may have been refused,
// or the open callback may have called tryToReConnect.
void WebSocketClient::onMessage(const TcpConnectionPtr& connection, Buffer* buffer, Timestamp) {
  // The reply's header block first; whatever follows it is frames.
  if (handshakeState_ == kHandshakeSent && !readHandshakeReply(connection, buffer)) return;
  if (handshakeState_ != kHandshakeDone) {
    // A refused or timed-out upgrade opened no link: what the server sends
    // now (an error page, a late reply) is no frame.
    if (buffer->readableBytes() > 0) {
      MERVO_NET_LOG_DEBUG("WebSocket %zu bytes without an open link dropped", buffer->readableBytes());
    }
    buffer->retrieveAll();
    return;
  }
  decodeFrames(buffer);
}

// Returns false while the reply is unfinished or when it was too large, and true once its header
// block is consumed, whether accepted or refused. An unfinished reply stays in the buffer, so the
// next read sees it from its first byte.
bool WebSocketClient::readHandshakeReply(const TcpConnectionPtr& connection, Buffer* buffer) {
  const std::string_view input(buffer->peek(), buffer->readableBytes());
  // The empty line must end within the first 16384 bytes. A header block of exactly that size
  // passes, and one byte more fails even when it arrives in a single read.
  const std::string_view head = input.substr(0, kMaxHandshakeReplyBytes);
  // The end may straddle the previous read's last bytes.
  const size_t from = replyScanned_ >= kHeaderEnd.size() ? replyScanned_ - (kHeaderEnd.size() - 1) : 0;
  // With 100 bytes already searched the search resumes at 97: a four-byte end inside those 100
  // would have been found, so at most three of its bytes can lie there.
  const size_t end = head.find(kHeaderEnd, from);
  if (end == std::string_view::npos) {
    replyScanned_ = head.size();
    if (input.size() >= kMaxHandshakeReplyBytes) refuseOversizedReply(buffer);
    return false;
  }
  const std::string_view reply = input.substr(0, end + kHeaderEnd.size());
  // reply ends with an empty line, so the search for the first line end cannot fail. The copy
  // supplies the terminating zero that the log call needs.
  const std::string statusLine(reply.substr(0, reply.find(kLineEnd) + kLineEnd.size()));
  const WebSocketHandshake::ReplyResult result = WebSocketHandshake::checkReply(reply, handshakeKey_);
  if (result == WebSocketHandshake::ReplyResult::kAccepted) {
    MERVO_NET_LOG_INFO("WebSocket handshake success!");
    handshakeState_ = kHandshakeDone;
    readyState_ = kStateOpen;
    cancelTimer(heartbeatTimer_);
    cancelTimer(handshakeTimer_);
    // The first heartbeat tick has no earlier ping behind it. Starting with true keeps it from
    // counting a missed pong.
    pongReceived_ = true;
    missedPongs_ = 0;
    MERVO_NET_LOG_INFO("WebSocket start heartbeat timer");
    heartbeatTimer_ = loop_->runEvery(kHeartbeatIntervalSeconds,
                                      makeWeakCallback(shared_from_this(), &WebSocketClient::onHeartbeat));
  } else {
    // The peer is used for the log line alone, so a null connection just leaves it empty.
    const std::string peer = connection ? connection->peerAddress().toIpPort() : std::string();
    MERVO_NET_LOG_ERROR("ERROR: Got bad status connecting to %s: %s", peer.c_str(), statusLine.c_str());
    MERVO_NET_LOG_ERROR("WebSocket handshake reply refused: %s", WebSocketHandshake::replyResultName(result));
    handshakeState_ = kHandshakeFailed;
  }
  // Bytes after the header block are frames.
  buffer->retrieve(reply.size());
  // Runs last, when the state is open and the buffer starts at the first frame, so the owner may
  // send from inside the callback. reply must not be read here, as its bytes are already released.
  if (handshakeState_ == kHandshakeDone && openCallback_) openCallback_();
  return true;
}

void WebSocketClient::refuseOversizedReply(Buffer* buffer) {
  MERVO_NET_LOG_ERROR("WebSocket handshake reply over %zu bytes without its end, closing", kMaxHandshakeReplyBytes);
  handshakeState_ = kHandshakeFailed;
  buffer->retrieveAll();
  // Reported now, as a failed upgrade, and only once: the timer would repeat it.
  cancelTimer(handshakeTimer_);
  // Set before the drop. The link was still connecting, so connectionDown keeps the flag and the
  // owner is not told of a lost link on top of the error below.
  closeExpected_ = true;
  dropConnection();
  if (errorCallback_) errorCallback_(kHandshakeTimeout);
}

// Changes no state itself; connectionDown does that when the client reports the connection down.
void WebSocketClient::dropConnection() {
  if (multiAddress_) {
    if (multiAddrClient_) multiAddrClient_->disconnect();
  } else if (connection_) {
    connection_->forceClose();
  }
}

void WebSocketClient::decodeFrames(Buffer* buffer) {
  // Any other result leaves the connection as it is. After an invalid length the start of the next
  // frame cannot be found, so the link has to go.
  if (decoder_.decode(buffer) != WebSocketFrameDecoder::Result::kInvalidLength) return;
  MERVO_NET_LOG_ERROR("WebSocketClient::onMessage invalid frame length, closing");
  dropConnection();
}

Status WebSocketClient::sendText(StringPiece text) { return sendMessage(WebSocketFrame::kText, text); }

Status WebSocketClient::sendBinary(StringPiece data) { return sendMessage(WebSocketFrame::kBinary, data); }

// StringPiece is given an int length here, so the vector's size must fit in one.
Status WebSocketClient::sendBinary(const std::vector<uint8_t>& data) {
  return sendMessage(WebSocketFrame::kBinary,
                     StringPiece(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
}

// Shared gate for text, binary, pings and pongs. Nothing is queued: a message offered before the
// link opens is refused with kStatusNotOpen and has to be sent again by the caller.
Status WebSocketClient::sendMessage(int32_t opcode, StringPiece payload) {
  if (readyState_ != kStateOpen) return Status(kStatusNotOpen, "WebSocketClient::sendMessage");
  sendRaw(WebSocketFrame::encode(opcode, payload));
  return Status::OK();
}

// Ends the link at the owner's wish. A link that is already closing or closed, also one that
// dropped by itself, gives kStatusAlreadyClosing.
Status WebSocketClient::close() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("WebSocketClient::close");
  cancelTimer(heartbeatTimer_);
  if (readyState_ == kStateClosing || readyState_ == kStateClosed) {
    MERVO_NET_LOG_INFO("WebSocketClient::close already in closing or closed!!!");
    return Status(kStatusAlreadyClosing, "WebSocketClient::close");
  }
  readyState_ = kStateClosing;
  // A lookup or its retry pause may still be running, and this flag makes both end without a
  // connection.
  closeRequested_ = true;
  if (multiAddress_) {
    if (!multiAddrClient_) return Status::OK();
    multiAddrClient_->stop();
  } else {
    // Sent straight on the connection, because sendMessage already refuses now that readyState_ is
    // closing.
    if (connection_) connection_->send(WebSocketFrame::encode(WebSocketFrame::kClose, StringPiece()));
    // No TCP client exists while the name is still being looked up, so there is nothing to
    // disconnect.
    if (!tcpClient_) return Status::OK();
    tcpClient_->stop();
    tcpClient_->disconnect();
  }
  closeExpected_ = true;
  return Status::OK();
}

// Resets the link's state and asks the existing TCP client for a new connection. The flags are set
// before the old connection is closed, so its end is not reported as a loss. Its down report may
// move readyState_ from closing to closed, and connectPending_ lets the new connection through in
// either state.
Status WebSocketClient::tryToReConnect() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("WebSocketClient::tryToReConnect");
  cancelTimer(heartbeatTimer_);
  pongReceived_ = true;
  missedPongs_ = 0;
  closeExpected_ = true;
  connectPending_.store(true);
  closeRequested_ = false;
  handshakeState_ = kHandshakeNone;
  readyState_ = kStateClosing;
  if (multiAddress_) {
    if (multiAddrClient_) multiAddrClient_->retry();
  } else {
    if (connection_) {
      connection_->forceClose();
      connection_.reset();
    }
    if (tcpClient_) tcpClient_->reconnect();
  }
  return Status::OK();
}

// Anything but a finished handshake ends here as kHandshakeTimeout, including a reply that was
// refused earlier. The connection is left open, but the timed-out state makes onMessage drop a
// late reply.
void WebSocketClient::checkHandshake() {
  MERVO_NET_LOG_INFO("WebSocket checkHandshake!");
  if (handshakeState_ == kHandshakeDone) return;
  MERVO_NET_LOG_INFO("WebSocket handshake timeout!");
  handshakeState_ = kHandshakeTimedOut;
  if (errorCallback_) errorCallback_(kHandshakeTimeout);
}

// Each tick judges the previous ping and then sends the next. At 10 s a ping goes out and the flag
// is cleared; at 20 s a pong in between resets missedPongs_ to 0, while silence makes it 1. Ticks
// are skipped while a reconnect is pending.
void WebSocketClient::onHeartbeat() {
  loop_->assertInLoopThread();
  if (readyState_ != kStateOpen || connectPending_) return;
  if (pongReceived_) {
    missedPongs_ = 0;
  } else {
    ++missedPongs_;
    // Without an error callback there is nobody to tell, so the pings simply go on. Cancelling the
    // timer first makes the report happen once.
    if (errorCallback_ && missedPongs_ >= maxMissedPongs_) {
      cancelTimer(heartbeatTimer_);
      MERVO_NET_LOG_INFO("WebSocket heartbeat timeout");
      errorCallback_(kHeartbeatTimeout);
      return;
    }
  }
  pongReceived_ = false;
  MERVO_NET_LOG_INFO("WebSocket send ping message!");
  (void)sendMessage(WebSocketFrame::kPing, StringPiece());
}

// Before a connection exists this means a failed attempt, and the owner gets kSocketError. On a
// link that is closing or closed, the connection is also torn down at once.
void WebSocketClient::onError(const TcpConnectionPtr& connection) {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_ERROR("WebSocketClient::onError");
  cancelTimer(heartbeatTimer_);
  closeExpected_ = true;
  if (connection_) {
    if (readyState_ == kStateClosing || readyState_ == kStateClosed) {
      connection_->forceClose();
      connection_.reset();
    }
    // A fatal TLS error closes the connection without a kSocketError. connection_ is tested again
    // because the branch above may have released it.
    if (connection && connection->tlsFatalError()) {
      if (connection_) connection_->forceClose();
      connection_.reset();
      return;
    }
  }
  if (errorCallback_) errorCallback_(kSocketError);
}

// Same rules as onError, for the mode in which multiAddrClient_ holds the connection and knows
// about its TLS failure.
void WebSocketClient::onMultiAddrClientError() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_ERROR("WebSocketClient::onMultiAddrClientError");
  cancelTimer(heartbeatTimer_);
  closeExpected_ = true;
  if ((readyState_ == kStateClosing || readyState_ == kStateClosed) && multiAddrClient_) multiAddrClient_->disconnect();
  if (multiAddrClient_ && multiAddrClient_->tlsFatalError()) {
    multiAddrClient_->disconnect();
    return;
  }
  if (errorCallback_) errorCallback_(kSocketError);
}

// The server's close frame only stops the pings. readyState_ changes and the owner hears of the
// end when the TCP connection goes down.
void WebSocketClient::closeByServer() {
  MERVO_NET_LOG_INFO("WebSocketClient::closeByServer");
  cancelTimer(heartbeatTimer_);
}

// Does nothing for an empty timer and empties the one it cancels, so callers need not know whether
// it is armed.
void WebSocketClient::cancelTimer(std::optional<TimerId>& timer) {
  if (!timer) return;
  loop_->cancel(*timer);
  timer.reset();
}

}  // namespace mervo::net
