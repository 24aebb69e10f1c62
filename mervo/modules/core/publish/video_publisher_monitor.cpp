/*
 * Runs the live side of a camera publication: it starts media after ICE completes, passes captured
 * frames to the layer streams, sends packets, and turns counters into periodic log lines. Capture
 * and send threads only add to atomic counters, which the statistics timer drains on the room
 * loop. The stream lock covers work on the layer streams and their send configurations, while the
 * status lock decides the order of connection and first-frame reports. Layers are numbered 1 to 3
 * at the interface and 0 to 2 in the array, so lookups subtract one.
 */
#include "mervo/modules/core/publish/video_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/media_consumer/video_consumer.h"

#include <utility>

namespace mervo {

namespace {

constexpr double kMonitorBitsPerByte = 8.0;
constexpr double kMonitorBitsPerKilobit = 1024.0;

long long monitorPublishIdOf(int64_t id) { return static_cast<long long>(id); }

// No elapsed time enters the sum, so the result is kilobits per sampling interval. A kilobit
// counts as 1024 bits here: 12800 bytes give 12800 * 8 / 1024 = 100.
double monitorKbps(int32_t bytes) { return bytes * kMonitorBitsPerByte / kMonitorBitsPerKilobit; }

}  // namespace

// ICE can complete after the room has already unpublished, so the state is checked first and a
// late completion changes nothing.
void VideoPublisher::onIceCompletedInLoop() {
  if (state() != StreamPublisherState::Published) {
    MERVO_LOG_WARN("room(%s) publish  %s has been unpublished, so exit OnIceCompleted proc", roomId_.c_str(),
                   streamId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room(%s) publish %s ice connect success", roomId_.c_str(), streamId_.c_str());
  // Set before the start call, so that code run from there already sees the media as started.
  mediaStarted_ = true;
  startMediaAfterIce();
}

void VideoPublisher::startMedia() {
  roomLoop_->assertInLoopThread();
  // After unpublish nothing may start again: no frames, and no timer that
  // unpublish has already cancelled.
  if (state() == StreamPublisherState::Published) {
    setConsumerCallback(kBig);
    // An optional layer without a consumer of its own needs no callback, because onVideoDataInput
    // feeds it the big consumer's frames.
    for (size_t index : {kMiddle, kSmall}) {
      if (layers_[index].enabled.load() && layers_[index].consumer) setConsumerCallback(index);
    }
    startStatisticsTimer(&VideoPublisher::onStatisticsTimer);
  }
  // Held until the end of the function, because sendRtp takes the same lock for a layer's first
  // packet. That packet is either marked pending beforehand and reported by the loop below, or it
  // finds firstConnectedPosted_ set and reports itself, so the connection report stays ahead.
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  const PublisherReportTarget target = reportTarget(MERVO_LOG_LINE_SENDER);
  reportMediaConnectionStatus(target, mediaConnectionLost_, false);
  postFirstConnectedReport(target, SourceType::kCameraVideo, "video");
  firstConnectedPosted_ = true;
  // Packets leave as soon as the transport allows, a little before the room
  // loop makes the media start; the room hears of the connection first.
  for (size_t i = 0; i < kLayerCount; ++i) {
    if (!layers_[i].firstPacketPending) continue;
    // Cleared before posting, so a later run of this function does not report the same first
    // packet again.
    layers_[i].firstPacketPending = false;
    postFirstVideoFrameReport(target, layerType(i));
  }
}

void VideoPublisher::onStatisticsTimer() {
  for (Layer& layer : layers_) {
    // The exchange reads and resets in one step. Bytes added by a sending thread in the meantime
    // fall into the next sample instead of being lost.
    layer.sentSamples.push_back(monitorKbps(layer.bytesSent.exchange(0)));
  }
  for (Layer& layer : layers_) {
    layer.capturedSamples.push_back(monitorKbps(layer.bytesCaptured.exchange(0)));
    layer.frameSamples.push_back(static_cast<double>(layer.framesCaptured.exchange(0)));
  }
  // Every tick adds one sample to each layer, enabled or not, so the big layer's count stands for
  // all three.
  if (layers_[kBig].sentSamples.size() < kStatisticsSampleCount) return;

  // Building the texts is skipped when info logging is off, but the samples are still cleared
  // below, which keeps the vectors bounded.
  if (kLogInfo <= logLevel()) {
    const auto texts = [](const Layer& layer) {
      return std::array<std::string, 3>{sampleListText(layer.sentSamples, kStatisticsSampleCount, true),
                                        sampleListText(layer.capturedSamples, kStatisticsSampleCount, true),
                                        sampleListText(layer.frameSamples, kStatisticsSampleCount, false)};
    };
    const auto big = texts(layers_[kBig]);
    MERVO_LOG_INFO("room(%s) publish %s Big send%skbps  capture%skbps fps%s", roomId_.c_str(), "video",
                   big[0].c_str(), big[1].c_str(), big[2].c_str());
    if (layers_[kMiddle].enabled.load()) {
      const auto middle = texts(layers_[kMiddle]);
      MERVO_LOG_INFO("room(%s) publish %s midddle send%skbps  capture%skbps fps%s", roomId_.c_str(), "video",
                     middle[0].c_str(), middle[1].c_str(), middle[2].c_str());
    }
    if (layers_[kSmall].enabled.load()) {
      const auto small = texts(layers_[kSmall]);
      MERVO_LOG_INFO("room(%s) publish %s small send%skbps capture%skbps fps%s", roomId_.c_str(), "video",
                     small[0].c_str(), small[1].c_str(), small[2].c_str());
    }
  }
  clearSamples();
}

void VideoPublisher::clearSamples() {
  for (Layer& layer : layers_) {
    layer.sentSamples.clear();
    layer.capturedSamples.clear();
    layer.frameSamples.clear();
  }
}

void VideoPublisher::sendRtp(SimulcastType type, const uint8_t* data, size_t length) {
  xlogRegisterThread(nullptr);
  // Only a packet that really leaves is counted and can be the first one.
  if (!sendRtpOnTransport(data, length)) return;
  const int value = static_cast<int>(type);
  // The packet has already gone out at this point; a layer value outside 1 to 3 only skips the
  // counting and the report, and keeps the array index in range.
  if (value < 1 || value > static_cast<int>(kLayerCount)) return;
  Layer& layer = layers_[static_cast<size_t>(value - 1)];
  // The relaxed load keeps the usual path cheap once the first packet is out. If several threads
  // race on the first packet, the exchange returns false to just one of them, so one report
  // results.
  if (!layer.firstPacketSent.load(std::memory_order_relaxed) && !layer.firstPacketSent.exchange(true)) {
    std::lock_guard<std::mutex> lock(mediaStatusMutex_);
    if (firstConnectedPosted_) {
      postFirstVideoFrameReport(reportTarget(MERVO_LOG_LINE_SENDER), type);
    } else {
      layer.firstPacketPending = true;
    }
  }
  layer.bytesSent.fetch_add(static_cast<int32_t>(length), std::memory_order_relaxed);
}

void VideoPublisher::mute(bool mute) {
  MERVO_LOG_INFO(" VideoPublisher::mute %d", mute ? 1 : 0);
  // Repeating the current state sends no control command and leaves the streams alone.
  if (mute == mute_.load()) return;
  mute_.store(mute);
  if (mute) {
    sendControlCommand(crovik::ControlCommandType::kVmute, crovik::ControlCommandMuteVideoParams{});
  } else {
    sendControlCommand(crovik::ControlCommandType::kUnvmute, crovik::ControlCommandUnmuteVideoParams{});
  }
  // Taken only after the control command has been issued, so the capture thread is not held up by
  // signalling.
  std::lock_guard<std::mutex> lock(streamMutex_);
  for (size_t index : {kBig, kSmall, kMiddle}) {
    if (layers_[index].stream) layers_[index].stream->setMute(mute);
  }
}

void VideoPublisher::updateVideoConsumer(std::shared_ptr<VideoConsumer> consumer) {
  if (!consumer) {
    MERVO_LOG_WARN("room: %s publish[%lld] %s change video consumer failed(consumer is empty)!!!", roomId_.c_str(),
                   monitorPublishIdOf(publishId_), streamId_.c_str());
    return;
  }
  // Must come before the assignment, since it works on the consumer still stored in the layer: the
  // old gate is closed before the new consumer gets a fresh one.
  releaseConsumer(kBig);
  layers_[kBig].consumer = std::move(consumer);
  setConsumerCallback(kBig);
  MERVO_LOG_INFO("room: %s publish[%lld] %s  video consumer changed!!!", roomId_.c_str(), monitorPublishIdOf(publishId_),
                 streamId_.c_str());
}

void VideoPublisher::onVideoDataInput(const VideoFrame* frame) {
  if (!frame) return;
  xlogRegisterThread("ctid");
  Layer& big = layers_[kBig];
  // Counted before the lock and whether or not a stream exists, so these figures describe capture,
  // not what was encoded.
  big.bytesCaptured.fetch_add(frame->length_, std::memory_order_relaxed);
  big.framesCaptured.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(streamMutex_);
  // A platform frame needs a different encoder choice under H.264. The stored subtype then
  // matches, so following frames skip this block, and nothing here switches back for other frame
  // kinds.
  if (frame->format_ == kPlatformFrameKind && big.sendConfig.mainType == VideoCodecMainType::kH264 &&
      big.sendConfig.subType != kPlatformFrameSubType) {
    big.sendConfig.subType = kPlatformFrameSubType;
    if (big.stream) big.stream->updateSendChannel(big.sendConfig);
    // Each optional layer keeps its own size and rates.
    for (size_t index : {kSmall, kMiddle}) {
      Layer& layer = layers_[index];
      if (layer.sendConfig.mainType != VideoCodecMainType::kH264) continue;
      layer.sendConfig.subType = kPlatformFrameSubType;
      // A layer whose send channel is not set up only has its stored configuration changed.
      if (layer.stream && layer.setUp) layer.stream->updateSendChannel(layer.sendConfig);
    }
  }
  if (big.stream) big.stream->incomingCaptureData(*frame);
  for (size_t index : {kMiddle, kSmall}) {
    Layer& layer = layers_[index];
    // A layer with its own consumer is skipped, otherwise it would receive frames from two
    // sources.
    if (!layer.stream || !layer.enabled.load() || layer.ownConsumer.load()) continue;
    layer.bytesCaptured.fetch_add(frame->length_, std::memory_order_relaxed);
    layer.framesCaptured.fetch_add(1, std::memory_order_relaxed);
    layer.stream->incomingCaptureData(*frame);
  }
}

void VideoPublisher::updateEncodeParam(const VideoEncodeParam& param, int layerValue) {
  MERVO_LOG_INFO("publish video[%lld] updateEncodeParam, type: %d", monitorPublishIdOf(publishId_), layerValue);
  if (layerValue < 1 || layerValue > static_cast<int>(kLayerCount)) {
    MERVO_LOG_WARN("publish video[%lld] updateEncodeParam: no layer %d", monitorPublishIdOf(publishId_), layerValue);
    return;
  }
  Layer& layer = layers_[static_cast<size_t>(layerValue - 1)];
  std::lock_guard<std::mutex> lock(streamMutex_);
  VideoChannelConfig& config = layer.sendConfig;
  // Only size and bitrates go into the channel configuration; the full parameter set is kept in
  // layer.param. The start bitrate is the minimum: with bitrate 1000 and minBitrate 500, the
  // channel starts at 500 and may rise to 1000.
  config.width = static_cast<uint16_t>(resolutionWidth(param.resolutionMode, param.resolution));
  config.height = static_cast<uint16_t>(resolutionHeight(param.resolutionMode, param.resolution));
  config.startBitrate = static_cast<uint32_t>(param.minBitrate);
  config.maxBitrate = static_cast<uint32_t>(param.bitrate);
  config.minBitrate = static_cast<uint32_t>(param.minBitrate);
  layer.param = param;
  // Before publishing, the values are only stored; a live stream gets them at once.
  if (state() == StreamPublisherState::Published) {
    if (layer.stream) layer.stream->updateSendChannel(config);
    return;
  }
  MERVO_LOG_INFO("updateEncodeParam cached");
}

int VideoPublisher::getSimulcastTypeBySsrc(const uint8_t* data, int length) {
  // With both optional layers off, every packet belongs to the big layer, so the data is not
  // looked at, not even for null.
  if (!layers_[kMiddle].enabled.load() && !layers_[kSmall].enabled.load()) return static_cast<int>(SimulcastType::kBig);
  // Checked before parsing, so the SSRC is read only from data recognised as RTCP.
  if (!data || length <= 0 || !isRtcpPacket(data, static_cast<size_t>(length))) return 0;
  const uint32_t ssrc = parseRtcpLocalSourceSsrc(data, static_cast<size_t>(length));
  std::lock_guard<std::mutex> lock(ssrcMutex_);
  const auto found = ssrcLayers_.find(ssrc);
  if (found != ssrcLayers_.end()) return static_cast<int>(found->second);
  MERVO_LOG_WARN("get webrtc_video_stream failed, not found ssrc: %u", ssrc);
  return 0;
}

void VideoPublisher::getQosStatistics(StreamStatistics* statistics) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // The lock spans both the stream test and the call, so the stream that was tested is the one
  // queried.
  if (statistics && layers_[kBig].stream) layers_[kBig].stream->getQosStatistics(statistics);
}

void VideoPublisher::getMiddleQosStatistics(StreamStatistics* statistics) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (statistics && layers_[kMiddle].stream) layers_[kMiddle].stream->getQosStatistics(statistics);
}

void VideoPublisher::getSmallQosStatistics(StreamStatistics* statistics) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (statistics && layers_[kSmall].stream) layers_[kSmall].stream->getQosStatistics(statistics);
}

}  // namespace mervo
