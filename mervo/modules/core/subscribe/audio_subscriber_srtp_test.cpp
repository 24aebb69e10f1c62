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
#include "mervo/modules/core/subscribe/secure_remote_test_support.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "mervo/modules/transport/ice_test_support.h"

namespace mervo {
namespace {

using testing::AudioSubscriberFixture;
using Access = testing::AudioSubscriberTestAccess;
using testing::SecureRemote;
using testing::answerTowards;

constexpr char kFailure[] = "DecryptRtp data fail.";
constexpr char kDeclared[] = "DecryptRtp fail count exceed max.";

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
