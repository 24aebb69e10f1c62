/*
 * Drives a TLS client wrapper against a live test server over loopback TCP and checks handshakes,
 * writes, buffered reads and calls made without a session. The fixture starts a server, connects a
 * non-blocking socket and binds a wrapper to it. The helpers then step a handshake or a write,
 * waiting on the socket whenever the wrapper reports want-read or want-write. Pausing the server
 * makes the blocked states repeatable. Captured log lines sit in shared storage behind a mutex, so
 * tests can also check what was logged.
 */
#include "mervo/common/foundation/net/tls_wrapper.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/buffer.h"
#include "mervo/common/foundation/net/tls_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::net {
namespace {

using namespace tls_test;

constexpr int kPollTimeoutMs = 5000;
constexpr int kMaxHandshakeSteps = 64;
// More than the 16384 plaintext bytes one TLS record can carry, so the payload needs at least two
// records, for example 16384 + 3616.
constexpr size_t kPayloadSize = 20000;
constexpr size_t kLargePayloadSize = 8 * 1024 * 1024;
constexpr int kSmallSendBuffer = 4096;

std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void captureLine(int, const char* data, int length) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  // The text comes as a pointer and a length, so it is copied by length and needs no terminator.
  gLogLines.emplace_back(data, static_cast<size_t>(length));
}
bool logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  for (const auto& line : gLogLines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

bool waitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  // A result of 1 can also mean an error or hang-up on the socket, which poll reports unasked; the
  // next TLS call then shows what happened. A timeout (0) or a failed poll (-1) gives false.
  return ::poll(&entry, 1, kPollTimeoutMs) == 1;
}

// A plain TCP connection, non-blocking once connected, as the connection
// owns it.
int connectLoopback(int port, int sendBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Applied before connecting, so the small buffer is in force from the first byte; 0 keeps the
  // system default.
  if (sendBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket still blocks at this point, so success means the connection is up and there is no
  // in-progress state to wait out.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

struct HandshakeOutcome {
  int result = 0;
  int error = 0;  // getError of the last incomplete step
  std::string errorText;
};

// Steps the handshake the way the connection does: on want-read or
// want-write, wait for that socket event and step again.
HandshakeOutcome driveHandshake(TlsWrapper& tls, int fd) {
  HandshakeOutcome outcome;
  // Bounds the loop, so a handshake that keeps asking for more events ends as a failed outcome and
  // not as a hung test.
  for (int step = 0; step < kMaxHandshakeSteps; ++step) {
    outcome.result = tls.connect();
    if (outcome.result == 1) return outcome;
    outcome.error = tls.getError(outcome.result);
    if (outcome.error != SSL_ERROR_WANT_READ && outcome.error != SSL_ERROR_WANT_WRITE) break;
    if (!waitFor(fd, outcome.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) break;
  }
  // Reached on a final error, a timed-out wait or when the steps run out; in the last two cases
  // error still holds a want value. Peeking leaves the entry in OpenSSL's error queue.
  outcome.errorText = TlsWrapper::errorString(ERR_peek_last_error());
  return outcome;
}

// Writes everything, retrying blocked writes on the next writable event.
bool writeAll(TlsWrapper& tls, int fd, const char* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    // The wrapper may accept just part of the data, so each call offers what is left after offset.
    const int result = tls.write(data + offset, static_cast<int>(size - offset));
    if (result > 0) {
      offset += static_cast<size_t>(result);
      continue;
    }
    const int error = tls.getError(result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    // The direction follows the error, not the operation: a TLS write can be waiting for incoming
    // data.
    if (!waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
  }
  return true;
}


// Redirects the log into gLogLines for each test and puts the previous writer and level back
// afterwards. The test owns the TCP descriptor in fd_ and closes it; -1 marks that there is none.
class TlsWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki::instance().ok()) << "could not make the test certificates";
    {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLogLines.clear();
    }
    previousWriter_ = logGetWriter();
    previousLevel_ = logLevel();
    logSetWriter(captureLine);
    logSetLevel(kLogWarn);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
  }

  // Starts a server and a wrapper bound to a fresh connection to it.
  void start(const std::vector<std::string>& serverArguments, const std::string& serverName, bool trustTestCa,
             int sendBuffer = 0) {
    server_ = std::make_unique<TlsServer>(TestPki::instance(), serverArguments);
    ASSERT_TRUE(server_->waitReady()) << "s_server did not start";
    fd_ = connectLoopback(server_->port(), sendBuffer);
    ASSERT_GE(fd_, 0);
    tls_ = std::make_shared<TlsWrapper>();
    // Must come before init, which loads the file. Without it the test CA is unknown and
    // verification rests on the default roots.
    if (trustTestCa) tls_->setCaFile(TestPki::instance().caFile.string());
    ASSERT_EQ(tls_->init(serverName), 0);
    ASSERT_EQ(tls_->setFd(fd_), 0);
  }

  std::unique_ptr<TlsServer> server_;
  std::shared_ptr<TlsWrapper> tls_;
  int fd_ = -1;
  XlogFunc previousWriter_ = nullptr;
  int previousLevel_ = 0;
};

// Runs each case over its own server, connection and wrapper. The cases differ in the name to
// verify, the trust roots and the server's protocol versions; completes selects which group of
// checks applies.
TEST_F(TlsWrapperTest, HandshakeOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> serverArguments;
    std::string serverName;
    bool trustTestCa;
    bool completes;
    const char* errorText;  // part of the error queue text on failure
    bool sendsSni;  // checked where the handshake completes
  };
  const Case cases[] = {
      {"host name matching the certificate", {}, "localhost", true, true, "", true},
      {"IP address matching as an address, without SNI", {}, "127.0.0.1", true, true, "", false},
      {"empty name checks only the chain", {}, "", true, true, "", false},
      {"wrong host name fails verification", {}, "wrong.example", true, false, "certificate verify failed", false},
      {"wrong IP address fails verification", {}, "127.0.0.2", true, false, "certificate verify failed", false},
      {"default roots do not trust the test CA", {}, "localhost", false, false, "certificate verify failed", false},
      {"server offering only TLS 1.3 fails", {"-tls1_3"}, "localhost", true, false, "protocol version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown closes just the last descriptor, so the one from the previous case is closed here
    // before start() overwrites fd_.
    if (fd_ >= 0) ::close(fd_);
    {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLogLines.clear();
    }
    start(c.serverArguments, c.serverName, c.trustTestCa);
    // A failed ASSERT inside start() returns from start() alone, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    // With the server held still, nothing can have arrived yet on the fresh
    // non-blocking socket.
    server_->pause();
    // The first step sends the client's greeting and then lacks an answer. SSL_ERROR_WANT_READ has
    // the value 2, which is the number expected in the log line.
    const int first = tls_->connect();
    EXPECT_EQ(tls_->getError(first), SSL_ERROR_WANT_READ);
    EXPECT_TRUE(logged("SSL_connect error: 2"));
    server_->resume();

    const HandshakeOutcome outcome = driveHandshake(*tls_, fd_);
    if (c.completes) {
      EXPECT_EQ(outcome.result, 1) << outcome.errorText;
    } else {
      EXPECT_LT(outcome.result, 1);
      // Tells a real protocol or certificate failure from a timeout, which would leave a want-read
      // or want-write value here.
      EXPECT_EQ(outcome.error, SSL_ERROR_SSL);
      EXPECT_NE(outcome.errorText.find(c.errorText), std::string::npos) << outcome.errorText;
    }
    // The server reports what it got only for sessions it completed.
    if (!c.completes) continue;
    EXPECT_TRUE(server_->waitReceived("CIPHER is"));
    // Compares presence with expectation, so the line must appear for "localhost" and must be
    // absent for the IP address and the empty name.
    EXPECT_EQ(server_->output().find("Hostname in TLS extension: \"" + c.serverName + "\"") != std::string::npos,
              c.sendsSni);
  }
}

TEST_F(TlsWrapperTest, LargeWriteArrivesWhole) {
  start({}, "localhost", true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(driveHandshake(*tls_, fd_).result, 1);
  const std::string payload = patternPayload(kPayloadSize);
  ASSERT_TRUE(writeAll(*tls_, fd_, payload.data(), payload.size()));
  EXPECT_TRUE(server_->waitReceived(payload));
}

// The connection retries a blocked write from its output buffer, which is
// not the memory the first attempt used.
TEST_F(TlsWrapperTest, BlockedWriteResumesFromAnotherBuffer) {
  // The small send buffer makes the socket fill up long before the 8 MiB payload is through.
  start({}, "localhost", true, kSmallSendBuffer);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(driveHandshake(*tls_, fd_).result, 1);
  const std::string payload = patternPayload(kLargePayloadSize);

  server_->pause();
  size_t offset = 0;
  int result = 0;
  // With the server paused nothing drains the connection, so writes succeed until the buffers on
  // both sides are full; offset then counts the bytes already accepted.
  while (offset < payload.size()) {
    result = tls_->write(payload.data() + offset, static_cast<int>(payload.size() - offset));
    if (result <= 0) break;
    offset += static_cast<size_t>(result);
  }
  ASSERT_LT(offset, payload.size()) << "the socket never filled up";
  ASSERT_EQ(tls_->getError(result), SSL_ERROR_WANT_WRITE);

  // Holds exactly the bytes of the blocked attempt at a new address. The length matters as well:
  // OpenSSL refuses a retry that is shorter than the write it has pending.
  const std::vector<char> moved(payload.begin() + static_cast<std::ptrdiff_t>(offset), payload.end());
  server_->resume();
  ASSERT_TRUE(writeAll(*tls_, fd_, moved.data(), moved.size()));
  // Waits for the final 20000 bytes first; the next check then finds the payload as one unbroken
  // run, so nothing was lost or repeated at the switch of buffers.
  EXPECT_TRUE(server_->waitReceived(payload.substr(payload.size() - kPayloadSize)));
  EXPECT_NE(server_->output().find(payload), std::string::npos);
}

TEST_F(TlsWrapperTest, BufferReadsPlaintextThroughTheWrapper) {
  start({}, "localhost", true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(driveHandshake(*tls_, fd_).result, 1);
  Buffer input;
  input.setTls(tls_);

  int savedError = 0;
  // The server has sent no application data yet, so the TLS want-read has to surface as the EAGAIN
  // a plain non-blocking read would give.
  EXPECT_LT(input.readFd(fd_, &savedError), 0);
  EXPECT_EQ(savedError, EAGAIN);
  EXPECT_EQ(input.readableBytes(), 0u);

  const std::string line = "0123 plaintext from the server\n";
  server_->send(line);
  // A readable socket does not promise plaintext, since a record may have arrived in part, so
  // reading repeats until the whole line is there or the rounds run out.
  for (int round = 0; round < kMaxWaitRounds && input.readableBytes() < line.size(); ++round) {
    if (!waitFor(fd_, POLLIN)) break;
    input.readFd(fd_, &savedError);
  }
  EXPECT_EQ(std::string(input.peek(), input.readableBytes()), line);
}

// Covers three ways for a wrapper to have no session. In each one the calls return 0 without
// touching a socket, and getError reports 0 even for a negative result.
TEST_F(TlsWrapperTest, WithoutSessionEveryCallIsANoOp) {
  struct Case {
    const char* name;
    std::function<void(TlsWrapper&)> prepare;
  };
  const Case cases[] = {
      {"never initialised", [](TlsWrapper&) {}},
      {"released twice", [](TlsWrapper& tls) {
         tls.init("localhost");
         EXPECT_EQ(tls.release(), 0);
         EXPECT_EQ(tls.release(), 0);
       }},
      {"init failed before the session was made", [](TlsWrapper& tls) {
         // The CA file does not exist, so init fails while loading it and never gets as far as
         // creating the session.
         tls.setCaFile((TestPki::instance().dir / "missing.pem").string());
         EXPECT_EQ(tls.init("localhost"), TlsWrapper::kResultFailed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsWrapper tls;
    c.prepare(tls);
    char buffer[16] = {};
    EXPECT_FALSE(tls.hasSsl());
    EXPECT_EQ(tls.setFd(0), 0);
    EXPECT_EQ(tls.connect(), 0);
    EXPECT_EQ(tls.getError(-1), 0);
    EXPECT_EQ(tls.read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(tls.write("x", 1), 0);
  }
  EXPECT_TRUE(logged("SSL_CTX_load_verify_locations error"));
  EXPECT_TRUE(logged("TlsWrapper"));
}

}  // namespace
}  // namespace mervo::net
