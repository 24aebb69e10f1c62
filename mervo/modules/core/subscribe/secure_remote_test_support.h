#pragma once

// The media server's end of a subscription with media security on loopback:
// an ICE-lite responder with a DTLS server of its own, and the answer that
// points a subscription at it.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo::testing {

// Answers ICE checks and runs DTLS as the server on its own loop, until it
// ends. What else the subscription sends is counted, and also counted when
// the server's SRTP keys open it as SRTCP.
class SecureRemote {
 public:
  static constexpr const char* kUfrag = "srvU";
  static constexpr const char* kPassword = "srvIcePassword0123456789";

  explicit SecureRemote(std::string fingerprint) : dtls_(std::make_shared<DtlsStream>(loop_.loop())) {
    loop_.run([&] {
      dtls_->SetSendDataCallback([this](const uint8_t* data, int32_t length) {
        const std::optional<net::Endpoint> to = client();
        if (to) ::sendto(responder_.fd(), data, static_cast<size_t>(length), 0, to->sockAddr(), to->sockaddrLength());
      });
      dtls_->SetConnectedCallback([this] { connected_.store(true); });
      dtls_->SetDtlsSrtp(true);
      dtls_->SetRemoteDtlsParameters("client", fingerprint, "sha-256");
      dtls_->OnIceCompleted();
    });
    pump_ = std::thread([this] {
      while (running_.load()) {
        for (Datagram& datagram : responder_.poll(0, std::string(kPassword))) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            client_ = datagram.from;
          }
          if (StunPacket::IsStun(datagram.bytes.data(), static_cast<int32_t>(datagram.bytes.size()))) continue;
          if (isDtlsRecord(datagram.bytes.data(), datagram.bytes.size())) {
            loop_.loop()->runInLoop([dtls = dtls_, bytes = std::move(datagram.bytes)] {
              dtls->InputDtlsData(bytes.data(), bytes.size());
            });
            continue;
          }
          countMedia(std::move(datagram.bytes));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SecureRemote() {
    running_.store(false);
    pump_.join();
    loop_.run([this] { dtls_.reset(); });
  }
  SecureRemote(const SecureRemote&) = delete;
  SecureRemote& operator=(const SecureRemote&) = delete;

  const testing_support::LiteResponder& responder() const { return responder_; }
  bool connected() const { return connected_.load(); }
  std::optional<net::Endpoint> client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
  }
  // Datagrams that were neither STUN nor DTLS, and those of them that
  // opened as SRTCP with the server's keys.
  int64_t mediaCount() const { return media_.load(); }
  int64_t openedRtcpCount() const { return openedRtcp_.load(); }
  // The last such datagram as it arrived, and what it opened to (empty if
  // it did not open).
  std::vector<uint8_t> lastMedia() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMedia_;
  }
  std::vector<uint8_t> lastOpened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastOpened_;
  }

 private:
  using Datagram = testing_support::Datagram;

  void countMedia(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> opened = bytes;
    size_t length = opened.size();
    const bool open = connected_.load() && dtls_->DecryptRtcp(opened.data(), length);
    opened.resize(open ? length : 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastMedia_ = std::move(bytes);
      lastOpened_ = std::move(opened);
    }
    if (open) openedRtcp_.fetch_add(1);
    media_.fetch_add(1);
  }

  testing_support::LiteResponder responder_{false};
  net::loop_test::LoopRunner loop_;
  std::shared_ptr<DtlsStream> dtls_;
  mutable std::mutex mutex_;
  std::optional<net::Endpoint> client_;
  std::vector<uint8_t> lastMedia_;
  std::vector<uint8_t> lastOpened_;
  std::atomic<int64_t> media_{0};
  std::atomic<int64_t> openedRtcp_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{true};
  std::thread pump_;
};

// The answer of a media server sending Opus from SSRC 5001 to a recvonly
// offer: ICE-lite at the remote's responder, DTLS server with that
// fingerprint (sha-256).
inline std::string answerTowards(const testing_support::LiteResponder& remote, const std::string& fingerprint) {
  const std::vector<std::string> lines = {
      "v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite",
      "a=fingerprint:sha-256 " + fingerprint, "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1", "a=sendonly",
      "a=mid:0", "a=rtcp-mux", std::string("a=ice-ufrag:") + SecureRemote::kUfrag,
      std::string("a=ice-pwd:") + SecureRemote::kPassword, "a=setup:passive", "a=rtpmap:111 opus/48000/2",
      "a=ssrc:5001 cname:janus",
      "a=candidate:1 1 udp 2015363327 127.0.0.1 " + std::to_string(remote.port()) + " typ host"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace mervo::testing
