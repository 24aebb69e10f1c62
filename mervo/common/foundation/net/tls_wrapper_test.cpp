#include "mervo/common/foundation/net/tls_wrapper.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/buffer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mervo::net {
namespace {

namespace fs = std::filesystem;

constexpr int kPollTimeoutMs = 5000;
constexpr int kMaxHandshakeSteps = 64;
constexpr int kMaxWaitRounds = 500;
constexpr auto kWaitRoundPause = std::chrono::milliseconds(10);
constexpr size_t kPayloadSize = 20000;
constexpr size_t kLargePayloadSize = 8 * 1024 * 1024;
constexpr int kSmallSendBuffer = 4096;

std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void captureLine(int, const char* data, int length) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLines.emplace_back(data, static_cast<size_t>(length));
}
bool logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  for (const auto& line : gLogLines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Bounded: gives up after kMaxWaitRounds pauses; the caller asserts on the
// outcome, never on how long it took.
bool waitForFileText(const fs::path& path, const std::string& text) {
  for (int round = 0; round < kMaxWaitRounds; ++round) {
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kWaitRoundPause);
  }
  return false;
}

bool waitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, kPollTimeoutMs) == 1;
}

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool runOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A test CA and a server certificate for localhost and 127.0.0.1, made once.
class TestPki {
 public:
  static const TestPki& instance() {
    static const TestPki pki;
    return pki;
  }
  ~TestPki() { fs::remove_all(dir); }
  bool ok() const { return ok_; }
  fs::path dir;
  fs::path caFile, certFile, keyFile;

 private:
  TestPki() {
    char pattern[] = "/tmp/tls_wrapper_test.XXXXXX";
    dir = ::mkdtemp(pattern);
    caFile = dir / "ca.pem";
    certFile = dir / "server.pem";
    keyFile = dir / "server.key";
    const fs::path caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    ok_ = runOpenssl("req -x509" + ec + "-keyout " + caKey.string() + " -out " + caFile.string() +
                     " -days 2 -subj /CN=Corandel-Test-CA -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign") &&
          runOpenssl("req" + ec + "-keyout " + keyFile.string() + " -out " + csr.string() + " -subj /CN=localhost") &&
          runOpenssl("x509 -req -in " + csr.string() + " -CA " + caFile.string() + " -CAkey " + caKey.string() +
                     " -CAcreateserial -days 2 -out " + certFile.string() + " -extfile " + ext.string());
  }
  bool ok_ = false;
};

// One `openssl s_server` on a free loopback port. Its standard output (which
// also carries every byte it receives) goes to a file; its standard input is
// what it sends to the client.
class TlsServer {
 public:
  TlsServer(const TestPki& pki, const std::vector<std::string>& extraArguments) {
    port_ = freeLoopbackPort();
    output_ = pki.dir / ("server-" + std::to_string(port_) + ".out");
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                          "-cert", pki.certFile.string(), "-key", pki.keyFile.string(),
                                          // A second context makes the server report the SNI it got.
                                          "-servername", "localhost", "-cert2", pki.certFile.string(), "-key2",
                                          pki.keyFile.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int stdinPipe[2];
    if (::pipe(stdinPipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, stdinPipe[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(stdinPipe[0]);
    stdin_ = stdinPipe[1];
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool waitReady() const { return pid_ > 0 && waitForFileText(output_, "ACCEPT"); }
  bool waitReceived(const std::string& text) const { return waitForFileText(output_, text); }
  std::string output() const { return readFile(output_); }
  void send(const std::string& text) const { (void)!::write(stdin_, text.data(), text.size()); }
  void pause() const { ::kill(pid_, SIGSTOP); }
  void resume() const { ::kill(pid_, SIGCONT); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  fs::path output_;
};

// A plain TCP connection, non-blocking once connected, as the connection
// owns it.
int connectLoopback(int port, int sendBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sendBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  for (int step = 0; step < kMaxHandshakeSteps; ++step) {
    outcome.result = tls.connect();
    if (outcome.result == 1) return outcome;
    outcome.error = tls.getError(outcome.result);
    if (outcome.error != SSL_ERROR_WANT_READ && outcome.error != SSL_ERROR_WANT_WRITE) break;
    if (!waitFor(fd, outcome.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) break;
  }
  outcome.errorText = TlsWrapper::errorString(ERR_peek_last_error());
  return outcome;
}

// Writes everything, retrying blocked writes on the next writable event.
bool writeAll(TlsWrapper& tls, int fd, const char* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    const int result = tls.write(data + offset, static_cast<int>(size - offset));
    if (result > 0) {
      offset += static_cast<size_t>(result);
      continue;
    }
    const int error = tls.getError(result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    if (!waitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
  }
  return true;
}

std::string patternPayload(size_t size) {
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  payload.front() = '<';
  payload.back() = '>';
  return payload;
}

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
    if (fd_ >= 0) ::close(fd_);
    {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLogLines.clear();
    }
    start(c.serverArguments, c.serverName, c.trustTestCa);
    if (HasFatalFailure()) return;
    // With the server held still, nothing can have arrived yet on the fresh
    // non-blocking socket.
    server_->pause();
    const int first = tls_->connect();
    EXPECT_EQ(tls_->getError(first), SSL_ERROR_WANT_READ);
    EXPECT_TRUE(logged("SSL_connect error: 2"));
    server_->resume();

    const HandshakeOutcome outcome = driveHandshake(*tls_, fd_);
    if (c.completes) {
      EXPECT_EQ(outcome.result, 1) << outcome.errorText;
    } else {
      EXPECT_LT(outcome.result, 1);
      EXPECT_EQ(outcome.error, SSL_ERROR_SSL);
      EXPECT_NE(outcome.errorText.find(c.errorText), std::string::npos) << outcome.errorText;
    }
    // The server reports what it got only for sessions it completed.
    if (!c.completes) continue;
    EXPECT_TRUE(server_->waitReceived("CIPHER is"));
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
  start({}, "localhost", true, kSmallSendBuffer);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(driveHandshake(*tls_, fd_).result, 1);
  const std::string payload = patternPayload(kLargePayloadSize);

  server_->pause();
  size_t offset = 0;
  int result = 0;
  while (offset < payload.size()) {
    result = tls_->write(payload.data() + offset, static_cast<int>(payload.size() - offset));
    if (result <= 0) break;
    offset += static_cast<size_t>(result);
  }
  ASSERT_LT(offset, payload.size()) << "the socket never filled up";
  ASSERT_EQ(tls_->getError(result), SSL_ERROR_WANT_WRITE);

  const std::vector<char> moved(payload.begin() + static_cast<std::ptrdiff_t>(offset), payload.end());
  server_->resume();
  ASSERT_TRUE(writeAll(*tls_, fd_, moved.data(), moved.size()));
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
  EXPECT_LT(input.readFd(fd_, &savedError), 0);
  EXPECT_EQ(savedError, EAGAIN);
  EXPECT_EQ(input.readableBytes(), 0u);

  const std::string line = "0123 plaintext from the server\n";
  server_->send(line);
  for (int round = 0; round < kMaxWaitRounds && input.readableBytes() < line.size(); ++round) {
    if (!waitFor(fd_, POLLIN)) break;
    input.readFd(fd_, &savedError);
  }
  EXPECT_EQ(std::string(input.peek(), input.readableBytes()), line);
}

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
