#pragma once

// The shared screen of a room: one send-only video publication with an
// engine stream, an ICE transport and a DTLS stream of its own, no layers.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/publish/frame_gate.h"
#include "mervo/modules/core/publish/publish_answer.h"
#include "mervo/modules/core/publish/stream_publisher.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/transport/ice_client.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo {

class VideoConsumer;

namespace testing {
class ScreenPublisherTestAccess;
}

// Created, published, unpublished and dropped by the room on its loop (the
// room loop); its transport and DTLS run on one loop of the room's ICE pool.
// Always owned by a shared pointer.
class ScreenPublisher : public StreamPublisher {
 public:
  static constexpr int kOfferPayloadType = 98;
  static constexpr int kOfferRtxPayloadType = 99;
  static constexpr uint8_t kNoFecPayloadType = 255;
  // Content kind of the send channel: a screen.
  static constexpr int32_t kScreenContent = 2;

  ScreenPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoPublisherConfig& config,
                  IceTransportFactory iceTransportFactory = {});
  ~ScreenPublisher() override;

  // ---- Room loop
  void publish();
  // localOnly: the room is being left; no unpublish request is sent.
  void unpublish(bool localOnly) override;
  void mute(bool mute);
  void updateEncodeParam(const VideoEncodeParam& param);
  // The record is left as it is without an engine stream.
  void getQosStatistics(StreamStatistics* statistics);
  void resetIceInfo();
  void onNetworkLost();
  void onNetworkRecovery(bool flag);
  void stopSendChannel();
  void onIceCompletedInLoop() override;
  void onStatisticsTimer();
  // A gmssl transport's completion; this platform makes none.
  void onGMSSLCompleted();
  void onGMSSLCompletedInLoop();

  // ---- Engine send threads
  void sendRtp(const uint8_t* data, size_t length);
  void sendRtcp(const uint8_t* data, size_t length);

  // ---- The consumer's capture thread
  void onCaptureFrame(const VideoFrame* frame);

 private:
  friend class testing::ScreenPublisherTestAccess;

  using WeakSelf = WeakHandle<ScreenPublisher>;

  void onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId, const Status& status,
                                const std::string& answer) override;
  Status readAnswer(const std::string& answer, PublishAnswer* values) const override;
  void keepAnswer(const PublishAnswer& values) override;
  void incomingRtcp(uint8_t* data, size_t length) override;
  void startMedia() override;

  void initLocalOfferSdp();
  void startSendChannel();
  // The main type the offer named, else the stored parameters'.
  VideoCodecMainType channelMainType() const;
  VideoChannelConfig encoderConfig(const VideoEncodeParam& param) const;
  // Gate closed (waiting for a frame being delivered), callback emptied,
  // consumer released.
  void releaseConsumer();
  // The kept remote ICE values to the transport once more.
  void giveRemoteIceAgain();

  const std::shared_ptr<MediaEngine> mediaEngine_;

  // Room loop.
  std::shared_ptr<VideoConsumer> consumer_;
  std::shared_ptr<FrameGate<VideoFrame>> gate_;
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;
  PublishAnswer answer_;
  std::optional<VideoCodecMainType> offeredMainType_;

  // Guards the engine stream, the encoder parameters and every call on the
  // stream. Never held with the transport lock.
  mutable std::mutex streamMutex_;
  std::unique_ptr<VideoStream> stream_;
  VideoEncodeParam param_;

  std::atomic<bool> mute_;
  std::atomic<bool> firstRtpSent_{false};
  // The first-connection report has been posted; the first packet's report
  // waits for it. Both under the media status lock.
  bool firstConnectedPosted_ = false;
  bool firstFramePending_ = false;
  std::atomic<uint32_t> bytesSent_{0};
  std::atomic<uint32_t> bytesCaptured_{0};
  std::atomic<uint32_t> framesCaptured_{0};

  // Statistics timer only.
  std::vector<double> sentSamples_;
  std::vector<double> capturedSamples_;
  std::vector<double> frameSamples_;
};

}  // namespace mervo
