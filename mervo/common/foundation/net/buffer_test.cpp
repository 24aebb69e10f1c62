#include "mervo/common/foundation/net/buffer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace mervo::net {
namespace {

TEST(BufferTest, NewBufferLayout) {
  Buffer buffer;
  EXPECT_EQ(buffer.storageSize(), 8100u);
  EXPECT_EQ(buffer.prependableBytes(), Buffer::kCheapPrepend);
  EXPECT_EQ(buffer.readableBytes(), 0u);
  EXPECT_EQ(buffer.writableBytes(), Buffer::kInitialSize);
}

// Each row: bytes appended, bytes retrieved, then a second append; the
// expected indexes and storage size afterwards.
TEST(BufferTest, AppendRetrieveAndGrowth) {
  struct Case {
    const char* name;
    size_t first;
    size_t retrieved;
    size_t second;
    size_t readable;
    size_t prependable;
    size_t storage;
  };
  const Case cases[] = {
      {"8092 bytes fit without growing", 8092, 0, 0, 8092, 8, 8100},
      {"the 8093rd byte grows to exactly what is needed", 8092, 0, 1, 8093, 8, 8101},
      {"partial retrieve only advances the reader", 100, 40, 0, 60, 48, 8100},
      {"retrieving exactly the readable count resets both indexes", 100, 100, 0, 0, 8, 8100},
      {"retrieving more than readable resets too", 100, 500, 0, 0, 8, 8100},
      {"consumed space is reclaimed instead of growing", 8000, 7000, 7000, 8000, 8, 8100},
      {"reclaim when free space exactly covers data and prepend area", 8092, 100, 100, 8092, 8, 8100},
      {"one byte short of that grows instead of moving", 8092, 100, 101, 8093, 108, 8201},
      {"big append past capacity grows", 10, 0, 20000, 20010, 8, 20018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    const std::string first(c.first, 'a');
    const std::string second(c.second, 'b');
    buffer.append(first.data(), first.size());
    buffer.retrieve(c.retrieved);
    buffer.append(second.data(), second.size());
    EXPECT_EQ(buffer.readableBytes(), c.readable);
    EXPECT_EQ(buffer.prependableBytes(), c.prependable);
    EXPECT_EQ(buffer.storageSize(), c.storage);
    const size_t firstLeft = c.retrieved >= c.first ? 0 : c.first - c.retrieved;
    EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), first.substr(0, firstLeft) + second);
  }
}

TEST(BufferTest, GrowthAtLeastDoublesCapacity) {
  Buffer buffer;
  const size_t before = buffer.capacity();
  const std::string data(8093, 'x');
  buffer.append(data.data(), data.size());
  EXPECT_GE(buffer.capacity(), 2 * before);
}

TEST(BufferTest, PrependPutsBigEndianLengthBeforeData) {
  Buffer buffer;
  buffer.append("hello", 5);
  buffer.prependInt16(0x0105);
  EXPECT_EQ(buffer.prependableBytes(), 6u);
  ASSERT_EQ(buffer.readableBytes(), 7u);
  EXPECT_EQ(std::string(buffer.peek(), 7), std::string("\x01\x05hello", 7));
}

TEST(BufferTest, ReadFdDrainsWaitingBytesAndReportsClose) {
  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
  const std::string payload(20000, 'p');  // more than the initial writable area
  ASSERT_EQ(::send(static_cast<int>(pair[0]), payload.data(), payload.size(), 0),
            static_cast<ssize_t>(payload.size()));

  Buffer buffer;
  int savedError = -1;
  size_t total = 0;
  while (total < payload.size()) {
    const int64_t n = buffer.readFd(pair[1], &savedError);
    ASSERT_GT(n, 0);
    EXPECT_EQ(savedError, 0);
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), payload);

  sockets::closeSocket(pair[0]);
  EXPECT_EQ(buffer.readFd(pair[1], &savedError), 0);
  sockets::closeSocket(pair[1]);
}

// One plain read takes what is waiting into the free space, and what does
// not fit there through the spill area into a grown buffer, in order.
TEST(BufferTest, ReadFdFillsFreeSpaceThenGrows) {
  struct Case {
    const char* name;
    size_t alreadyQueued;
    size_t waiting;
    size_t storageAfter;
  };
  const Case cases[] = {
      {"waiting bytes that fit stay in the first storage", 0, 5000, 8100},
      {"bytes beyond the free space grow the buffer", 0, 20000, 20008},
      {"queued bytes stay in front of the new ones", 6000, 5000, 11008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sockets::SocketHandle pair[2];
    ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
    const std::string queued(c.alreadyQueued, 'q');
    std::string waiting(c.waiting, '\0');
    for (size_t i = 0; i < waiting.size(); ++i) waiting[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(::send(static_cast<int>(pair[0]), waiting.data(), waiting.size(), 0),
              static_cast<ssize_t>(waiting.size()));

    Buffer buffer;
    buffer.append(queued.data(), queued.size());
    int savedError = -1;
    size_t total = 0;
    while (total < c.waiting) {
      const int64_t n = buffer.readFd(pair[1], &savedError);
      ASSERT_GT(n, 0);
      EXPECT_EQ(savedError, 0);
      total += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), queued + waiting);
    EXPECT_EQ(buffer.storageSize(), c.storageAfter);
    sockets::closeSocket(pair[0]);
    sockets::closeSocket(pair[1]);
  }
}

// A read with nothing waiting must not look like the peer's close.
TEST(BufferTest, ReadFdWithNothingWaitingWouldBlock) {
  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
  ASSERT_EQ(sockets::setNonBlock(pair[1]), kStatusSuccess);
  Buffer buffer;
  buffer.append("keep", 4);
  int savedError = 0;
  EXPECT_EQ(buffer.readFd(pair[1], &savedError), -1);
  EXPECT_EQ(savedError, statusFromErrno(EAGAIN));
  EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), "keep");
  sockets::closeSocket(pair[0]);
  sockets::closeSocket(pair[1]);
}

TEST(BufferTest, ReadFdOnBadHandleLeavesBufferAndGivesStatus) {
  Buffer buffer;
  buffer.append("keep", 4);
  int savedError = 0;
  EXPECT_EQ(buffer.readFd(-1, &savedError), -1);
  EXPECT_EQ(savedError, statusFromErrno(EBADF));
  EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), "keep");
}

class FakeTls : public TlsReadable {
 public:
  FakeTls(int result, int error, std::string data = {}) : result_(result), error_(error), data_(std::move(data)) {}
  int read(void* buffer, int length) override {
    lastLength = length;
    if (result_ > 0) std::memcpy(buffer, data_.data(), static_cast<size_t>(result_));
    return result_;
  }
  int getError(int) override { return error_; }
  int lastLength = 0;

 private:
  int result_;
  int error_;
  std::string data_;
};

TEST(BufferTest, ReadFdThroughTls) {
  struct Case {
    const char* name;
    int result;
    int tlsError;
    int expectedSavedError;
  };
  const Case cases[] = {
      {"would block on read is EAGAIN", -1, 2, EAGAIN},
      {"would block on write is EAGAIN", -1, 3, EAGAIN},
      {"any other TLS failure is EFAULT", -1, 1, EFAULT},
      {"decrypted bytes are appended", 5, 0, 0},
  };
  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    buffer.append("old", 3);
    auto tls = std::make_shared<FakeTls>(c.result, c.tlsError, "plain");
    buffer.setTls(tls);
    int savedError = -7;
    EXPECT_EQ(buffer.readFd(pair[1], &savedError), c.result);
    EXPECT_EQ(savedError, c.expectedSavedError);
    EXPECT_EQ(tls->lastLength, static_cast<int>(Buffer::kTlsReadSize));
    EXPECT_EQ(std::string(buffer.peek(), buffer.readableBytes()), c.result > 0 ? "oldplain" : "old");
  }
  sockets::closeSocket(pair[0]);
  sockets::closeSocket(pair[1]);
}

std::vector<std::string>* gCapturedLines = nullptr;
void captureLine(int, const char* data, int length) {
  if (gCapturedLines) gCapturedLines->emplace_back(data, static_cast<size_t>(length));
}

TEST(BufferTest, TlsReadErrorsAreLoggedOncePerThousand) {
  std::vector<std::string> lines;
  gCapturedLines = &lines;
  const XlogFunc previousWriter = logGetWriter();
  const int previousLevel = logLevel();
  logSetWriter(captureLine);
  logSetLevel(kLogInfo);

  sockets::SocketHandle pair[2];
  ASSERT_EQ(sockets::createSocketPair(pair), kStatusSuccess);
  Buffer buffer;
  buffer.setTls(std::make_shared<FakeTls>(-1, 5));
  int savedError = 0;
  for (int i = 0; i < 1999; ++i) buffer.readFd(pair[1], &savedError);

  logSetWriter(previousWriter);
  logSetLevel(previousLevel);
  gCapturedLines = nullptr;
  sockets::closeSocket(pair[0]);
  sockets::closeSocket(pair[1]);

  int tlsLines = 0;
  for (const auto& line : lines) tlsLines += line.find("TLS read error: 5") != std::string::npos ? 1 : 0;
  EXPECT_EQ(tlsLines, 1);
}

}  // namespace
}  // namespace mervo::net
