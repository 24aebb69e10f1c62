// A subscription with media security over loopback UDP, against an ICE-lite
// responder with its own DTLS server: garbage that claims to be SRTP counts
// towards the decryption failures only when it comes from the remote.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_support.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_test_support.h"

namespace mervo {
namespace {

using testing::AudioSubscriberFixture;
using Access = testing::AudioSubscriberTestAccess;
using testing_support::LiteResponder;

constexpr char kPassword[] = "srvIcePassword0123456789";
constexpr char kFailure[] = "DecryptRtp data fail.";
constexpr char kDeclared[] = "DecryptRtp fail count exceed max.";

// The media server's side: answers ICE checks and runs DTLS as the server
// on its own loop, until it ends.
class SecureRemote {
 public:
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
          loop_.loop()->runInLoop([dtls = dtls_, bytes = std::move(datagram.bytes)] {
            dtls->InputDtlsData(bytes.data(), bytes.size());
          });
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

  const LiteResponder& responder() const { return responder_; }
  bool connected() const { return connected_.load(); }
  std::optional<net::Endpoint> client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
  }

 private:
  using Datagram = testing_support::Datagram;
  LiteResponder responder_{false};
  net::loop_test::LoopRunner loop_;
  std::shared_ptr<DtlsStream> dtls_;
  mutable std::mutex mutex_;
  std::optional<net::Endpoint> client_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{true};
  std::thread pump_;
};

std::string answerTowards(const LiteResponder& remote, const std::string& fingerprint) {
  const std::vector<std::string> lines = {
      "v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite",
      "a=fingerprint:sha-256 " + fingerprint, "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1", "a=sendonly",
      "a=mid:0", "a=rtcp-mux", "a=ice-ufrag:srvU", std::string("a=ice-pwd:") + kPassword, "a=setup:passive",
      "a=rtpmap:111 opus/48000/2", "a=ssrc:5001 cname:janus",
      "a=candidate:1 1 udp 2015363327 127.0.0.1 " + std::to_string(remote.port()) + " typ host"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// RTP-shaped bytes that no SRTP key opens.
void sendGarbage(int fd, const net::Endpoint& to, int count) {
  std::vector<uint8_t> packet(120, 0xA5);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[8] = 0x13;
  for (int i = 0; i < count; ++i) {
    packet[3] = static_cast<uint8_t>(i);
    ::sendto(fd, packet.data(), packet.size(), 0, to.sockAddr(), to.sockaddrLength());
  }
}

TEST(AudioSubscriberSrtpTest, GarbageCountsTowardsTheDtlsFailureOnlyFromTheRemote) {
  ASSERT_TRUE(DtlsTransport::Init());
  ASSERT_TRUE(SrtpSession::ClassInit());
  std::string fingerprint;
  DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
  AudioSubscriberFixture fixture;
  SecureRemote remote(fingerprint);
  ASSERT_TRUE(remote.responder().bound());

  AudioSubscriberConfig config = fixture.config();
  config.mediaSecurity = true;
  auto subscriber = fixture.create(config);
  fixture.subscribe(subscriber);
  fixture.onRoomLoop([&] {
    Access::subscribeReply(*subscriber, "sub-1", Status::OK(), answerTowards(remote.responder(), fingerprint));
  });
  // Completed: ICE, both ends of DTLS, and the media start on the room loop.
  ASSERT_TRUE(net::loop_test::waitUntil([&] {
    bool started = false;
    fixture.onRoomLoop([&] { started = Access::hasStatisticsTimer(*subscriber); });
    return remote.connected() && started;
  }));
  const std::optional<net::Endpoint> client = remote.client();
  ASSERT_TRUE(client.has_value());

  const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  const net::Endpoint loopback("127.0.0.1", 0, false);
  ASSERT_EQ(::bind(stranger, loopback.sockAddr(), loopback.sockaddrLength()), 0);
  sendGarbage(stranger, *client, 25);
  // Nine from the remote after them: had any stranger's counted, the limit
  // would be reached now.
  sendGarbage(remote.responder().fd(), *client, 9);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.logs().count(kFailure) == 9; }));
  fixture.drainReports();
  EXPECT_EQ(fixture.logs().count(kDeclared), 0u);
  EXPECT_FALSE(Access::mediaConnectionLost(*subscriber));

  sendGarbage(remote.responder().fd(), *client, 1);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture.logs().count(kDeclared) == 1; }));
  EXPECT_TRUE(net::loop_test::waitUntil([&] { return Access::mediaConnectionLost(*subscriber); }));
  ::close(stranger);
  // The subscription ends on the room loop, with the fixture's share.
  subscriber.reset();
  fixture.shutDown();
}

}  // namespace
}  // namespace mervo
