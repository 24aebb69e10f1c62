#pragma once

// Test support for the video publisher's tests: the room's side on the fake
// engine (room loop on a manual clock, an ICE loop, the one-worker "core_cb"
// pool, a recording room callback, optionally a signalling client logged in
// to the reference RTC service), a consumer that keeps its callback, an ICE
// media server on loopback and a door to the publisher's private state.

#include "mervo/modules/core/publish/publisher_test_support.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/publish/video_publisher_test_access.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mervo::testing {

// A consumer that keeps the callback it was given and delivers frames
// through it, as a capture thread would.
class HeldVideoConsumer : public VideoConsumer {
 public:
  void SetCallback(VideoFrameCallback callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    ++sets_;
  }
  void AddCallback(VideoFrameCallback, const std::string&) override {}
  void RemoveCallback(const std::string&) override {}
  void OnVideoFrame(const VideoFrame*) override {}
  void AddFilter(const std::shared_ptr<VideoFilter>&) override {}
  void RemoveFilter(const std::shared_ptr<VideoFilter>&) override {}
  void ConnectSource() override {}
  void ConnectUpstream() override {}

  bool hasCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
  }
  int sets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }
  // Returns the callback in use, so a test can keep calling a copy that a
  // real consumer might still run after the publication cleared it.
  VideoFrameCallback callback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
  }
  void deliver(const VideoFrame* frame) {
    const VideoFrameCallback current = callback();
    if (current) current(frame);
  }

 private:
  mutable std::mutex mutex_;
  VideoFrameCallback callback_;
  int sets_ = 0;
};

// A captured frame of `length` bytes of the given kind.
class TestVideoFrame {
 public:
  explicit TestVideoFrame(int32_t length = 640 * 360 * 3 / 2, int32_t format = kVideoFormatI420)
      : bytes_(static_cast<size_t>(length), 0x40) {
    frame_.format_ = format;
    frame_.buffer_type_ = 1;
    frame_.data_ = bytes_.data();
    frame_.length_ = length;
    frame_.width_ = 640;
    frame_.height_ = 360;
  }
  const VideoFrame* get() const { return &frame_; }

 private:
  std::vector<uint8_t> bytes_;
  VideoFrame frame_;
};

// A layer's encoding as the room would ask for it.
inline VideoEncodeParam layerParam(int resolution, int bitrate = 600, int minBitrate = 200) {
  VideoEncodeParam param;
  param.resolution = resolution;
  param.bitrate = bitrate;
  param.minBitrate = minBitrate;
  return param;
}

// The room's side of camera publications.
class VideoPublisherFixture : public PublisherRoomFixture<VideoPublisher, VideoPublisherConfig> {
 public:
  static constexpr int64_t kPublishId = 9;

  explicit VideoPublisherFixture(int logLevel = kLogDebug) : PublisherRoomFixture(logLevel) {}

  // A camera publication without media security (and without signalling
  // before enterSignallingRoom); tests change what they need.
  VideoPublisherConfig config() const {
    VideoPublisherConfig config;
    fillRoomFields(&config);
    config.publishId = kPublishId;
    return config;
  }

  // The fake engine stream behind a layer (1, 2, 3).
  static ime::fake::FakeVideoStream* fakeStreamOf(VideoPublisher& publisher, int layer) {
    VideoStream* stream = VideoPublisherTestAccess::stream(publisher, layer);
    return stream ? dynamic_cast<ime::fake::FakeVideoStream*>(stream->engineStream().get()) : nullptr;
  }
};

}  // namespace mervo::testing
