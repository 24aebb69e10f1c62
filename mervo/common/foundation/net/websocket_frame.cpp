/*
 * Builds masked client frames and cuts received bytes back into messages and control events.
 * Outgoing data goes through encode(), which writes header, key and payload into one string and
 * then masks the payload in place. Incoming data goes through decode(), which takes whole frames
 * off the input buffer, unmasks them and hands each to handleFrame(). The decoder keeps message_
 * between calls, so a message may span several frames and several reads. Callbacks run
 * synchronously inside decode().
 */
#include "mervo/common/foundation/net/websocket_frame.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/buffer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// Frame lines belong to the client's log, whatever file decodes them.
#define WS_FRAME_LOG(level, ...)                                                          \
  do {                                                                                    \
    if ((level) <= ::mervo::logLevel()) ::mervo::logWrite((level), "WebSocketClient", __VA_ARGS__); \
  } while (0)

namespace mervo::net {
namespace {

// getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
// continues from the bytes already filled.
void fillRandom(uint8_t* out, size_t n) {
  size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(out + filled, n - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // A predictable key defeats the point of masking; refuse to go on.
      std::abort();
    }
  }
}

// Most significant byte first: 0x01 0x2c gives (1 << 8) | 0x2c = 300. With n above 8 the leading
// bytes would be shifted out.
uint64_t readBigEndian(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::string WebSocketFrame::encode(int32_t opcode, StringPiece payload) {
  MaskKey key;
  fillRandom(key, kMaskKeySize);
  return encode(opcode, payload, key);
}

// The payload size picks the length form. A 300-byte text frame starts 0x81 0xfe 0x01 0x2c, then
// the 4 key bytes, then the masked payload.
std::string WebSocketFrame::encode(int32_t opcode, StringPiece payload, const MaskKey& key) {
  const uint64_t n = payload.size() > 0 ? static_cast<uint64_t>(payload.size()) : 0;
  std::string frame;
  // Room for the longest header, 2 + 8 + 4 = 14 bytes, so the appends below need no reallocation.
  frame.reserve(kBaseHeaderSize + kExtended64Size + kMaskKeySize + n);
  frame.push_back(static_cast<char>(kFinBit | (static_cast<uint8_t>(opcode) & kOpcodeMask)));
  if (n <= kMaxLength7) {
    frame.push_back(static_cast<char>(kMaskBit | n));
  } else if (n <= kMaxLength16) {
    frame.push_back(static_cast<char>(kMaskBit | kLength16Marker));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  } else {
    frame.push_back(static_cast<char>(kMaskBit | kLength64Marker));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  frame.append(reinterpret_cast<const char*>(key), kMaskKeySize);
  // Masking starts here; the header and the key must stay readable for the receiver.
  const size_t payloadAt = frame.size();
  if (n > 0) frame.append(payload.data(), n);
  applyMask(frame.data() + payloadAt, n, key);
  return frame;
}

// The key index restarts at 0 on each call, so a payload masked in pieces must be split at
// multiples of 4.
void WebSocketFrame::applyMask(char* data, size_t length, const uint8_t* key) {
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(data[i] ^ key[i % kMaskKeySize]);
}

// The markers exclude each other, so the result runs from 2 to 14: 0xfe gives 2 + 2 + 4 = 8, and
// 0x7f gives 2 + 8 = 10.
size_t WebSocketFrame::headerSize(uint8_t byte1) {
  size_t size = kBaseHeaderSize;
  const uint8_t length7 = byte1 & kLength7Mask;
  if (length7 == kLength16Marker) size += kExtended16Size;
  if (length7 == kLength64Marker) size += kExtended64Size;
  if (byte1 & kMaskBit) size += kMaskKeySize;
  return size;
}

WebSocketFrameDecoder::Result WebSocketFrameDecoder::decode(Buffer* input) {
  while (input->readableBytes() >= WebSocketFrame::kBaseHeaderSize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input->peek());
    const bool fin = (bytes[0] & WebSocketFrame::kFinBit) != 0;
    const int32_t opcode = bytes[0] & WebSocketFrame::kOpcodeMask;
    const bool masked = (bytes[1] & WebSocketFrame::kMaskBit) != 0;
    const uint8_t length7 = bytes[1] & WebSocketFrame::kLength7Mask;
    const size_t header = WebSocketFrame::headerSize(bytes[1]);
    // Nothing has been consumed yet, so the next call parses this frame again from its first byte.
    if (input->readableBytes() < header) break;

    uint64_t length = length7;
    // Moves past any extended length and ends at the mask key: offset 2, 4 or 10.
    size_t keyAt = WebSocketFrame::kBaseHeaderSize;
    if (length7 == WebSocketFrame::kLength16Marker) {
      length = readBigEndian(bytes + keyAt, WebSocketFrame::kExtended16Size);
      keyAt += WebSocketFrame::kExtended16Size;
    } else if (length7 == WebSocketFrame::kLength64Marker) {
      length = readBigEndian(bytes + keyAt, WebSocketFrame::kExtended64Size);
      keyAt += WebSocketFrame::kExtended64Size;
      if (length > WebSocketFrame::kMaxPayloadLength) {
        WS_FRAME_LOG(kLogError, "Frame has invalid frame length. Closing.\n");
        return Result::kInvalidLength;
      }
    }
    // Tested before waiting for the payload, so an oversized frame is refused on its header alone.
    // The frame stays in the input, and the bound keeps header + length below from overflowing.
    if (length > WebSocketFrameDecoder::kMaxBufferedLength) {
      WS_FRAME_LOG(kLogError, "WebSocket frame of %llu bytes over the %llu-byte limit, closing\n",
                   static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(WebSocketFrameDecoder::kMaxBufferedLength));
      return Result::kInvalidLength;
    }
    // Sizes are kept in 64 bits: header plus a maximal payload passes 2^31.
    if (input->readableBytes() < header + length) break;

    uint8_t key[WebSocketFrame::kMaskKeySize] = {};
    // The key is copied out first because bytes points into the input, which retrieve() is about
    // to consume.
    if (masked) std::copy(bytes + keyAt, bytes + keyAt + WebSocketFrame::kMaskKeySize, key);
    input->retrieve(header);
    std::string payload(input->peek(), static_cast<size_t>(length));
    input->retrieve(static_cast<size_t>(length));
    if (masked) WebSocketFrame::applyMask(payload.data(), payload.size(), key);

    // Control frames skip this test since they never add to message_. With 10 MiB joined, a 7 MiB
    // continuation is refused; unlike the refusals above, its bytes have already left the input.
    if ((opcode == WebSocketFrame::kContinuation || opcode == WebSocketFrame::kText ||
         opcode == WebSocketFrame::kBinary) &&
        message_.size() + payload.size() > WebSocketFrameDecoder::kMaxBufferedLength) {
      // A joined message has the same limit as one frame.
      WS_FRAME_LOG(kLogError, "WebSocket message over the %llu-byte limit, closing\n",
                   static_cast<unsigned long long>(WebSocketFrameDecoder::kMaxBufferedLength));
      message_.clear();
      return Result::kInvalidLength;
    }
    handleFrame(opcode, fin, std::move(payload));
  }
  return Result::kNeedMoreInput;
}

// Control frames leave message_ alone, so they may arrive between fragments: "Hel" without FIN, a
// ping, then "lo" with FIN still delivers "Hello".
void WebSocketFrameDecoder::handleFrame(int32_t opcode, bool fin, std::string payload) {
  switch (opcode) {
    case WebSocketFrame::kContinuation:
    case WebSocketFrame::kText:
    case WebSocketFrame::kBinary:
      message_.append(payload);
      if (fin) {
        // The callback gets a reference to message_, which is cleared right after, so a receiver
        // that keeps the text must copy it.
        if (messageCallback_) messageCallback_(message_);
        message_.clear();
      }
      break;
    case WebSocketFrame::kClose:
      WS_FRAME_LOG(kLogInfo, "receive close frame, Server close websocket.\n");
      if (closeCallback_) closeCallback_();
      break;
    case WebSocketFrame::kPing:
      WS_FRAME_LOG(kLogInfo, "WebSocket receive ping message!");
      WS_FRAME_LOG(kLogInfo, "WebSocket send pong message!");
      if (pingCallback_) pingCallback_(payload);
      break;
    case WebSocketFrame::kPong:
      WS_FRAME_LOG(kLogInfo, "WebSocket receive pong message!");
      if (pongCallback_) pongCallback_();
      break;
    // The payload was already taken off the input, so an unknown opcode is dropped and decoding
    // goes on with the next frame.
    default:
      WS_FRAME_LOG(kLogError, "Got unexpected WebSocket message.\n");
      break;
  }
}

}  // namespace mervo::net
