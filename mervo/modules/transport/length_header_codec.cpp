/*
 * Splits received TCP bytes into packets and puts the length in front of outgoing ones. Parsing
 * keeps no state of its own: an unfinished frame stays in the caller's buffer, which must come
 * back with the later bytes appended.
 */
#include "mervo/modules/transport/length_header_codec.h"

#include "mervo/common/foundation/log/xlog.h"

#include <cstring>

namespace mervo {

std::atomic<uint64_t> LengthHeaderCodec::refusals_{0};

void LengthHeaderCodec::OnMessage(const net::TcpConnectionPtr& connection, net::Buffer* buffer, Timestamp) {
  while (buffer->readableBytes() >= kHeaderLength) {
    const auto* head = reinterpret_cast<const uint8_t*>(buffer->peek());
    const uint16_t length = static_cast<uint16_t>((head[0] << 8) | head[1]);
    // The stream has no marker to resynchronise on, so a bad length ends parsing with its header
    // still unread.
    if (length == 0 || length > kMaxFrameLength) {
      MERVO_LOG_ERROR("Invalid length: %u, conn %s:%s", static_cast<unsigned>(length),
                      connection->localAddress().toIpPort().c_str(), connection->peerAddress().toIpPort().c_str());
      connection->shutdown();
      return;
    }
    // The header was only peeked at, so the next call reads it again: 00 05 plus three bytes is 5
    // < 7, and waits.
    if (buffer->readableBytes() < length + kHeaderLength) return;
    buffer->retrieve(kHeaderLength);
    std::unique_ptr<char[]> frame(new char[length]);
    std::memcpy(frame.get(), buffer->peek(), length);
    buffer->retrieve(length);
    if (callback_) callback_(std::move(frame), length, connection->peerAddress());
  }
}

bool LengthHeaderCodec::Send(const net::TcpConnectionPtr& connection, const void* data, int32_t length) {
  if (length < 0 || length > kMaxSendLength) {
    // fetch_add yields the old count, so refusals 1, 1001 and 2001 are logged, counted across all
    // codecs.
    if (refusals_.fetch_add(1, std::memory_order_relaxed) % kRefusalLogEvery == 0) {
      MERVO_LOG_ERROR("LengthHeaderCodec::Send refuses a packet of %d bytes, conn %s", static_cast<int>(length),
                      connection->peerAddress().toIpPort().c_str());
    }
    return false;
  }
  net::Buffer buffer;
  buffer.append(static_cast<const char*>(data), static_cast<size_t>(length));
  buffer.prependInt16(static_cast<uint16_t>(length));
  connection->send(&buffer);
  return true;
}

}  // namespace mervo
