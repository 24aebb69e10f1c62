#pragma once

// The steps the audio, video and screen subscribers take alike around
// their engine stream's one receive channel: the offer's common part, the
// subscribe request, the reply and its updates, packets to the stream, RTX and the
// channel's end. The medium's own parts are the hooks below.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/crovik/stack/protocol/signalling_types.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/session_description.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace crovik {
class SubscribeParams;
}

namespace mervo {

class MediaEngine;
class RemoteVideoSource;
struct StreamStatistics;

// StreamHolder owns the engine stream (a shared or unique pointer); Values
// is the subscriber's reading of an answer. Instantiated for the audio and
// the video subscriber in channel_subscriber.cpp.
template <typename StreamHolder, typename Values, SubscribeMedia kMedia>
class ChannelSubscriber : public StreamSubscriber {
 public:
  void unsubscribe(bool localOnly) override;
  // Any thread; nothing happens without a receive channel.
  void getRecvQosStatistics(StreamStatistics* statistics);

 protected:
  using StreamSubscriber::StreamSubscriber;

  // ---- The medium's parts
  // The offer's codecs and what else the medium adds to it.
  virtual void addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) = 0;
  // Room loop, before the request: the remote source, made once and
  // registered.
  virtual void registerRemoteSource() = 0;
  virtual void unregisterRemoteSource() = 0;
  // The parse status for text that does not parse; 70004 for an answer this
  // subscription cannot use.
  virtual Status readAnswer(const std::string& answer, Values* values) const = 0;
  // The receive channel for the answer's codec: the codec's kind, nothing
  // when the engine has no such codec or refuses the channel.
  virtual std::optional<int> initStream(const Values& values) = 0;
  virtual void postSubscribeSuccess(int codecKind) = 0;
  // An update's answer that does not read, and one taken.
  virtual void logUpdateNotRead(const Status& read) const = 0;
  virtual void logUpdateApplied() const {}

  // subscribe's steps once the state, the transport and the medium's
  // request values are ready: the name, the offer, the remote source, the
  // request.
  void sendSubscribe(StreamKind kind, crovik::SubscribeParams* params);
  // The answer's checks every medium shares; the extension ids only for a
  // subscription that enables the extensions.
  Status readCommonAnswer(const std::string& answer, Values* values, bool usesExtensions = true) const;
  // RTX reception on the existing channel, with the stream lock held.
  void configureRtxLocked(const Values& values);
  // Stops and destroys the receive channel, with the stream lock held.
  void closeRecvChannelLocked();
  // An update's answer for the running channel: its RTX values.
  virtual void applyUpdatedAnswer(const Values& values);

  // Room loop.
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;

  // Guards stream_ and the receive channel; never held with the transport
  // lock.
  std::mutex streamMutex_;
  StreamHolder stream_;
  // Engine channel 0 is a valid channel: the flag says whether there is one.
  bool hasRecvChannel_ = false;
  int recvChannel_ = -1;

  // Set by the first received frame, never cleared.
  std::atomic<bool> firstFrameReported_{false};

  void initLocalOfferSdp();
  // The answer read; when it reads, its values stored and its DTLS values
  // applied.
  Status takeAnswer(const std::string& answer, Values* values);

  // Decrypted packets from the ICE loop.
  void onReceivedRtcp(const uint8_t* data, size_t length) override;
  void onReceivedRtp(const uint8_t* data, size_t length) override;

  // The reply and its updates, hopped to the room loop.
  void onSubscribeStreamEndInLoop(const std::string& lead, const std::string& subscriptionId, const Status& status,
                                  const std::string& answer) override;
  void onSubscribeStreamUpdateInLoop(const std::string& lead, const std::string& subscriptionId,
                                     const Status& status, const std::string& answer) override;
};

// What the camera and the screen subscribers share: the video offer, the
// receive channel on the engine's video stream, decoded frames to the remote
// video source, the decoder choice, key frames and the statistics samples.
class VideoChannelSubscriber
    : public ChannelSubscriber<std::unique_ptr<VideoStream>, SubscribeAnswer, SubscribeMedia::kVideo> {
 public:
  // Codec i of the engine's table is offered as 98 + 2i, its RTX as 99 + 2i.
  static constexpr int kFirstOfferPayloadType = 98;
  // What the receive channel is set up for; the decoder follows the stream.
  static constexpr uint16_t kRecvWidth = 1280;
  static constexpr uint16_t kRecvHeight = 720;
  static constexpr size_t kStatisticsSampleCount = 5;

  ~VideoChannelSubscriber() override;

  // Asks the sender for a key frame on the receive channel; nothing before
  // there is one.
  void requestRemoteKeyFrame() override;

  VideoDecodeType decodeType() const { return decodeType_; }

  // The offer's codec and RTX entries for an engine codec table.
  static void addOfferCodecs(const std::vector<VideoCodecInfo>& table, sdp::MediaParams* media);
  // The pixel format a decoded frame of that kind goes to the source with.
  static int32_t pixelFormatOf(VideoStream::FrameType type);

 protected:
  // alphaChannel: the offer asks for it and the channel takes the answer's.
  VideoChannelSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const StreamSubscriberConfig& config,
                         std::shared_ptr<MediaEngine> mediaEngine, VideoDecodeType decodeType, bool alphaChannel,
                         const IceTransportFactory& iceTransportFactory);

  // Whether the answer's header extensions are used at all; without them
  // their ids are not read either.
  virtual bool usesRecvExtensions() const { return false; }
  // The answer's header extensions for the new channel, stream lock held.
  virtual void enableRecvExtensionsLocked(const SubscribeAnswer&) {}
  // The first decoded frame, on the decoding thread.
  virtual void postFirstFrameReport(int width, int height) = 0;
  // Every decoded frame, on the decoding thread.
  virtual void onPictureDecoded(int /*width*/, int /*height*/) {}

  // Stores a changed decode type; a running channel gets the sub type it
  // gives at once. Room loop.
  void applyDecodeType(VideoDecodeType decodeType);
  // The statistics tick's sample; true when a line is due (then the lists
  // are to be cleared after it).
  bool addStatisticsSample();

  // The engine's decoding thread, through a weak callback; no lock taken.
  void onDecodedFrameNeedRender(const uint8_t* data, int width, int height, int size, VideoStream::FrameType type);

  // Held for the engine adapter's lifetime; the video stream points into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;
  const std::string remoteSourceKey_;
  const bool alphaChannel_;

  // Room loop.
  VideoDecodeType decodeType_;
  // The configuration handed to the channel last; defaults until the
  // set-up. Room loop.
  VideoChannelConfig recvConfig_;

  // Set by subscribe before the receive channel exists, dropped only by the
  // destructor: the decoding thread reads it without a lock.
  std::shared_ptr<RemoteVideoSource> remoteSource_;

  // Sums since the last statistics tick.
  std::atomic<int32_t> renderedBytes_{0};
  std::atomic<uint32_t> renderedFrames_{0};

  // Statistics timer only: received, rendered, rendered frames.
  StatisticsSamples samples_;

 private:
  void addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) override;
  void registerRemoteSource() override;
  void unregisterRemoteSource() override;
  Status readAnswer(const std::string& answer, SubscribeAnswer* values) const override;
  std::optional<int> initStream(const SubscribeAnswer& values) override;
  // A stream of another SSRC gets a new receive channel.
  void applyUpdatedAnswer(const SubscribeAnswer& values) override;

  // The media SSRC the receive channel was made for; stream lock.
  std::optional<uint32_t> recvSsrc_;
};

}  // namespace mervo
