#pragma once

// Test support: a conference on the recording room manager, stand-in remote
// sources registered in the media registry, a view sink and a render
// callback that count what reaches them.

#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// A view sink without a window: counts frames, starts, stops and the render
// parameters it was given.
class CountingViewSink : public VideoSink {
 public:
  Status Start() override {
    ++starts;
    return Status();
  }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override {
    ++stops;
    return Status();
  }
  void OnFrame(const VideoFrame* frame) override {
    if (frame) ++frames;
  }
  void SetRenderWindow(void* view) override {
    std::lock_guard<std::mutex> lock(mutex);
    windows.push_back(view);
  }
  void SetRenderParams(const MERVORenderParams& p) override {
    std::lock_guard<std::mutex> lock(mutex);
    params.push_back(p);
  }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> frames{0};
  std::mutex mutex;
  std::vector<void*> windows;
  std::vector<MERVORenderParams> params;
};

class CountingRenderCallback : public NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char* /*userId*/, int32_t streamType, MERVOVideoFrame* /*frame*/) override {
    ++frames;
    lastStreamType = streamType;
  }
  std::atomic<int> frames{0};
  std::atomic<int32_t> lastStreamType{-1};
};

inline crovik::SimulcastLayer layer(int32_t type) {
  return {static_cast<crovik::SimulcastRid>(type), 1280u / static_cast<uint32_t>(type), 720u / static_cast<uint32_t>(type)};
}

inline Stream cameraStream(const std::string& user, const std::string& streamId, std::vector<int32_t> layers,
                           bool simulcast = true) {
  Stream stream;
  stream.userId = user;
  stream.streamId = streamId;
  stream.hasMediaInfo = true;
  stream.hasVideo = true;
  stream.videoSource = VideoSourceType::kCamera;
  stream.hasSimulcast = simulcast;
  for (int32_t type : layers) stream.simulcastLayers.push_back(layer(type));
  return stream;
}

inline Stream screenStream(const std::string& user, const std::string& streamId) {
  Stream stream;
  stream.userId = user;
  stream.streamId = streamId;
  stream.hasMediaInfo = true;
  stream.hasVideo = true;
  stream.videoSource = VideoSourceType::kScreen;
  return stream;
}

inline Stream audioStream(const std::string& user, const std::string& streamId,
                          AudioSourceType source = AudioSourceType::kMic) {
  Stream stream;
  stream.userId = user;
  stream.streamId = streamId;
  stream.hasMediaInfo = true;
  stream.hasAudio = true;
  stream.audioSource = source;
  return stream;
}

// One conference per test on a fresh recording manager. Remote sources are
// registered under the conference's local user and removed afterwards.
class ConferenceFixture : public ::testing::Test {
 protected:
  static constexpr const char* kLocalUser = "me";
  static constexpr const char* kRoom = "room-1";

  void SetUp() override {
    manager = std::make_shared<RecordingRoomManager>();
    conference = std::make_unique<NqRTCConference>(manager, kLocalUser, "");
    conference->setCurrentRoomId(kRoom);
    conference->setViewSinkFactory([this] {
      auto sink = std::make_shared<CountingViewSink>();
      viewSinks.push_back(sink);
      return sink;
    });
  }
  void TearDown() override {
    conference.reset();
    for (const std::string& key : videoKeys) MediaRegistry::GetInstance().removeRemoteVideoSource(key);
    for (const std::string& key : audioKeys) MediaRegistry::GetInstance().removeRemoteAudioSource(key);
  }

  std::shared_ptr<RemoteVideoSource> addVideoSource(const std::string& user, const std::string& streamId) {
    auto source = std::make_shared<RemoteVideoSource>(user, streamId);
    const std::string key = makeRemoteSourceKey(kLocalUser, streamId);
    MediaRegistry::GetInstance().addRemoteVideoSource(key, source);
    videoKeys.push_back(key);
    return source;
  }
  std::shared_ptr<RemoteAudioSource> addAudioSource(const std::string& key, const std::string& user,
                                                    const std::string& streamId) {
    auto source = std::make_shared<RemoteAudioSource>(user, streamId);
    MediaRegistry::GetInstance().addRemoteAudioSource(key, source);
    audioKeys.push_back(key);
    return source;
  }
  std::shared_ptr<RemoteAudioSource> addAudioSource(const std::string& user, const std::string& streamId) {
    return addAudioSource(makeRemoteSourceKey(kLocalUser, streamId), user, streamId);
  }

  // A camera stream offered and its source registered.
  std::shared_ptr<RemoteVideoSource> offerCamera(const std::string& user, const std::string& streamId,
                                                 std::vector<int32_t> layers = {1, 2, 3}) {
    conference->addOrUpdateParticipantStream(cameraStream(user, streamId, std::move(layers)));
    return addVideoSource(user, streamId);
  }
  std::shared_ptr<RemoteVideoSource> offerScreen(const std::string& user, const std::string& streamId) {
    conference->addOrUpdateParticipantStream(screenStream(user, streamId));
    return addVideoSource(user, streamId);
  }

  int32_t state(const std::string& user, NqRTCConference::MediaStreamSlot NqRTCConference::ParticipantStreamInfo::*slot) {
    auto info = conference->participantStreamInfo(user);
    return info ? ((*info).*slot).subscribeState : -1;
  }
  std::string rid(const std::string& user) {
    auto entry = conference->remoteVideoStream(user);
    return entry ? entry->rid : "<none>";
  }
  // The room manager's calls other than the level getters.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const RoomManagerCall& call : manager->calls()) out.push_back(call.describe());
    return out;
  }
  std::vector<std::string> operations() { return manager->operations(); }

  static void pushI420(RemoteVideoSource& source, int32_t width = 64, int32_t height = 48) {
    std::vector<uint8_t> picture(static_cast<size_t>(width * height * 3 / 2), 0x80);
    source.onFrame(picture.data(), static_cast<int32_t>(picture.size()), width, height, 0);
  }

  std::shared_ptr<RecordingRoomManager> manager;
  std::unique_ptr<NqRTCConference> conference;
  std::vector<std::shared_ptr<CountingViewSink>> viewSinks;
  std::vector<std::string> videoKeys;
  std::vector<std::string> audioKeys;
};

}  // namespace mervo::testing
