// GStreamer's rtpbin on both ends of the network shim's UDP relay: the
// receiver asks for what the lossy hop took (NACK, and PLI for video), the
// sender's session counts those requests, and the round trip it reads from
// the receiver's report blocks spans both delayed hops.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {
namespace {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::UdpRelay;

constexpr int64_t kHopDelayMs = 40;
constexpr double kRtpLossRate = 0.03;
// Compact NTP counts 1/65536 s: one step of rounding either way.
constexpr double kCompactNtpStepMs = 1000.0 / 65536;
constexpr auto kStatsPoll = std::chrono::milliseconds(200);

NetworkConditions Delay(int64_t delay_ms, double loss_rate = 0.0, uint64_t seed = 1) {
  NetworkRule rule;
  rule.delay_ms = delay_ms;
  rule.loss_rate = loss_rate;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  return conditions;
}

// Session 0's source of the given kind (our own or the far end's).
nlohmann::json SourceOf(const nlohmann::json& stats, bool internal) {
  for (const nlohmann::json& source : stats["sessions"][0]["sources"]) {
    if (source["internal"] == internal) return source;
  }
  return nlohmann::json::object();
}

int Count(const nlohmann::json& source, const char* field) { return source.value(field, 0); }

class GstRtcpRecipesTest : public PeerSuiteTest<GstRtcpRecipesTest> {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string;
    setup_error_ = new std::string;
    peer_ = StartGstRtpPeer({"rtcp_h264_send", "rtcp_pcmu_send", "rtcp_receive"}, skip_reason_, setup_error_).release();
  }

  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete setup_error_;
    delete skip_reason_;
  }

  void TearDown() override {
    if (peer_ != nullptr) peer_->call("POST", "reset");
  }

  static testsupport::ReferenceServer* peer_;
};

testsupport::ReferenceServer* GstRtcpRecipesTest::peer_ = nullptr;

TEST_F(GstRtcpRecipesTest, ReceiverFeedbackAndRoundTripCrossTheRelay) {
  struct Row {
    const char* name;
    const char* sender;
    const char* media;
    bool key_frame_requests;  // the H.264 depayloader asks after a gap
  };
  const Row rows[] = {
      {"video asks for retransmissions and key frames", "rtcp_h264_send", "h264", true},
      {"audio asks for retransmissions", "rtcp_pcmu_send", "pcmu", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // RTCP both ways through one relay whose sides learn the pipelines' RTCP sockets.
    UdpRelay::Config rtcp_config;
    rtcp_config.a_to_b = Delay(kHopDelayMs);
    rtcp_config.b_to_a = Delay(kHopDelayMs);
    UdpRelay rtcp_relay(std::move(rtcp_config));
    std::string error;
    ASSERT_TRUE(rtcp_relay.Start(&error)) << error;
    const nlohmann::json receiver = peer_->call(
        "POST", "start", {{"recipe", "rtcp_receive"}, {"media", row.media}, {"rtcp_port", rtcp_relay.port_b()}});
    UdpRelay::Config rtp_config;
    rtp_config.peer_b_port = receiver["ports"]["rtp"];
    rtp_config.a_to_b = Delay(kHopDelayMs, kRtpLossRate, 29);
    UdpRelay rtp_relay(std::move(rtp_config));
    ASSERT_TRUE(rtp_relay.Start(&error)) << error;
    const nlohmann::json sender =
        peer_->call("POST", "start",
                    {{"recipe", row.sender}, {"rtp_port", rtp_relay.port_a()}, {"rtcp_port", rtcp_relay.port_a()}});

    // Until the sender has seen each kind of request and a report block with a round trip.
    nlohmann::json own;
    double round_trip_ms = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    for (;;) {
      const nlohmann::json stats = peer_->call("POST", "stats", {{"id", sender["id"]}});
      own = SourceOf(stats, true);
      round_trip_ms = SourceOf(stats, false).value("rb-round-trip-ms", 0.0);
      const bool done = Count(own, "recv-nack-count") > 0 &&
                        (!row.key_frame_requests || Count(own, "recv-pli-count") > 0) && round_trip_ms > 0;
      if (done || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(kStatsPoll);
    }
    EXPECT_GT(Count(own, "recv-nack-count"), 0) << own.dump();
    if (row.key_frame_requests) {
      EXPECT_GT(Count(own, "recv-pli-count"), 0) << own.dump();
    }
    EXPECT_GE(round_trip_ms, 2 * kHopDelayMs - kCompactNtpStepMs);

    // The receiver's side of the same story: it sent them about the sender's stream.
    const nlohmann::json received = peer_->call("POST", "stats", {{"id", receiver["id"]}});
    const nlohmann::json remote = SourceOf(received, false);
    EXPECT_EQ(remote["ssrc"], own["ssrc"]);
    EXPECT_GT(Count(remote, "sent-nack-count"), 0) << remote.dump();
    if (row.key_frame_requests) {
      EXPECT_GT(Count(remote, "sent-pli-count"), 0) << remote.dump();
    }
    // The receiver's own lost count is no proof here: retransmitted packets
    // count as received, so expected minus received can end at or below 0.
    // The relay's drops and the receiver's requests show the loss it saw.
    EXPECT_GT(rtp_relay.a_to_b().rule_counters(0).dropped_by_loss, 0);
    EXPECT_GT(rtcp_relay.a_to_b().counters().delivered, 0);
    EXPECT_GT(rtcp_relay.b_to_a().counters().delivered, 0);
    peer_->call("POST", "stop", {{"id", sender["id"]}});
    peer_->call("POST", "stop", {{"id", receiver["id"]}});
  }
}

// The stats call is for pipelines with an RTP session only.
TEST_F(GstRtcpRecipesTest, RefusesStatsWithoutASessionAndBadParameters) {
  LoopbackUdpSocket target;
  const nlohmann::json plain = peer_->call("POST", "start", {{"recipe", "h264_receive"}});
  EXPECT_THROW(peer_->call("POST", "stats", {{"id", plain["id"]}}), std::runtime_error);
  EXPECT_THROW(peer_->call("POST", "start", {{"recipe", "rtcp_receive"}, {"rtcp_port", "x"}}), std::runtime_error);
  EXPECT_THROW(
      peer_->call("POST", "start", {{"recipe", "rtcp_receive"}, {"rtcp_port", target.port()}, {"media", "vp8"}}),
      std::runtime_error);
}

}  // namespace
}  // namespace corandel::engine_test
