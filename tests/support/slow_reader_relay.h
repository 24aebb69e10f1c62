#pragma once

// A server that accepts and then stops reading, in front of a real RTMP
// server: a TCP relay on a free loopback port that forwards both ways until
// the client has got through its connect and publish (the upstream's reply
// carried the marker) or has sent a number of bytes, and from then on leaves
// the client's bytes unread. Its receive buffer is a few KiB, so the client's
// writes soon block, while the upstream's replies still reach the client.

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class SlowReaderRelay {
 public:
  static constexpr int kReceiveBufferBytes = 4096;
  static constexpr int kSegmentBytes = 1024;
  static constexpr const char* kPublishStarted = "NetStream.Publish.Start";

  struct Options {
    int upstreamPort = 0;
    // The client's bytes go unread once the upstream has sent this (empty: never).
    std::string stallAfterUpstreamSays = kPublishStarted;
    // ... or once this many client bytes have been forwarded.
    size_t stallAfterClientBytes = std::numeric_limits<size_t>::max();
    int receiveBufferBytes = kReceiveBufferBytes;
    int segmentBytes = kSegmentBytes;  // the largest TCP segment the client may send
  };

  // Listening when it returns; throws std::runtime_error when it cannot.
  static std::unique_ptr<SlowReaderRelay> Start(const Options& options);
  ~SlowReaderRelay();  // Stop()
  SlowReaderRelay(const SlowReaderRelay&) = delete;
  SlowReaderRelay& operator=(const SlowReaderRelay&) = delete;

  int Port() const { return port_; }
  // "rtmp://127.0.0.1:<relay port>/live/<stream>".
  std::string RtmpUrl(const std::string& stream) const;

  bool Stalled() const { return stalled_.load(); }
  bool WaitUntilStalled(int boundMs) const;
  size_t ClientBytesForwarded() const { return clientBytes_.load(); }
  size_t UpstreamBytesForwarded() const { return upstreamBytes_.load(); }
  int Connections() const { return connections_.load(); }

  // Closes every connection and the listener; joins the relay thread.
  void Stop();

 private:
  explicit SlowReaderRelay(Options options);
  void Run();

  const Options options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<size_t> clientBytes_{0};
  std::atomic<size_t> upstreamBytes_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testsupport
