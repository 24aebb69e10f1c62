#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/sockets_ops.h"
#include "mervo/common/foundation/net/tcp_connection.h"
#include "mervo/modules/transport/length_header_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void quiet(int, const char*, int) {}

// One connection over a socket pair, on a loop of this thread, for the whole
// run: the codec only reads its addresses and may shut it down.
struct Link {
  mervo::net::EventLoop loop;
  mervo::net::TcpConnectionPtr connection;

  Link() {
    mervo::net::sockets::SocketHandle pair[2];
    if (mervo::net::sockets::createSocketPair(pair) != mervo::kStatusSuccess) __builtin_trap();
    mervo::net::sockets::setNonBlock(pair[0]);
    mervo::net::Endpoint local;
    mervo::net::Endpoint peer;
    mervo::net::sockets::getLocalAddr(pair[0], &local);
    mervo::net::sockets::getPeerAddr(pair[0], &peer);
    connection = std::make_shared<mervo::net::TcpConnection>(&loop, "fuzz", pair[0], local, peer);
    connection->connectEstablished();
  }
};

struct Frame {
  std::string bytes;
  std::string sender;
};

}  // namespace

// A TCP stream from the media server, in one read or split in two: the
// frames delivered and the bytes left over are those a plain reading of the
// 2-byte lengths gives, whichever way the stream arrived.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mervo::logSetWriter(&quiet);
  // Never destroyed: the connection outlives every input.
  static Link* link = new Link;

  std::vector<Frame> expected;
  size_t consumed = 0;
  while (size - consumed >= mervo::LengthHeaderCodec::kHeaderLength) {
    const size_t length = static_cast<size_t>(data[consumed]) << 8 | data[consumed + 1];
    if (length == 0 || length > mervo::LengthHeaderCodec::kMaxFrameLength) break;
    if (size - consumed < mervo::LengthHeaderCodec::kHeaderLength + length) break;
    const char* start = reinterpret_cast<const char*>(data) + consumed + mervo::LengthHeaderCodec::kHeaderLength;
    expected.push_back({std::string(start, length), link->connection->peerAddress().toIpPort()});
    consumed += mervo::LengthHeaderCodec::kHeaderLength + length;
  }

  std::vector<Frame> delivered;
  mervo::LengthHeaderCodec codec([&delivered](std::unique_ptr<char[]> bytes, int32_t length,
                                              const mervo::net::Endpoint& sender) {
    if (length <= 0 || !bytes) __builtin_trap();
    delivered.push_back({std::string(bytes.get(), static_cast<size_t>(length)), sender.toIpPort()});
  });
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  mervo::net::Buffer buffer;
  buffer.append(reinterpret_cast<const char*>(data), split);
  codec.OnMessage(link->connection, &buffer, mervo::Timestamp::now());
  buffer.append(reinterpret_cast<const char*>(data) + split, size - split);
  codec.OnMessage(link->connection, &buffer, mervo::Timestamp::now());

  if (delivered.size() != expected.size()) __builtin_trap();
  for (size_t i = 0; i < delivered.size(); ++i) {
    if (delivered[i].bytes != expected[i].bytes || delivered[i].sender != expected[i].sender) __builtin_trap();
  }
  // Nothing past the last whole frame, or past a bad length, is taken.
  if (buffer.readableBytes() != size - consumed) __builtin_trap();
  if (std::memcmp(buffer.peek(), data + consumed, size - consumed) != 0) __builtin_trap();
  return 0;
}
