/*
 * Keeps a link to one server out of a list, holding one TcpClient at a time while index_ names the
 * record whose turn it is. connect starts the walk, startNextClient connects by a known ip or asks
 * the resolver first, and a time-out moves on while no link is up. After a loss the owner calls
 * retry, which walks the list on its own timer instead. The walk runs on the loop thread; mutex_
 * guards client_ because send and stop may come from other threads. Late events are filtered out,
 * connections by peer address and lookups by attempt number.
 */
#include "mervo/common/foundation/net/multi_address_tcp_client.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/dns_resolver.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/tcp_client.h"
#include "mervo/common/foundation/net/weak_callback.h"

#include <algorithm>

// Lines of this class carry its own name as sender, not the file's.
#undef MERVO_LOG_FILE_SENDER
#define MERVO_LOG_FILE_SENDER "MultiAddrTcpClient"

namespace mervo::net {

namespace {

// "[x]" becomes "x"; any other text is returned unchanged. The size test also keeps front and back
// off an empty string.
std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Nothing may connect from here: shared_from_this, which the timers and client callbacks need,
// works only once a shared pointer owns the object.
MultiAddressTcpClient::MultiAddressTcpClient(EventLoop* loop, std::string name, std::vector<ServerAddress> addresses,
                                             DnsResolver::ResolveFunction resolve)
    : loop_(loop),
      name_(std::move(name)),
      addresses_(std::move(addresses)),
      resolver_(std::make_shared<DnsResolver>(loop, kDnsServer, std::move(resolve))) {
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::MultiAddressTcpClient[%s] ctor %p", name_.c_str(),
                     static_cast<void*>(this));
}

MultiAddressTcpClient::~MultiAddressTcpClient() {
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::~MultiAddressTcpClient[%s] dtor %p", name_.c_str(),
                     static_cast<void*>(this));
  // Pending timers are weak on us and do nothing once we are gone.
  std::lock_guard<std::mutex> lock(mutex_);
  client_.reset();
}

void MultiAddressTcpClient::connect() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::connect %p", static_cast<void*>(this));
  if (addresses_.empty()) {
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::connect addresses_ is empty");
    return;
  }
  // Set before the walk starts, because startNextClient arms the time-out only while this is true,
  // and an earlier stop has cleared it.
  connectWanted_ = true;
  // Starts at index_, not at 0: a connect after stop resumes at the record the walk had reached.
  startNextClient(index_);
}

void MultiAddressTcpClient::retry() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::retry %p", static_cast<void*>(this));
  connected_ = false;
  if (!connectWanted_ || addresses_.empty()) return;
  // Set before startNextClient so that no first-connect time-out is armed; retryTimer_ paces this
  // walk.
  retrying_ = true;
  // With three addresses the count runs 0, 1, 2 and is back at 0 on the fourth call, so the pass
  // callback below runs on the first step of each pass.
  if (retryCount_ == static_cast<int>(addresses_.size())) retryCount_ = 0;
  // Steps on before connecting, so the record that was just lost is tried last in the pass.
  index_ = index_ + 1 >= addresses_.size() ? 0 : index_ + 1;
  startNextClient(index_);
  if (retryCount_ == 0 && retryPassCallback_) retryPassCallback_();
  ++retryCount_;
  // The interval covers a whole pass: 10 seconds over three addresses gives each about 3.3
  // seconds.
  retryTimer_ = loop_->runAfter(retryInterval_ / static_cast<double>(addresses_.size()),
                                makeWeakCallback(shared_from_this(), &MultiAddressTcpClient::checkRetry));
}

void MultiAddressTcpClient::disconnect() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::disconnect %p", static_cast<void*>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) return;
  // Closes just the current connection. Unlike stop, it leaves connectWanted_ set, so the walk can
  // go on.
  if (const TcpConnectionPtr connection = client_->connection()) connection->forceClose();
}

void MultiAddressTcpClient::stop() {
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::stop %p", static_cast<void*>(this));
  // Cleared first, since pending timers are not cancelled: they and late lookup answers test this
  // flag before they start another client.
  connectWanted_ = false;
  retrying_ = false;
  retryCount_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) return;
  client_->stop();
  client_->disconnect();
}

bool MultiAddressTcpClient::tlsFatalError() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::tlsFatalError %p", static_cast<void*>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) return false;
  const TcpConnectionPtr connection = client_->connection();
  return connection && connection->tlsFatalError();
}

void MultiAddressTcpClient::currentAddress(std::string& host, std::string& path, uint16_t& port) const {
  loop_->assertInLoopThread();
  // Out of range only when the list is empty, as index_ wraps; the caller's variables then keep
  // their values.
  if (index_ >= addresses_.size()) return;
  const ServerAddress& address = addresses_[index_];
  host = address.host;
  path = address.path;
  port = address.port;
}

void MultiAddressTcpClient::send(StringPiece data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is queued here: without a client or a connection the data is dropped and the caller is
  // not told.
  if (!client_) return;
  if (const TcpConnectionPtr connection = client_->connection()) connection->send(data);
}

void MultiAddressTcpClient::startNextClient(size_t i) {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::startNextClient %p", static_cast<void*>(this));
  if (i >= addresses_.size()) {
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::startNextClient  index error!");
    return;
  }
  // Bumped before the branches, so a lookup still pending from an earlier turn is outdated even
  // when this record needs none.
  ++attempt_;
  const ServerAddress& record = addresses_[i];
  if (!record.ip.empty()) {
    connectRecord(i);
    return;
  }
  if (!record.needsResolve) {
    // No address and nothing to look up: no client (an empty ip would
    // connect to the any-address); the time-out moves the walk on.
    if (!retrying_ && connectWanted_) armFirstConnectTimeout(record.firstConnectTimeout);
    return;
  }
  // The time-out runs from here: it bounds the lookup as well as the
  // connect, so a resolver that never answers cannot hold the walk.
  if (!retrying_ && connectWanted_) armFirstConnectTimeout(record.firstConnectTimeout);
  const std::weak_ptr<MultiAddressTcpClient> weak = weak_from_this();
  // Kept by value for the answer: one asked for as attempt 4 that finds attempt_ at 5 stores its
  // ip but does not connect.
  const uint64_t attempt = attempt_;
  resolver_->queryName(record.host,
                       [weak, attempt, i](bool success, const std::string&, std::vector<std::string> ips) {
                         if (const auto self = weak.lock()) self->onNameResolved(attempt, i, success, std::move(ips));
                       });
}

void MultiAddressTcpClient::onNameResolved(uint64_t attempt, size_t i, bool success, std::vector<std::string> ips) {
  loop_->assertInLoopThread();
  // The list keeps its size after construction, so i is valid however late the answer comes.
  ServerAddress& record = addresses_[i];
  if (success && !ips.empty()) {
    // IPv4 first; the resolver brackets IPv6 texts, the record keeps them bare.
    const auto v4 = std::find_if(ips.begin(), ips.end(),
                                 [](const std::string& ip) { return ip.find(':') == std::string::npos; });
    // An ip already stored is kept, because onConnection and onError compare the peer with it and
    // would ignore a client that was started on the old one.
    if (record.ip.empty()) record.ip = withoutBrackets(v4 != ips.end() ? *v4 : ips.front());
  } else {
    MERVO_NET_LOG_ERROR("host: %s can not resolver!", record.host.c_str());
  }
  if (attempt != attempt_ || !connectWanted_ || connected_) {
    // The walk has moved on (or is over); the address stays for later passes.
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::onNameResolved %s answered after its turn", record.host.c_str());
    return;
  }
  // Unresolved: the record's time-out (or the retry cycle) moves on.
  if (!record.ip.empty()) connectRecord(i, false);
}

void MultiAddressTcpClient::connectRecord(size_t i, bool armTimeout) {
  const ServerAddress record = addresses_[i];
  const std::string& ip = record.ip;
  const Endpoint endpoint(ip, record.port, ip.find(':') != std::string::npos);
  // Held until the client is fully set up, so a send from another thread cannot reach a
  // half-configured one.
  std::lock_guard<std::mutex> lock(mutex_);
  // Replacing the pointer destroys the previous client, so at most one exists.
  client_ = std::make_unique<TcpClient>(loop_, endpoint, kClientName, record.secure);
  if (record.secure) {
    // Verify the certificate against the name we were given, as a single-URL link does.
    client_->setServerName(withoutBrackets(record.host.empty() ? ip : record.host));
    if (!caFile_.empty()) client_->setCaFile(caFile_);
  }
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::connect[%s] - connecting to %s", name_.c_str(),
                     endpoint.toIpPort().c_str());
  const auto self = shared_from_this();
  client_->setConnectionCallback(
      WeakCallback<MultiAddressTcpClient, const TcpConnectionPtr&>(self, &MultiAddressTcpClient::onConnection));
  // Handed over directly, so received data does not pass through the peer checks that guard the
  // other two callbacks.
  client_->setMessageCallback(messageCallback_);
  client_->setErrorCallback(
      WeakCallback<MultiAddressTcpClient, const TcpConnectionPtr&>(self, &MultiAddressTcpClient::onError));
  client_->connect();
  if (armTimeout && !retrying_) armFirstConnectTimeout(record.firstConnectTimeout);
}

void MultiAddressTcpClient::armFirstConnectTimeout(double seconds) {
  // The previous id is replaced, not cancelled: an older time-out still fires
  // and only looks at the connected flag.
  firstConnectTimer_ = loop_->runAfter(
      seconds, makeWeakCallback(shared_from_this(), &MultiAddressTcpClient::checkClientFirstConnectTimeout));
}

void MultiAddressTcpClient::checkClientFirstConnectTimeout() {
  loop_->assertInLoopThread();
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::checkClientFirstConnectTimeout ");
  if (connected_) return;
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::checkClientFirstConnectTimeout,  timeout start next address!");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Done before the connectWanted_ test, so an unfinished attempt is stopped even when the walk
    // is over.
    stopClientLocked();
  }
  if (!connectWanted_) return;
  index_ = index_ + 1 >= addresses_.size() ? 0 : index_ + 1;
  // Called after the lock is released, because connectRecord takes mutex_ again. With three
  // records the walk goes 0, 1, 2, 0 until a link is up or stop is called; a single record is
  // simply tried again.
  startNextClient(index_);
}

void MultiAddressTcpClient::checkRetry() {
  MERVO_NET_LOG_INFO("MultiAddressTcpClient::checkRetry %p", static_cast<void*>(this));
  loop_->assertInLoopThread();
  // Closes the retry cycle: retry arms the timer that leads here, and this calls retry again until
  // a link is up or stop has been called.
  if (connectWanted_ && !connected_) {
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::checkRetry timeout %p", static_cast<void*>(this));
    retry();
  }
}

void MultiAddressTcpClient::onConnection(const TcpConnectionPtr& connection) {
  loop_->assertInLoopThread();
  const ServerAddress& record = addresses_[index_];
  // Built from the record now in turn, so an event from a client of an earlier record with another
  // address is ignored.
  const std::string expected =
      Endpoint(record.ip, record.port, record.ip.find(':') != std::string::npos).toIpPort();
  const std::string peer = connection->peerAddress().toIpPort();
  if (expected != peer) {
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::onConnection, %s not same as %s, may be last connection",
                       expected.c_str(), peer.c_str());
    return;
  }
  const bool up = connection->connected();
  MERVO_NET_LOG_INFO("%p %s -> %s is %s", static_cast<void*>(connection.get()),
                     connection->localAddress().toIpPort().c_str(), peer.c_str(), up ? "UP" : "DOWN");
  if (up) {
    // stop may have run while the connect was under way; such a link is not reported.
    if (!connectWanted_) return;
    retrying_ = false;
    retryCount_ = 0;
    // Set before the callback, so the owner already sees connected() as true inside it. It also
    // turns pending time-outs and retry checks into no-ops.
    connected_ = true;
    connectionCallback_(true);
  } else {
    // A loss is only recorded and reported; starting retry is up to the owner.
    connected_ = false;
    if (connectionCallback_) connectionCallback_(false);
  }
}

void MultiAddressTcpClient::onError(const TcpConnectionPtr& connection) {
  loop_->assertInLoopThread();
  const std::string& recordIp = addresses_[index_].ip;
  const std::string peerIp = connection->peerAddress().toIp();
  if (recordIp != peerIp) {
    MERVO_NET_LOG_INFO("MultiAddressTcpClient::onError, %s not same as %s, may be last connection", recordIp.c_str(),
                       peerIp.c_str());
    return;
  }
  MERVO_NET_LOG_ERROR("MultiAddressTcpClient::onError");
  connected_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The walk does not step on here; with connected_ false, the pending time-out or retry check
    // does that.
    stopClientLocked();
  }
  // Runs without the lock, so the owner may call stop or send from it; both take mutex_.
  if (errorCallback_) errorCallback_();
}

// The caller must hold mutex_, which cannot be locked twice by one thread. The client is stopped
// but not destroyed, as onError is one of its own callbacks; connectRecord replaces it later.
void MultiAddressTcpClient::stopClientLocked() {
  if (!client_) return;
  client_->disconnect();
  client_->stop();
}

}  // namespace mervo::net
