/*
 * Exercises the audio publisher end to end: the SDP offer it writes, the publish request it sends,
 * how it takes the service's answer, and how it is torn down. Tests build a publisher through the
 * fixture, publish it, then either let the scripted signalling server reply or hand a reply in
 * directly through the access class. The outcome is read from the onPublish reports, the fake
 * engine stream's call log, the recorded requests and the captured log text. Publisher state is
 * read on the room loop and received packets are fed in on the ICE loop. Reports and logs build up
 * in the one fixture, so tests with several cases clear them or compare with a count taken
 * earlier.
 */
#include "mervo/modules/core/publish/audio_publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/srtp/dtls_transport.h"

namespace mervo {
namespace {

using Json = nlohmann::json;
using State = StreamPublisherState;
using testing::AudioPublisherFixture;
using testing::AudioPublisherTestAccess;
using Access = AudioPublisherTestAccess;
using testing::crlf;
using testing::kServerFingerprint;
using testing::kServerPassword;
using testing::linesOf;

// The fmtp expected on payload type 111 when the configuration brings no fmtp of its own.
constexpr const char* kOpusFmtp = "minptime=10;useinbandfec=1;sprop-stereo=1";
// An answer as Janus writes one for a sendonly audio offer; each part can
// be spoiled by a row.
struct Answer {
  // Emptying this or the password leaves the whole attribute line out instead of writing one with
  // no value.
  std::string ufrag = "srvU";
  std::string password = kServerPassword;
  // Handed to the session lines as a complete attribute line, so a row replaces or clears all of
  // it, prefix included.
  std::string fingerprint = std::string("a=fingerprint:sha-256 ") + kServerFingerprint;
  // The payload type on the m line is cut out of this text, so changing the number here changes
  // both places and the answer stays consistent with itself.
  std::string rtpmap = "a=rtpmap:111 opus/48000/2";
  std::string address = "127.0.0.1";
  std::string port = "40000";
  std::vector<std::string> extmaps = {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"};
  // Controls only the SSRC pairing lines. The RTX payload type is set separately by
  // secondPayloadType, so a row can have either one without the other.
  bool rtx = true;
  // A second payload type on the m line, with its rtpmap name; none when
  // empty.
  std::string secondPayloadType;
  // Only the name "rtx" also gets an fmtp line with apt, which ties it to the media payload type.
  // With any other name the second format is just listed on the m line and mapped.
  std::string secondName = "rtx";

  // Builds the answer from the session lines down to a single host candidate. Every field is read
  // at call time, so a row must make its changes before calling this.
  std::string text() const {
    std::vector<std::string> lines = testing::answerSessionLines(fingerprint);
    // Takes what stands between the first colon and the first space. In "a=rtpmap:111
    // opus/48000/2" these are at 8 and 12, so 3 characters from position 9 give "111". The rtpmap
    // must therefore keep a colon before its first space.
    const std::string payloadType = rtpmap.substr(rtpmap.find(':') + 1, rtpmap.find(' ') - rtpmap.find(':') - 1);
    // With 110 as second type and 111 as the first this gives "111 110"; the media payload type
    // stays first on the m line.
    const std::string formats = secondPayloadType.empty() ? payloadType : payloadType + " " + secondPayloadType;
    lines.insert(lines.end(), {"m=audio 9 UDP/TLS/RTP/SAVPF " + formats, "c=IN IP4 127.0.0.1", "a=recvonly",
                               "a=mid:0", "a=rtcp-mux"});
    if (!ufrag.empty()) lines.push_back("a=ice-ufrag:" + ufrag);
    if (!password.empty()) lines.push_back("a=ice-pwd:" + password);
    lines.insert(lines.end(), {"a=setup:passive", rtpmap});
    if (!secondPayloadType.empty()) {
      lines.push_back("a=rtpmap:" + secondPayloadType + " " + secondName + "/48000/2");
      // For 110 next to 111 this writes "a=fmtp:110 apt=111", meaning that 110 retransmits what
      // 111 carries.
      if (secondName == "rtx") lines.push_back("a=fmtp:" + secondPayloadType + " apt=" + payloadType);
    }
    lines.insert(lines.end(), extmaps.begin(), extmaps.end());
    // 5001 stands for the media and 5002 for its retransmission. They differ from the SSRCs the
    // publisher makes, so a test can tell whose RTX SSRC reached the engine.
    if (rtx) lines.insert(lines.end(), {"a=ssrc-group:FID 5001 5002", "a=ssrc:5001 cname:janus", "a=ssrc:5002 cname:janus"});
    lines.push_back("a=candidate:1 1 udp 2015363327 " + address + " " + port + " typ host");
    return crlf(lines);
  }
};

// Keeps the order and any duplicates of the input, so comparing the result with a list also checks
// how many such lines there are. No match gives an empty vector.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  // rfind with start position 0 can match only at the beginning of the line, which makes it a
  // starts-with check that doesn't search the rest.
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Accepts a SHA-256 fingerprint in upper-case hex with colons: 32 bytes are 64 digits and 31
// separators, 95 characters in all. Lower-case digits are rejected.
bool isPlainFingerprint(const std::string& value) {
  if (value.size() != 95) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Counting from 0, positions 2, 5 and so on up to 92 must be colons and the rest hex digits;
    // the last one, 94, is a digit. The cast is there because isdigit is undefined for negative
    // char values.
    if (i % 3 == 2 ? c != ':' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A consumer that only keeps the callback it was given.
class HoldingConsumer : public AudioConsumer {
 public:
  // Replaces the held callback under the lock. An empty callback counts as letting go, which is
  // what hasCallback() reports afterwards.
  void SetCallback(AudioFrameCallback callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    ++sets_;
  }
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}
  // False before a callback is set and again once an empty one has replaced it, so a test can see
  // whether the publisher released the consumer.
  bool hasCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
  }

 private:
  // Guards callback_, which both the test and the publisher's teardown may set.
  std::mutex mutex_;
  AudioFrameCallback callback_;
  int sets_ = 0;
};

class AudioPublisherTest : public ::testing::Test {
 protected:
  // Reads on the room loop, where replies are handled too, so the value can't be caught halfway
  // through a change.
  State stateOf(const std::shared_ptr<AudioPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return publisher->state(); });
  }
  std::string offerOf(const std::shared_ptr<AudioPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return Access::localOffer(*publisher); });
  }
  std::string streamIdOf(const std::shared_ptr<AudioPublisher>& publisher) {
    return fixture_.readOnRoomLoop([&] { return Access::streamId(*publisher); });
  }
  // Published without signalling, then the reply as the signalling hop
  // hands it over.
  std::shared_ptr<AudioPublisher> publishedWith(const AudioPublisherConfig& config, const std::string& answer) {
    // Publishes first, because a reply has an effect only on a publication that is waiting for
    // one. The stream becomes "stream-a" and the status is success, so the answer text alone
    // decides the outcome.
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "stream-a", Status(), answer); });
    // Reports are handed on separately from the reply itself; without draining, a caller could
    // count onPublish before it has arrived.
    fixture_.drainReports();
    return publisher;
  }
  std::vector<std::string> engineCalls(AudioPublisher& publisher, const std::string& slot) {
    // Returns the recorded engine calls of one kind with their arguments written out, such as
    // "SetSendMute(1)".
    return AudioPublisherFixture::fakeStreamOf(publisher)->Log().CallsOf(slot);
  }
  size_t publishReports() { return fixture_.callback().count("onPublish"); }
  bool waitForPublishReports(size_t count) {
    // Waits until at least count reports are there and then drains the rest. A surplus report is
    // therefore already recorded when the caller checks for the exact number.
    return net::loop_test::waitUntil([&] { return publishReports() >= count; }) && fixture_.drainReports();
  }

  // Shared by all helpers above and built anew for each test, so state carries over between the
  // cases of one test but not between tests.
  AudioPublisherFixture fixture_;
};

// ---- The offer

TEST_F(AudioPublisherTest, MicrophoneOfferIsTheTwentySixRowsWithTheCodecsOwnFmtp) {
  // Compares the complete offer with a list written out by hand. Values that change from run to
  // run, such as SSRCs, ICE credentials and addresses, are taken from the publisher's own objects;
  // the rest is fixed text.
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  const std::string offer = offerOf(publisher);

  const auto transport = Access::iceTransport(*publisher);
  const auto client = transport->iceClient();
  const IceClient::LocalAddr v4 = client->getLocalV4Addr();
  const IceClient::LocalAddr v6 = client->getLocalV6Addr();
  const auto stream = Access::audioStream(*publisher);
  const std::string ssrc = std::to_string(stream->getSsrc());
  const std::string rtx = std::to_string(stream->getRtxSsrc());
  const std::string cname = AudioPublisherFixture::fakeStreamOf(*publisher)->Cname();
  ASSERT_FALSE(cname.empty());
  // The prefix "a=fingerprint:sha-256 " is 22 characters long, so substr(22) leaves the bare
  // value. The size check keeps at(0) from throwing on an empty offer; the value is then empty and
  // the next expectation reports it.
  const std::string fingerprint =
      linesOf(offer).size() > 20 ? withPrefix(linesOf(offer), "a=fingerprint:sha-256 ").at(0).substr(22) : "";
  EXPECT_TRUE(isPlainFingerprint(fingerprint)) << fingerprint;

  // The four attributes are the same for the media SSRC and the RTX SSRC, so both streams share
  // one cname, msid and label. The leading space separates each from the SSRC number put in front.
  const std::vector<std::string> ssrcLines = {" cname:" + cname, " msid:MERVO Audio123456", " mslabel:MERVO",
                                              " label:Audio123456"};
  std::vector<std::string> expected = {
      "v=0",
      "o=- 123456789 1 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0",
      "a=msid-semantic:WMS MERVO",
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 112",
      "c=IN IP4 0.0.0.0",
      "a=mid:0",
      "a=msid:MERVO Audio123456",
      "a=sendonly",
      "a=rtcp-mux",
      "a=rtpmap:111 opus/48000/2",
      "a=rtpmap:112 rtx/48000/2",
      std::string("a=fmtp:111 ") + kOpusFmtp,
      "a=fmtp:112 apt=111",
      "a=rtcp-fb:111 transport-cc",
      "a=ice-ufrag:" + client->getLocalUfrag(),
      "a=ice-pwd:" + client->getLocalPassword(),
      "a=setup:actpass",
      "a=fingerprint:sha-256 " + fingerprint,
      "a=candidate:9879006675 1 udp 659136 " + v4.ip + " " + std::to_string(v4.port) + " typ host generation 0",
      "a=candidate:9879006675 1 udp 659136 " + v6.ip + " " + std::to_string(v6.port) + " typ host generation 0",
      "a=ssrc-group:FID " + ssrc + " " + rtx,
  };
  // All media SSRC lines come before the first RTX one, and the extmap lines close the offer.
  for (const std::string& tail : ssrcLines) expected.push_back("a=ssrc:" + ssrc + tail);
  for (const std::string& tail : ssrcLines) expected.push_back("a=ssrc:" + rtx + tail);
  expected.push_back("a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level");
  expected.push_back("a=extmap:240 urn:ietf:params:rtp-hdrext:audio-retransmission-red");
  // Comparing whole vectors pins the order as well and fails on any extra or repeated line.
  EXPECT_EQ(linesOf(offer), expected);
  // The expected candidates come from the same ICE client as the offer, so an unset address would
  // match itself. These two checks make sure the IPv4 one is real.
  EXPECT_FALSE(v4.ip.empty());
  EXPECT_NE(v4.port, 0);
}

TEST_F(AudioPublisherTest, OfferCandidatesFollowTheTransportPolicy) {
  struct Case {
    const char* name;
    MediaTransportMode policy;
    bool wildcard;
  };
  const Case cases[] = {
      {"udp_only: the ICE client's addresses", udp_only, false},
      {"udp_tcp: the ICE client's addresses", udp_tcp, false},
      {"tcp_only: wildcards with port 0", tcp_only, true},
      {"tcp_udp: wildcards with port 0", tcp_udp, true},
  };
  int64_t publishId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherConfig config = fixture_.config();
    config.transportPolicy = c.policy;
    // Each case gets its own id, 101 to 104, so the publications stay distinct within the one
    // fixture.
    config.publishId = ++publishId;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    const auto client = Access::iceTransport(*publisher)->iceClient();
    std::vector<std::string> expected;
    if (c.wildcard) {
      expected = {"a=candidate:9879006675 1 udp 659136 0.0.0.0 0 typ host generation 0",
                  "a=candidate:9879006675 1 udp 659136 :: 0 typ host generation 0"};
    } else {
      // IPv4 comes first, in the same order as the wildcard pair.
      for (const IceClient::LocalAddr& address : {client->getLocalV4Addr(), client->getLocalV6Addr()})
        expected.push_back("a=candidate:9879006675 1 udp 659136 " + address.ip + " " +
                           std::to_string(address.port) + " typ host generation 0");
      // Keeps this branch apart from the wildcard one: a port of 0 would mean that the client has
      // no bound address to offer.
      EXPECT_NE(client->getLocalV4Addr().port, 0);
    }
    EXPECT_EQ(withPrefix(linesOf(offerOf(publisher)), "a=candidate:"), expected);
    // Ends the publication as if the room were being left and releases it, so the next policy
    // starts with nothing still running.
    fixture_.unpublish(publisher, true);
    fixture_.drop(publisher);
  }
}

// With media security the offer must carry the local DTLS certificate's fingerprint. Without it
// there is still exactly one fingerprint line, well formed but with a different value, and no DTLS
// stream exists.
TEST_F(AudioPublisherTest, FingerprintIsThePlaceholderWithoutMediaSecurityAndTheCertificatesWithIt) {
  ASSERT_TRUE(DtlsTransport::Init());
  std::string certificate;
  DtlsTransport::GetLocalFingerprint(certificate, "sha-256");
  ASSERT_TRUE(isPlainFingerprint(certificate)) << certificate;

  std::string placeholder;
  for (bool security : {false, true}) {
    SCOPED_TRACE(security ? "media security on" : "media security off");
    AudioPublisherConfig config = fixture_.config();
    config.mediaSecurity = security;
    config.publishId = security ? 21 : 20;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    const auto lines = withPrefix(linesOf(offerOf(publisher)), "a=fingerprint:sha-256 ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string value = lines[0].substr(22);
    EXPECT_TRUE(isPlainFingerprint(value)) << value;
    if (security) {
      EXPECT_EQ(value, certificate);
      EXPECT_NE(Access::dtlsStream(*publisher), nullptr);
    } else {
      // Kept for the comparison after the loop, which shows that the offer doesn't give out the
      // real certificate's fingerprint when there is no DTLS behind it.
      placeholder = value;
      EXPECT_EQ(Access::dtlsStream(*publisher), nullptr);
    }
  }
  EXPECT_NE(placeholder, certificate);
}

TEST_F(AudioPublisherTest, UnknownCodecKindFallsBackToOpusWithTheAdaptersWarning) {
  AudioPublisherConfig config = fixture_.config();
  // Kind 7 matches no codec, and the empty fmtp leaves the choice to the codec. The offer must
  // then be the same as for Opus, fmtp included.
  config.encodeParam = AudioEncParam{7, 24000, ""};
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  const auto lines = linesOf(offerOf(publisher));
  EXPECT_EQ(withPrefix(lines, "a=rtpmap:"),
            (std::vector<std::string>{"a=rtpmap:111 opus/48000/2", "a=rtpmap:112 rtx/48000/2"}));
  EXPECT_EQ(withPrefix(lines, "a=fmtp:111 "), std::vector<std::string>{std::string("a=fmtp:111 ") + kOpusFmtp});
  // At least once, because the lookup may run more than once while the offer is made.
  EXPECT_GE(fixture_.logs().count("audio codec mismatched, use first codec!"), 1u);
}

TEST_F(AudioPublisherTest, EncoderFmtpReplacesTheCodecsOwn) {
  AudioPublisherConfig config = fixture_.config();
  // Kind 0 selects Opus. The configured fmtp takes the place of the codec's text as a whole;
  // nothing of "minptime=10" is merged into it.
  config.encodeParam = AudioEncParam{0, 24000, "stereo=0;maxaveragebitrate=24000"};
  auto publisher = fixture_.create(config);
  fixture_.publish(publisher);
  // The shortened prefix "a=fmtp:11" matches payload types 111 and 112 together, so this also
  // shows that the RTX line is left as it was.
  EXPECT_EQ(withPrefix(linesOf(offerOf(publisher)), "a=fmtp:11"),
            (std::vector<std::string>{"a=fmtp:111 stereo=0;maxaveragebitrate=24000", "a=fmtp:112 apt=111"}));
}

// ---- Publish refused before any request

TEST_F(AudioPublisherTest, TransportThatDoesNotStartIsReportedWithItsStatus) {
  // The transport fails at its start, so publishing ends with the transport's own status code, no
  // offer and the state Destroy.
  auto publisher = fixture_.create(fixture_.config(), AudioPublisherFixture::iceTransportThatDoesNotStart());
  fixture_.publish(publisher);
  fixture_.drainReports();
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status->code(), IceClient::kStatusStateError);
  EXPECT_EQ(reports[0].numbers, std::vector<int64_t>{AudioPublisherFixture::kPublishId});
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  // The ICE states are ordered numbers; at or beyond kIceStopping means the transport is on its
  // way down or already there.
  EXPECT_GE(Access::iceTransport(*publisher)->getState(), IceClient::kIceStopping);
  EXPECT_TRUE(offerOf(publisher).empty());
  EXPECT_EQ(fixture_.logs().count("start ice failed!"), 1u);
}

TEST_F(AudioPublisherTest, SecureTypeOtherThanOpensslWithMediaSecurityIsRefusedAndSendsNothing) {
  // Joining the room first gives the check for no publish request its meaning, since signalling
  // could have carried one.
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  AudioPublisherConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.secureType = kSecureTypeGmssl;
  auto publisher = fixture_.create(config);
  // The unsupported type already shows at creation, as no DTLS stream is made. The report comes
  // only once publish is called.
  EXPECT_EQ(Access::dtlsStream(*publisher), nullptr);
  fixture_.publish(publisher);
  fixture_.drainReports();
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status->code(), kStatusSecureTypeNotSupported);
  EXPECT_EQ(reports[0].status->toString(), "Error happend, code: -110017, error info: secure type not supported");
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  EXPECT_TRUE(offerOf(publisher).empty());
  // Still kIceNew, so the refusal comes before the transport is started, unlike a failed start,
  // which leaves it stopping.
  EXPECT_EQ(Access::iceTransport(*publisher)->getState(), IceClient::kIceNew);
  EXPECT_TRUE(fixture_.requestsOf("publish").empty());
}

// Two unprotected publications give two warnings, one each. The secured one that follows is only
// created, and the count must stay at 2.
TEST_F(AudioPublisherTest, MediaSecurityOffIsWarnedOncePerPublication) {
  for (int64_t id : {31, 32}) {
    AudioPublisherConfig config = fixture_.config();
    config.publishId = id;
    fixture_.publish(fixture_.create(config));
  }
  EXPECT_EQ(fixture_.logs().count("media security is off, its media go unprotected"), 2u);
  AudioPublisherConfig secured = fixture_.config();
  secured.mediaSecurity = true;
  secured.publishId = 33;
  fixture_.create(secured);
  EXPECT_EQ(fixture_.logs().count("media security is off"), 2u);
}

TEST_F(AudioPublisherTest, SecondPublishIsAnInvalidStateChangeAndSendsNothing) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  auto publisher = fixture_.create(fixture_.config());
  // The server keeps silent, so the publication is still Publishing when the second call comes.
  // With an answer the state could have moved on and the log line would name another one.
  fixture_.server().script({{"method", "publish"}, {"silent", true}});
  fixture_.publish(publisher);
  fixture_.publish(publisher);
  EXPECT_EQ(fixture_.logs().count("INVALID state change from Publishing to Publishing"), 1u);
  // The request travels asynchronously, so wait for it to be recorded before counting.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("publish").size() == 1; }));
  EXPECT_EQ(fixture_.requestsOf("publish").size(), 1u);
}

// ---- The reply, against the reference service's scripted replies

TEST_F(AudioPublisherTest, PublishRequestCarriesTheOfferSourceAndMute) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  struct Case {
    const char* name;
    AudioSourceType source;
    bool muted;
    const char* wireSource;
  };
  const Case cases[] = {{"microphone, muted", AudioSourceType::kMic, true, "mic"},
                        {"screen audio, not muted", AudioSourceType::kScreen, false, "screen"}};
  // Counts on to 41 and 42. The callback isn't cleared between the cases, so publishId - 40 is the
  // total number of reports to expect: 1, then 2.
  int64_t publishId = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherConfig config = fixture_.config(c.source);
    config.startMuted = c.muted;
    config.publishId = ++publishId;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    ASSERT_TRUE(waitForPublishReports(publishId - 40));
    // Requests accumulate as well; the last one belongs to this case.
    const Json params = fixture_.requestsOf("publish").back()["json"]["params"];
    EXPECT_EQ(params["type"], "forward");
    EXPECT_EQ(params["streamId"], streamIdOf(publisher));
    EXPECT_EQ(params["media"]["audio"]["source"], c.wireSource);
    EXPECT_EQ(params["media"]["audio"]["muted"], c.muted);
    EXPECT_EQ(params["media"]["audio"]["floor"], false);
    // The text sent must be the very offer the publisher keeps, not one generated a second time.
    EXPECT_EQ(params["sdp"], offerOf(publisher));
  }
}

// A refusal by the service is reported under the client's own code, for example -60014 as -110016.
// It leaves the publication in Publishing with ICE still started, whereas an unusable answer ends
// it.
TEST_F(AudioPublisherTest, ErrorRepliesAreReportedOnceAndTheStateStaysPublishing) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  struct Case {
    int32_t serverCode;
    int32_t reported;
  };
  const Case cases[] = {{-60014, -110016}, {-60011, -110015}, {-60010, -110014}, {-40404, -130000}};
  int64_t publishId = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverCode);
    // Empties the recorded reports so that waiting for 1 means this case's report and not an
    // earlier one.
    fixture_.callback().clear();
    // The script applies to one request only, so the next case's error isn't hidden behind this
    // one.
    fixture_.server().script({{"method", "publish"}, {"times", 1}, {"error", {{"code", c.serverCode}}}});
    AudioPublisherConfig config = fixture_.config();
    config.publishId = ++publishId;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    ASSERT_TRUE(waitForPublishReports(1));
    const auto reports = fixture_.callback().calls("onPublish");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status->code(), c.reported);
    EXPECT_EQ(reports[0].numbers, std::vector<int64_t>{publishId});
    EXPECT_EQ(stateOf(publisher), State::Publishing);
    // No answer arrived, so nothing was negotiated and no send channel may exist.
    EXPECT_TRUE(engineCalls(*publisher, "CreateSendChannel").empty());
    EXPECT_EQ(Access::iceTransport(*publisher)->getState(), IceClient::kIceStarted);
    fixture_.drop(publisher);
  }
}

TEST_F(AudioPublisherTest, ShortOfResourcesTwiceIsRetriedBySignallingAndReportedOnceAsSuccess) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  // Two refusals with -90002 and then one usable answer make three requests in all. The caller
  // sees only the last result, as the retries stay inside signalling.
  fixture_.server().script({{"method", "publish"}, {"times", 2}, {"error", {{"code", -90002}}}});
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-stream"}, {"sdp", Answer().text()}}}});
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  ASSERT_TRUE(waitForPublishReports(1));
  EXPECT_EQ(fixture_.requestsOf("publish").size(), 3u);
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].status->ok());
  EXPECT_EQ(stateOf(publisher), State::Published);
  // The refused attempts must not have set up anything in the engine, so there is a single
  // channel.
  EXPECT_EQ(engineCalls(*publisher, "CreateSendChannel").size(), 1u);
}

// Each answer has something the publisher must reject. All give the same parse error once, end the
// publication in Destroy, stop ICE and leave the engine without a send channel.
TEST_F(AudioPublisherTest, BadAnswersAreReportedOnceAsParseErrorsAndEndThePublication) {
  ASSERT_TRUE(DtlsTransport::Init());
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  struct Case {
    const char* name;
    std::string answer;
    // Off unless a row says otherwise, because only the absent fingerprint depends on it.
    bool mediaSecurity = false;
  };
  // Starts from a usable answer and applies one change, so a rejection can only be due to that
  // change.
  const auto spoiled = [](auto change) {
    Answer answer;
    change(answer);
    return answer.text();
  };
  // The numbers sit around the limits: RTP payload types end at 127, ports at 65535, and extension
  // id 256 no longer fits in a byte. A port like 0x50 checks that only decimal digits are taken.
  // PCMU on 111 is well-formed SDP but names a codec the offer didn't have.
  const std::vector<Case> cases = {
      {"text that is no SDP", "not an answer at all"},
      {"a session without media", crlf({"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0"})},
      {"payload type 300", spoiled([](Answer& a) { a.rtpmap = "a=rtpmap:300 opus/48000/2"; })},
      {"payload type 128", spoiled([](Answer& a) { a.rtpmap = "a=rtpmap:128 opus/48000/2"; })},
      {"RTX payload type 300", spoiled([](Answer& a) { a.secondPayloadType = "300"; })},
      {"port 70000", spoiled([](Answer& a) { a.port = "70000"; })},
      {"port 0x50", spoiled([](Answer& a) { a.port = "0x50"; })},
      {"extension id 0", spoiled([](Answer& a) { a.extmaps.push_back("a=extmap:0 urn:x:zero"); })},
      {"extension id 256", spoiled([](Answer& a) { a.extmaps.push_back("a=extmap:256 urn:x:wide"); })},
      {"no ICE user fragment", spoiled([](Answer& a) { a.ufrag.clear(); })},
      {"no ICE password", spoiled([](Answer& a) { a.password.clear(); })},
      {"no fingerprint with media security", spoiled([](Answer& a) { a.fingerprint.clear(); }), true},
      {"a codec that was not offered", spoiled([](Answer& a) { a.rtpmap = "a=rtpmap:111 PCMU/8000"; })},
  };
  int64_t publishId = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_.callback().clear();
    fixture_.server().script({{"method", "publish"}, {"times", 1}, {"result", {{"streamId", ""}, {"sdp", c.answer}}}});
    AudioPublisherConfig config = fixture_.config();
    config.mediaSecurity = c.mediaSecurity;
    config.publishId = ++publishId;
    auto publisher = fixture_.create(config);
    // Cleared after creation, so the check for no CreateSendChannel looks only at what happens
    // from publishing on.
    AudioPublisherFixture::fakeStreamOf(*publisher)->Log().Clear();
    fixture_.publish(publisher);
    ASSERT_TRUE(waitForPublishReports(1));
    const auto reports = fixture_.callback().calls("onPublish");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status->code(), sdp::kSdpParseError);
    EXPECT_EQ(stateOf(publisher), State::Destroy);
    EXPECT_GE(Access::iceTransport(*publisher)->getState(), IceClient::kIceStopping);
    EXPECT_TRUE(engineCalls(*publisher, "CreateSendChannel").empty());
    // The log prefix with this id must appear exactly once per rejected answer.
    EXPECT_EQ(fixture_.logs().count("audio publisher[" + std::to_string(publishId) + "]"), 1u);
    fixture_.drop(publisher);
  }
  fixture_.drainReports();
  // Most of the rejected answers carry the server's ICE password, so this shows that the failure
  // path doesn't write it to the log.
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);
}

TEST_F(AudioPublisherTest, StreamIdOfTheReplyReplacesTheOneSignallingMade) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  // The id in the result differs from the one in the request, so the publication has to switch to
  // it; the log records both.
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-stream"}, {"sdp", Answer().text()}}}});
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  ASSERT_TRUE(waitForPublishReports(1));
  // The id signalling made is the one the request carried: the reply may
  // already have replaced it on the publication.
  const std::string first = fixture_.requestsOf("publish").back()["json"]["params"]["streamId"];
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(streamIdOf(publisher), "srv-stream");
  EXPECT_EQ(fixture_.logs().count("stream id change frome " + first + " to srv-stream"), 1u);
  EXPECT_TRUE(fixture_.callback().calls("onPublish").at(0).status->ok());
}

TEST_F(AudioPublisherTest, UnusableAnswerIsReportedAndLetGoAtTheService) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  Answer unusable;
  // Port 0 fits the number range but can't be sent to, so an answer that is otherwise in order is
  // refused.
  unusable.port = "0";
  // "srv-unusable" differs from the id in the request, which lets the last check tell the two
  // apart in the unpublish request.
  fixture_.server().script(
      {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", "srv-unusable"}, {"sdp", unusable.text()}}}});
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  ASSERT_TRUE(waitForPublishReports(1));
  EXPECT_EQ(fixture_.callback().calls("onPublish").at(0).status->code(), sdp::kSdpParseError);
  EXPECT_EQ(stateOf(publisher), State::Destroy);
  // The report can be there before the unpublish request has reached the server, so this waits for
  // it separately.
  ASSERT_TRUE(net::loop_test::waitUntil([&] { return fixture_.requestsOf("unpublish").size() == 1; }));
  // Under the id the publication is known by at the service: the one "publish" carried.
  EXPECT_EQ(fixture_.requestsOf("unpublish")[0]["json"]["params"]["id"],
            fixture_.requestsOf("publish").back()["json"]["params"]["streamId"]);
}

TEST_F(AudioPublisherTest, UnpublishSendsTheRequestOnlyWhenTheRoomIsNotBeingLeft) {
  ASSERT_TRUE(fixture_.enterSignallingRoom());
  int64_t publishId = 80;
  for (bool roomExiting : {true, false}) {
    SCOPED_TRACE(roomExiting ? "room exiting" : "room stays");
    fixture_.callback().clear();
    // Requests accumulate over both rounds, so each one compares with the count from before it.
    const size_t before = fixture_.requestsOf("unpublish").size();
    AudioPublisherConfig config = fixture_.config();
    config.publishId = ++publishId;
    fixture_.server().script(
        {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", ""}, {"sdp", Answer().text()}}}});
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    ASSERT_TRUE(waitForPublishReports(1));
    // When the room is being left no unpublish request goes out, but the state and the engine
    // teardown are the same in both rounds.
    fixture_.unpublish(publisher, roomExiting);
    EXPECT_EQ(stateOf(publisher), State::Unpublishing);
    EXPECT_EQ(engineCalls(*publisher, "DeleteSendChannel").size(), 1u);
    // A later request on the same link: whatever unpublish sent is recorded
    // before it.
    AudioPublisherConfig marker = fixture_.config();
    // Keeps the marker's ids, 181 and 182, away from 81 and 82.
    marker.publishId = publishId + 100;
    // Answered usably: a refused answer would be let go with an unpublish.
    fixture_.server().script(
        {{"method", "publish"}, {"times", 1}, {"result", {{"streamId", ""}, {"sdp", Answer().text()}}}});
    fixture_.publish(fixture_.create(marker));
    // The second report is the marker's. Once it is in, an unpublish sent before it has been
    // recorded too, so even its absence can be checked without a fixed delay.
    ASSERT_TRUE(waitForPublishReports(2));
    const Json unpublished = fixture_.requestsOf("unpublish");
    EXPECT_EQ(unpublished.size(), before + (roomExiting ? 0 : 1));
  }
}

// ---- The reply's effects, handed over as the signalling hop does

TEST_F(AudioPublisherTest, AcceptedAnswerSetsUpTheSendChannelAndReportsAfterStartingIce) {
  // Follows one good answer through everything it sets off: codec, mute, header extensions,
  // sending, remote ICE data and the DTLS role.
  ASSERT_TRUE(DtlsTransport::Init());
  AudioPublisherConfig config = fixture_.config();
  config.mediaSecurity = true;
  config.startMuted = true;
  config.encodeParam = AudioEncParam{0, 48000, ""};
  Answer answer;
  // Offers two extensions the publisher knows and one it doesn't, to show that ids are matched by
  // their URI and an unknown one is skipped.
  answer.extmaps = {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level", "a=extmap:5 urn:x:not-ours",
                    "a=extmap:240 urn:ietf:params:rtp-hdrext:audio-retransmission-red"};
  auto publisher = publishedWith(config, answer.text());
  EXPECT_EQ(stateOf(publisher), State::Published);
  const auto reports = fixture_.callback().calls("onPublish");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].status->ok());

  const auto* fake = AudioPublisherFixture::fakeStreamOf(*publisher);
  const auto codec = fake->SendCodec();
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->payloadName, "opus");
  EXPECT_EQ(codec->channelName, "mic audio");
  EXPECT_EQ(codec->config.payloadType, 111);
  // The rate comes from the encoder parameters in the configuration; 48000 is the value set above.
  EXPECT_EQ(codec->config.encodeRate, 48000);
  EXPECT_TRUE(codec->config.enableOpusFec);
  EXPECT_EQ(engineCalls(*publisher, "SetSendMute"), std::vector<std::string>{"SetSendMute(1)"});
  // Extension 5 is not one of ours: only 1 (audio level) and 240 (RED).
  EXPECT_EQ(engineCalls(*publisher, "SetSendRtpHeaderExtension"),
            (std::vector<std::string>{"SetSendRtpHeaderExtension(1,2,1)", "SetSendRtpHeaderExtension(1,240,240)"}));
  // Sending starts even though the publication is muted; mute is a setting of the channel and
  // doesn't hold back its start.
  EXPECT_EQ(engineCalls(*publisher, "StartSend").size(), 1u);
  fixture_.onRoomLoop([&] {
    const auto& info = Access::remoteMediaInfo(*publisher);
    EXPECT_EQ(info.iceUfrag, "srvU");
    EXPECT_EQ(info.remotePort, "40000");
  });
  // The answer brings the remote address and credentials, so by the time the reply is handled ICE
  // has at least begun to connect.
  EXPECT_GE(Access::iceTransport(*publisher)->getState(), IceClient::kIceConnecting);
  // The answer says "a=setup:passive", so this side has to be the active one, and the active side
  // is the DTLS client.
  EXPECT_EQ(Access::dtlsStream(*publisher)->localRole(), DtlsTransport::Role::CLIENT);
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);
}

// RTX is switched on by the SSRC group in the answer alone. Its payload type is the one the answer
// maps to rtx, or else the media payload type, here 109.
TEST_F(AudioPublisherTest, RtxFollowsTheAnswersSsrcGroupWithTheNegotiatedPayloadType) {
  struct Case {
    const char* name;
    bool rtx;
    std::string secondPayloadType;
    std::string secondName;
    std::string rtxPayloadType;  // passed to the engine; no RTX call when empty
  };
  // The fourth row has a second format that isn't RTX, so 126 must not end up as the RTX type. The
  // last row maps 110 to rtx but has no SSRC group, and so the engine gets no RTX call.
  const Case cases[] = {
      {"server's RTX payload type differs from the media one", true, "110", "rtx", "110"},
      {"server keeps the offered RTX payload type", true, "112", "rtx", "112"},
      {"SSRC pairing alone leaves the codec's payload type", true, "", "", "109"},
      {"second payload type that is not RTX is not taken for it", true, "126", "telephone-event", "109"},
      {"answer without RTX", false, "110", "rtx", ""},
  };
  int64_t publishId = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherConfig config = fixture_.config();
    config.publishId = ++publishId;
    Answer answer;
    answer.rtx = c.rtx;
    // The answer uses 109 where the offer had 111, so a value taken from the offer by mistake
    // would show up in the engine call.
    answer.rtpmap = "a=rtpmap:109 opus/48000/2";
    answer.secondPayloadType = c.secondPayloadType;
    answer.secondName = c.secondName;
    auto publisher = fixture_.create(config);
    AudioPublisherFixture::fakeStreamOf(*publisher)->Log().Clear();
    const char* line = c.rtx ? "RTX is ON after negotiation" : "RTX is OFF after negotiation";
    // Several rows log the same line, so the check is for one more than before, not for a total.
    const size_t linesBefore = fixture_.logs().count(line);
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "", Status(), answer.text()); });
    EXPECT_EQ(stateOf(publisher), State::Published);
    const std::string rtxSsrc = std::to_string(Access::audioStream(*publisher)->getRtxSsrc());
    // For the first row the call reads SetSendRtxConfigure(1,109,ssrc,110): the media payload
    // type, the publisher's own RTX SSRC, then the RTX payload type.
    if (c.rtx) {
      // The codec's payload type for the media; our own RTX SSRC, not the answer's.
      EXPECT_EQ(engineCalls(*publisher, "SetSendRtxConfigure"),
                std::vector<std::string>{"SetSendRtxConfigure(1,109," + rtxSsrc + "," + c.rtxPayloadType + ")"});
    } else {
      EXPECT_TRUE(engineCalls(*publisher, "SetSendRtxConfigure").empty());
    }
    EXPECT_EQ(fixture_.logs().count(line), linesBefore + 1);
    fixture_.unpublish(publisher, true);
    fixture_.drop(publisher);
  }
}

// The audio source decides both the channel name given to the engine and whether the publication
// registers a send transport: none for the microphone, one for the screen.
TEST_F(AudioPublisherTest, OnlyTheScreenAudioPublicationRegistersItsOwnSendTransport) {
  struct Case {
    AudioSourceType source;
    const char* channel;
    size_t registrations;
  };
  int64_t publishId = 110;
  for (const Case& c : {Case{AudioSourceType::kMic, "mic audio", 0}, Case{AudioSourceType::kScreen, "screen audio", 1}}) {
    SCOPED_TRACE(c.channel);
    AudioPublisherConfig config = fixture_.config(c.source);
    config.publishId = ++publishId;
    auto publisher = fixture_.create(config);
    // Leaves only this publication's calls, so the registration counts of 0 and 1 don't include
    // calls recorded earlier.
    AudioPublisherFixture::fakeStreamOf(*publisher)->Log().Clear();
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "", Status(), Answer().text()); });
    EXPECT_EQ(AudioPublisherFixture::fakeStreamOf(*publisher)->SendCodec()->channelName, c.channel);
    EXPECT_EQ(engineCalls(*publisher, "RegisterSendTransport").size(), c.registrations);
    fixture_.unpublish(publisher, true);
    fixture_.drop(publisher);
  }
}

TEST_F(AudioPublisherTest, ReplyAfterUnpublishChangesNothing) {
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  fixture_.unpublish(publisher, true);
  // Success and failure are both tried, as either could otherwise move the state, set up a channel
  // or report to a caller who has already unpublished.
  for (const Status& status : {Status(), Status(-130000, "late failure")}) {
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "", status, Answer().text()); });
  }
  fixture_.drainReports();
  EXPECT_EQ(stateOf(publisher), State::Unpublishing);
  EXPECT_TRUE(engineCalls(*publisher, "CreateSendChannel").empty());
  EXPECT_EQ(fixture_.callback().count("onPublish"), 0u);
}

TEST_F(AudioPublisherTest, AnswerUpdatesApplyOnlyWhilePublishedAndLogTheAnswerMasked) {
  auto publisher = fixture_.create(fixture_.config());
  fixture_.publish(publisher);
  Answer update;
  update.ufrag = "newU";
  update.password = "updatedPassword987654321";
  update.port = "40002";
  // No answer has been accepted yet, so there is no media path to update. The new stream id is
  // taken over all the same, and only the ICE part is left alone.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "early-id", Status(), update.text()); });
  EXPECT_EQ(streamIdOf(publisher), "early-id");
  EXPECT_EQ(fixture_.logs().count("need update ice"), 0u);

  fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "", Status(), Answer().text()); });
  // With the publication now Published the same update takes effect, and the remote user fragment
  // and port change to the new ones.
  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "", Status(), update.text()); });
  fixture_.onRoomLoop([&] {
    EXPECT_EQ(Access::remoteMediaInfo(*publisher).iceUfrag, "newU");
    EXPECT_EQ(Access::remoteMediaInfo(*publisher).remotePort, "40002");
  });
  const auto updateLines = fixture_.logs().matching("need update ice, new sdp is ");
  ASSERT_EQ(updateLines.size(), 1u);
  // The user fragment may be logged as it is, while the password is replaced by asterisks and the
  // line around it is kept.
  EXPECT_NE(updateLines[0].find("a=ice-ufrag:newU\r\n"), std::string::npos);
  EXPECT_NE(updateLines[0].find("a=ice-pwd:***\r\n"), std::string::npos);

  fixture_.onRoomLoop([&] { Access::publishUpdate(*publisher, "", Status(), "broken"); });
  EXPECT_EQ(fixture_.logs().count("parse updateed sdp failed"), 1u);
  // The unreadable update must not have cleared or half overwritten the remote data set by the
  // previous one.
  fixture_.onRoomLoop([&] { EXPECT_EQ(Access::remoteMediaInfo(*publisher).iceUfrag, "newU"); });
  // No new media path: reported, and the publication ends.
  fixture_.drainReports();
  const auto reports = fixture_.callback().calls("onPublish");
  // The first report is the success from the reply and the second the failed update, so one
  // publication can report twice.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[1].status->ok());
  EXPECT_EQ(stateOf(publisher), State::Unpublishing);
  // Neither the good update nor the broken one may set up the send channel again.
  EXPECT_EQ(engineCalls(*publisher, "CreateSendChannel").size(), 1u);
  EXPECT_EQ(fixture_.logs().count("updatedPassword987654321"), 0u);
  EXPECT_EQ(fixture_.logs().count(kServerPassword), 0u);
}

// ---- Received packets

TEST_F(AudioPublisherTest, ReceivedPacketsReachTheEngineInTheClearOnlyWithoutMediaSecurity) {
  ASSERT_TRUE(DtlsTransport::Init());
  // An RTCP header: 0x80 is version 2 and 0xc8 is packet type 200, a sender report.
  const std::vector<uint8_t> rtcp = {0x80, 0xc8, 0x00, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Too short for a DTLS record, whatever its first byte.
  const std::vector<uint8_t> shortRecord = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (bool security : {false, true}) {
    SCOPED_TRACE(security ? "media security on" : "media security off");
    AudioPublisherConfig config = fixture_.config();
    config.mediaSecurity = security;
    config.publishId = security ? 121 : 120;
    auto publisher = fixture_.create(config);
    fixture_.publish(publisher);
    fixture_.onRoomLoop([&] { Access::publishReply(*publisher, "", Status(), Answer().text()); });
    auto* fake = AudioPublisherFixture::fakeStreamOf(*publisher);
    // The fake stream may already hold packets from before, so both branches compare with this
    // count.
    const size_t before = fake->ReceivedPackets().size();
    // Packets are handed in on the ICE loop, the thread on which the transport would deliver them.
    fixture_.onIceLoop([&] {
      Access::iceData(*publisher, rtcp);
      Access::iceData(*publisher, shortRecord);
    });
    const auto received = fake->ReceivedPackets();
    if (security) {
      // No SRTP session yet: nothing can be unprotected, nothing goes on.
      EXPECT_EQ(received.size(), before);
    } else {
      // Without media security both packets go on, in order and byte for byte, including the one
      // that only looks like DTLS.
      ASSERT_EQ(received.size(), before + 2);
      EXPECT_EQ(received[before].bytes, rtcp);
      EXPECT_EQ(received[before + 1].bytes, shortRecord);
    }
    fixture_.unpublish(publisher, true);
    fixture_.drop(publisher);
  }
}

// ---- Unpublish and the end

TEST_F(AudioPublisherTest, UnpublishLetsTheConsumersGoAndTearsTheChannelDown) {
  auto consumer = std::make_shared<HoldingConsumer>();
  AudioPublisherConfig config = fixture_.config();
  config.consumer = consumer;
  auto publisher = publishedWith(config, Answer().text());
  // Drops the configuration's reference, so a use count of 1 at the end means that the publication
  // holds none either.
  config.consumer.reset();
  // Set after publishing, so a callback is certainly there before unpublish; finding none
  // afterwards shows that unpublish took it away.
  consumer->SetCallback([](const AudioFrame*) {});
  fixture_.unpublish(publisher, true);
  EXPECT_FALSE(consumer->hasCallback());
  fixture_.onRoomLoop([&] { EXPECT_EQ(Access::inputConsumer(*publisher), nullptr); });
  EXPECT_EQ(consumer.use_count(), 1);
  const auto calls = AudioPublisherFixture::fakeStreamOf(*publisher)->Log().Calls();
  // Gives the index of the first call starting with the name, or the size of the list if there is
  // none.
  const auto at = [&](const std::string& slot) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(slot, 0) == 0; }) -
           calls.begin();
  };
  // Sending has to stop before its channel is deleted. The next check shows that DeleteSendChannel
  // was really called, and with the smaller index so was StopSend.
  EXPECT_LT(at("StopSend"), at("DeleteSendChannel"));
  EXPECT_LT(at("DeleteSendChannel"), static_cast<long>(calls.size()));
  EXPECT_GE(Access::iceTransport(*publisher)->getState(), IceClient::kIceStopping);
  // The state is already Unpublishing, so a second call is turned down with a log line.
  fixture_.unpublish(publisher, true);
  EXPECT_EQ(fixture_.logs().count("INVALID state change from Unpublishing to Unpublishing"), 1u);
}

TEST_F(AudioPublisherTest, DestroyingAPublicationThatFailedToStartLogsOneInvalidChange) {
  auto publisher = fixture_.create(fixture_.config(), AudioPublisherFixture::iceTransportThatDoesNotStart());
  fixture_.publish(publisher);
  // A weak pointer tells whether the publication is gone without keeping it alive. The test gives
  // up its own pointer first, because that would hold off the destruction.
  std::weak_ptr<AudioPublisher> weak = publisher;
  publisher.reset();
  fixture_.drop(weak.lock());
  EXPECT_TRUE(weak.expired());
  // The failed start already left the state at Destroy, so the destructor's change to the same
  // state is the single invalid one.
  EXPECT_EQ(fixture_.logs().count("INVALID state change from Destroy to Destroy"), 1u);
  EXPECT_EQ(fixture_.logs().count("AudioPublisher dtor["), 1u);
}

TEST_F(AudioPublisherTest, DestroyingAPublishedPublicationStopsEverything) {
  ASSERT_TRUE(DtlsTransport::Init());
  auto consumer = std::make_shared<HoldingConsumer>();
  AudioPublisherConfig config = fixture_.config();
  config.consumer = consumer;
  config.mediaSecurity = true;
  auto publisher = publishedWith(config, Answer().text());
  config.consumer.reset();
  consumer->SetCallback([](const AudioFrame*) {});
  // The DTLS handshake runs and retransmits on the ICE loop meanwhile.
  auto dtls = Access::dtlsStream(*publisher);
  fixture_.onIceLoop([&] { dtls->OnIceCompleted(); });
  auto transport = Access::iceTransport(*publisher);
  auto* fake = AudioPublisherFixture::fakeStreamOf(*publisher);
  // From here on only the calls made by the destruction are recorded, so one StopSend and one
  // DeleteSendChannel mean exactly one teardown.
  fake->Log().Clear();
  std::weak_ptr<AudioPublisher> weak = publisher;
  publisher.reset();
  fixture_.drop(weak.lock());
  ASSERT_TRUE(weak.expired());
  // The microphone's engine stream is the room's held one and outlives it.
  EXPECT_EQ(fake->Log().CallsOf("StopSend").size(), 1u);
  EXPECT_EQ(fake->Log().CallsOf("DeleteSendChannel").size(), 1u);
  EXPECT_FALSE(consumer->hasCallback());
  EXPECT_EQ(consumer.use_count(), 1);
  EXPECT_GE(transport->getState(), IceClient::kIceStopping);
  // Going from Published straight to destruction, without an unpublish before it, must be an
  // allowed path.
  EXPECT_EQ(fixture_.logs().count("INVALID state change"), 0u);
  // Releases the DTLS stream before the transport. At the end of the scope the order would be the
  // reverse, as the transport is declared later.
  dtls.reset();
  transport.reset();
}

}  // namespace
}  // namespace mervo
