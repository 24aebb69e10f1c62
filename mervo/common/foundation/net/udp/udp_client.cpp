/*
 * Runs a UDP endpoint on an event loop: it binds a socket near a random port, hands arriving
 * datagrams to a callback on the loop's thread and sends directly from the caller's thread. Start
 * creates the socket and channel, then queues the registration on the loop. Stop first raises the
 * stopped flag, which sending and receiving check, and then queues the removal. The socket itself
 * stays open until the client is destroyed, and the destructor takes a still registered channel
 * out of the loop before the descriptor closes.
 */
#include "mervo/common/foundation/net/udp/udp_client.h"

#include "mervo/common/foundation/base/status_code.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_channel.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace mervo::net {

namespace {

int udpFdOf(sockets::SocketHandle handle) { return static_cast<int>(handle); }

// Halves the request until the kernel accepts one; reports what it granted.
unsigned requestUdpBufferSize(int fd, int option, int size) {
  static constexpr int kSmallestBufferSize = 4 * 1024;
  // Starting from 1048576 this tries 524288, 262144 and so on down to 4096. If all are refused,
  // the socket keeps its current size.
  for (; size >= kSmallestBufferSize; size /= 2) {
    if (::setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size)) == 0) break;
  }
  // Stays 0 if the query fails. Linux reports double the size that was set, so the logged figure
  // can exceed the request.
  int granted = 0;
  socklen_t length = sizeof(granted);
  ::getsockopt(fd, SOL_SOCKET, option, &granted, &length);
  return static_cast<unsigned>(granted);
}

// Per thread, so no process-wide random state is touched.
uint16_t randomStartPort() {
  thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, so the result runs from 20000 to 49999. The last candidate from the
  // highest start is 49999 + 199 * 10 = 51989, still a valid port.
  std::uniform_int_distribution<int> distribution(0, UdpClient::kRandomPortRange - 1);
  return static_cast<uint16_t>(UdpClient::kMinRandomPort + distribution(generator));
}

}  // namespace

UdpClient::UdpClient(EventLoop* loop, bool ipv6) : loop_(loop), ipv6_(ipv6) {
  MERVO_LOG_INFO("UdpClient ctor %p", static_cast<void*>(this));
}

UdpClient::~UdpClient() {
  MERVO_LOG_INFO("UdpClient dtor %p", static_cast<void*>(this));
  // Covers a client never started and one already stopped. The task queued by Stop holds a strong
  // reference, so the client outlives it and the channel has left the loop by now.
  if (stopped_ || !channel_) return;
  stopped_ = true;
  // No strong reference can be taken any more: the channel leaves the loop
  // first and the socket closes after it, so its descriptor is not reused
  // while still registered.
  if (loop_->isInLoopThread()) {
    if (loop_->hasChannel(channel_.get())) {
      channel_->disableAll();
      channel_->remove();
    }
    // The members are now destroyed in reverse order of declaration: channel_ first, then
    // udpSocket_, which closes the descriptor. Reordering them in the class would change that.
    return;
  }
  // The client is gone by the time the task runs, so the task captures the channel, socket and
  // loop and never this. The socket moves into a shared pointer because std::function needs a
  // copyable callable. The task's own copy keeps the descriptor open until the channel is removed.
  std::shared_ptr<EventChannel> channel = std::move(channel_);
  std::shared_ptr<UdpSocket> socket(udpSocket_.release());
  EventLoop* loop = loop_;
  loop_->runInLoop([loop, channel, socket] {
    if (loop->hasChannel(channel.get())) {
      channel->disableAll();
      channel->remove();
    }
  });
}

// On success the caller owns *handle; on failure it is kInvalidSocket. A start port of 20000 tries
// 20000, 20010 and so on up to 21990.
Status UdpClient::createSockByPort(uint16_t port, sockets::SocketHandle* handle, bool ipv6) {
  const int family = ipv6 ? AF_INET6 : AF_INET;
  *handle = sockets::kInvalidSocket;
  StatusCode bindError = kStatusUnknown;
  Endpoint address(0, ipv6);
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    const StatusCode created = sockets::createSocket(family, SOCK_DGRAM, handle);
    // Failing to create a socket has nothing to do with the port, so the remaining candidates are
    // not tried.
    if (created != kStatusSuccess) {
      MERVO_LOG_ERROR("socket() error");
      return Status(created, "createSockByPort");
    }
    address = Endpoint(static_cast<uint16_t>(port + attempt * kPortStep), ipv6);
    MERVO_LOG_DEBUG("RTP want bound address: %s", address.toIpPort().c_str());
    if (::bind(udpFdOf(*handle), address.sockAddr(), address.sockaddrLength()) == 0) break;
    // Read before logging and closing, either of which could overwrite errno.
    bindError = statusFromLastError();
    MERVO_LOG_ERROR("socket() bind error, will bind once more :%s", statusText(bindError).c_str());
    sockets::closeSocket(*handle);
    *handle = sockets::kInvalidSocket;
  }
  // The handle is invalid here only if every bind failed; the status then carries the error of the
  // last attempt.
  if (*handle == sockets::kInvalidSocket) {
    MERVO_LOG_ERROR("Unable to find appropriate port");
    return Status(bindError, "createSockByPort: Unable to find appropriate ports");
  }
  MERVO_LOG_INFO("Socket send buf size %u", requestUdpBufferSize(udpFdOf(*handle), SO_SNDBUF, kSocketBufferSize));
  MERVO_LOG_INFO("Socket recv buf size %u", requestUdpBufferSize(udpFdOf(*handle), SO_RCVBUF, kSocketBufferSize));
  MERVO_LOG_INFO("Socket reachable at %s", address.toIpPort().c_str());
  return Status::OK();
}

Status UdpClient::Start() {
  MERVO_LOG_DEBUG("UdpClient Start %p", static_cast<void*>(this));
  // Set at the end of a successful start and never cleared: a failed Start may be repeated, but a
  // stopped client cannot be started again.
  if (started_) {
    MERVO_LOG_ERROR("UdpClient::Start already started %p", static_cast<void*>(this));
    return Status(kStatusUnknown, "UdpClient::Start already started");
  }
  sockets::SocketHandle handle = sockets::kInvalidSocket;
  Status status = createSockByPort(randomStartPort(), &handle, ipv6_);
  if (!status.ok()) {
    MERVO_LOG_ERROR("UdpClient::Start createSockByPort error: %s %p", status.toString().c_str(),
                    static_cast<void*>(this));
    return status;
  }
  // OnData reads until the queue is empty, and on a blocking socket that last read would stall the
  // whole loop.
  sockets::setNonBlock(handle);
  Endpoint local;
  const StatusCode localStatus = sockets::getLocalAddr(handle, &local);
  if (localStatus != kStatusSuccess) {
    MERVO_LOG_ERROR("UdpClient::Start getLocalAddr error %p", static_cast<void*>(this));
    // No UdpSocket owns the handle yet, so this path has to close it itself.
    sockets::closeSocket(handle);
    return Status(localStatus, "UdpClient::Start getLocalAddr");
  }
  MERVO_LOG_INFO("UdpClient::Start getLocalAddr %s", local.toIpPort().c_str());
  localIp_ = local.toIp(false);
  localPort_ = local.port();
  MERVO_LOG_INFO("UdpClient::Start Local IP: %s Local port %u", localIp_.c_str(), static_cast<unsigned>(localPort_));
  udpSocket_ = std::make_unique<UdpSocket>(handle);
  channel_ = std::make_shared<EventChannel>(loop_, handle);
  started_ = true;
  // Cleared after the socket and channel exist, since SendTo and OnData take a false flag as leave
  // to use the socket.
  stopped_ = false;
  // The captured reference keeps the client alive until the task has run; shared_from_this needs
  // the client to be held by a shared pointer.
  loop_->runInLoop([self = shared_from_this()] { self->StartInLoop(); });
  return Status::OK();
}

void UdpClient::StartInLoop() {
  MERVO_LOG_DEBUG("UdpClient StartInLoop %p", static_cast<void*>(this));
  if (!channel_) {
    MERVO_LOG_WARN("channel_ is empty!!!");
    return;
  }
  // The callbacks capture a bare this because the client owns the channel, and a strong reference
  // would form a cycle. Everything is set before enableReading, after which events can arrive.
  channel_->setReadCallback([this](Timestamp) { OnData(); });
  channel_->setErrorCallback([this] { OnError(); });
  channel_->tie(shared_from_this());
  channel_->enableReading();
}

Status UdpClient::Stop() {
  MERVO_LOG_DEBUG("UdpClient Stop %p", static_cast<void*>(this));
  if (stopped_) {
    MERVO_LOG_ERROR("UdpClient Stop has Stopped or not started %p", static_cast<void*>(this));
    return Status::OK();
  }
  // Raised on the caller's thread, so sends are refused at once, even while the loop has yet to
  // remove the channel.
  stopped_ = true;
  loop_->runInLoop([self = shared_from_this()] { self->StopInLoop(); });
  return Status::OK();
}

void UdpClient::StopInLoop() {
  MERVO_LOG_DEBUG("UdpClient StopInLoop %p", static_cast<void*>(this));
  if (channel_ && loop_->hasChannel(channel_.get())) {
    channel_->disableAll();
    channel_->remove();
  }
}

void UdpClient::OnData() {
  MERVO_LOG_TRACE("UdpClient OnData");
  // A read event can still come between Stop raising the flag and StopInLoop running.
  if (stopped_ || !udpSocket_) {
    MERVO_LOG_WARN("UdpClient already stopped");
    return;
  }
  if (!messageCallback_) return;
  // Caps one event's work so a busy socket cannot hold up the loop: with 20 datagrams waiting, 16
  // are read now and 4 on a later event.
  for (int i = 0; i < kMaxDatagramsPerRead; ++i) {
    // Allocated afresh for each datagram, because the callback takes ownership of the buffer.
    std::unique_ptr<char[]> buffer(new char[kMaxDatagramSize]);
    // The IPv6 form is the larger one, so it has room for an IPv4 sender too.
    sockaddr_in6 from;
    std::memset(&from, 0, sizeof(from));
    socklen_t fromLength = sizeof(from);
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t n = ::recvfrom(udpFdOf(udpSocket_->fd()), buffer.get(), kMaxDatagramSize, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A 3000-byte datagram gives n = 3000 although 2048 bytes were copied, so the truncated data
    // is discarded; exactly 2048 passes. Datagrams behind it wait for the next event.
    if (n > kMaxDatagramSize) {
      MERVO_LOG_ERROR("UdpClient OnData  data length > 2048, drop it!!!");
      return;
    }
    // An empty datagram is legal in UDP and does not mean end of stream; it is consumed and ends
    // this round.
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      const StatusCode status = statusFromLastError();
      ++recvErrorCount_;
      // Logs the 1000th error, the 2000th and so on, so a persistent failure does not flood the
      // log.
      if (recvErrorCount_ % kRecvErrorLogEvery == 0) {
        MERVO_LOG_ERROR("UdpClient OnData  pj_sock_recvfrom error: %s", statusText(status).c_str());
      }
      return;
    }
    messageCallback_(std::move(buffer), static_cast<int32_t>(n), Endpoint(*reinterpret_cast<sockaddr*>(&from)));
  }
}

void UdpClient::OnError() {
  MERVO_LOG_DEBUG("UdpClient OnError");
  if (errorCallback_) errorCallback_();
}

Status UdpClient::SendTo(const void* data, int32_t length, const Endpoint& destination) {
  MERVO_LOG_TRACE("UdpClient SendTo  data: %p , len: %d", data, length);
  if (stopped_ || !udpSocket_) {
    MERVO_LOG_ERROR("UdpClient SendTo has stopped %p", static_cast<void*>(this));
    return Status(kStatusUnknown, "UdpClient SendTo has stopped");
  }
  if (data == nullptr || length <= 0) return Status(kStatusInvalidArgument, "pj_sock_sendto");
  const ssize_t sent = ::sendto(udpFdOf(udpSocket_->fd()), data, static_cast<size_t>(length), 0,
                                destination.sockAddr(), destination.sockaddrLength());
  // A datagram is sent whole or not at all, so there is no partial count to handle. A full send
  // buffer comes back as an error status; nothing is queued or retried.
  if (sent < 0) return Status(statusFromLastError(), "pj_sock_sendto");
  return Status::OK();
}

}  // namespace mervo::net
