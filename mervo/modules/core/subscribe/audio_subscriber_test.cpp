#include "mervo/modules/core/subscribe/audio_subscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/srtp/dtls_transport.h"

namespace mervo {
namespace {

using State = StreamSubscriber::State;
using testing::AudioSubscriberFixture;
using Access = testing::AudioSubscriberTestAccess;
using testing::crlf;
using testing::kServerFingerprint;
using testing::kServerPassword;
using testing::linesWith;

// An answer as the reference service writes one for a recvonly offer; each
// part can be spoiled by a row.
struct Answer {
  std::string ufrag = "srvU";
  std::string password = kServerPassword;
  std::string rtpmap = "a=rtpmap:111 opus/48000/2";
  std::string port = "40000";
  std::vector<std::string> extmaps = {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"};
  bool rtx = true;
  std::string mediaSsrc = "5001";
  std::string rtxSsrc = "5002";

  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines();
    const std::string payloadType = rtpmap.substr(rtpmap.find(':') + 1, rtpmap.find(' ') - rtpmap.find(':') - 1);
    std::string media = "m=audio 9 UDP/TLS/RTP/SAVPF " + payloadType;
    if (rtx) media += " 112";
    lines.insert(lines.end(), {media, "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux",
                               "a=ice-ufrag:" + ufrag, "a=ice-pwd:" + password, "a=setup:passive", rtpmap});
    if (rtx) lines.insert(lines.end(), {"a=rtpmap:112 rtx/48000", "a=fmtp:112 apt=" + payloadType});
    lines.insert(lines.end(), extmaps.begin(), extmaps.end());
    if (rtx)
      lines.insert(lines.end(), {"a=ssrc-group:FID " + mediaSsrc + " " + rtxSsrc, "a=ssrc:" + mediaSsrc + " cname:janus",
                                 "a=ssrc:" + rtxSsrc + " cname:janus"});
    else
      lines.push_back("a=ssrc:" + mediaSsrc + " cname:janus");
    lines.push_back("a=candidate:1 1 udp 2015363327 127.0.0.1 " + port + " typ host");
    return crlf(lines);
  }
};

// The engine calls of that slot on that receive channel (channel ids are
// not reused, so earlier subscriptions' calls do not count).
std::vector<std::string> callsOn(AudioSubscriber& subscriber, const std::string& slot, int channel) {
  std::vector<std::string> out;
  const std::string prefix = slot + "(" + std::to_string(channel);
  for (const std::string& call : AudioSubscriberFixture::fakeStreamOf(subscriber)->Log().CallsOf(slot)) {
    const char next = call.size() > prefix.size() ? call[prefix.size()] : '\0';
    if (call.rfind(prefix, 0) == 0 && (next == ',' || next == ')')) out.push_back(call);
  }
  return out;
}

class AudioSubscriberTest : public ::testing::Test {
 protected:
  std::shared_ptr<AudioSubscriber> subscribed(const AudioSubscriberConfig& config) {
    return fixture_.subscribed(config);
  }
  void reply(const std::shared_ptr<AudioSubscriber>& subscriber, const Status& status, const std::string& answer,
             const std::string& id = "sub-1") {
    fixture_.onRoomLoop([&] { Access::subscribeReply(*subscriber, id, status, answer); });
    fixture_.drainReports();
  }

  AudioSubscriberFixture fixture_;
};

// ---- The offer

TEST_F(AudioSubscriberTest, OfferListsEveryEngineCodecRecvonly) {
  auto subscriber = subscribed(fixture_.config());
  const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(linesWith(offer, "a=recvonly").size(), 1u);
  const std::vector<AudioCodecInfo> codecs = MediaEngine::getAudioCodecs();
  ASSERT_EQ(codecs.size(), 5u);
  const std::vector<std::string> rtpmaps = linesWith(offer, "a=rtpmap:");
  ASSERT_EQ(rtpmaps.size(), 10u) << offer;
  for (size_t i = 0; i < codecs.size(); ++i) {
    const std::string pt = std::to_string(111 + 2 * i);
    const std::string rtxPt = std::to_string(112 + 2 * i);
    const std::string rate = std::to_string(codecs[i].clockRate);
    EXPECT_NE(offer.find("a=rtpmap:" + pt + " " + codecs[i].name + "/" + rate), std::string::npos) << pt;
    EXPECT_NE(offer.find("a=rtpmap:" + rtxPt + " rtx/" + rate), std::string::npos) << rtxPt;
    EXPECT_NE(offer.find("a=fmtp:" + rtxPt + " apt=" + pt), std::string::npos) << rtxPt;
    if (!codecs[i].fmtp.empty()) { EXPECT_NE(offer.find("a=fmtp:" + pt + " " + codecs[i].fmtp), std::string::npos); }
  }
  const std::vector<std::string> extmaps = linesWith(offer, "a=extmap:");
  ASSERT_EQ(extmaps.size(), 2u);
  EXPECT_EQ(extmaps[0].rfind("a=extmap:1 ", 0), 0u);
  EXPECT_EQ(extmaps[1].rfind("a=extmap:240 ", 0), 0u);

  // Line for line, in table order, channels included.
  std::string payloadTypes;
  std::string rtxPayloadTypes;
  std::vector<std::string> expectedRtpmaps;
  std::vector<std::string> expectedRtxRtpmaps;
  std::vector<std::string> expectedFmtps;
  std::vector<std::string> expectedRtxFmtps;
  for (size_t i = 0; i < codecs.size(); ++i) {
    const std::string pt = std::to_string(111 + 2 * i);
    const std::string rtxPt = std::to_string(112 + 2 * i);
    const std::string format = std::to_string(codecs[i].clockRate) + "/" + std::to_string(codecs[i].channels);
    payloadTypes += " " + pt;
    rtxPayloadTypes += " " + rtxPt;
    expectedRtpmaps.push_back("a=rtpmap:" + pt + " " + codecs[i].name + "/" + format);
    expectedRtxRtpmaps.push_back("a=rtpmap:" + rtxPt + " rtx/" + format);
    expectedFmtps.push_back("a=fmtp:" + pt + " " + codecs[i].fmtp);
    expectedRtxFmtps.push_back("a=fmtp:" + rtxPt + " apt=" + pt);
  }
  expectedRtpmaps.insert(expectedRtpmaps.end(), expectedRtxRtpmaps.begin(), expectedRtxRtpmaps.end());
  expectedFmtps.insert(expectedFmtps.end(), expectedRtxFmtps.begin(), expectedRtxFmtps.end());
  EXPECT_EQ(rtpmaps, expectedRtpmaps);
  EXPECT_EQ(linesWith(offer, "a=fmtp:"), expectedFmtps);
  EXPECT_EQ(linesWith(offer, "m=audio "),
            std::vector<std::string>{"m=audio 9 UDP/TLS/RTP/SAVPF" + payloadTypes + rtxPayloadTypes});
}

TEST_F(AudioSubscriberTest, OfferCandidatesAndFingerprintFollowTheConfiguration) {
  struct Row {
    const char* name;
    int32_t policy;
    bool mediaSecurity;
    bool anyAddress;
  };
  const Row rows[] = {
      {"udp_only real addresses", udp_only, false, false},
      {"udp_tcp real addresses", udp_tcp, true, false},
      {"tcp_only any addresses", tcp_only, false, true},
      {"tcp_udp any addresses", tcp_udp, true, true},
  };
  ASSERT_TRUE(DtlsTransport::Init());
  std::string localFingerprint;
  DtlsTransport::GetLocalFingerprint(localFingerprint, "sha-256");
  ASSERT_EQ(localFingerprint.size(), 95u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioSubscriberConfig config = fixture_.config();
    config.transportPolicy = row.policy;
    config.mediaSecurity = row.mediaSecurity;
    auto subscriber = subscribed(config);
    const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
    const std::vector<std::string> candidates = linesWith(offer, "a=candidate:");
    ASSERT_EQ(candidates.size(), 2u) << offer;
    EXPECT_EQ(candidates[0].find(" 0.0.0.0 0 ") != std::string::npos, row.anyAddress) << candidates[0];
    EXPECT_EQ(candidates[1].find(" :: 0 ") != std::string::npos, row.anyAddress) << candidates[1];
    const std::vector<std::string> fingerprints = linesWith(offer, "a=fingerprint:sha-256 ");
    ASSERT_EQ(fingerprints.size(), 1u);
    const std::string value = fingerprints[0].substr(std::string("a=fingerprint:sha-256 ").size());
    EXPECT_EQ(value.size(), 95u);
    EXPECT_EQ(value == localFingerprint, row.mediaSecurity) << value;
    fixture_.unsubscribe(subscriber, true);
  }
}

// ---- The reply

TEST_F(AudioSubscriberTest, ReplyOutcomes) {
  struct Row {
    const char* name;
    std::string rtpmap;
    std::string port;
    int32_t expectedCode;  // 0: subscribed
    int expectedKind;
    bool engineRefusesChannel = false;
    AudioSourceType sourceType = AudioSourceType::kMic;
  };
  const Row rows[] = {
      {"opus upper case", "a=rtpmap:111 OPUS/48000/2", "40000", 0, 0},
      {"pcma any case", "a=rtpmap:8 PcMa/8000", "40000", 0, 4},
      {"screen audio names its source type", "a=rtpmap:111 opus/48000/2", "40000", 0, 0, false,
       AudioSourceType::kScreen},
      {"codec the engine lacks", "a=rtpmap:9 G722/8000", "40000", AudioSubscriber::kStatusNoUsableCodec, 0},
      {"payload type out of range", "a=rtpmap:300 opus/48000/2", "40000", AudioSubscriber::kStatusNoUsableCodec, 0},
      {"port zero", "a=rtpmap:111 opus/48000/2", "0", AudioSubscriber::kStatusNoUsableCodec, 0},
      {"clock rate zero", "a=rtpmap:111 opus/0/2", "40000", AudioSubscriber::kStatusNoUsableCodec, 0},
      {"channel the engine refuses", "a=rtpmap:111 opus/48000/2", "40000", AudioSubscriber::kStatusNoUsableCodec, 0,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixture_.callback().clear();
    auto subscriber = subscribed(fixture_.config(row.sourceType));
    Answer answer;
    answer.rtpmap = row.rtpmap;
    answer.port = row.port;
    ime::fake::FakeAudioStream* stream = AudioSubscriberFixture::fakeStreamOf(*subscriber);
    ASSERT_NE(stream, nullptr);
    // The engine's stream is the room's, shared by every row.
    const size_t channelsAsked = stream->Log().CallsOf("CreateRecvChannel").size();
    if (row.engineRefusesChannel) stream->Log().SetResult("CreateRecvChannel", -1);
    reply(subscriber, Status::OK(), answer.text());
    stream->Log().ClearResult("CreateRecvChannel");
    if (row.engineRefusesChannel) { EXPECT_EQ(stream->Log().CallsOf("CreateRecvChannel").size(), channelsAsked + 1); }
    const auto calls = fixture_.callback().calls();
    if (row.expectedCode == 0) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].describe(), "onSubscribe(OK, 9)");
      EXPECT_EQ(calls[1].operation, "onRemoteUserAudioStreamEncoder");
      EXPECT_EQ(calls[1].texts.at(0), AudioSubscriberFixture::kRemoteUserId);
      EXPECT_EQ(calls[1].numbers, (std::vector<int64_t>{static_cast<int64_t>(row.sourceType), row.expectedKind}));
      EXPECT_EQ(calls[0].thread, calls[1].thread);
      EXPECT_EQ(subscriber->state(), State::Subscribed);
      EXPECT_TRUE(Access::recvChannel(*subscriber).has_value());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, "onSubscribe");
      EXPECT_EQ(calls[0].status->code(), row.expectedCode);
      EXPECT_EQ(subscriber->state(), State::Destroy);
      EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
      EXPECT_GE(Access::iceTransport(*subscriber)->getState(), IceClient::kIceStopping);
      // A network recovery must not bring the failed subscription's ICE back.
      const auto transport = Access::iceTransport(*subscriber);
      const auto clientBefore = transport->iceClient();
      fixture_.onRoomLoop([&] { subscriber->onNetworkRecovery(false); });
      EXPECT_EQ(transport->iceClient(), clientBefore);
      EXPECT_GE(transport->getState(), IceClient::kIceStopping);
    }
    fixture_.unsubscribe(subscriber, true);
  }
}

TEST_F(AudioSubscriberTest, AnEarlierSubscriberOfTheStreamLeavesTheLaterOnesSourceRegistered) {
  auto first = subscribed(fixture_.config());
  const std::shared_ptr<RemoteAudioSource> firstSource = Access::remoteSource(*first);
  ASSERT_TRUE(firstSource);
  fixture_.unsubscribe(first, true);

  AudioSubscriberConfig config = fixture_.config();
  config.subscribeId += 1;
  auto second = subscribed(config);
  const std::shared_ptr<RemoteAudioSource> secondSource = Access::remoteSource(*second);
  ASSERT_TRUE(secondSource);
  ASSERT_NE(secondSource, firstSource);

  fixture_.drop(first);
  first.reset();
  fixture_.drainReports();
  bool stillThere = false;
  fixture_.onRoomLoop([&] {
    stillThere = MediaRegistry::GetInstance().getRemoteAudioSource(Access::remoteSourceKey(*second)) == secondSource;
  });
  EXPECT_TRUE(stillThere);
  fixture_.unsubscribe(second, true);
}

TEST_F(AudioSubscriberTest, ErrorReplyReportsOnceAndKeepsSubscribing) {
  auto subscriber = subscribed(fixture_.config());
  reply(subscriber, Status(-110041, "not found"), "");
  const auto calls = fixture_.callback().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status->code(), -110041);
  EXPECT_EQ(subscriber->state(), State::Subscribing);
  EXPECT_EQ(fixture_.logs().count("on sub[9] error: -110041 in threadloop"), 1u);
}

TEST_F(AudioSubscriberTest, UnknownExtensionIsWarnedAndTheOthersEnabled) {
  auto subscriber = subscribed(fixture_.config());
  ime::fake::FakeAudioStream* stream = AudioSubscriberFixture::fakeStreamOf(*subscriber);
  ASSERT_NE(stream, nullptr);
  stream->Log().Clear();
  Answer answer;
  answer.extmaps = {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level", "a=extmap:7 urn:example:unknown",
                    "a=extmap:240 urn:ietf:params:rtp-hdrext:audio-retransmission-red"};
  reply(subscriber, Status::OK(), answer.text());
  EXPECT_EQ(fixture_.logs().count("local audio not support rtp extmapinfo: 7 urn:example:unknown"), 1u);
  EXPECT_EQ(fixture_.logs().count("local audio not support rtp extmapinfo"), 1u);
  EXPECT_EQ(subscriber->state(), State::Subscribed);
  // The known ones, in answer order, on the new channel.
  const std::string channel = std::to_string(Access::recvChannel(*subscriber).value_or(-1));
  EXPECT_EQ(stream->Log().CallsOf("EnableReceiveRtpHeaderExtension"),
            (std::vector<std::string>{
                "EnableReceiveRtpHeaderExtension(" + channel + ",urn:ietf:params:rtp-hdrext:ssrc-audio-level,1)",
                "EnableReceiveRtpHeaderExtension(" + channel +
                    ",urn:ietf:params:rtp-hdrext:audio-retransmission-red,240)"}));
}

TEST_F(AudioSubscriberTest, RtxLinesFollowTheAnswer) {
  for (const bool rtx : {true, false}) {
    SCOPED_TRACE(rtx ? "rtx" : "no rtx");
    const size_t onBefore = fixture_.logs().count("audio RTX is ON");
    const size_t offBefore = fixture_.logs().count("audio RTX is OFF");
    auto subscriber = subscribed(fixture_.config());
    Answer answer;
    answer.rtx = rtx;
    reply(subscriber, Status::OK(), answer.text());
    EXPECT_EQ(fixture_.logs().count("audio RTX is ON") - onBefore, rtx ? 1u : 0u);
    EXPECT_EQ(fixture_.logs().count("audio RTX is OFF") - offBefore, rtx ? 0u : 1u);
    if (rtx) { EXPECT_EQ(fixture_.logs().count("rtx_ssrc(5002:5002)"), 1u); }
    // The RTX SSRC tells retransmissions apart: the codec's payload type
    // stands for both.
    const int channel = Access::recvChannel(*subscriber).value_or(-1);
    EXPECT_EQ(callsOn(*subscriber, "SetRecvRTXConfigure", channel),
              rtx ? std::vector<std::string>{"SetRecvRTXConfigure(" + std::to_string(channel) + ",1,111,5002,111)"}
                  : std::vector<std::string>{});
    fixture_.unsubscribe(subscriber, true);
  }
}

TEST_F(AudioSubscriberTest, UpdatesApplyOnlyWhenSubscribedAndAreLoggedMasked) {
  ASSERT_TRUE(DtlsTransport::Init());
  AudioSubscriberConfig config = fixture_.config();
  config.mediaSecurity = true;
  auto subscriber = subscribed(config);
  Answer update;
  update.ufrag = "newU";
  update.mediaSsrc = "6001";
  update.rtxSsrc = "6002";
  update.extmaps.push_back("a=extmap:240 urn:ietf:params:rtp-hdrext:audio-retransmission-red");
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "", Status::OK(), update.text()); });
  EXPECT_EQ(fixture_.logs().count("need update ice"), 0u);

  reply(subscriber, Status::OK(), Answer().text());
  const std::optional<int> channel = Access::recvChannel(*subscriber);
  ASSERT_TRUE(channel.has_value());
  ime::fake::FakeAudioStream* stream = AudioSubscriberFixture::fakeStreamOf(*subscriber);
  const size_t channelsMade = stream->Log().CallsOf("CreateRecvChannel").size();
  const std::vector<std::string> extensions = callsOn(*subscriber, "EnableReceiveRtpHeaderExtension", *channel);
  ASSERT_EQ(extensions.size(), 1u);
  const size_t dtlsParameters = fixture_.logs().count("remote algo: ");
  const std::shared_ptr<IceClient> clientBefore = Access::iceTransport(*subscriber)->iceClient();
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-2", Status::OK(), update.text()); });
  // ICE, DTLS and RTX follow the new answer; channel and extensions stay.
  EXPECT_NE(Access::iceTransport(*subscriber)->iceClient(), clientBefore);
  EXPECT_EQ(fixture_.logs().count("remote algo: "), dtlsParameters + 1);
  const std::string channelText = std::to_string(*channel);
  EXPECT_EQ(callsOn(*subscriber, "SetRecvRTXConfigure", *channel),
            (std::vector<std::string>{"SetRecvRTXConfigure(" + channelText + ",1,111,5002,111)",
                                      "SetRecvRTXConfigure(" + channelText + ",1,111,6002,111)"}));
  EXPECT_EQ(stream->Log().CallsOf("CreateRecvChannel").size(), channelsMade);
  EXPECT_EQ(callsOn(*subscriber, "EnableReceiveRtpHeaderExtension", *channel), extensions);
  std::string ufrag;
  std::string id;
  fixture_.onRoomLoop([&] {
    ufrag = Access::remoteMediaInfo(*subscriber).iceUfrag;
    id = Access::subscriptionId(*subscriber);
  });
  EXPECT_EQ(ufrag, "newU");
  EXPECT_EQ(id, "sub-2");
  EXPECT_EQ(Access::recvChannel(*subscriber), channel);
  EXPECT_EQ(fixture_.logs().count("need update ice"), 1u);
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);
  EXPECT_EQ(fixture_.logs().count("room: room-1 subscriber[9]: sub-2 userid user-2  update success,start transport..."),
            1u);

  // An update that does not parse is logged with the subscribe id and
  // changes nothing.
  fixture_.onRoomLoop([&] { Access::subscribeUpdate(*subscriber, "sub-2", Status::OK(), "garbage"); });
  EXPECT_EQ(fixture_.logs().count("subscriber[9]: sub-2 parse sdp failed: "), 1u);
  EXPECT_EQ(fixture_.logs().count("update success"), 1u);
  fixture_.onRoomLoop([&] { EXPECT_EQ(Access::remoteMediaInfo(*subscriber).iceUfrag, "newU"); });
  EXPECT_EQ(callsOn(*subscriber, "SetRecvRTXConfigure", *channel).size(), 2u);
}

// ---- Failures before the request

TEST_F(AudioSubscriberTest, IceThatDoesNotStartIsReported) {
  auto subscriber = fixture_.create(fixture_.config(), AudioSubscriberFixture::iceTransportThatDoesNotStart());
  fixture_.subscribe(subscriber);
  fixture_.drainReports();
  const auto calls = fixture_.callback().calls("onSubscribe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].status->ok());
  EXPECT_EQ(subscriber->state(), State::Destroy);
  EXPECT_EQ(Access::iceTransport(*subscriber), nullptr);
  EXPECT_EQ(Access::remoteSource(*subscriber), nullptr);
  EXPECT_EQ(fixture_.logs().count("sub id[9], start ice failed!"), 1u);
}

TEST_F(AudioSubscriberTest, UnsupportedSecureTypeIsRefusedWithNothingSent) {
  AudioSubscriberConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = 2;
  auto subscriber = subscribed(config);
  fixture_.drainReports();
  const auto calls = fixture_.callback().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(subscriber->state(), State::Destroy);
  EXPECT_EQ(Access::remoteSource(*subscriber), nullptr);
  const std::string offer = fixture_.readOnRoomLoop([&] { return Access::localOffer(*subscriber); });
  EXPECT_TRUE(offer.empty());
  EXPECT_EQ(fixture_.logs().count("This platform not support gmssl!!!"), 1u);
}

// ---- Teardown

TEST_F(AudioSubscriberTest, UnsubscribeTearsDownAndLeavesTheRegistry) {
  const std::string key = makeRemoteSourceKey(AudioSubscriberFixture::kUserId, AudioSubscriberFixture::kStreamId);
  EXPECT_EQ(key, std::string(AudioSubscriberFixture::kStreamId) + "(local_user:" + AudioSubscriberFixture::kUserId + ")");
  auto subscriber = subscribed(fixture_.config());
  reply(subscriber, Status::OK(), Answer().text());
  ASSERT_NE(MediaRegistry::GetInstance().getRemoteAudioSource(key), nullptr);
  ASSERT_TRUE(Access::recvChannel(*subscriber).has_value());

  fixture_.unsubscribe(subscriber, true);
  EXPECT_EQ(subscriber->state(), State::Unsubscribing);
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource(key), nullptr);
  EXPECT_FALSE(Access::recvChannel(*subscriber).has_value());
  EXPECT_GE(Access::iceTransport(*subscriber)->getState(), IceClient::kIceStopping);
  EXPECT_EQ(subscriber->getRecvAudioLevel(), 0u);
  // A second one is refused by the table.
  fixture_.unsubscribe(subscriber, true);
  EXPECT_EQ(fixture_.logs().count("room: room-1 unsubscribe audio[9]"), 1u);
}

// Only the non-local unsubscribe reaches the signalling client.
TEST_F(AudioSubscriberTest, UnsubscribeAsksTheSignallingClientUnlessLocalOnly) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  // Local only first: the signalling thread works in order, so once the
  // second one's request is seen the first would have been seen too.
  for (const bool localOnly : {true, false}) {
    auto subscriber = fixture_.create(fixture_.config());
    fixture_.subscribe(subscriber);
    reply(subscriber, Status::OK(), Answer().text(), localOnly ? "sub-local" : "sub-renamed");
    fixture_.unsubscribe(subscriber, localOnly);
    fixture_.drop(subscriber);
  }
  EXPECT_TRUE(net::loop_test::waitUntil(
      [&] { return fixture_.logs().count("CrovikStackClient unsubscribeStreamInLoop:") == 1; }));
  EXPECT_EQ(fixture_.logs().count("CrovikStackClient unsubscribeStream:"), 1u);
}

// ---- Receiving

// Without media security every datagram is classified by its first two
// bytes: RTP goes to the receive channel, RTCP to the stream, the rest is
// warned about and dropped.
TEST_F(AudioSubscriberTest, ReceivedDataReachTheEngineByKind) {
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    bool replied;
    size_t rtp;
    size_t rtcp;
    size_t warnings;
  };
  const auto packet = [](uint8_t first, uint8_t second, size_t length) {
    std::vector<uint8_t> bytes(length, 0x33);
    bytes[0] = first;
    bytes[1] = second;
    return bytes;
  };
  const Row rows[] = {
      {"RTP to the receive channel", packet(0x80, 111, 100), true, 1, 0, 0},
      {"RTCP to the stream", packet(0x80, 200, 28), true, 0, 1, 0},
      {"RTP before there is a channel is dropped", packet(0x80, 111, 100), false, 0, 0, 0},
      {"RTCP before there is a channel still reaches the stream", packet(0x81, 201, 32), false, 0, 1, 0},
      {"neither RTP nor RTCP", packet(0x10, 0x00, 40), true, 0, 0, 1},
      {"a DTLS record without media security", packet(22, 0xFE, 40), true, 0, 0, 1},
  };
  const std::string warning = "room(room-1) userid(user-2) wrong audio data, not rtp or rtcp!";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto subscriber = subscribed(fixture_.config());
    if (row.replied) reply(subscriber, Status::OK(), Answer().text());
    ime::fake::FakeAudioStream* stream = AudioSubscriberFixture::fakeStreamOf(*subscriber);
    stream->Log().Clear();
    const size_t warningsBefore = fixture_.logs().count(warning);
    fixture_.onIceLoop([&] { Access::iceData(*subscriber, row.packet); });
    EXPECT_EQ(Access::receivedBytes(*subscriber), static_cast<int32_t>(row.packet.size()));
    EXPECT_EQ(stream->Log().CallsOf("IncomingRTP").size(), row.rtp);
    if (row.rtp > 0) {
      EXPECT_EQ(callsOn(*subscriber, "IncomingRTP", *Access::recvChannel(*subscriber)).size(), row.rtp);
    }
    EXPECT_EQ(stream->Log().CallsOf("IncomingRTCP").size(), row.rtcp);
    EXPECT_EQ(fixture_.logs().count(warning) - warningsBefore, row.warnings);
    fixture_.unsubscribe(subscriber, true);
  }
}

// ---- Getters and volume

// Engine channel 0 is a channel like any other; without one nothing reaches
// the engine.
TEST_F(AudioSubscriberTest, GettersAndTheVolumeReachTheEngineOnlyWithAChannel) {
  struct Row {
    const char* name;
    bool replied;
    std::optional<int> engineChannel;  // scripted id of the new channel
  };
  const Row rows[] = {
      {"before the answer: no channel", false, std::nullopt},
      {"engine channel 0", true, 0},
      {"another engine channel", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto subscriber = subscribed(fixture_.config());
    ime::fake::FakeAudioStream* stream = AudioSubscriberFixture::fakeStreamOf(*subscriber);
    ASSERT_NE(stream, nullptr);
    if (row.engineChannel) stream->Log().SetResult("CreateRecvChannel", *row.engineChannel);
    if (row.replied) reply(subscriber, Status::OK(), Answer().text());
    stream->Log().ClearResult("CreateRecvChannel");
    const std::optional<int> channel = Access::recvChannel(*subscriber);
    EXPECT_EQ(channel.has_value(), row.replied);
    if (row.engineChannel) { EXPECT_EQ(channel, row.engineChannel); }

    stream->Log().Clear();
    const size_t warnings = fixture_.logs().count("AudioSubscriber::GetAudioVolume not support!!!");
    subscriber->setOutputVolumeScaling(0.5F);
    subscriber->getRecvAudioLevel();
    StreamStatistics statistics;
    subscriber->getRecvQosStatistics(&statistics);
    subscriber->GetAudioVolume();
    const size_t expected = row.replied ? 1u : 0u;
    for (const char* slot : {"SetOutputVolumeScaling", "GetRecvAudioLevel", "GetAudioRecvQOSStatistics"}) {
      EXPECT_EQ(stream->Log().CallsOf(slot).size(), expected) << slot;
      if (channel) { EXPECT_EQ(callsOn(*subscriber, slot, *channel).size(), expected) << slot; }
    }
    EXPECT_EQ(fixture_.logs().count("AudioSubscriber::GetAudioVolume not support!!!"), warnings + 1);
    fixture_.unsubscribe(subscriber, true);
  }
}

// ---- The pull

TEST_F(AudioSubscriberTest, FirstFrameIsReportedOnTheFirstDecodedFrameOnly) {
  auto subscriber = subscribed(fixture_.config());
  reply(subscriber, Status::OK(), Answer().text());
  fixture_.callback().clear();
  std::vector<uint8_t> buffer(1920);
  int32_t samples = 0;
  int32_t channels = 0;
  Access::pull(*subscriber, buffer.data(), static_cast<int32_t>(buffer.size()), &samples, &channels);
  fixture_.drainReports();
  EXPECT_TRUE(fixture_.callback().calls("onFirstRemoteAudioFrame").empty()) << "silence is no audio";

  const int channel = *Access::recvChannel(*subscriber);
  for (const auto& block : ime::fake::FakeAudioStream::MakeDecodedAudio(3, 48000, 2, 1000))
    AudioSubscriberFixture::fakeStreamOf(*subscriber)->QueueDecodedAudio(channel, block);
  for (int i = 0; i < 3; ++i)
    Access::pull(*subscriber, buffer.data(), static_cast<int32_t>(buffer.size()), &samples, &channels);
  fixture_.drainReports();
  const auto first = fixture_.callback().calls("onFirstRemoteAudioFrame");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].numbers.at(0), AudioSubscriberFixture::kSubscribeId);
  EXPECT_EQ(samples, 480);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(Access::pulledFrames(*subscriber), 4u);
  EXPECT_EQ(Access::playedBytes(*subscriber), 4 * 1920);
}

TEST_F(AudioSubscriberTest, APullOfSixMillisecondsOrMoreLogsItsTime) {
  auto subscriber = subscribed(fixture_.config());
  reply(subscriber, Status::OK(), Answer().text());
  std::vector<uint8_t> buffer(1920);
  int32_t samples = 0;
  int32_t channels = 0;
  AudioSubscriberFixture::fakeStreamOf(*subscriber)->SetChannelRenderDelay(std::chrono::milliseconds(6));
  Access::pull(*subscriber, buffer.data(), static_cast<int32_t>(buffer.size()), &samples, &channels);
  const std::vector<std::string> lines = fixture_.logs().matching("webrtc_audio_channel GetRenderData use ");
  ASSERT_EQ(lines.size(), 1u);
  const std::string figure = lines[0].substr(lines[0].find(" use ") + 5);
  EXPECT_TRUE(std::regex_search(figure, std::regex("^[0-9]+\\.[0-9]{2} ms")));
  EXPECT_GE(std::stod(figure), 6.0);
}

// A playout thread keeps pulling the registered source while the room loop
// subscribes, unsubscribes and drops subscriber after subscriber.
TEST_F(AudioSubscriberTest, PlayoutPullsWhileSubscriptionsComeAndGo) {
  const std::string key = makeRemoteSourceKey(AudioSubscriberFixture::kUserId, AudioSubscriberFixture::kStreamId);
  std::atomic<bool> running{true};
  std::atomic<int> pulls{0};
  std::thread playout([&] {
    AudioFrame frame;
    std::vector<uint8_t> buffer(1920);
    frame.data_ = buffer.data();
    frame.length_ = static_cast<int32_t>(buffer.size());
    while (running.load()) {
      if (auto source = MediaRegistry::GetInstance().getRemoteAudioSource(key)) {
        source->GetAudioData(&frame);
        pulls.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  uint32_t reached = 0;
  for (int round = 0; round < 50; ++round) {
    std::weak_ptr<AudioSubscriber> weak;
    {
      auto subscriber = subscribed(fixture_.config());
      weak = subscriber;
      reply(subscriber, Status::OK(), Answer().text());
      // The media start hands the source the subscriber's own pull function.
      fixture_.onRoomLoop([&] { subscriber->onIceCompletedInLoop(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 15 : 2));
      reached += Access::pulledFrames(*subscriber);
      if (round % 2 == 0) fixture_.unsubscribe(subscriber, true);
      fixture_.drop(subscriber);
    }
    // A pull under way holds it until it returns, then lets it go.
    EXPECT_TRUE(net::loop_test::waitUntil([&] { return weak.expired(); }));
  }
  running.store(false);
  playout.join();
  EXPECT_GT(pulls.load(), 0);
  EXPECT_GT(reached, 0u) << "no pull reached a subscriber";
}

// ---- The end

// An ICE-loop callback under way holds the subscription when the room lets
// it go, and lets it go last: it goes there while the room loop, which its
// destructor reaches, still runs.
TEST_F(AudioSubscriberTest, LastShareLetGoOnTheIceLoopGoesBeforeTheRoomLoopEnds) {
  // Goes with the room loop's timers, that is when the loop ends.
  struct EndMark {
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    ~EndMark() { ended->store(true); }
  };
  auto mark = std::make_shared<EndMark>();
  const std::shared_ptr<std::atomic<bool>> roomLoopEnded = mark->ended;
  // The manual clock never reaches it.
  fixture_.onRoomLoop([&] { fixture_.roomLoop()->runAfter(3600, [mark] {}); });
  mark.reset();

  auto subscriber = fixture_.create(fixture_.config());
  const std::weak_ptr<AudioSubscriber> weak = subscriber;
  net::EventLoop* iceLoop = fixture_.iceLoop();
  auto endedBeforeRelease = std::make_shared<std::atomic<bool>>(false);
  iceLoop->runInLoop([held = std::move(subscriber), iceLoop, roomLoopEnded, endedBeforeRelease]() mutable {
    // Held until the fixture ends one of the two loops.
    net::loop_test::waitUntil([&] { return roomLoopEnded->load() || iceLoop->quitting(); });
    endedBeforeRelease->store(roomLoopEnded->load());
    held.reset();
  });
  fixture_.shutDown();
  EXPECT_FALSE(endedBeforeRelease->load()) << "the room loop ended under a subscription still held on the ICE loop";
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(roomLoopEnded->load());
}

}  // namespace
}  // namespace mervo
