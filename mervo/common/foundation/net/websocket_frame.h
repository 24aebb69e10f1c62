#pragma once

#include "mervo/common/foundation/base/string_piece.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mervo::net {

class Buffer;

// RFC 6455 base framing as the WebSocket client writes and reads it: every
// outgoing message is one unfragmented masked frame; incoming frames are
// handled only once buffered whole, data frames are joined into messages.
class WebSocketFrame {
 public:
  enum Opcode : int32_t {
    kContinuation = 0,
    kText = 1,
    kBinary = 2,
    kClose = 8,
    kPing = 9,
    kPong = 10,
  };

  static constexpr size_t kMaskKeySize = 4;
  static constexpr size_t kBaseHeaderSize = 2;
  static constexpr size_t kExtended16Size = 2;
  static constexpr size_t kExtended64Size = 8;
  static constexpr uint8_t kFinBit = 0x80;
  static constexpr uint8_t kMaskBit = 0x80;
  static constexpr uint8_t kOpcodeMask = 0x0f;
  static constexpr uint8_t kLength7Mask = 0x7f;
  static constexpr uint8_t kLength16Marker = 126;
  static constexpr uint8_t kLength64Marker = 127;
  static constexpr uint64_t kMaxLength7 = 125;
  static constexpr uint64_t kMaxLength16 = 65535;
  // Payload lengths are signed 32-bit on both sides.
  static constexpr uint64_t kMaxPayloadLength = 0x7fffffff;

  using MaskKey = uint8_t[kMaskKeySize];

  // One masked frame with a fresh key from the kernel's random source.
  static std::string encode(int32_t opcode, StringPiece payload);
  // Same with a given key, so the bytes are predictable.
  static std::string encode(int32_t opcode, StringPiece payload, const MaskKey& key);
  // XORs byte i with key byte (i mod 4); masking and unmasking are the same.
  static void applyMask(char* data, size_t length, const uint8_t* key);
  // Header size told by the second byte of a frame.
  static size_t headerSize(uint8_t byte1);
};

// Cuts a connection's input buffer into frames. Data payloads are appended to
// the message until a frame with FIN; control frames go to their callbacks.
class WebSocketFrameDecoder {
 public:
  enum class Result {
    kNeedMoreInput,   // everything whole was handled; any rest waits
    kInvalidLength,   // the owner closes the link; the rest stays buffered
  };

  using MessageCallback = std::function<void(const std::string& message)>;
  using PingCallback = std::function<void(const std::string& payload)>;
  using EventCallback = std::function<void()>;

  // What one frame or one joined message may hold in memory; a larger one
  // closes the link instead of buffering without end.
  static constexpr uint64_t kMaxBufferedLength = 16ull * 1024 * 1024;

  WebSocketFrameDecoder() = default;
  WebSocketFrameDecoder(const WebSocketFrameDecoder&) = delete;
  WebSocketFrameDecoder& operator=(const WebSocketFrameDecoder&) = delete;

  Result decode(Buffer* input);

  // The message being assembled; the client clears it at each handshake start.
  const std::string& message() const { return message_; }
  void clearMessage() { message_.clear(); }

  void setMessageCallback(MessageCallback cb) { messageCallback_ = std::move(cb); }
  void setCloseCallback(EventCallback cb) { closeCallback_ = std::move(cb); }
  // Answers with a pong carrying the payload.
  void setPingCallback(PingCallback cb) { pingCallback_ = std::move(cb); }
  void setPongCallback(EventCallback cb) { pongCallback_ = std::move(cb); }

 private:
  void handleFrame(int32_t opcode, bool fin, std::string payload);

  std::string message_;
  MessageCallback messageCallback_;
  EventCallback closeCallback_;
  PingCallback pingCallback_;
  EventCallback pongCallback_;
};

}  // namespace mervo::net
