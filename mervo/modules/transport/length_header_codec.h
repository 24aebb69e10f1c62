#pragma once

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/tcp_connection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace mervo {

// Frames packets on a TCP stream: a big-endian 2-byte length (1..16384)
// before every packet.
class LengthHeaderCodec {
 public:
  // Bytes (owned by the callee from then on), length, the connection's peer.
  using MessageCallback = std::function<void(std::unique_ptr<char[]>, int32_t, const net::Endpoint&)>;

  static constexpr size_t kHeaderLength = 2;
  // The longest frame accepted on receipt.
  static constexpr uint16_t kMaxFrameLength = 16384;
  // The longest packet the header can carry.
  static constexpr int32_t kMaxSendLength = 0xFFFF;
  static constexpr uint64_t kRefusalLogEvery = 1000;

  explicit LengthHeaderCodec(MessageCallback callback) : callback_(std::move(callback)) {}
  LengthHeaderCodec(const LengthHeaderCodec&) = delete;
  LengthHeaderCodec& operator=(const LengthHeaderCodec&) = delete;

  // Delivers every complete frame; a bad length shuts the connection down.
  void OnMessage(const net::TcpConnectionPtr& connection, net::Buffer* buffer, Timestamp receiveTime);
  // Callers keep `length` within kMaxFrameLength. A packet the header cannot
  // carry is refused (false) and nothing is written: a truncated length
  // would make the peer read the rest of the stream out of step.
  bool Send(const net::TcpConnectionPtr& connection, const void* data, int32_t length);

 private:
  MessageCallback callback_;
  static std::atomic<uint64_t> refusals_;
};

}  // namespace mervo
