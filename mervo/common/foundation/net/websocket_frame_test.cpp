/*
 * Exercises the WebSocket frame encoder and decoder against frames assembled by hand. serverFrame
 * and length64Header build raw bytes without Frame::encode, borrowing only Frame::applyMask. The
 * fixture appends those bytes to one Buffer, runs the decoder over it and records each callback as
 * a string in events_, which keeps the order of delivery visible. Log output goes through
 * captureLog into gLogLines, a global that SetUp empties before each fixture test.
 */
#include "mervo/common/foundation/net/websocket_frame.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mervo::net {
namespace websocket_frame_test {

using Frame = WebSocketFrame;
using Result = WebSocketFrameDecoder::Result;

constexpr Frame::MaskKey kKey = {0x12, 0x34, 0x56, 0x78};

// Global because the writer installed by SetUp is a plain function and cannot capture the fixture.
std::vector<std::string> gLogLines;
void captureLog(int, const char* data, int len) { gLogLines.emplace_back(data, static_cast<size_t>(len)); }

bool logged(const std::string& text) {
  for (const auto& line : gLogLines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A frame as a server may send it: any FIN, masked or not.
std::string serverFrame(int opcode, const std::string& payload, bool fin = true, bool masked = false) {
  std::string f;
  // FIN is the top bit and the opcode sits in the low bits, so a final text frame starts with 0x81
  // and an unfinished one with 0x01.
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const uint8_t mask = masked ? 0x80 : 0;
  const uint64_t n = payload.size();
  // Up to 125 the length sits in the second byte itself; 126 or 127 there announces a 16-bit or
  // 64-bit big-endian length. A payload of 300 bytes gives 126, 0x01, 0x2C.
  if (n <= 125) {
    f.push_back(static_cast<char>(mask | n));
  } else if (n <= 65535) {
    f.push_back(static_cast<char>(mask | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(mask | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xff));
  }
  // Masking works in place, so it is done on a copy.
  std::string body = payload;
  if (masked) {
    f.append(reinterpret_cast<const char*>(kKey), 4);
    Frame::applyMask(body.data(), body.size(), kKey);
  }
  return f + body;
}

// Header of a final, unmasked text frame that claims n payload bytes without supplying them, so
// huge lengths can be tried without allocating them. For 65536 the eight length bytes are 00 00 00
// 00 00 01 00 00.
std::string length64Header(uint64_t n) {
  std::string f = "\x81\x7f";
  for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xff));
  return f;
}

class WebSocketFrameDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogLines.clear();
    logSetWriter(&captureLog);
    decoder_.setMessageCallback([this](const std::string& m) { events_.push_back("message:" + m); });
    decoder_.setPingCallback([this](const std::string& p) { events_.push_back("ping:" + p); });
    decoder_.setPongCallback([this] { events_.push_back("pong"); });
    decoder_.setCloseCallback([this] { events_.push_back("close"); });
  }
  void TearDown() override { logSetWriter(nullptr); }

  // Bytes left undecoded by an earlier call stay in input_ and are decoded together with the new
  // ones.
  Result feed(const std::string& bytes) {
    input_.append(bytes.data(), bytes.size());
    return decoder_.decode(&input_);
  }

  Buffer input_;
  WebSocketFrameDecoder decoder_;
  std::vector<std::string> events_;
};

TEST(WebSocketFrameTest, ClientFramesAreMaskedWithTheLengthFormTheSizeNeeds) {
  struct Case {
    const char* name;
    size_t length;
    size_t header;
    uint8_t byte1;
  };
  // The header is 2 bytes, plus 0, 2 or 8 of extended length, plus the 4-byte key: 6, 8 or 14.
  // byte1 is the mask bit plus the length or its marker, so 125 gives 0xFD and the 16-bit marker
  // 126 gives 0xFE.
  const Case cases[] = {
      {"empty payload", 0, 6, 0x80},          {"largest 7-bit length", 125, 6, 0xFD},
      {"smallest 16-bit length", 126, 8, 0xFE}, {"largest 16-bit length", 65535, 8, 0xFE},
      {"smallest 64-bit length", 65536, 14, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) payload[i] = static_cast<char>('a' + i % 26);
    const std::string frame = Frame::encode(Frame::kText, payload, kKey);
    ASSERT_EQ(frame.size(), c.header + c.length);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), c.byte1);
    EXPECT_EQ(Frame::headerSize(static_cast<uint8_t>(frame[1])), c.header);
    // The key is the last 4 bytes of the header, whichever length form comes before it.
    EXPECT_EQ(frame.substr(c.header - 4, 4), std::string(reinterpret_cast<const char*>(kKey), 4));
    for (size_t i = 0; i < c.length; ++i)
      ASSERT_EQ(static_cast<uint8_t>(frame[c.header + i]), static_cast<uint8_t>(payload[i] ^ kKey[i % 4]));
    // The extended length is big-endian and carries the payload size.
    if (c.header == 8) {
      EXPECT_EQ((static_cast<size_t>(static_cast<uint8_t>(frame[2])) << 8) | static_cast<uint8_t>(frame[3]), c.length);
    }
    if (c.header == 14) {
      // substr(2) drops the two leading bytes of the hand-built header and leaves its eight length
      // bytes.
      EXPECT_EQ(frame.substr(2, 8), length64Header(c.length).substr(2));
    }

    Buffer input;
    input.append(frame.data(), frame.size());
    WebSocketFrameDecoder decoder;
    std::string got;
    decoder.setMessageCallback([&](const std::string& m) { got = m; });
    // kNeedMoreInput is the normal result once all complete frames are consumed, not a failure.
    EXPECT_EQ(decoder.decode(&input), Result::kNeedMoreInput);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(input.readableBytes(), 0u);
  }
}

TEST(WebSocketFrameTest, FreshKeyFramesStillCarryThePayload) {
  // A pong answers a ping with its payload under a key of its own.
  const std::string frame = Frame::encode(Frame::kPong, "abc");
  // 2 header bytes, 4 key bytes and 3 payload bytes; the payload is short enough to need no
  // extended length.
  ASSERT_EQ(frame.size(), 9u);
  EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x8A);
  EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0x83);
  std::string body = frame.substr(6);
  // The key is read back from bytes 2 to 5 of the frame. Masking is an XOR, so applying the same
  // key again restores the payload.
  Frame::applyMask(body.data(), body.size(), reinterpret_cast<const uint8_t*>(frame.data() + 2));
  EXPECT_EQ(body, "abc");
}

TEST_F(WebSocketFrameDecoderTest, FramesGiveMessagesAndControlEvents) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> events;
  };
  const std::string big(65536, 'x');
  const Case cases[] = {
      {"unmasked server text", serverFrame(1, "hello"), {"message:hello"}},
      {"masked server text", serverFrame(1, "hello", true, true), {"message:hello"}},
      {"binary with 16-bit length", serverFrame(2, std::string(300, 'b')), {"message:" + std::string(300, 'b')}},
      {"text with 64-bit length", serverFrame(1, big, true, true), {"message:" + big}},
      {"empty text", serverFrame(1, ""), {"message:"}},
      {"fragments join into one message", serverFrame(1, "hel", false) + serverFrame(0, "lo"), {"message:hello"}},
      {"control frame between fragments", serverFrame(1, "he", false) + serverFrame(9, "p") + serverFrame(0, "y"),
       {"ping:p", "message:hey"}},
      {"ping carries its payload", serverFrame(9, "abc", true, true), {"ping:abc"}},
      {"control frame without FIN is still handled", serverFrame(10, "", false), {"pong"}},
      {"close", serverFrame(8, ""), {"close"}},
      {"unknown opcode is skipped", serverFrame(1, "a") + serverFrame(3, "zz") + serverFrame(1, "b"),
       {"message:a", "message:b"}},
  };
  // The cases share input_ and decoder_, so each one must leave no bytes and no half-joined
  // message behind, or the next would start from its remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    EXPECT_EQ(feed(c.input), Result::kNeedMoreInput);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(input_.readableBytes(), 0u);
    EXPECT_TRUE(decoder_.message().empty());
  }
}

TEST_F(WebSocketFrameDecoderTest, LogsTheControlAndUnknownFrames) {
  feed(serverFrame(9, "") + serverFrame(10, "") + serverFrame(8, "") + serverFrame(5, ""));
  EXPECT_TRUE(logged("WebSocket receive ping message!"));
  EXPECT_TRUE(logged("WebSocket send pong message!"));
  EXPECT_TRUE(logged("WebSocket receive pong message!"));
  EXPECT_TRUE(logged("receive close frame, Server close websocket.\n"));
  EXPECT_TRUE(logged("Got unexpected WebSocket message.\n"));
}

TEST_F(WebSocketFrameDecoderTest, PartialFrameWaitsUntouchedAtEveryCut) {
  const std::string frame = serverFrame(1, std::string(200, 'q'), true, true);
  // The masked frame is 2 + 2 + 4 + 200 = 208 bytes, so the cuts fall inside the header, the
  // extended length, the key and the payload. Cut 0 feeds nothing at all.
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    events_.clear();
    EXPECT_EQ(feed(frame.substr(0, cut)), Result::kNeedMoreInput);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(input_.readableBytes(), cut);
    feed(frame.substr(cut));
    EXPECT_EQ(events_, std::vector<std::string>{"message:" + std::string(200, 'q')});
    EXPECT_EQ(input_.readableBytes(), 0u);
  }
}

TEST_F(WebSocketFrameDecoderTest, SixtyFourBitLengthsAtTheLimit) {
  constexpr const char* kPartLimit = "Frame has invalid frame length. Closing.\n";
  constexpr const char* kMemoryLimit = "bytes over the 16777216-byte limit, closing";
  constexpr uint64_t kCap = WebSocketFrameDecoder::kMaxBufferedLength;
  struct Case {
    const char* name;
    uint64_t length;
    Result result;
    const char* line;  // the refusal logged, if any
  };
  // From 2^31 upwards the part limit is the one reported, although such lengths exceed the memory
  // limit too; 2^31 - 1 is the largest length that gets the memory-limit line.
  const Case cases[] = {
      {"the memory limit waits for its payload", kCap, Result::kNeedMoreInput, nullptr},
      {"one past the memory limit is refused", kCap + 1, Result::kInvalidLength, kMemoryLimit},
      {"2^31 - 1 is refused by the memory limit", 0x7fffffffull, Result::kInvalidLength, kMemoryLimit},
      {"2^31 is refused", 0x80000000ull, Result::kInvalidLength, kPartLimit},
      {"all bits set is refused, not wrapped", ~0ull, Result::kInvalidLength, kPartLimit},
      {"upper word set is refused", 0x0000000100000000ull, Result::kInvalidLength, kPartLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gLogLines.clear();
    // The previous case leaves its last frame buffered, and it would be decoded ahead of this
    // case's bytes.
    input_.retrieveAll();
    const std::string bytes = serverFrame(1, "ok") + length64Header(c.length) + "partial";
    EXPECT_EQ(feed(bytes), c.result);
    // The frame before is delivered; the offending one stays buffered.
    EXPECT_EQ(events_.back(), "message:ok");
    // The delivered "ok" frame took 2 header and 2 payload bytes; the 10-byte header and "partial"
    // remain.
    EXPECT_EQ(input_.readableBytes(), bytes.size() - 4);
    // Comparing pointers is enough, as c.line is copied from one of these two constants. A null
    // c.line expects neither text in the log.
    for (const char* line : {kPartLimit, kMemoryLimit}) EXPECT_EQ(logged(line), line == c.line) << line;
  }
}

TEST_F(WebSocketFrameDecoderTest, AJoinedMessageOverTheMemoryLimitIsRefused) {
  const std::string piece(WebSocketFrame::kMaxLength16, 'x');
  // Rounding down keeps this many pieces within the limit and leaves room for less than one more,
  // so the final fragment has to go over it.
  const size_t whole = WebSocketFrameDecoder::kMaxBufferedLength / piece.size();
  std::string fragments;
  // The first fragment carries the text opcode, the others the continuation opcode 0. None has
  // FIN, so nothing is delivered yet.
  for (size_t i = 0; i < whole; ++i) fragments += serverFrame(i == 0 ? 1 : 0, piece, false);
  EXPECT_EQ(feed(fragments), Result::kNeedMoreInput) << "up to the limit, fragments are joined";
  const std::string last = serverFrame(0, piece, true);
  EXPECT_EQ(feed(last), Result::kInvalidLength);
  EXPECT_TRUE(logged("WebSocket message over the 16777216-byte limit, closing"));
  EXPECT_EQ(events_.size(), 0u) << "nothing of the refused message is delivered";
}

}  // namespace websocket_frame_test
}  // namespace mervo::net
