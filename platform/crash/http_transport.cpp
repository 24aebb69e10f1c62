#include "platform/crash/transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace platform::crash {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxStatusLine = 1024;
constexpr int kStatusOkFirst = 200;
constexpr int kStatusOkLast = 299;

void console(const std::string& text) { std::fprintf(stderr, "crash reporter: %s\n", text.c_str()); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void setIoTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = HttpTransport::kIoTimeoutMs / 1000;
  tv.tv_usec = (HttpTransport::kIoTimeoutMs % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Non-blocking connect bounded by the connect time-out, then back to blocking.
bool connectBounded(int fd, const sockaddr* address, socklen_t length) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, address, length);
  if (result != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    result = ::poll(&p, 1, HttpTransport::kConnectTimeoutMs) == 1 ? 0 : -1;
    if (result == 0) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      result = error == 0 ? 0 : -1;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return result == 0;
}

int openConnection(const Dsn& dsn) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(dsn.host.c_str(), std::to_string(dsn.port).c_str(), &hints, &found) != 0) return -1;
  int connected = -1;
  for (addrinfo* ai = found; ai != nullptr && connected < 0; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connectBounded(fd, ai->ai_addr, ai->ai_addrlen)) {
      setIoTimeouts(fd);
      connected = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return connected;
}

// One byte stream, plain or TLS.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool writeAll(const std::string& bytes) = 0;
  // Bytes read, 0 at the end, negative on error.
  virtual long read(char* buffer, size_t size) = 0;
};

class PlainStream final : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  bool writeAll(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  long read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

 private:
  int fd_;
};

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsStream final : public Stream {
 public:
  // Null when the handshake or the certificate check fails.
  static std::unique_ptr<TlsStream> connect(int fd, const std::string& host) {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl) return nullptr;
    in6_addr ip6{};
    in_addr ip4{};
    const bool isIp = ::inet_pton(AF_INET, host.c_str(), &ip4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (isIp) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return nullptr;
    } else {
      SSL_set_tlsext_host_name(ssl.get(), host.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return nullptr;
    }
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) != 1 || SSL_get_verify_result(ssl.get()) != X509_V_OK) {
      ERR_clear_error();
      return nullptr;
    }
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(ctx), std::move(ssl)));
  }

  ~TlsStream() override { SSL_shutdown(ssl_.get()); }

  bool writeAll(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t written = 0;
      if (SSL_write_ex(ssl_.get(), bytes.data() + done, bytes.size() - done, &written) != 1) return false;
      done += written;
    }
    return true;
  }
  long read(char* buffer, size_t size) override {
    size_t got = 0;
    if (SSL_read_ex(ssl_.get(), buffer, size, &got) == 1) return static_cast<long>(got);
    const int error = SSL_get_error(ssl_.get(), 0);
    ERR_clear_error();
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

 private:
  TlsStream(std::unique_ptr<SSL_CTX, SslCtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl)
      : ctx_(std::move(ctx)), ssl_(std::move(ssl)) {}

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

// The status code of "HTTP/1.x NNN ...", read up to the first line break; 0 when there is none.
int readStatus(Stream& stream) {
  std::string head;
  char buffer[kReadChunk];
  while (head.find('\n') == std::string::npos && head.size() < kMaxStatusLine) {
    const long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return 0;
  return status;
}

}  // namespace

std::string Transport::authValue(const Dsn& dsn) {
  return std::string("Report version=1, client=") + kClientName + ", key=" + dsn.publicKey;
}

bool HttpTransport::send(const Dsn& dsn, const std::string& body) {
  Fd fd(openConnection(dsn));
  if (fd.get() < 0) {
    console("event not delivered: no connection to the report endpoint");
    return false;
  }
  std::unique_ptr<Stream> stream;
  if (dsn.isHttps()) {
    stream = TlsStream::connect(fd.get(), dsn.host);
    if (!stream) {
      console("event not delivered: the report endpoint's certificate was not accepted");
      return false;
    }
  } else {
    stream = std::make_unique<PlainStream>(fd.get());
  }
  std::string request = "POST " + dsn.storePath() + " HTTP/1.1\r\n";
  request += "Host: " + dsn.hostHeader() + "\r\n";
  request += "User-Agent: " + std::string(kClientName) + "\r\n";
  request += "Content-Type: application/json\r\n";
  request += std::string(kAuthHeader) + ": " + authValue(dsn) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  if (!stream->writeAll(request)) {
    console("event not delivered: the connection closed while sending");
    return false;
  }
  const int status = readStatus(*stream);
  if (status < kStatusOkFirst || status > kStatusOkLast) {
    console("event not delivered: the endpoint answered " + std::to_string(status));
    return false;
  }
  return true;
}

}  // namespace platform::crash
