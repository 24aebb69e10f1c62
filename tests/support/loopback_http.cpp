/*
 * Speaks just enough HTTP/1.1 over a blocking loopback socket to exchange one request for one
 * reply. httpRequest chains the steps: connect, send the built text, read until the peer closes,
 * then parse the collected bytes. The peer's close is what ends the read, so the request has to
 * carry "Connection: close"; a peer that keeps the socket open runs the read into its deadline
 * instead. Socket failures, a missed deadline and text that is no HTTP reply surface as
 * std::runtime_error.
 */
#include "tests/support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace testsupport {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

LoopbackConnection::LoopbackConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw systemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The message is built before close(), which may overwrite errno. A throwing constructor runs
    // no destructor, so the descriptor has to be closed here.
    auto error = systemError("connect to 127.0.0.1:" + std::to_string(port));
    close();
    throw error;
  }
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the descriptor as gone, so a later close() or the destructor cannot close a number the
    // process has since reused.
    fd_ = -1;
  }
}

void LoopbackConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that has gone away must not kill the test with SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("send");
    }
    // The kernel may take part of the data: if 4 of 10 bytes went out, the next round sends 6 from
    // offset 4.
    sent += static_cast<size_t>(n);
  }
}

std::string LoopbackConnection::readUntilClosed(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string received;
  char buffer[kReadChunk];
  for (;;) {
    // Recomputed each round, so interrupted polls and a peer that trickles bytes share one total
    // limit instead of restarting it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("no end of reply within " + std::to_string(timeoutMs) + " ms");
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw systemError("poll");
    }
    if (ready == 0) continue;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A reset counts as the end of the reply, and what arrived before it is kept.
      if (errno == ECONNRESET) return received;
      throw systemError("recv");
    }
    if (n == 0) return received;
    received.append(buffer, static_cast<size_t>(n));
  }
}

bool LoopbackConnection::hasDataReady() {
  pollfd pfd{fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0;
}

std::string buildHttpRequest(int port, const std::string& method, const std::string& target,
                             const HttpHeaders& headers, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A POST without a body still announces its length, as 0.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  return request + body;
}

HttpReply parseHttpReply(const std::string& raw) {
  const auto headEnd = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) {
    throw std::runtime_error("not an HTTP reply: \"" + raw.substr(0, 200) + "\"");
  }
  HttpReply reply;
  const auto statusEnd = raw.find("\r\n");
  const auto space = raw.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give 404.
  reply.status = std::stoi(raw.substr(space + 1, 3));
  size_t pos = statusEnd + 2;
  while (pos < headEnd) {
    // The last header line ends exactly at headEnd, so the search always succeeds and pos then
    // steps past headEnd, ending the loop.
    const auto lineEnd = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, lineEnd - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto valueStart = line.find_first_not_of(' ', colon + 1);
      reply.headers.emplace_back(line.substr(0, colon),
                                 valueStart == std::string::npos ? std::string() : line.substr(valueStart));
    }
    pos = lineEnd + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  const std::string length = headerValue(reply.headers, "Content-Length");
  // The length can only shorten the body: of 10 bytes received, a length of 4 keeps 4 and a length
  // of 20 keeps all 10.
  if (!length.empty()) reply.body.resize(std::min(reply.body.size(), std::stoul(length)));
  return reply;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& target, const HttpHeaders& headers,
                      const std::string& body) {
  LoopbackConnection connection(port);
  connection.send(buildHttpRequest(port, method, target, headers, body));
  return parseHttpReply(connection.readUntilClosed());
}

std::string headerValue(const HttpHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

}  // namespace testsupport
