// Loopback bulk transfers: our plain TCP connection beside the same transfer
// written with libuv (a blocking reader drains both), and our secure client
// receiving from a TLS 1.2 server beside a blocking OpenSSL client.
#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/tcp_client.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr size_t kTransferBytes = 32 * 1024 * 1024;
constexpr size_t kReadChunk = 256 * 1024;
// Transfers per repetition, the same on both sides.
constexpr int kTcpTransfers = 20;
constexpr int kTlsTransfers = 6;
constexpr double kBytesPerGb = 1e9;

constexpr char kTcpBulk[] = "tcp bulk 32 MB (GB/s)";
constexpr char kTlsBulk[] = "tls bulk 32 MB (MB/s)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.define(5, kTcpBulk, "libuv", ">= 0.90");
  table.define(6, kTlsBulk, "OpenSSL", "no worse than before");
  return true;
}();

using Clock = std::chrono::steady_clock;

double gbPerSecond(benchmark::State& state, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(state.iterations()) * kTransferBytes / kBytesPerGb / seconds;
}

// Reads until `total` bytes arrived; returns on the reader thread.
std::thread drain(int fd, size_t total) {
  return std::thread([fd, total] {
    std::string chunk(kReadChunk, '\0');
    size_t received = 0;
    while (received < total) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
  });
}

void BM_MervoTcpBulk(benchmark::State& state) {
  mervo::logSetLevel(mervo::kLogError);
  mervo::net::EventLoopThread thread("tcp_bench");
  mervo::net::EventLoop* loop = thread.startLoop();
  const std::string payload(kTransferBytes, 'x');
  const auto begin = Clock::now();
  for (auto _ : state) {
    mervo::net::sockets::SocketHandle pair[2];
    mervo::net::sockets::createSocketPair(pair);
    mervo::net::sockets::setNonBlock(pair[0]);
    std::thread reader = drain(static_cast<int>(pair[1]), kTransferBytes);
    std::promise<void> sent;
    mervo::net::TcpConnectionPtr connection;
    loop->runInLoop([&] {
      connection = std::make_shared<mervo::net::TcpConnection>(loop, "bench", pair[0], mervo::net::Endpoint(),
                                                               mervo::net::Endpoint());
      connection->setConnectionCallback([](const mervo::net::TcpConnectionPtr&) {});
      connection->setMessageCallback(mervo::net::defaultMessageCallback);
      connection->connectEstablished();
      connection->send(payload.data(), payload.size());
      sent.set_value();
    });
    sent.get_future().wait();
    reader.join();
    std::promise<void> gone;
    loop->runInLoop([&] {
      connection->connectDestroyed();
      connection.reset();
      gone.set_value();
    });
    gone.get_future().wait();
    ::close(static_cast<int>(pair[1]));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
  mervo_bench::FigureTable::instance().addOurs(kTcpBulk, gbPerSecond(state, Clock::now() - begin));
}
BENCHMARK(BM_MervoTcpBulk)
    ->Iterations(kTcpTransfers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

void BM_LibuvTcpBulk(benchmark::State& state) {
  std::string payload(kTransferBytes, 'x');
  const auto begin = Clock::now();
  for (auto _ : state) {
    mervo::net::sockets::SocketHandle pair[2];
    mervo::net::sockets::createSocketPair(pair);
    std::thread reader = drain(static_cast<int>(pair[1]), kTransferBytes);
    uv_loop_t loop;
    uv_loop_init(&loop);
    uv_tcp_t handle;
    uv_tcp_init(&loop, &handle);
    uv_tcp_open(&handle, static_cast<uv_os_sock_t>(pair[0]));
    uv_write_t request;
    uv_buf_t buffer = uv_buf_init(payload.data(), static_cast<unsigned>(payload.size()));
    uv_write(&request, reinterpret_cast<uv_stream_t*>(&handle), &buffer, 1, [](uv_write_t* r, int) {
      uv_close(reinterpret_cast<uv_handle_t*>(r->handle), nullptr);
    });
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
    reader.join();
    ::close(static_cast<int>(pair[1]));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
  mervo_bench::FigureTable::instance().addReference(kTcpBulk, gbPerSecond(state, Clock::now() - begin));
}
BENCHMARK(BM_LibuvTcpBulk)
    ->Iterations(kTcpTransfers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

// ---- TLS 1.2 loopback bulk transfer ----

constexpr size_t kTlsTransferBytes = 32 * 1024 * 1024;
// The largest TLS record's plaintext.
constexpr int kTlsWriteChunk = 16 * 1024;
constexpr double kBytesPerMb = 1e6;

SSL_CTX* makeContext(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  return context;
}

// A TLS 1.2 server on a loopback port, one blocking connection at a time:
// it sends the payload, then waits for the client to go away.
class BulkTlsServer {
 public:
  explicit BulkTlsServer(const mervo::net::tls_test::TestPki& pki) : context_(makeContext(TLS_server_method())) {
    SSL_CTX_use_certificate_file(context_, pki.certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, pki.keyFile.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~BulkTlsServer() {
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  BulkTlsServer(const BulkTlsServer&) = delete;
  BulkTlsServer& operator=(const BulkTlsServer&) = delete;

  uint16_t port() const { return port_; }

  std::thread serveOnce(const std::string& payload) {
    return std::thread([this, &payload] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        for (size_t sent = 0; sent < payload.size();) {
          const int length = static_cast<int>(std::min<size_t>(kTlsWriteChunk, payload.size() - sent));
          const int n = SSL_write(ssl, payload.data() + sent, length);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        char drainByte;
        // Returns once the client closes.
        while (SSL_read(ssl, &drainByte, 1) > 0) {
        }
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }

 private:
  SSL_CTX* context_;
  int listener_ = -1;
  uint16_t port_ = 0;
};

void reportMbPerSecond(benchmark::State& state, double seconds) {
  const double mbPerSecond = static_cast<double>(state.iterations()) * kTlsTransferBytes / kBytesPerMb / seconds;
  state.counters["MB/s"] = mbPerSecond;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTlsTransferBytes));
}

void BM_MervoTlsClientBulk(benchmark::State& state) {
  mervo::logSetLevel(mervo::kLogError);
  const auto& pki = mervo::net::tls_test::TestPki::instance();
  if (!pki.ok()) {
    state.SkipWithError("could not make the test certificates");
    return;
  }
  BulkTlsServer server(pki);
  const std::string payload = mervo::net::tls_test::patternPayload(kTlsTransferBytes);
  mervo::net::EventLoopThread thread("tls_bench");
  mervo::net::EventLoop* loop = thread.startLoop();
  Clock::duration elapsed{};
  for (auto _ : state) {
    std::thread serving = server.serveOnce(payload);
    const auto begin = Clock::now();
    std::promise<void> received;
    size_t receivedBytes = 0;
    std::unique_ptr<mervo::net::TcpClient> client;
    loop->runInLoop([&] {
      client = std::make_unique<mervo::net::TcpClient>(loop, mervo::net::Endpoint("127.0.0.1", server.port()),
                                                       "tls_bench", true);
      client->setServerName("localhost");
      client->setCaFile(pki.caFile.string());
      client->setMessageCallback([&](const mervo::net::TcpConnectionPtr&, mervo::net::Buffer* buffer,
                                     mervo::Timestamp) {
        const bool wasShort = receivedBytes < kTlsTransferBytes;
        receivedBytes += buffer->readableBytes();
        buffer->retrieveAll();
        if (wasShort && receivedBytes >= kTlsTransferBytes) received.set_value();
      });
      // A connection lost early ends the wait too; the check below tells.
      client->setConnectionCallback([&](const mervo::net::TcpConnectionPtr& connection) {
        if (!connection->connected() && receivedBytes < kTlsTransferBytes) received.set_value();
      });
      client->connect();
    });
    received.get_future().wait();
    elapsed += Clock::now() - begin;
    const bool complete = receivedBytes >= kTlsTransferBytes;
    std::promise<void> gone;
    loop->runInLoop([&] {
      client.reset();
      gone.set_value();
    });
    gone.get_future().wait();
    serving.join();
    if (!complete) {
      state.SkipWithError("the TLS transfer did not complete");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  reportMbPerSecond(state, seconds);
  mervo_bench::FigureTable::instance().addOurs(kTlsBulk, state.counters["MB/s"]);
}
BENCHMARK(BM_MervoTlsClientBulk)
    ->Iterations(kTlsTransfers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

void BM_OpensslTlsClientBulk(benchmark::State& state) {
  const auto& pki = mervo::net::tls_test::TestPki::instance();
  if (!pki.ok()) {
    state.SkipWithError("could not make the test certificates");
    return;
  }
  BulkTlsServer server(pki);
  const std::string payload = mervo::net::tls_test::patternPayload(kTlsTransferBytes);
  SSL_CTX* context = makeContext(TLS_client_method());
  SSL_CTX_load_verify_locations(context, pki.caFile.c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  std::string chunk(kReadChunk, '\0');
  Clock::duration elapsed{};
  for (auto _ : state) {
    std::thread serving = server.serveOnce(payload);
    const auto begin = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    SSL* ssl = SSL_new(context);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    size_t receivedBytes = 0;
    if (SSL_connect(ssl) == 1) {
      while (receivedBytes < kTlsTransferBytes) {
        const int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        receivedBytes += static_cast<size_t>(n);
      }
    }
    elapsed += Clock::now() - begin;
    SSL_free(ssl);
    ::close(fd);
    serving.join();
    if (receivedBytes < kTlsTransferBytes) {
      state.SkipWithError("the TLS transfer did not complete");
      SSL_CTX_free(context);
      return;
    }
  }
  SSL_CTX_free(context);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  reportMbPerSecond(state, seconds);
  mervo_bench::FigureTable::instance().addReference(kTlsBulk, state.counters["MB/s"]);
}
BENCHMARK(BM_OpensslTlsClientBulk)
    ->Iterations(kTlsTransfers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
