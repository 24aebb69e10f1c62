#pragma once

// Test support for the audio publisher's unit tests: the room's side on the
// fake engine (room loop on a manual clock, an ICE loop, the one-worker
// "core_cb" pool, a recording room callback) and a door to the publisher's
// private state.

#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/publisher_test_support.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// Reads and drives the publisher's private parts. Readers of room-loop
// fields must run on the room loop (AudioPublisherFixture::onRoomLoop).
class AudioPublisherTestAccess {
 public:
  static std::string localOffer(const AudioPublisher& publisher) {
    std::string text;
    if (publisher.localOffer_) publisher.localOffer_->Serialize(&text);
    return text;
  }
  static const sdp::RemoteMediaInfo& remoteMediaInfo(const AudioPublisher& publisher) {
    return publisher.remoteMediaInfo_;
  }
  static std::string streamId(const AudioPublisher& publisher) { return publisher.streamId_; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.transportMutex_);
    return publisher.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const AudioPublisher& publisher) { return publisher.dtlsStream_; }
  static std::shared_ptr<AudioStream> audioStream(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.audioStream_;
  }
  static bool hasStatisticsTimer(const AudioPublisher& publisher) { return publisher.statisticsTimer_.has_value(); }
  static bool mediaConnectionLost(const AudioPublisher& publisher) { return publisher.mediaConnectionLost_.load(); }
  static bool currentMute(const AudioPublisher& publisher) { return publisher.mute_.load(); }
  static std::shared_ptr<AudioConsumer> inputConsumer(const AudioPublisher& publisher) {
    return publisher.inputConsumer_;
  }
  static std::shared_ptr<AudioConsumer> musicConsumer(const AudioPublisher& publisher) {
    return publisher.musicConsumer_;
  }
  static std::shared_ptr<PreProcessedAudioSource> preProcessedSource(const AudioPublisher& publisher) {
    return publisher.preProcessedSource_;
  }
  static int32_t counter(const AudioPublisher& publisher, size_t index) {
    return publisher.counters_.at(index).load();
  }
  static int32_t processedFrameUseCount(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.processedFrameMutex_);
    return publisher.processedFrameUseCount_;
  }
  static bool processedFrameWanted(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.processedFrameMutex_);
    return publisher.processedFrameWanted_;
  }
  static AudioProcessConfig audioProcessConfig(AudioPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.audioProcessConfig_;
  }
  // Room loop: as a reply would have set it.
  static void setStreamId(AudioPublisher& publisher, const std::string& streamId) { publisher.streamId_ = streamId; }
  // Holds the stream lock, so that a frame on its way in waits for it.
  static std::unique_lock<std::mutex> lockStream(AudioPublisher& publisher) {
    return std::unique_lock<std::mutex>(publisher.streamMutex_);
  }
  // The publication without its engine stream, as the teardown leaves it.
  static void releaseAudioStream(AudioPublisher& publisher) {
    std::shared_ptr<AudioStream> released;
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    released = std::move(publisher.audioStream_);
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void publishReply(AudioPublisher& publisher, const std::string& streamId, const Status& status,
                           const std::string& answer) {
    publisher.onPublishStreamEndInLoop(publisher.roomId_, streamId, status, answer);
  }
  static void publishUpdate(AudioPublisher& publisher, const std::string& streamId, const Status& status,
                            const std::string& answer) {
    publisher.onPublishStreamUpdateInLoop(publisher.roomId_, streamId, status, answer);
  }
  // As the DTLS stream calls them (ICE loop).
  static void dtlsConnected(AudioPublisher& publisher) { publisher.onDtlsTransportConnected(); }
  static void dtlsFailed(AudioPublisher& publisher) { publisher.onDtlsTransportFailed(); }
  static void dtlsClosed(AudioPublisher& publisher) { publisher.onDtlsTransportClosed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(AudioPublisher& publisher, const std::vector<uint8_t>& packet) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    publisher.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), net::Endpoint());
  }
};

// The room's side of microphone and screen-audio publications.
class AudioPublisherFixture : public PublisherRoomFixture<AudioPublisher, AudioPublisherConfig> {
 public:
  static constexpr int64_t kPublishId = 7;

  explicit AudioPublisherFixture(int logLevel = kLogDebug) : PublisherRoomFixture(logLevel) {}

  // The room's record for a microphone publication without media security
  // (and without signalling before enterSignallingRoom); tests change what
  // they need.
  AudioPublisherConfig config(AudioSourceType sourceType = AudioSourceType::kMic) const {
    AudioPublisherConfig config;
    fillRoomFields(&config);
    config.publishId = kPublishId;
    config.encodeParam = AudioEncParam{0, 32000, ""};
    config.sourceType = sourceType;
    return config;
  }

  static ime::fake::FakeAudioStream* fakeStreamOf(AudioPublisher& publisher) {
    const std::shared_ptr<AudioStream> stream = AudioPublisherTestAccess::audioStream(publisher);
    return stream ? dynamic_cast<ime::fake::FakeAudioStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
