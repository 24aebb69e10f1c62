// A client whose peer never answers: each resend waits for the loop timer,
// and the growing timeout ends the association.

#include "mervo/modules/srtp/dtls_transport.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/log/log_core.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using Role = DtlsTransport::Role;

constexpr int kHandshakeRecord = 22;
constexpr int kClientHello = 1;
constexpr size_t kRecordHeaderLength = 13;
constexpr unsigned kFirstTimeoutUs = 1000000;
// OpenSSL's wall-clock timer cannot be injected; its schedule is shrunk so a
// step lapses within a fraction of a second, except the step past the limit.
// OpenSSL reports no time left once less than 15 ms remain, and the loop
// timer is armed only for time left: the first step (200 ms) keeps that far
// from whatever a loaded machine spends between the send and the arming.
constexpr unsigned kShrink = 5;
constexpr int kMaxResends = 8;

std::vector<unsigned> gRequestedUs;

// OpenSSL's default: 1 s, doubled on every expiry.
unsigned int DoublingSchedule(SSL*, unsigned int previousUs) {
  if (previousUs == 0) gRequestedUs.clear();
  const unsigned logicalUs = kFirstTimeoutUs << gRequestedUs.size();
  const bool pastLimit = logicalUs > static_cast<unsigned>(DtlsTransport::kMaxTimeoutMs) * 1000u;
  gRequestedUs.push_back(logicalUs);
  return pastLimit ? logicalUs : logicalUs / kShrink;
}

// Log lines in order, so the newest arming can be read back.
class OrderedLog {
 public:
  OrderedLog() {
    Lines().clear();
    logSetWriter(&Write);
  }
  ~OrderedLog() { logSetWriter(nullptr); }
  size_t Count(const std::string& text) const {
    return static_cast<size_t>(std::count_if(Lines().begin(), Lines().end(),
                                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Milliseconds of the newest "DTLS timer set in ms" line, or -1.
  int LastArmedMs() const {
    static const std::string kArmed = "DTLS timer set in ms ";
    for (auto it = Lines().rbegin(); it != Lines().rend(); ++it) {
      const size_t at = it->find(kArmed);
      if (at != std::string::npos) return std::stoi(it->substr(at + kArmed.size()));
    }
    return -1;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Write(int, const char* data, int length) { Lines().emplace_back(data, static_cast<size_t>(length)); }
};

struct SilentPeer : DtlsTransport::Listener {
  std::vector<std::string> sent;
  int failed = 0;
  void OnDtlsTransportConnecting(const DtlsTransport*) override {}
  void OnDtlsTransportConnected(const DtlsTransport*, SrtpSession::CryptoSuite, const uint8_t*, size_t,
                                const uint8_t*, size_t, const std::string&) override {}
  void OnDtlsTransportFailed(const DtlsTransport*) override { ++failed; }
  void OnDtlsTransportClosed(const DtlsTransport*) override {}
  void OnDtlsTransportSendData(const DtlsTransport*, const uint8_t* data, size_t length) override {
    sent.emplace_back(reinterpret_cast<const char*>(data), length);
  }
  void OnDtlsTransportApplicationDataReceived(const DtlsTransport*, const uint8_t*, size_t) override {}
};

bool IsClientHello(const std::string& datagram) {
  return datagram.size() > kRecordHeaderLength && datagram[0] == kHandshakeRecord &&
         datagram[kRecordHeaderLength] == kClientHello;
}

class DtlsRetransmitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(DtlsTransport::Init()); }

  // Runs the timers due at the manual clock's time. The quit goes in as a
  // due timer: a loop that has run once refuses queued tasks until rerun.
  void RunDueTimers() {
    loop.runAfter(0.0, [this] { loop.quit(); });
    loop.loop();
  }

  // Waits, without asserting anything about how long, until OpenSSL counts
  // its own timer as lapsed (it allows 15 ms of slack).
  static void WaitForOpenSslTimer(SSL* ssl) {
    timeval left{};
    for (int i = 0; i < 2000 && DTLSv1_get_timeout(ssl, &left) == 1 && (left.tv_sec != 0 || left.tv_usec != 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ManualClock clock;
  net::EventLoop loop{clock};
  SilentPeer peer;
};

TEST_F(DtlsRetransmitTest, ResendsOnlyWhenTheLoopTimerIsDueThenFailsPastTheLimit) {
  OrderedLog logs;
  auto client = std::make_shared<DtlsTransport>(&peer, &loop);
  ASSERT_TRUE(client->CreateSsl());
  DTLS_set_timer_cb(client->nativeHandle(), &DoublingSchedule);
  client->Start(Role::CLIENT);
  ASSERT_EQ(peer.sent.size(), 1u);
  ASSERT_TRUE(IsClientHello(peer.sent[0]));

  int resends = 0;
  while (peer.failed == 0 && resends < kMaxResends) {
    const int armedMs = logs.LastArmedMs();
    ASSERT_GT(armedMs, 0);
    WaitForOpenSslTimer(client->nativeHandle());
    // The loop timer is armed for the remaining time OpenSSL reported; step
    // the loop clock one millisecond at a time and see when the resend goes.
    const size_t before = peer.sent.size();
    int steppedMs = 0;
    while (peer.sent.size() == before && peer.failed == 0 && steppedMs < 10000) {
      clock.advanceMs(1);
      ++steppedMs;
      RunDueTimers();
    }
    ASSERT_EQ(peer.sent.size(), before + 1) << "resend " << resends;
    EXPECT_TRUE(IsClientHello(peer.sent.back()));
    // The delay goes to the loop in single-precision seconds, so it may lose
    // its last millisecond; it never fires before that.
    EXPECT_GE(steppedMs, armedMs - 1);
    EXPECT_LE(steppedMs, armedMs);
    ++resends;
  }

  // Resent at 1, 3 and 7 s of OpenSSL's schedule; the next 8 s step is past
  // the limit and ends the association once.
  EXPECT_EQ(resends, 3);
  EXPECT_EQ(gRequestedUs, (std::vector<unsigned>{1000000, 2000000, 4000000, 8000000}));
  EXPECT_EQ(peer.failed, 1);
  EXPECT_EQ(client->state(), DtlsTransport::DtlsState::FAILED);
  EXPECT_EQ(client->localRole(), Role::NONE);
  EXPECT_EQ(logs.Count("DTLS timer set in ms "), 3u);
  EXPECT_EQ(logs.Count("DTLS timeout too high "), 1u);
  EXPECT_EQ(logs.Count("resetting DTLS transport"), 1u);

  // The cancelled timer and later clock steps report nothing further.
  clock.advanceMs(60000);
  RunDueTimers();
  EXPECT_EQ(peer.failed, 1);
  EXPECT_EQ(peer.sent.size(), 4u);
}

}  // namespace
}  // namespace mervo
