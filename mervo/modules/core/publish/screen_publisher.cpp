/*
 * Publishes the screen as one video stream. publish starts ICE and sends an offer with a single
 * codec; onPublishStreamEndInLoop reads the answer, sets up the send channel and gives the
 * transport the remote side. Once media starts, captured frames pass a gate to onCaptureFrame and
 * into stream_, whose packets come back through sendRtp and sendRtcp. streamMutex_ guards stream_
 * and param_, mediaStatusMutex_ the order of the connection and first frame reports. State changes
 * decide which steps still run, so late results after unpublish are dropped.
 */
#include "mervo/modules/core/publish/screen_publisher.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <utility>

namespace mervo {

namespace {

constexpr const char* kChannelName = "screen video";
constexpr const char* kMedia = "screen";

long long screenPublishIdOf(int64_t id) { return static_cast<long long>(id); }

// Bytes of one tick in kbit/s: the bit count wraps as a 32-bit value.
double kbps(uint32_t bytes) { return static_cast<float>(static_cast<double>(bytes * 8u) * 0.0009765625); }

// The codec the adapter matches for a main type: an unknown one gets h264.
VideoCodecMainType matchedMainType(int mainType) {
  // Main types outside the range from kVp8 to kH265 are treated as unknown, including negative
  // ones.
  const bool known = mainType >= static_cast<int>(VideoCodecMainType::kVp8) &&
                     mainType <= static_cast<int>(VideoCodecMainType::kH265);
  return known ? static_cast<VideoCodecMainType>(mainType) : VideoCodecMainType::kH264;
}

}  // namespace

ScreenPublisher::ScreenPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoPublisherConfig& config,
                                 IceTransportFactory iceTransportFactory)
    : StreamPublisher(roomLoop, iceLoop, config.roomId, config.userId, config.publishId, config.roomCallback,
                      config.signallingClient, config.callbackPool, config.serverAddressIsIpv4),
      mediaEngine_(config.mediaEngine),
      consumer_(config.consumer),
      param_(config.encodeParam),
      mute_(config.startMuted) {
  MERVO_LOG_INFO("ScreenPublisher ctor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 screenPublishIdOf(publishId_));
  {
    // The stream exists from construction on, because the offer needs its SSRCs before any send
    // channel is created.
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_ = std::make_unique<VideoStream>(mediaEngine_.get(), false, true);
  }
  LogNames names{"ScreenPublisher", kMedia, MERVO_LOG_LINE_SENDER};
  names.logUpdatedSdp = false;
  names.updateFailureMedia = "video";
  setUpTransports(iceTransportFactory, static_cast<MediaTransportMode>(config.transportPolicy), config.mediaSecurity,
                  config.secureType, names);
}

// Ends a publication that is still active in the same way as unpublish, but without telling the
// server. In the other states just the transport and the stream are left to release.
ScreenPublisher::~ScreenPublisher() {
  MERVO_LOG_INFO("ScreenPublisher dtor[%p] in room: %s  local id: %lld", static_cast<void*>(this), roomId_.c_str(),
                 screenPublishIdOf(publishId_));
  // All four DTLS callbacks and the frame gate first: no callback and no
  // capture frame may run into a publisher being destroyed. The gate is
  // closed in every state, also for a callback copy the consumer still runs.
  detachDtlsStream();
  if (gate_) gate_->close();
  const StreamPublisherState current = state();
  if (current == StreamPublisherState::Publishing || current == StreamPublisherState::Published) {
    cancelStatisticsTimer();
    stopTransportForGood();
    // Comes before the lock below, because a frame that is inside the gate takes streamMutex_
    // itself.
    releaseConsumer();
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (stream_) {
      stream_->stopSendChannel();
      stream_->destroySendChannel();
      stream_.reset();
    }
  } else {
    // The consumer's callback is left to whoever set it.
    releaseTransport();
  }
  changeState(StreamPublisherState::Destroy);
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Does nothing after the active branch above. After an unpublish the stream object is still
  // there without its channel and goes away here.
  stream_.reset();
}

void ScreenPublisher::publish() {
  if (!changeState(StreamPublisherState::Publishing)) return;
  MERVO_LOG_INFO("publish screen[%lld] in room: %s", screenPublishIdOf(publishId_), roomId_.c_str());

  // If either step fails, no request is sent.
  if (!secureTypeAccepted() || !startIce(FailedIceStart::kRelease)) return;

  // The same name goes to the stream and into the offer, so the RTCP the stream sends matches what
  // the SDP announces.
  cname_ = crovik::createUniqueId();
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (stream_) stream_->setCNAME(cname_);
  }
  initLocalOfferSdp();
  crovik::PublishVideoParams params;
  localOffer_->Serialize(&params.sdp);
  params.videoSource = VideoSourceType::kScreen;
  // The server learns the mute state with the request itself; later changes go out as control
  // commands.
  params.muted = mute_.load();
  params.floor = false;
  params.hasSimulcast = false;
  sendPublishRequest(StreamKind::kVideo, params);
}

void ScreenPublisher::initLocalOfferSdp() {
  VideoEncodeParam param;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // Copied under the lock, since updateEncodeParam can replace param_ while the offer is being
    // built.
    param = param_;
  }
  const VideoCodecInfo codec = MediaEngine::matchVideoCodec(param.mainType);
  // What the answer is held to and the encoder keeps using.
  offeredMainType_ = matchedMainType(param.mainType);

  sdp::OfferParams offer;
  offer.audio = false;
  offer.video = true;
  offer.direction = "sendonly";
  sdp::MediaParams& media = offer.videoParams;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    media.ssrc = std::to_string(stream_->getSsrc());
    media.rtxSsrc = std::to_string(stream_->getRtxSsrc());
  }
  media.cname = cname_;
  // The encode parameters' own fmtp takes precedence; the codec's default is used when it is
  // empty.
  media.codecs.push_back(sdp::CodecInfo{std::to_string(kOfferPayloadType), codec.name, "", "",
                                        param.fmtp.empty() ? codec.fmtp : param.fmtp});
  // The last field ties the RTX payload type to the media payload type whose packets it repeats.
  media.rtx.push_back(sdp::RtxInfo{std::to_string(kOfferRtxPayloadType), "", "", std::to_string(kOfferPayloadType)});
  fillOfferTransport(&media, transportPolicy_, mediaSecurity_);
  offer.alpha = false;

  localOffer_ = sdp::CreateOfferDescription(offer);
}

// Holds the answer to the codec name that was offered. A fingerprint is required exactly when
// there is a DTLS stream to check it.
Status ScreenPublisher::readAnswer(const std::string& answer, PublishAnswer* values) const {
  const VideoCodecMainType offered = channelMainType();
  // The screen channel uses no header extension and no RTX of the answer.
  return readPublishAnswer(answer, serverAddressIsIpv4_, static_cast<bool>(dtlsStream_), PublishAnswerMedia::kVideo,
                           MediaEngine::matchVideoCodec(static_cast<int>(offered)).name, values, false);
}

void ScreenPublisher::keepAnswer(const PublishAnswer& values) { answer_ = values; }

// Returns the offered codec, or before an offer the one param_ would lead to. It may lock
// streamMutex_, which is not recursive, so callers must not hold it; startSendChannel and
// updateEncodeParam call it before they lock.
VideoCodecMainType ScreenPublisher::channelMainType() const {
  if (offeredMainType_) return *offeredMainType_;
  std::lock_guard<std::mutex> lock(streamMutex_);
  return matchedMainType(param_.mainType);
}

// Handles the outcome of the publish request. The order matters: the answer is read into a local
// value, kept, used for the channel and then for ICE, so a refused answer leaves answer_ and the
// channel untouched.
void ScreenPublisher::onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId,
                                               const Status& status, const std::string& answer) {
  adoptStreamId(lead, streamId, false);
  if (!status.ok()) {
    // After unpublish the room no longer waits for an outcome.
    if (state() != StreamPublisherState::Publishing) return;
    postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
    return;
  }
  // Fails when the publication was ended while the request was on its way; the answer is then
  // ignored without a report.
  if (!changeState(StreamPublisherState::Published)) return;
  MERVO_LOG_INFO("publish screen[%lld]: %s in room: %s success", screenPublishIdOf(publishId_), streamId_.c_str(), lead.c_str());

  PublishAnswer values;
  const Status read = readAnswer(answer, &values);
  if (!read.ok()) {
    refuseAnswer(read, "ScreenPublisher");
    return;
  }
  // Must come before startSendChannel, which takes the payload type and codec name from answer_.
  keepAnswer(values);
  applyRemoteParameters(values);
  startSendChannel();
  setRemoteIce(values);
  MERVO_LOG_INFO("room: %s publish screen[%lld] sdp communicate success, start ice negotiate...", roomId_.c_str(),
                 screenPublishIdOf(publishId_));
  // Success here means that the answer was accepted. ICE has yet to complete; the connection
  // itself is reported later by startMedia.
  postPublishResultReport(reportTarget(MERVO_LOG_LINE_SENDER), status);
}

// Converts the encode parameters into the part of the channel configuration that can change while
// sending. The codec's main type is left for the caller to set.
VideoChannelConfig ScreenPublisher::encoderConfig(const VideoEncodeParam& param) const {
  VideoChannelConfig config;
  config.width = static_cast<uint16_t>(resolutionWidth(param.resolutionMode, param.resolution));
  config.height = static_cast<uint16_t>(resolutionHeight(param.resolutionMode, param.resolution));
  // Starts at the minimum and not at the maximum: with minBitrate 500 and bitrate 2500 the channel
  // gets start 500, minimum 500 and maximum 2500.
  config.startBitrate = static_cast<uint32_t>(param.minBitrate);
  config.maxBitrate = static_cast<uint32_t>(param.bitrate);
  config.minBitrate = static_cast<uint32_t>(param.minBitrate);
  config.subType = param.subType;
  return config;
}

void ScreenPublisher::startSendChannel() {
  const VideoCodecMainType mainType = channelMainType();
  // The stream belongs to the publisher, so a strong reference in its callbacks would keep both
  // alive forever. With a weak one, a packet that comes after the publisher is gone is dropped.
  const WeakSelf weak(weak_from_this());
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return;
  VideoChannelConfig config = encoderConfig(param_);
  config.mainType = mainType;
  config.payloadType = answer_.payloadType;
  config.payloadName = answer_.info.videoCodec.name;
  config.enableNack = 1;
  config.enableFec = 0;
  config.redPayloadType = kNoFecPayloadType;
  config.fecPayloadType = kNoFecPayloadType;
  config.preference = kScreenContent;
  stream_->createSendChannel(config, kChannelName);
  // Applies a mute that was set before the channel existed.
  stream_->setMute(mute_.load());
  stream_->setRtpRtcpDataNeedSendCallback(
      [weak](const uint8_t* packet, uint64_t length) {
        if (auto owner = weak.lock()) owner->sendRtp(packet, static_cast<size_t>(length));
      },
      [weak](const uint8_t* packet, uint64_t length) {
        if (auto owner = weak.lock()) owner->sendRtcp(packet, static_cast<size_t>(length));
      });
  // Last, so that the mute state and both packet callbacks are in place before the first packet is
  // produced.
  stream_->startSendChannel();
}

void ScreenPublisher::incomingRtcp(uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->incomingRtcp(data, length);
}

// ---- Media

void ScreenPublisher::onIceCompletedInLoop() {
  // Completion can reach the room loop after the publication was ended, and then media must not
  // start.
  if (state() != StreamPublisherState::Published) {
    MERVO_LOG_WARN("room(%s) publish  %s has been unpublished, so exit OnIceCompleted proc", roomId_.c_str(),
                   streamId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room(%s) publish %s ice connect success", roomId_.c_str(), streamId_.c_str());
  startMediaAfterIce();
}

// Connects capture, starts the statistics and posts the connection reports. It can run again for
// the same publication, so the gate is replaced and the lost flag is cleared each time.
void ScreenPublisher::startMedia() {
  roomLoop_->assertInLoopThread();
  // After unpublish nothing starts again: no frames, no timer unpublish has
  // already cancelled.
  if (state() == StreamPublisherState::Published) {
    if (consumer_) {
      // The consumer may still hold or run a copy of the earlier callback; closing its gate stops
      // that copy from delivering frames alongside the new one.
      if (gate_) gate_->close();
      // The lambda holds a plain this, which is why the gate has to be closed before the publisher
      // goes away; releaseConsumer and the destructor both do so.
      gate_ = std::make_shared<FrameGate<VideoFrame>>([this](const VideoFrame* frame) { onCaptureFrame(frame); });
      consumer_->SetCallback(FrameGate<VideoFrame>::callbackThrough(gate_));
    }
    startStatisticsTimer(&ScreenPublisher::onStatisticsTimer);
  }
  std::lock_guard<std::mutex> lock(mediaStatusMutex_);
  const PublisherReportTarget target = reportTarget(MERVO_LOG_LINE_SENDER);
  // Posts recovery if a loss was reported before, ahead of the connection report.
  reportMediaConnectionStatus(target, mediaConnectionLost_, false);
  postFirstConnectedReport(target, SourceType::kScreen, kMedia);
  firstConnectedPosted_ = true;
  // Packets may leave as soon as the transport allows, a little before the
  // room loop makes the media start; the room hears of the connection first.
  if (firstFramePending_) {
    // Cleared so that a later media start does not post the first frame a second time.
    firstFramePending_ = false;
    postFirstScreenFrameReport(target);
  }
}

void ScreenPublisher::releaseConsumer() {
  // Closing first also stops a callback copy that is already running in the consumer, which
  // replacing the callback alone would not reach.
  if (gate_) gate_->close();
  gate_.reset();
  if (consumer_) consumer_->SetCallback({});
  // With the consumer gone, a later startMedia has nothing to connect.
  consumer_.reset();
}

void ScreenPublisher::sendRtp(const uint8_t* data, size_t length) {
  xlogRegisterThread(nullptr);
  // Only a packet that really leaves is counted and can be the first one.
  if (!sendRtpOnTransport(data, length)) return;
  // The plain load keeps the path cheap for later packets. When several threads send first packets
  // at once, the exchange lets exactly one of them through.
  if (!firstRtpSent_.load(std::memory_order_relaxed) && !firstRtpSent_.exchange(true)) {
    // startMedia holds the same mutex while it posts the connection and looks at
    // firstFramePending_. So the first frame is either posted here after the connection or left
    // for startMedia, and is neither lost nor early.
    std::lock_guard<std::mutex> lock(mediaStatusMutex_);
    if (firstConnectedPosted_) {
      postFirstScreenFrameReport(reportTarget(MERVO_LOG_LINE_SENDER));
    } else {
      firstFramePending_ = true;
    }
  }
  bytesSent_.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
}

void ScreenPublisher::sendRtcp(const uint8_t* data, size_t length) { sendRtcpPacket(data, length); }

void ScreenPublisher::onCaptureFrame(const VideoFrame* frame) {
  if (!frame) return;
  xlogRegisterThread("mtid");
  // Counted before the stream is looked at, so the capture figures include frames that arrive when
  // there is no stream.
  bytesCaptured_.fetch_add(static_cast<uint32_t>(frame->length_), std::memory_order_relaxed);
  framesCaptured_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->incomingCaptureData(*frame);
}

void ScreenPublisher::onStatisticsTimer() {
  // exchange takes the count and clears it in one step, so bytes added meanwhile fall into the
  // next tick. 128000 bytes in a tick are 1024000 bits and give a sample of 1000.
  sentSamples_.push_back(kbps(bytesSent_.exchange(0)));
  capturedSamples_.push_back(kbps(bytesCaptured_.exchange(0)));
  frameSamples_.push_back(static_cast<double>(framesCaptured_.exchange(0)));
  // The three lists grow together, so checking one is enough. The line is written once per full
  // set of samples.
  if (sentSamples_.size() < kStatisticsSampleCount) return;
  if (kLogInfo <= logLevel()) {
    MERVO_LOG_INFO("room(%s) publish %s send%s kbps capture%skbps fps%s", roomId_.c_str(), kMedia,
                   sampleListText(sentSamples_, kStatisticsSampleCount, true).c_str(),
                   sampleListText(capturedSamples_, kStatisticsSampleCount, true).c_str(),
                   sampleListText(frameSamples_, kStatisticsSampleCount, false).c_str());
  }
  // Cleared even when the log level suppresses the line, or the lists would keep growing.
  sentSamples_.clear();
  capturedSamples_.clear();
  frameSamples_.clear();
}

// ---- Control

void ScreenPublisher::mute(bool mute) {
  MERVO_LOG_INFO(" ScreenPublisher::mute %d", mute ? 1 : 0);
  // A repeated call with the same value sends no command to the server.
  if (mute == mute_.load()) return;
  // Stored before the stream is touched, so a channel started later picks the new value up.
  mute_.store(mute);
  if (mute) {
    sendControlCommand(crovik::ControlCommandType::kVmute, crovik::ControlCommandMuteVideoParams{});
  } else {
    sendControlCommand(crovik::ControlCommandType::kUnvmute, crovik::ControlCommandUnmuteVideoParams{});
  }
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->setMute(mute);
}

void ScreenPublisher::updateEncodeParam(const VideoEncodeParam& param) {
  MERVO_LOG_INFO("publish screen[%lld] updateEncodeParam", screenPublishIdOf(publishId_));
  // The codec the offer named stays: switching it mid-stream would send
  // what the SDP does not announce.
  const VideoCodecMainType mainType = channelMainType();
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) {
    VideoChannelConfig config = encoderConfig(param);
    config.mainType = mainType;
    stream_->updateSendChannel(config);
  }
  // Kept even without a stream. Before an offer the new values shape it; after it they give the
  // size and bitrates of a channel not yet started.
  param_ = param;
}

void ScreenPublisher::getQosStatistics(StreamStatistics* statistics) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // Without a stream or a destination the caller's structure stays as it was.
  if (statistics && stream_) stream_->getQosStatistics(statistics);
}

void ScreenPublisher::unpublish(bool localOnly) {
  // A second unpublish ends here, so the server is told once and nothing is torn down twice.
  if (!changeState(StreamPublisherState::Unpublishing)) return;
  MERVO_LOG_INFO("room: %s unpublish screen[%lld]: %s", roomId_.c_str(), screenPublishIdOf(publishId_), streamId_.c_str());
  // localOnly skips the request to the server; the local teardown below is the same either way.
  if (!localOnly && signallingClient_) signallingClient_->unpublishStream(roomId_, streamId_, publishId_);
  cancelStatisticsTimer();
  if (iceTransport_) iceTransport_->stop();
  // Capture is cut off before the channel is stopped, so no new frames are passed to a channel
  // being destroyed.
  releaseConsumer();
  stopSendChannel();
}

// Destroys the channel but keeps the stream object, unlike the destructor.
void ScreenPublisher::stopSendChannel() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return;
  stream_->stopSendChannel();
  stream_->destroySendChannel();
}

void ScreenPublisher::resetIceInfo() {
  MERVO_LOG_INFO("room: %s publish[%lld]: %s reset ice info", roomId_.c_str(), screenPublishIdOf(publishId_), streamId_.c_str());
  const sdp::RemoteMediaInfo& info = answer_.info;
  // Before an answer was kept the remote address is empty, so there is nothing to give again.
  if (info.remotePort == "0" || info.remoteAddress.empty() || !iceTransport_) return;
  giveRemoteIceAgain();
}

// Uses iceTransport_ without checking it, so callers have to make sure there is one, as both do.
void ScreenPublisher::giveRemoteIceAgain() {
  const sdp::RemoteMediaInfo& info = answer_.info;
  // Read strictly: a port that is no port reaches no transport.
  const std::optional<uint16_t> port = sdp::ParsePort(info.remotePort);
  if (!port) {
    MERVO_LOG_WARN("room: %s publish[%lld]: %s remote port %s unusable", roomId_.c_str(), screenPublishIdOf(publishId_),
                   streamId_.c_str(), info.remotePort.c_str());
    return;
  }
  // Passes the credentials and address of the kept answer again; no new answer is requested.
  iceTransport_->SetRemoteIceInfo(info.iceUfrag, info.icePwd, info.remoteAddress, *port, 0);
}

void ScreenPublisher::onNetworkLost() {
  MERVO_LOG_INFO("room: %s publish[%lld]: %s network lost", roomId_.c_str(), screenPublishIdOf(publishId_), streamId_.c_str());
}

void ScreenPublisher::onNetworkRecovery(bool flag) { StreamPublisher::onNetworkRecovery(flag); }

// Moves the work to the room loop, where the state is checked and the transport is used.
void ScreenPublisher::onGMSSLCompleted() { hopToRoomLoop(&ScreenPublisher::onGMSSLCompletedInLoop); }

void ScreenPublisher::onGMSSLCompletedInLoop() {
  // The hop takes time, and unpublish may have run on the room loop before this does.
  if (state() != StreamPublisherState::Published) {
    MERVO_LOG_WARN("room(%s) publish  %s has been unpublished, so exit onGMSSLCompleted proc", roomId_.c_str(),
                   streamId_.c_str());
    return;
  }
  MERVO_LOG_INFO("room(%s) publish %s gmssl connect success", roomId_.c_str(), streamId_.c_str());
  if (iceTransport_) giveRemoteIceAgain();
}

}  // namespace mervo
