// Arbitrary datagrams into the receive paths of the room core on the fake
// engine, without signalling: a camera publication with its three layers set
// up from an answer (received RTCP routed to a layer by SSRC), a microphone
// and a camera subscription in the clear (RTP/RTCP/DTLS sorting and the
// hand-over to the receive channel), and a microphone subscription and a
// camera publication with media security, each with its DTLS association
// made in memory with a peer of this process, so that SRTP unprotect sees
// both raw bytes and packets the peer protected.
//
// An input is a run of datagrams, each one selector byte, a big-endian
// 16-bit length (cut to what is left) and the bytes; the selector picks the
// path (0 publication, 1 microphone, 2 camera, 3 secure microphone raw,
// 4 secure microphone protected by its peer first, 5 secure publication raw,
// 6 secure publication protected by its peer first).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/publish/video_publisher_test_access.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_access.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

namespace {

using mervo::testing::AudioSubscriberTestAccess;
using mervo::testing::VideoPublisherTestAccess;
using mervo::testing::VideoSubscriberTestAccess;

// Bounds the work of one input: feed() ignores whatever follows the 64th datagram.
constexpr size_t kMaxDatagramsPerInput = 64;
// One selector byte plus two length bytes. A tail shorter than this ends the input.
constexpr size_t kFrameHeader = 3;
// The layers' SSRCs, fixed so that seeds can name them; RTX takes +1.
constexpr uint32_t kLayerSsrcs[3] = {0x10000000u, 0x20000000u, 0x30000000u};
// These differ from kLayerSsrcs, so a seed's SSRC also tells which of the two publications it was
// written for.
constexpr uint32_t kSecureLayerSsrcs[3] = {0x11000000u, 0x21000000u, 0x31000000u};
// connectPeer() sleeps 1 ms after each round that leaves the handshake unfinished, so 2000 rounds
// give it at least two seconds before set-up fails.
constexpr int kHandshakeRounds = 2000;

constexpr char kRoomId[] = "room-1";
constexpr char kUserId[] = "user-1";
constexpr char kRemoteUserId[] = "user-2";
constexpr char kFingerprintAlgorithm[] = "sha-256";
constexpr char kRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr char kRepairedRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

// The lines are still formatted, only not printed.
void discardLine(int, const char*, int) {}

// Aborting makes a rig that is only half set up visible at once, where otherwise the fuzzer would
// run on with paths that reach nothing. Being noreturn, it can also end connectPeer() without a
// return value.
[[noreturn]] void setUpFailed(const char* what) {
  std::fprintf(stderr, "core_receive_fuzz: set-up failed: %s\n", what);
  std::abort();
}

// SDP ends each line with CRLF, the last one included, so the terminator is added after every
// element and not between them.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The fingerprint is that of this process's own certificate, since the DTLS peers made in
// connectPeer() present the same one. A different value here would not match the peer in the
// secure handshakes.
std::vector<std::string> sessionLines(const std::string& fingerprint) {
  return {"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=ice-lite",
          std::string("a=fingerprint:") + kFingerprintAlgorithm + " " + fingerprint};
}

// The SFU's answer to the simulcast camera offer, with RTX and rid.
std::string publishAnswer(const std::string& fingerprint) {
  std::vector<std::string> lines = sessionLines(fingerprint);
  // "a=setup:passive" leaves the DTLS client role to the local side, in line with connectPeer(),
  // whose peer is told that its remote is the client. No SSRC is listed, as the sending side here
  // is the publisher, whose layers get theirs in publish().
  lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF 98 99", "c=IN IP4 127.0.0.1", "a=recvonly", "a=mid:0",
                             "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                             "a=setup:passive", "a=rtpmap:98 H264/90000",
                             "a=fmtp:98 profile-level-id=42e01f;packetization-mode=1", "a=rtpmap:99 rtx/90000",
                             std::string("a=extmap:5 ") + kRidUri, std::string("a=extmap:6 ") + kRepairedRidUri,
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 9 typ host"});
  return crlf(lines);
}

// Serves both the clear and the secure microphone subscription. The only SSRC announced is 5001,
// so a seed that wants to match the announced stream has to carry that number.
std::string audioAnswer(const std::string& fingerprint) {
  std::vector<std::string> lines = sessionLines(fingerprint);
  lines.insert(lines.end(), {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0",
                             "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                             "a=setup:passive", "a=rtpmap:111 opus/48000/2", "a=ssrc:5001 cname:peer",
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 9 typ host"});
  return crlf(lines);
}

std::string videoAnswer(const std::string& fingerprint) {
  std::vector<std::string> lines = sessionLines(fingerprint);
  // The FID group pairs media SSRC 6001 with its retransmission SSRC 6002, and "apt=96" ties RTX
  // payload type 97 to H264 payload type 96. Seeds for the RTX path need both numbers of a pair,
  // 6002 with 97.
  lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF 96 97", "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0",
                             "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                             "a=setup:passive", "a=rtpmap:96 H264/90000", "a=rtpmap:97 rtx/90000",
                             "a=fmtp:97 apt=96", "a=ssrc-group:FID 6001 6002", "a=ssrc:6001 cname:peer",
                             "a=ssrc:6002 cname:peer", "a=candidate:1 1 udp 2015363327 127.0.0.1 9 typ host"});
  return crlf(lines);
}

// A template because the audio and the video fake are separate types with the same setter. Callers
// pass the result of a dynamic_cast, so null means that the engine stream is not the fake one, and
// set-up ends there.
template <typename Stream>
void countOnly(Stream* stream) {
  if (!stream) setUpFailed("no fake engine stream");
  stream->SetCountReceivedOnly(true);
}

// Gives null both for a missing stream and for an engine stream of another type; countOnly() turns
// either into a set-up failure. The pointer does not own the stream.
ime::fake::FakeVideoStream* fakeOf(mervo::VideoStream* stream) {
  return stream ? dynamic_cast<ime::fake::FakeVideoStream*>(stream->engineStream().get()) : nullptr;
}

// The room's side, made once per process and never torn down: the fuzzer
// ends the process.
class Rig {
 public:
  // The steps depend on each other: the libraries are initialised before the fingerprint is read,
  // the fingerprint is needed by all the answers, the subscriptions must exist before their
  // streams are looked up, and the DTLS peers need the secure streams that publish() and
  // subscribe() create.
  Rig()
      : engine_(std::make_shared<mervo::MediaEngine>()),
        callback_(std::make_shared<mervo::testing::RecordingRoomCallback>()),
        pool_(std::make_shared<mervo::ThreadPool>("core_cb")),
        iceLoop_(std::make_unique<mervo::net::loop_test::LoopRunner>()),
        roomLoop_(std::make_unique<mervo::net::loop_test::LoopRunner>(clock_)) {
    pool_->start(1);
    if (!mervo::DtlsTransport::Init() || !mervo::SrtpSession::ClassInit()) setUpFailed("DTLS or SRTP init");
    mervo::DtlsTransport::GetLocalFingerprint(fingerprint_, kFingerprintAlgorithm);
    publisher_ = publish(false, kLayerSsrcs);
    securePublisher_ = publish(true, kSecureLayerSsrcs);
    audio_ = subscribe<mervo::AudioSubscriber, AudioSubscriberTestAccess>(audioConfig(false, 10),
                                                                           audioAnswer(fingerprint_));
    video_ = subscribe<mervo::VideoSubscriber, VideoSubscriberTestAccess>(videoConfig(), videoAnswer(fingerprint_));
    secureAudio_ = subscribe<mervo::AudioSubscriber, AudioSubscriberTestAccess>(audioConfig(true, 12),
                                                                                 audioAnswer(fingerprint_));
    // The engine streams are reached on the room loop, where the subscribers were made and took
    // their answers. Publications need no such step here, because publish() does it for each
    // layer.
    roomLoop_->run([this] {
      countOnly(dynamic_cast<ime::fake::FakeAudioStream*>(
                             AudioSubscriberTestAccess::audioStream(*audio_)->engineStream().get()));
      countOnly(dynamic_cast<ime::fake::FakeAudioStream*>(
                             AudioSubscriberTestAccess::audioStream(*secureAudio_)->engineStream().get()));
      countOnly(fakeOf(VideoSubscriberTestAccess::videoStream(*video_)));
    });
    // Both handshakes finish before the first input, so selectors 3 to 6 meet streams whose SRTP
    // keys are already in place.
    subscriberPeer_ = connectPeer(AudioSubscriberTestAccess::dtlsStream(*secureAudio_));
    publisherPeer_ = connectPeer(VideoPublisherTestAccess::dtlsStream(*securePublisher_));
    // No ICE runs: its checks and time-outs would change the subscriptions'
    // state under the fuzzer.
    iceLoop_->run([this] {
      VideoPublisherTestAccess::iceTransport(*publisher_)->stop();
      VideoPublisherTestAccess::iceTransport(*securePublisher_)->stop();
      AudioSubscriberTestAccess::iceTransport(*audio_)->stop();
      VideoSubscriberTestAccess::iceTransport(*video_)->stop();
      AudioSubscriberTestAccess::iceTransport(*secureAudio_)->stop();
    });
    // Lets work that stopping the transports has posted finish before the first datagram comes in.
    drain();
  }

  // One hop to the ICE loop per input, where the transports deliver.
  void feed(const uint8_t* data, size_t size) {
    // The lambda captures by reference, data and size included, which relies on run() returning
    // only after the lambda has finished.
    iceLoop_->run([&] {
      size_t at = 0;
      // The header check comes before any byte is read, so data[at + 2] is in range. An empty
      // input delivers nothing.
      for (size_t count = 0; count < kMaxDatagramsPerInput && at + kFrameHeader <= size; ++count) {
        const uint8_t selector = data[at];
        // Bytes 01 2C give 256 + 44 = 300. For the whole input 02 00 05 AA BB the length reads 5,
        // is cut to the 2 bytes left, and the camera subscription gets AA BB; at is then 5 and the
        // loop ends. A length of 0 delivers an empty datagram and still moves on by three bytes.
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += kFrameHeader;
        if (length > size - at) length = size - at;
        deliver(selector, std::vector<uint8_t>(data + at, data + at + length));
        at += length;
      }
    });
    // The rig outlives the input, so recorded callbacks would otherwise pile up in memory over a
    // long run.
    callback_->clear();
  }

 private:
  // The ids 8 and 9 keep the two publications apart from each other and from the subscriptions,
  // which use 10 to 12.
  mervo::VideoPublisherConfig publisherConfig(bool secure) const {
    mervo::VideoPublisherConfig config;
    config.roomId = kRoomId;
    config.userId = kUserId;
    config.roomCallback = callback_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.serverAddressIsIpv4 = true;
    config.publishId = secure ? 8 : 9;
    config.mediaSecurity = secure;
    config.secureType = mervo::kSecureTypeOpenssl;
    config.transportPolicy = mervo::udp_only;
    return config;
  }
  // The id goes into both subscribeId and streamId, and subscribe() derives the subscription id
  // from the latter: 10 gives "stream-10" and then "sub-stream-10". Each subscription therefore
  // needs an id of its own.
  mervo::AudioSubscriberConfig audioConfig(bool secure, int64_t id) const {
    mervo::AudioSubscriberConfig config;
    config.roomId = kRoomId;
    config.localUserId = kUserId;
    config.remoteUserId = kRemoteUserId;
    config.streamId = "stream-" + std::to_string(id);
    config.subscribeId = id;
    config.mediaSecurity = secure;
    config.roomCallback = callback_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.secureType = 1;
    config.transportPolicy = mervo::udp_only;
    return config;
  }
  mervo::VideoSubscriberConfig videoConfig() const {
    mervo::VideoSubscriberConfig config;
    config.roomId = kRoomId;
    config.localUserId = kUserId;
    config.remoteUserId = kRemoteUserId;
    config.streamId = "stream-11";
    config.simulcastType = mervo::SimulcastType::kBig;
    config.subscribeId = 11;
    config.mediaSecurity = false;
    config.roomCallback = callback_;
    config.mediaEngine = engine_;
    config.callbackPool = pool_;
    config.secureType = 1;
    config.transportPolicy = mervo::udp_only;
    return config;
  }

  // Taking the SSRCs as a reference to an array of three makes the compiler refuse any other
  // length, which the loops over layers 1 to 3 rely on.
  std::shared_ptr<mervo::VideoPublisher> publish(bool secure, const uint32_t (&ssrcs)[3]) {
    std::shared_ptr<mervo::VideoPublisher> publisher;
    roomLoop_->run([&] {
      publisher = std::make_shared<mervo::VideoPublisher>(roomLoop_->loop(), iceLoop_->loop(), publisherConfig(secure),
                                                          mervo::VideoPublisher::IceTransportFactory());
      for (int layer = 1; layer <= 3; ++layer) {
        // Layers count from 1 and the array from 0, so layer 1 gets ssrcs[0]. countOnly() ends the
        // process on null, which is why fake is used unchecked after it. The SSRCs are set before
        // publish(), so that they are in place when the layers are negotiated.
        ime::fake::FakeVideoStream* fake = fakeOf(VideoPublisherTestAccess::stream(*publisher, layer));
        countOnly(fake);
        fake->SetSsrc(ssrcs[layer - 1]);
      }
      mervo::VideoEncodeParam middle;
      middle.resolution = 110;
      middle.bitrate = 600;
      middle.minBitrate = 200;
      // A copy of the middle layer's parameters: the small layer keeps its bit rates, 600 and 200,
      // and differs in resolution alone.
      mervo::VideoEncodeParam small = middle;
      small.resolution = 104;
      publisher->enableMiddleVideo(middle, nullptr);
      publisher->enableSmallVideo(small, nullptr);
      publisher->publish();
      // Stands in for signalling: the reply is handed over directly, with a success status and the
      // answer built here.
      VideoPublisherTestAccess::publishReply(*publisher, secure ? "stream-b" : "stream-a", mervo::Status(),
                                             publishAnswer(fingerprint_));
    });
    drain();
    roomLoop_->run([&] {
      // Checks the routing that selectors 0, 5 and 6 depend on: with the clear publication's
      // SSRCs, 0x20000000 must map to layer 2. If the map lacked a layer, RTCP naming its SSRC
      // would miss that layer and the fuzzer would cover less without any sign of it.
      const auto map = VideoPublisherTestAccess::ssrcMap(*publisher);
      for (int layer = 1; layer <= 3; ++layer) {
        const auto found = map.find(ssrcs[layer - 1]);
        if (found == map.end() || static_cast<int>(found->second) != layer) setUpFailed("layer SSRCs");
      }
    });
    return publisher;
  }

  // Subscriber and Access must belong together and are named by the caller, as neither can be
  // deduced; Config follows from the argument.
  template <typename Subscriber, typename Access, typename Config>
  std::shared_ptr<Subscriber> subscribe(const Config& config, const std::string& answer) {
    std::shared_ptr<Subscriber> subscriber;
    roomLoop_->run([&] {
      subscriber = std::make_shared<Subscriber>(roomLoop_->loop(), iceLoop_->loop(), config,
                                                typename Subscriber::IceTransportFactory());
      subscriber->subscribe();
      // The id set here and the one in the reply below must stay the same text, so that the reply
      // belongs to this subscription.
      Access::setSubscriptionId(*subscriber, "sub-" + config.streamId);
      Access::subscribeReply(*subscriber, "sub-" + config.streamId, mervo::Status(), answer);
    });
    drain();
    // The receive channel is looked for only after drain(), as the answer may be worked through on
    // both loops. Without a channel the datagrams would have nowhere to go, so its absence ends
    // set-up.
    bool ready = false;
    roomLoop_->run([&] { ready = Access::recvChannel(*subscriber).has_value(); });
    if (!ready) setUpFailed("no receive channel");
    return subscriber;
  }

  // A secure stream's DTLS client against a DTLS server of this process
  // (one certificate, so each side's fingerprint is the other's), records
  // passed in memory on the ICE loop. Neither side's callbacks may feed the
  // other directly: both run with their stream's lock held.
  std::shared_ptr<mervo::DtlsStream> connectPeer(const std::shared_ptr<mervo::DtlsStream>& client) {
    if (!client) setUpFailed("no DTLS stream");
    auto peer = std::make_shared<mervo::DtlsStream>(iceLoop_->loop());
    iceLoop_->run([&] {
      peer->SetDtlsSrtp(true);
      peer->SetRemoteDtlsParameters("client", fingerprint_, kFingerprintAlgorithm);
      peer->SetSendDataCallback([this](const uint8_t* data, int32_t length) { queue(&toClient_, data, length); });
      // Takes the place of the callback the client got when it was made, so its records go to the
      // queue and not to the ICE transport.
      client->SetSendDataCallback([this](const uint8_t* data, int32_t length) { queue(&toPeer_, data, length); });
      // Both sides are told by hand that ICE is complete, so the handshake does not wait for a
      // connection that nothing here would make.
      peer->OnIceCompleted();
      client->OnIceCompleted();
    });
    for (int round = 0; round < kHandshakeRounds; ++round) {
      iceLoop_->run([&] {
        std::vector<std::vector<uint8_t>> forClient;
        std::vector<std::vector<uint8_t>> forPeer;
        {
          // The lock covers only the swap. InputDtlsData() may answer at once through the send
          // callback, which calls queue() and takes queueMutex_ itself, so holding it while
          // feeding would deadlock. Records produced in this round land in the emptied queues and
          // are passed on in the next one.
          std::lock_guard<std::mutex> lock(queueMutex_);
          forClient.swap(toClient_);
          forPeer.swap(toPeer_);
        }
        for (const auto& record : forClient) client->InputDtlsData(record.data(), record.size());
        for (const auto& record : forPeer) peer->InputDtlsData(record.data(), record.size());
      });
      // Both ends are checked because one side of a DTLS handshake finishes before the other, and
      // protectedBy() needs the peer's keys as much as the client needs its own.
      if (client->transportState() == mervo::DtlsTransport::DtlsState::CONNECTED &&
          peer->transportState() == mervo::DtlsTransport::DtlsState::CONNECTED)
        return peer;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    setUpFailed("DTLS handshake");
  }

  // Stores a copy of the record, since it is fed to the other side in a later round, after the
  // callback has returned.
  void queue(std::vector<std::vector<uint8_t>>* to, const uint8_t* data, int32_t length) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    to->emplace_back(data, data + length);
  }

  // ICE loop.
  void deliver(uint8_t selector, std::vector<uint8_t> datagram) {
    // The modulo gives every selector byte a path: 7 is the clear publication again, and 255
    // leaves 3, the raw secure microphone. The default case is therefore exactly 6. Adding a path
    // changes the meaning of existing seeds with larger selectors.
    switch (selector % 7) {
      case 0:
        return VideoPublisherTestAccess::iceData(*publisher_, datagram);
      case 1:
        return AudioSubscriberTestAccess::iceData(*audio_, datagram);
      case 2:
        return VideoSubscriberTestAccess::iceData(*video_, datagram);
      case 3:
        return AudioSubscriberTestAccess::iceData(*secureAudio_, datagram);
      case 4:
        return AudioSubscriberTestAccess::iceData(*secureAudio_, protectedBy(*subscriberPeer_, std::move(datagram)));
      case 5:
        return VideoPublisherTestAccess::iceData(*securePublisher_, datagram);
      default:
        return VideoPublisherTestAccess::iceData(*securePublisher_, protectedBy(*publisherPeer_, std::move(datagram)));
    }
  }

  // The datagram as the peer's SRTP session protects it, or as it is when
  // the session will not (not RTP or RTCP, an index used before).
  static std::vector<uint8_t> protectedBy(mervo::DtlsStream& peer, std::vector<uint8_t> datagram) {
    // The encrypt calls take both variables as in-out arguments. On success they describe the
    // protected packet, whose length differs from the datagram's, so the result is built from
    // them.
    const uint8_t* data = datagram.data();
    size_t length = datagram.size();
    bool done = false;
    // RTCP is asked first, so a datagram that both checks accept is protected as RTCP.
    if (mervo::isRtcpPacket(datagram.data(), datagram.size()))
      done = peer.EncryptRtcp(data, length);
    else if (mervo::isRtpPacket(datagram.data(), datagram.size()))
      done = peer.EncryptRtp(data, length);
    if (!done) return datagram;
    return std::vector<uint8_t>(data, data + length);
  }

  // The empty tasks act as barriers behind work already queued. Room, ICE, room covers a room task
  // that posts to the ICE loop and gets an answer posted back; the pool comes last because
  // callbacks are handed to it from there. A longer chain of hops would need more rounds.
  void drain() {
    roomLoop_->run([] {});
    iceLoop_->run([] {});
    roomLoop_->run([] {});
    mervo::testing::drainPool(*pool_);
  }

  // Declared ahead of roomLoop_, which is built with it, as members are initialised in the order
  // of declaration. Nothing in the rig advances this clock, so time on the room loop does not
  // depend on how fast inputs run.
  mervo::ManualClock clock_{1000000};
  std::shared_ptr<mervo::MediaEngine> engine_;
  std::shared_ptr<mervo::testing::RecordingRoomCallback> callback_;
  std::shared_ptr<mervo::ThreadPool> pool_;
  std::unique_ptr<mervo::net::loop_test::LoopRunner> iceLoop_;
  std::unique_ptr<mervo::net::loop_test::LoopRunner> roomLoop_;
  std::string fingerprint_;
  std::shared_ptr<mervo::VideoPublisher> publisher_;
  std::shared_ptr<mervo::AudioSubscriber> audio_;
  std::shared_ptr<mervo::VideoSubscriber> video_;
  std::shared_ptr<mervo::AudioSubscriber> secureAudio_;
  std::shared_ptr<mervo::VideoPublisher> securePublisher_;
  // Kept for the life of the rig, as protectedBy() uses the SRTP keys these peers agreed in the
  // handshake for later inputs.
  std::shared_ptr<mervo::DtlsStream> subscriberPeer_;
  std::shared_ptr<mervo::DtlsStream> publisherPeer_;
  // Guards toClient_ and toPeer_, which the send callbacks fill and connectPeer() empties.
  std::mutex queueMutex_;
  std::vector<std::vector<uint8_t>> toClient_;
  std::vector<std::vector<uint8_t>> toPeer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for all later ones, so subscription and SRTP state carries
  // over between inputs and a finding may depend on those that ran before. The log writer is
  // replaced first, which keeps the set-up's own lines quiet too.
  static Rig* rig = [] {
    mervo::logSetWriter(&discardLine);
    return new Rig();
  }();
  rig->feed(data, size);
  return 0;
}
