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

// Makes one transfer per side in each round, adds up the time per side and turns the sums into
// rates that record() puts into the shared figure table and the counters. A plain round sends the
// payload into one end of a socket pair while the thread from drain() empties the other; a TLS
// round starts serveOnce() and connects a client to it. Our connection and client are created,
// used and dropped on a loop thread through runInLoop(), and promises tell the benchmark thread
// when to go on. Both kinds of transfer join their peer thread before returning, so rounds do not
// overlap.
constexpr size_t kTransferBytes = 32 * 1024 * 1024;
// Buffer for one read call. The OpenSSL client uses the same size, though SSL_read() hands out at
// most one record (16 KB) per call.
constexpr size_t kReadChunk = 256 * 1024;
// Rounds per repetition; each round makes one transfer per side, the side
// that goes first changing every round, so the load of a shared machine
// falls on both alike.
constexpr int kTcpRounds = 10;
// An even count, so either side goes first in five of the ten rounds.
constexpr int kTlsRounds = 10;
// Decimal unit: a transfer of 33,554,432 bytes counts as about 0.0336 GB.
constexpr double kBytesPerGb = 1e9;

// Also the key that ties define() to the values record() adds later, so both must use the same
// constant.
constexpr char kTcpBulk[] = "tcp bulk 32 MB (GB/s)";
constexpr char kTlsBulk[] = "tls bulk 32 MB (MB/s)";

// Indexes the two-element arrays of times and rates; kSides is their size and also doubles the
// byte count given to the benchmark library.
enum Side { kMervo = 0, kReference = 1, kSides = 2 };

// The lambda runs during static initialisation, so both figures are defined before a benchmark
// adds values to them.
const bool figuresDefined = [] {
  mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
  table.define(5, kTcpBulk, "libuv", ">= 0.90");
  table.define(6, kTlsBulk, "OpenSSL", "no worse than before");
  return true;
}();

using Clock = std::chrono::steady_clock;

// Taking the array by reference to its exact size makes the compiler reject one that does not hold
// a value per side.
void record(benchmark::State& state, const char* name, const char* reference, const double (&value)[kSides]) {
  mervo_bench::FigureTable::instance().addOurs(name, value[kMervo]);
  mervo_bench::FigureTable::instance().addReference(name, value[kReference]);
  state.counters[std::string("mervo ") + name] = value[kMervo];
  state.counters[std::string(reference) + " " + name] = value[kReference];
}

// Reads until `total` bytes arrived; returns on the reader thread. Started
// from the reader's own CPU: a thread starts on its creator's CPU, where a
// busy loop would keep it from running until it is preempted.
std::thread drain(int fd, size_t total) {
  // On Linux a new thread inherits its creator's CPU affinity, so this places the reader too, with
  // no pinning inside the lambda.
  const mervo_bench::PinnedScope creator(mervo_bench::kFeederCpu);
  return std::thread([fd, total] {
    std::string chunk(kReadChunk, '\0');
    size_t received = 0;
    while (received < total) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      // recv() gives 0 once the peer has closed and -1 on an error; either ends the thread, so
      // join() cannot wait for bytes that will not come.
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
  });
}

// One transfer through our connection on the loop, in one send.
Clock::duration mervoTransfer(mervo::net::EventLoop* loop, const std::string& payload) {
  // The clock covers making the sockets, the transfer and the teardown. uvTransfer() times the
  // same span, so the two must change together.
  const auto begin = Clock::now();
  mervo::net::sockets::SocketHandle pair[2];
  mervo::net::sockets::createSocketPair(pair);
  // Only the loop's end is non-blocking, as a full socket buffer must not stall the loop thread;
  // the reader's end stays blocking.
  mervo::net::sockets::setNonBlock(pair[0]);
  std::thread reader = drain(static_cast<int>(pair[1]), payload.size());
  std::promise<void> sent;
  mervo::net::TcpConnectionPtr connection;
  // Capturing locals by reference works because this thread waits on the promise before any of
  // them goes out of scope.
  loop->runInLoop([&] {
    connection = std::make_shared<mervo::net::TcpConnection>(loop, "bench", pair[0], mervo::net::Endpoint(),
                                                             mervo::net::Endpoint());
    connection->setConnectionCallback([](const mervo::net::TcpConnectionPtr&) {});
    connection->setMessageCallback(mervo::net::defaultMessageCallback);
    connection->connectEstablished();
    connection->send(payload.data(), payload.size());
    // Tells only that send() has returned and `connection` is set. Bytes may still be on their
    // way; joining the reader is what marks their arrival.
    sent.set_value();
  });
  sent.get_future().wait();
  reader.join();
  std::promise<void> gone;
  loop->runInLoop([&] {
    // Teardown goes back to the loop thread that has been using the connection. Waiting on `gone`
    // keeps the captured locals alive until it is done.
    connection->connectDestroyed();
    connection.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  ::close(static_cast<int>(pair[1]));
  return Clock::now() - begin;
}

// The same transfer written with libuv, its loop on the calling thread.
Clock::duration uvTransfer(std::string& payload) {
  const auto begin = Clock::now();
  mervo::net::sockets::SocketHandle pair[2];
  mervo::net::sockets::createSocketPair(pair);
  std::thread reader = drain(static_cast<int>(pair[1]), payload.size());
  uv_loop_t loop;
  uv_loop_init(&loop);
  uv_tcp_t handle;
  uv_tcp_init(&loop, &handle);
  // libuv takes over pair[0] here: it switches the descriptor to non-blocking itself and closes it
  // with the handle, so this function closes just pair[1].
  uv_tcp_open(&handle, static_cast<uv_os_sock_t>(pair[0]));
  uv_write_t request;
  // libuv does not copy the bytes, so payload and request must outlive the write, which they do as
  // uv_run() returns after it. uv_buf_init() wants a non-const pointer, hence the non-const
  // parameter.
  uv_buf_t buffer = uv_buf_init(payload.data(), static_cast<unsigned>(payload.size()));
  uv_write(&request, reinterpret_cast<uv_stream_t*>(&handle), &buffer, 1, [](uv_write_t* r, int) {
    // Closing the handle leaves the loop with nothing active, which is what lets uv_run() return.
    // A failed write closes it too, so the run ends either way.
    uv_close(reinterpret_cast<uv_handle_t*>(r->handle), nullptr);
  });
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  // The write callback fires once the kernel has taken the bytes, with some perhaps still in the
  // socket buffer; the join waits until the reader has them.
  reader.join();
  ::close(static_cast<int>(pair[1]));
  return Clock::now() - begin;
}

// Both loops on one CPU (libuv's on this thread), the reader on another.
mervo::net::EventLoopThread::ThreadInitCallback pinLoop() {
  return [](mervo::net::EventLoop*) { mervo_bench::pinCallingThread(mervo_bench::kLoopCpu); };
}

void BM_TcpBulk(benchmark::State& state) {
  mervo::logSetLevel(mervo::kLogError);
  const mervo_bench::PinnedScope uvLoop(mervo_bench::kLoopCpu);
  mervo::net::EventLoopThread thread("tcp_bench", pinLoop());
  mervo::net::EventLoop* loop = thread.startLoop();
  std::string payload(kTransferBytes, 'x');
  // The empty braces matter: they start both durations at zero, and the rounds add to them.
  Clock::duration elapsed[kSides] = {};
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) {
      elapsed[side] += side == kMervo ? mervoTransfer(loop, payload) : uvTransfer(payload);
    };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kReference); });
  }
  // Volume of one side: ten rounds give 0.336 GB, so 0.1 s in total would be about 3.36 GB/s. The
  // bytes reported on the next line count both sides.
  const double gigabytes = static_cast<double>(state.iterations()) * kTransferBytes / kBytesPerGb;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes * kSides));
  const double perSecond[kSides] = {gigabytes / std::chrono::duration<double>(elapsed[kMervo]).count(),
                                    gigabytes / std::chrono::duration<double>(elapsed[kReference]).count()};
  record(state, kTcpBulk, "libuv", perSecond);
}
// Real time is used because much of the work happens on other threads, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_TcpBulk)
    ->Iterations(kTcpRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

// ---- TLS 1.2 loopback bulk transfer ----

constexpr size_t kTlsTransferBytes = 32 * 1024 * 1024;
// The largest TLS record's plaintext.
constexpr int kTlsWriteChunk = 16 * 1024;
// Decimal again: one TLS transfer is about 33.55 MB.
constexpr double kBytesPerMb = 1e6;

// Equal lower and upper limits leave TLS 1.2 as the one version to negotiate, for the server and
// the OpenSSL client alike. The caller owns the context and frees it.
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
    // Zeroed, so the port is 0 and bind() lets the kernel pick a free one. getsockname() then
    // writes the chosen port into the same struct, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // A serving thread uses both the listener and the context, so it must be joined before this
  // runs; both transfer functions do that.
  ~BulkTlsServer() {
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  // A copy would close the listener and free the context a second time.
  BulkTlsServer(const BulkTlsServer&) = delete;
  BulkTlsServer& operator=(const BulkTlsServer&) = delete;

  uint16_t port() const { return port_; }

  // Started from the server's own CPU, like the plain transfer's reader.
  std::thread serveOnce(const std::string& payload) {
    const mervo_bench::PinnedScope creator(mervo_bench::kFeederCpu);
    // Holds `this` and the payload by reference: the caller must keep both alive until it has
    // joined the thread.
    return std::thread([this, &payload] {
      // The socket is already listening, so a client that connects before this thread gets here
      // waits in the backlog instead of being refused.
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        for (size_t sent = 0; sent < payload.size();) {
          // Full chunks make 2048 writes for the 32 MB payload; the min() trims the last one when
          // a size is not a multiple of 16 KB.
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
      // SSL_set_fd() does not pass on ownership of the descriptor, so it is closed separately.
      SSL_free(ssl);
      ::close(fd);
    });
  }

 private:
  SSL_CTX* context_;
  int listener_ = -1;
  uint16_t port_ = 0;
};

// One transfer from the server to our secure client on the loop; false
// when it did not complete.
bool mervoTlsTransfer(mervo::net::EventLoop* loop, BulkTlsServer& server, const mervo::net::tls_test::TestPki& pki,
                      const std::string& payload, Clock::duration* elapsed) {
  // Started before the clock, so creating the thread is not timed, while connecting and the
  // handshake are. opensslTransfer() keeps the same order.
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
      // A promise may be set just once; a second set_value() throws. Comparing before and after
      // the addition picks out the one call that crosses the payload size.
      const bool wasShort = receivedBytes < payload.size();
      receivedBytes += buffer->readableBytes();
      // The bytes are counted, not kept; emptying the buffer stops them from being counted again
      // next time.
      buffer->retrieveAll();
      if (wasShort && receivedBytes >= payload.size()) received.set_value();
    });
    // A connection lost early ends the wait too; the check below tells.
    client->setConnectionCallback([&](const mervo::net::TcpConnectionPtr& connection) {
      if (!connection->connected() && receivedBytes < payload.size()) received.set_value();
    });
    client->connect();
  });
  received.get_future().wait();
  *elapsed += Clock::now() - begin;
  // The promise orders the loop thread's writes to receivedBytes before this read, so the plain
  // variable needs no lock.
  const bool complete = receivedBytes >= payload.size();
  std::promise<void> gone;
  loop->runInLoop([&] {
    // Must come before serving.join(): after sending, the server thread sits in SSL_read() until
    // the client closes, and joining first would hang.
    client.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  serving.join();
  return complete;
}

// The same transfer to a blocking OpenSSL client on the calling thread.
bool opensslTransfer(SSL_CTX* context, BulkTlsServer& server, const std::string& payload, std::string& chunk,
                     Clock::duration* elapsed) {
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
  // The call above just sends the name to the server; this one has the certificate checked against
  // it.
  SSL_set1_host(ssl, "localhost");
  SSL_set_fd(ssl, fd);
  size_t receivedBytes = 0;
  // A failed handshake leaves the count at 0, so the function still cleans up and returns false.
  if (SSL_connect(ssl) == 1) {
    while (receivedBytes < payload.size()) {
      const int n = SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
      if (n <= 0) break;
      receivedBytes += static_cast<size_t>(n);
    }
  }
  *elapsed += Clock::now() - begin;
  SSL_free(ssl);
  ::close(fd);
  // Joined after the close above, which is what ends the server's last SSL_read().
  serving.join();
  return receivedBytes >= payload.size();
}

void BM_TlsClientBulk(benchmark::State& state) {
  mervo::logSetLevel(mervo::kLogError);
  const auto& pki = mervo::net::tls_test::TestPki::instance();
  if (!pki.ok()) {
    state.SkipWithError("could not make the test certificates");
    return;
  }
  BulkTlsServer server(pki);
  const std::string payload = mervo::net::tls_test::patternPayload(kTlsTransferBytes);
  // Our client's loop and the OpenSSL client (this thread) on one CPU, the
  // server on another.
  const mervo_bench::PinnedScope opensslClient(mervo_bench::kLoopCpu);
  mervo::net::EventLoopThread thread("tls_bench", pinLoop());
  mervo::net::EventLoop* loop = thread.startLoop();
  SSL_CTX* context = makeContext(TLS_client_method());
  SSL_CTX_load_verify_locations(context, pki.caFile.c_str(), nullptr);
  // A client context does not verify by default. With this, a certificate that the test CA did not
  // sign makes SSL_connect() fail.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  std::string chunk(kReadChunk, '\0');
  Clock::duration elapsed[kSides] = {};
  bool complete = true;
  int64_t round = 0;
  for (auto _ : state) {
    const auto run = [&](Side side) {
      // The transfer stands left of && so that it runs even when the other side has already
      // failed; `complete` then stays false for good.
      complete = (side == kMervo ? mervoTlsTransfer(loop, server, pki, payload, &elapsed[side])
                                 : opensslTransfer(context, server, payload, chunk, &elapsed[side])) &&
                 complete;
    };
    mervo_bench::InAlternatingOrder(round++, [&] { run(kMervo); }, [&] { run(kReference); });
    if (!complete) break;
  }
  // Freed ahead of the check so that the failing path releases it too.
  SSL_CTX_free(context);
  if (!complete) {
    // Also needed because the loop was left early: the library accepts that only from a benchmark
    // marked as skipped.
    state.SkipWithError("a TLS transfer did not complete");
    return;
  }
  const double megabytes = static_cast<double>(state.iterations()) * kTlsTransferBytes / kBytesPerMb;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTlsTransferBytes * kSides));
  const double perSecond[kSides] = {megabytes / std::chrono::duration<double>(elapsed[kMervo]).count(),
                                    megabytes / std::chrono::duration<double>(elapsed[kReference]).count()};
  record(state, kTlsBulk, "openssl", perSecond);
}
BENCHMARK(BM_TlsClientBulk)
    ->Iterations(kTlsRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(mervo_bench::kRepetitions);

}  // namespace
