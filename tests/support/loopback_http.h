#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

// One blocking TCP connection to 127.0.0.1 — no event loop involved, so a test
// can use it from the main thread while Qt is idle. Throws std::runtime_error
// on connection and I/O errors and when a read runs past its bound.
class LoopbackConnection {
 public:
  static constexpr int kDefaultTimeoutMs = 15000;

  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  void send(const std::string& bytes);
  // Everything the peer sends until it closes; empty when it closed without a word.
  std::string readUntilClosed(int timeoutMs = kDefaultTimeoutMs);
  // Whether bytes (or the peer's close) are waiting right now; does not block.
  bool hasDataReady();
  void close();

 private:
  int fd_ = -1;
};

// "METHOD target HTTP/1.1" with Host, Content-Length and "Connection: close"
// added after the given headers, which are sent in their order and spelling.
std::string buildHttpRequest(int port, const std::string& method, const std::string& target,
                             const HttpHeaders& headers = {}, const std::string& body = {});

// Parses a whole HTTP/1.1 reply; throws std::runtime_error when it is not one.
HttpReply parseHttpReply(const std::string& raw);

// Sends one request on a fresh connection and reads the reply.
HttpReply httpRequest(int port, const std::string& method, const std::string& target,
                      const HttpHeaders& headers = {}, const std::string& body = {});

// Value of a header (case-insensitive name), empty when absent.
std::string headerValue(const HttpHeaders& headers, const std::string& name);

}  // namespace testsupport
