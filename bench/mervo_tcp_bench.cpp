// Loopback bulk transfer through our plain TCP connection beside the same
// transfer written with libuv; a blocking reader drains both.
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/tcp_connection.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr size_t kTransferBytes = 32 * 1024 * 1024;
constexpr size_t kReadChunk = 256 * 1024;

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
}
BENCHMARK(BM_MervoTcpBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibuvTcpBulk(benchmark::State& state) {
  std::string payload(kTransferBytes, 'x');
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
}
BENCHMARK(BM_LibuvTcpBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
