// The subscriber against the reference RTC signalling service's scripted
// replies, and the pull's allocations once warm.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "vesmo/testing/counting_new.h"

namespace mervo {
namespace {

using State = StreamSubscriber::State;
using testing::AudioSubscriberFixture;
using Access = testing::AudioSubscriberTestAccess;
using Json = nlohmann::json;

// A sendonly Opus answer as the service would write one for our offer.
std::string opusAnswer() {
  return testing::sendonlyAnswer("m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "a=ssrc:5001 cname:janus");
}

class AudioSubscriberSignallingTest : public ::testing::Test {
 protected:
  // The signalling client subscribes only to streams of members it knows:
  // the service tells it of the remote member and its microphone stream.
  void SetUp() override {
    ASSERT_TRUE(fixture_.enterSignallingRoom());
    ASSERT_TRUE(fixture_.announceRemoteStream("audio", "mic"));
  }

  // Subscribes a fresh subscriber and waits for its first report.
  std::shared_ptr<AudioSubscriber> subscribeAndWait(int64_t subscribeId) {
    AudioSubscriberConfig config = fixture_.config();
    config.subscribeId = subscribeId;
    bool reported = false;
    auto subscriber = fixture_.subscribeAndWait(config, &reported);
    EXPECT_TRUE(reported);
    return subscriber;
  }

  std::string subscriptionIdOf(AudioSubscriber& subscriber) {
    return fixture_.readOnRoomLoop([&] { return Access::subscriptionId(subscriber); });
  }

  AudioSubscriberFixture fixture_;
};

TEST_F(AudioSubscriberSignallingTest, RefusedSubscriptionIsReportedOnceAndStaysSubscribing) {
  struct Row {
    int32_t serverCode;
    int32_t reported;
  };
  const Row rows[] = {{-60015, -110042}, {-60013, -110041}, {-60012, -110040}, {-40404, -130000}};
  int64_t subscribeId = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serverCode);
    fixture_.server().script({{"method", "subscribe"}, {"times", 1}, {"error", {{"code", row.serverCode}}}});
    auto subscriber = subscribeAndWait(++subscribeId);
    const auto calls = fixture_.callback().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "onSubscribe");
    EXPECT_EQ(calls[0].status->code(), row.reported);
    EXPECT_EQ(calls[0].numbers.at(0), subscribeId);
    EXPECT_EQ(subscriber->state(), State::Subscribing);
    EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
    fixture_.drop(subscriber);
  }
  EXPECT_EQ(fixture_.requestsOf("subscribe").size(), 4u);
}

TEST_F(AudioSubscriberSignallingTest, AcceptedSubscriptionReportsItselfThenTheEncoderOnOneThread) {
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-sub-7"}, {"sdp", opusAnswer()}}}});
  auto subscriber = subscribeAndWait(31);
  const Json request = fixture_.requestsOf("subscribe").at(0)["json"]["params"];
  EXPECT_EQ(request["userId"], AudioSubscriberFixture::kRemoteUserId);
  EXPECT_EQ(request["media"]["audio"]["streamId"], AudioSubscriberFixture::kStreamId);
  EXPECT_EQ(request["media"]["video"]["has"], false);
  const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
  EXPECT_EQ(request["sdp"], offer);

  const auto calls = fixture_.callback().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].describe(), "onSubscribe(OK, 31)");
  EXPECT_EQ(calls[1].operation, "onRemoteUserAudioStreamEncoder");
  EXPECT_EQ(calls[1].texts.at(0), AudioSubscriberFixture::kRemoteUserId);
  EXPECT_EQ(calls[1].numbers.back(), 0) << "opus";
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_EQ(subscriber->state(), State::Subscribed);
  EXPECT_TRUE(Access::recvChannel(*subscriber).has_value());
  EXPECT_EQ(subscriptionIdOf(*subscriber), "srv-sub-7");
}

// An answer the engine cannot use ends the subscription at the service too.
TEST_F(AudioSubscriberSignallingTest, UnusableAnswerIsReportedAndLetGoAtTheService) {
  fixture_.server().script({{"method", "unsubscribe"}, {"result", Json::object()}});
  std::string answer = opusAnswer();
  answer.replace(answer.find("opus/48000/2"), std::string("opus/48000/2").size(), "G722/8000");
  fixture_.server().script(
      {{"method", "subscribe"}, {"times", 1}, {"result", {{"subscriptionId", "srv-unusable"}, {"sdp", answer}}}});
  auto subscriber = subscribeAndWait(35);
  const auto calls = fixture_.callback().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status->code(), AudioSubscriber::kStatusNoUsableCodec);
  EXPECT_EQ(subscriber->state(), State::Destroy);
  const std::string sentId = fixture_.requestsOf("subscribe").back()["json"]["params"]["subscriptionId"];
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unsubscribe").size() == 1; }));
  EXPECT_EQ(fixture_.requestsOf("unsubscribe")[0]["json"]["params"]["id"], sentId);
  fixture_.drop(subscriber);
}

// Only the non-local unsubscribe is sent. The subscriber takes the reply's
// id; the signalling client ends the subscription under the id the service
// holds it by, the one its last "subscribe" carried.
TEST_F(AudioSubscriberSignallingTest, UnsubscribeIsSentOnlyWhenNotLocal) {
  fixture_.server().script({{"method", "unsubscribe"}, {"result", Json::object()}});
  int64_t subscribeId = 40;
  std::string sentId;
  for (const bool localOnly : {true, false}) {
    SCOPED_TRACE(localOnly ? "local only" : "sent");
    const std::string replyId = localOnly ? "srv-local" : "srv-sent";
    fixture_.server().script({{"method", "subscribe"},
                              {"times", 1},
                              {"result", {{"subscriptionId", replyId}, {"sdp", opusAnswer()}}}});
    auto subscriber = subscribeAndWait(++subscribeId);
    ASSERT_EQ(subscriber->state(), State::Subscribed);
    sentId = fixture_.requestsOf("subscribe").back()["json"]["params"]["subscriptionId"];
    EXPECT_EQ(subscriptionIdOf(*subscriber), replyId);
    ASSERT_NE(MediaRegistry::GetInstance().getRemoteAudioSource(Access::remoteSourceKey(*subscriber)), nullptr);
    fixture_.unsubscribe(subscriber, localOnly);
    EXPECT_EQ(subscriber->state(), State::Unsubscribing);
    // Torn down alike, whether sent or not.
    EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource(Access::remoteSourceKey(*subscriber)), nullptr);
    EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
    EXPECT_GE(Access::iceTransport(*subscriber)->getState(), IceClient::kIceStopping);
    fixture_.drop(subscriber);
  }
  // The signalling thread works in order: a request the local one had sent
  // would be recorded before the other's.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unsubscribe").size() >= 1; }));
  fixture_.drainReports();
  const Json sent = fixture_.requestsOf("unsubscribe");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["params"]["id"], sentId);
}

// Short of resources, the subscription is asked again under a fresh id; the
// subscriber's report and its unsubscribe follow the fresh one.
TEST_F(AudioSubscriberSignallingTest, RetriedSubscriptionIsEndedUnderItsFreshId) {
  fixture_.server().script({{"method", "unsubscribe"}, {"result", Json::object()}});
  fixture_.server().script({{"method", "subscribe"}, {"times", 1}, {"error", {{"code", -90002}}}});
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-retried"}, {"sdp", opusAnswer()}}}});
  auto subscriber = subscribeAndWait(61);
  const auto reports = fixture_.callback().calls("onSubscribe");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].status->ok());
  const Json subscribes = fixture_.requestsOf("subscribe");
  ASSERT_EQ(subscribes.size(), 2u);
  const std::string first = subscribes[0]["json"]["params"]["subscriptionId"];
  const std::string fresh = subscribes[1]["json"]["params"]["subscriptionId"];
  EXPECT_NE(first, fresh);
  EXPECT_EQ(subscriptionIdOf(*subscriber), "srv-retried");
  // The abandoned attempt was let go under its own id.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unsubscribe").size() == 1; }));
  EXPECT_EQ(fixture_.requestsOf("unsubscribe")[0]["json"]["params"]["id"], first);

  fixture_.unsubscribe(subscriber, false);
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unsubscribe").size() == 2; }));
  EXPECT_EQ(fixture_.requestsOf("unsubscribe")[1]["json"]["params"]["id"], fresh);
}

// The remote source's playout thread pulls every 10 ms: once warm, a pull
// allocates nothing beyond what the engine itself does.
TEST_F(AudioSubscriberSignallingTest, WarmPullAllocatesNothing) {
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-pull"}, {"sdp", opusAnswer()}}}});
  auto subscriber = subscribeAndWait(51);
  ASSERT_EQ(subscriber->state(), State::Subscribed);
  const int channel = *Access::recvChannel(*subscriber);
  ime::fake::FakeAudioStream* engine = AudioSubscriberFixture::fakeStreamOf(*subscriber);
  ASSERT_NE(engine, nullptr);
  constexpr int kPulls = 200;
  std::vector<uint8_t> buffer(1920);
  int32_t samples = 0;
  int32_t channels = 0;
  const auto pull = [&] {
    Access::pull(*subscriber, buffer.data(), static_cast<int32_t>(buffer.size()), &samples, &channels);
  };
  const auto queueAudio = [&] {
    for (const auto& block : ime::fake::FakeAudioStream::MakeDecodedAudio(kPulls, 48000, 2, 1000))
      engine->QueueDecodedAudio(channel, block);
  };
  // The first decoded frame posts its report; the engine's call log grows
  // to its size.
  queueAudio();
  for (int i = 0; i < 2 * kPulls; ++i) pull();
  fixture_.drainReports();
  ASSERT_EQ(fixture_.callback().calls("onFirstRemoteAudioFrame").size(), 1u);

  // What the fake engine allocates for the same calls on its own.
  struct Row {
    const char* name;
    bool audio;
  };
  for (const Row& row : {Row{"silence", false}, Row{"decoded audio", true}}) {
    SCOPED_TRACE(row.name);
    ime::AudioRenderFrame frame{};
    frame.data = reinterpret_cast<int16_t*>(buffer.data());
    frame.length = static_cast<int32_t>(buffer.size());
    uint32_t timestamp = 0;
    engine->Log().Clear();
    if (row.audio) queueAudio();
    int64_t engineOnly = 0;
    {
      vesmo::test::AllocationCount count;
      for (int i = 0; i < kPulls; ++i) {
        engine->GetChannelRenderData(channel, &frame, timestamp);
        timestamp = frame.rtpTimestamp;
      }
      engineOnly = count.value();
    }
    engine->Log().Clear();
    if (row.audio) queueAudio();
    int64_t pulled = 0;
    int64_t slowPulls = 0;
    {
      vesmo::test::AllocationCount count;
      for (int i = 0; i < kPulls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pull();
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(AudioSubscriber::kSlowPullMs)) {
          ++slowPulls;
        }
      }
      pulled = count.value();
    }
    // A pull slower than the warning's bound writes that warning, the one
    // allocation of its own a pull may make (a loaded or sanitized run).
    EXPECT_GE(pulled, engineOnly);
    EXPECT_LE(pulled, engineOnly + slowPulls) << slowPulls << " slow pulls";
    EXPECT_EQ(samples, row.audio ? 480 : 0);
  }
  fixture_.drainReports();
  EXPECT_EQ(fixture_.callback().calls("onFirstRemoteAudioFrame").size(), 1u);
}

}  // namespace
}  // namespace mervo

namespace mervo {
namespace {

// A subscription whose media path was lost and whose resubscribe gets no new
// path through the service ends, and the application hears why.
TEST_F(AudioSubscriberSignallingTest, AResubscribeWithoutANewMediaPathIsReportedWithItsCodeAndEndsTheSubscription) {
  struct Row {
    const char* name;
    Json resubscribeReply;  // one scripted rule for the resubscribe
    int32_t reported;       // 0: any failure
  };
  const Row rows[] = {
      {"refused with a code that is not retried", {{"error", {{"code", -60015}}}}, -110042},
      {"answered with an SDP that cannot be read", {{"result", {{"subscriptionId", "srv-sub-r"}, {"sdp", "broken"}}}},
       0},
  };
  int64_t subscribeId = 60;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    fixture_.server().script({{"method", "subscribe"},
                              {"times", 1},
                              {"result", {{"subscriptionId", "srv-sub-r"}, {"sdp", opusAnswer()}}}});
    auto subscriber = subscribeAndWait(++subscribeId);
    ASSERT_EQ(subscriber->state(), State::Subscribed);

    Json rule = {{"method", "subscribe"}, {"times", 1}};
    rule.update(row.resubscribeReply);
    fixture_.server().script(rule);
    // What the subscription's transport tells signalling when ICE or DTLS is lost.
    fixture_.signalling()->onSubMediaTransportDisconnected(AudioSubscriberFixture::kRoomId,
                                                           subscriptionIdOf(*subscriber), subscribeId, "");

    ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.callback().count("onSubscribe") == 2; }))
        << "the application heard nothing of the failed resubscribe";
    fixture_.drainReports();
    const auto reports = fixture_.callback().calls("onSubscribe");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].status->ok());
    if (row.reported != 0) { EXPECT_EQ(reports[1].status->code(), row.reported); }
    EXPECT_EQ(reports[1].numbers.at(0), subscribeId);
    EXPECT_NE(fixture_.readOnRoomLoop([&] { return subscriber->state(); }), State::Subscribed)
        << "dead but looks alive";
    // The resubscribe replaces the old subscription at the service first;
    // the end of this one is told after the resubscribe went out.
    const auto unsubscribedAfterResubscribe = [&] {
      int lastSubscribe = -1, lastUnsubscribe = -1, index = 0;
      for (const Json& m : fixture_.server().call("GET", "messages")) {
        if (m.value("kind", "") != "request") continue;
        const std::string method = m.value("method", "");
        if (method == "subscribe") lastSubscribe = index;
        if (method == "unsubscribe") lastUnsubscribe = index;
        ++index;
      }
      return lastUnsubscribe > lastSubscribe;
    };
    EXPECT_TRUE(net::loop_test::waitUntil(unsubscribedAfterResubscribe))
        << "the service still holds the subscription";
    fixture_.drop(subscriber);
  }
}

}  // namespace
}  // namespace mervo

namespace mervo {
namespace {

// Without a DTLS context every resubscribe would fail the same way.
TEST_F(AudioSubscriberSignallingTest, ASubscriptionWhoseDtlsCannotStartReportsOnceAndWaitsForTheNextSubscribe) {
  // As in a process whose DTLS initialisation failed; restored for the tests after.
  DtlsTransport::Uninit();
  struct Restore {
    ~Restore() { DtlsTransport::Init(); }
  } restore;
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-sub-d"}, {"sdp", opusAnswer()}}}});
  AudioSubscriberConfig config = fixture_.config();
  config.subscribeId = 80;
  config.mediaSecurity = true;
  bool reported = false;
  auto subscriber = fixture_.subscribeAndWait(config, &reported);
  ASSERT_TRUE(reported);
  ASSERT_TRUE(fixture_.callback().calls("onSubscribe").at(0).status->ok());
  ASSERT_EQ(subscriber->state(), State::Subscribed);

  // The DTLS stream fails each time it would start; twice, as a second media
  // path would.
  for (int i = 0; i < 2; ++i) {
    fixture_.onIceLoop([&] { Access::dtlsFailed(*subscriber); });
    fixture_.onRoomLoop([] {});
    fixture_.drainReports();
  }
  const auto reports = fixture_.callback().calls("onSubscribe");
  ASSERT_EQ(reports.size(), 2u) << "reported once";
  EXPECT_EQ(reports[1].status->code(), kStatusDtlsUnavailable);
  EXPECT_EQ(reports[1].numbers.at(0), 80);
  EXPECT_EQ(fixture_.readOnRoomLoop([&] { return subscriber->state(); }), State::Destroy);
  // Let go at the service, and not subscribed again.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unsubscribe").size() == 1; }));
  const std::string sentId = fixture_.requestsOf("subscribe").back()["json"]["params"]["subscriptionId"];
  EXPECT_EQ(fixture_.requestsOf("unsubscribe")[0]["json"]["params"]["id"], sentId);
  EXPECT_EQ(fixture_.requestsOf("subscribe").size(), 1u);
  fixture_.drop(subscriber);

  // The application's next subscribe goes out once DTLS can run.
  ASSERT_TRUE(DtlsTransport::Init());
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-sub-e"}, {"sdp", opusAnswer()}}}});
  config.subscribeId = 81;
  auto again = fixture_.subscribeAndWait(config, &reported);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(fixture_.callback().calls("onSubscribe").at(0).status->ok());
  EXPECT_EQ(fixture_.requestsOf("subscribe").size(), 2u);
  fixture_.drop(again);
}

}  // namespace
}  // namespace mervo
