/*
 * Wraps an engine video stream obtained from MediaEngine and translates between the SDK's types
 * and the engine's. Settings go down as converted codec configurations, while packets and rendered
 * frames come back through static functions that receive the object as their user pointer. The
 * stream may be null when the engine could not make one; calls then do nothing or return -1.
 * Receive channels are addressed by the id that createReceiveChannel returns, and a CNAME must be
 * set before a channel is created to be applied with it.
 */
#include "mervo/modules/core/media_engine/video_stream.h"

#include <utility>

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

const void* videoStreamAddress(const VideoStream* stream) { return static_cast<const void*>(stream); }

// The common part of every conversion: codec type and choice, size, alpha,
// payload; the engine always looks for text and movie content.
ime::VideoCodecConfig baseCodecConfig(const VideoChannelConfig& config, bool hardware) {
  // Zero-initialised, so a field that neither this function nor its caller sets reaches the engine
  // as 0 or null.
  ime::VideoCodecConfig out{};
  out.codecType = VideoStream::toEngineCodecType(config.mainType);
  out.width = config.width;
  out.height = config.height;
  out.codecSelected = VideoStream::toEngineCodecSelected(config.mainType, config.subType, hardware);
  out.fmtp = nullptr;
  out.hasAlphaChannel = config.hasAlphaChannel ? 1 : 0;
  out.enableTextMovieDetect = 1;
  out.payloadType = config.payloadType;
  // Borrowed from config and not copied, so config must outlive the returned structure. The
  // callers here use it only while their own config argument is alive.
  out.payloadName = config.payloadName.c_str();
  return out;
}

}  // namespace

// The adapter is used without a null check here and again in the destructor, so it must be valid
// and outlive this object. It decides whether the stream is shared or new.
VideoStream::VideoStream(MediaEngine* engine, bool subscribing, bool screen)
    : engine_(engine), publishing_(!subscribing), screen_(screen) {
  MERVO_LOG_INFO("VideoStream ctor[%p] is_sub: %d", videoStreamAddress(this), subscribing ? 1 : 0);
  stream_ = engine_->createVideoStream(subscribing, screen);
}

VideoStream::~VideoStream() {
  MERVO_LOG_INFO("VideoStream dtor[%p]", videoStreamAddress(this));
  // Only published cameras are counted, so only they give a count back; releasing for a screen or
  // a subscription would free the held stream too early. The member holding the stream is
  // destroyed after this body, so the count drops first.
  if (publishing_ && !screen_) engine_->releaseVideoPublisher();
}

void VideoStream::setCNAME(const std::string& cname) {
  MERVO_LOG_INFO("VideoStream[%p] setCNAME: %s", videoStreamAddress(this), cname.c_str());
  // Only stored here; the engine gets it when a send or receive channel is created.
  cname_ = cname;
}

// The functions are stored before the transport is registered, so a packet sent right after
// registration already finds them.
void VideoStream::setRtpRtcpDataNeedSendCallback(PacketSendFunction rtp, PacketSendFunction rtcp) {
  rtpSend_ = std::move(rtp);
  rtcpSend_ = std::move(rtcp);
  MERVO_LOG_INFO("VideoStream::setRtpRtcpDataNeedSendCallback this %p", videoStreamAddress(this));
  if (stream_) {
    stream_->RegisterSendTransport(&VideoStream::sendRtpTrampoline, this, &VideoStream::sendRtcpTrampoline, this);
  }
}

// Called by the engine with the object registered as user pointer. It names the thread for the log
// first, since the thread belongs to the engine, and reports 0 even when no function is set and
// the packet is dropped.
int32_t VideoStream::sendRtpTrampoline(void* user, const uint8_t* packet, size_t length) {
  xlogRegisterThread("mtid");
  auto* stream = static_cast<VideoStream*>(user);
  if (stream->rtpSend_) stream->rtpSend_(packet, length);
  return 0;
}

int32_t VideoStream::sendRtcpTrampoline(void* user, const uint8_t* packet, size_t length) {
  xlogRegisterThread("mtid");
  auto* stream = static_cast<VideoStream*>(user);
  if (stream->rtcpSend_) stream->rtcpSend_(packet, length);
  return 0;
}

uint32_t VideoStream::getSsrc() {
  // Zero stands for "not known yet": the engine is asked until it gives another value, which is
  // then kept.
  if (ssrc_ == 0 && stream_) ssrc_ = stream_->GetSSRC();
  MERVO_LOG_INFO("VideoStream[%p] get ssrc: %u", videoStreamAddress(this), ssrc_);
  return ssrc_;
}

// The retransmission SSRC is the media SSRC plus one, so 5000 gives 5001. The media SSRC is
// fetched here when needed, so getSsrc need not be called first. At 4294967295 the sum wraps to 0,
// which counts as unset and is worked out again next time.
uint32_t VideoStream::getRtxSsrc() {
  if (rtxSsrc_ == 0) {
    if (ssrc_ == 0 && stream_) ssrc_ = stream_->GetSSRC();
    rtxSsrc_ = ssrc_ + 1u;  // modulo 2^32
  }
  MERVO_LOG_INFO("VideoStream[%p] get rtxssrc: %u", videoStreamAddress(this), rtxSsrc_);
  return rtxSsrc_;
}

// Numbers 0 to 3 pass unchanged and anything else becomes kEngineOtherCodecType, so a main type of
// 4 is not handed on as 4.
int32_t VideoStream::toEngineCodecType(VideoCodecMainType mainType) {
  const auto type = static_cast<int32_t>(mainType);
  return type >= 0 && type <= 3 ? type : kEngineOtherCodecType;
}

// The hardware switch replaces only the default sub type, and only for H.264 and H.265; an
// explicit choice such as 3 wins over it. This has to come before the range check, which would
// otherwise settle the default first. Outside 0 to 6, for example 7, the answer is
// kEngineNoCodecChoice.
int32_t VideoStream::toEngineCodecSelected(VideoCodecMainType mainType, VideoCodecSubType subType, bool hardware) {
  if (hardware && subType == kVideoCodecSubTypeDefault) {
    if (mainType == VideoCodecMainType::kH264) return kVideoCodecSubTypeH264Hardware;
    if (mainType == VideoCodecMainType::kH265) return kVideoCodecSubTypeH265Hardware;
  }
  return subType >= 0 && subType <= 6 ? subType : kEngineNoCodecChoice;
}

// Only 2 maps to 1; 0, 1, 3 and the rest give 0.
int32_t VideoStream::toEnginePreference(int32_t preference) { return preference == 2 ? 1 : 0; }

ime::VideoCodecConfig VideoStream::toSendCodecConfig(const VideoChannelConfig& config) {
  // The switch is read at conversion time, so flipping it later affects the next conversion and
  // not a configuration already handed over.
  ime::VideoCodecConfig out = baseCodecConfig(config, MediaEngine::isHardEncodeEnabled());
  out.startBitrate = config.startBitrate;
  out.maxBitrate = config.maxBitrate;
  out.minBitrate = config.minBitrate;
  out.maxFramerate = config.maxFramerate;
  out.extraByte = config.extraByte;
  out.enableNack = config.enableNack;
  out.enableFec = config.enableFec;
  out.payloadTypeFec = config.fecPayloadType;
  out.payloadTypeRed = config.redPayloadType;
  out.preference = toEnginePreference(config.preference);
  return out;
}

// Built without baseCodecConfig on purpose to be careful with: payload type and name, NACK, FEC
// and preference stay zero or null. A field added to the common part therefore does not reach
// updates unless it is added here too.
ime::VideoCodecConfig VideoStream::toUpdateCodecConfig(const VideoChannelConfig& config) {
  ime::VideoCodecConfig out{};
  out.codecType = toEngineCodecType(config.mainType);
  out.width = config.width;
  out.height = config.height;
  out.startBitrate = config.startBitrate;
  out.maxBitrate = config.maxBitrate;
  out.minBitrate = config.minBitrate;
  out.maxFramerate = config.maxFramerate;
  out.extraByte = config.extraByte;
  out.codecSelected = toEngineCodecSelected(config.mainType, config.subType, MediaEngine::isHardEncodeEnabled());
  out.hasAlphaChannel = config.hasAlphaChannel ? 1 : 0;
  out.enableTextMovieDetect = 1;
  return out;
}

// Takes codec, size, alpha and payload from config, but fixes the rest: the three bitrates share
// one constant, NACK is on and FEC is off whatever config says. The hardware choice follows the
// decode switch, not the encode one.
ime::VideoCodecConfig VideoStream::toRecvCodecConfig(const VideoChannelConfig& config) {
  ime::VideoCodecConfig out = baseCodecConfig(config, MediaEngine::isHardDecodeEnabled());
  out.startBitrate = kRecvBitrateKbps;
  out.maxBitrate = kRecvBitrateKbps;
  out.minBitrate = kRecvBitrateKbps;
  out.maxFramerate = kRecvMaxFramerate;
  out.enableNack = 1;
  out.enableFec = 0;
  out.payloadTypeFec = kRecvNoPayloadType;
  out.payloadTypeRed = kRecvNoPayloadType;
  return out;
}

void VideoStream::createSendChannel(const VideoChannelConfig& config, const char* channelName) {
  // Passing null to %s is undefined, so the log gets an empty string instead; the engine still
  // receives the original pointer.
  MERVO_LOG_INFO("VideoStream[%p] createSendChannel: %s", videoStreamAddress(this), channelName ? channelName : "");
  if (!stream_) return;
  const ime::VideoCodecConfig engineConfig = toSendCodecConfig(config);
  stream_->CreateSendChannel(&engineConfig, channelName);
  // Applied after the channel has been created, and skipped when no name was set, so an empty name
  // is never sent on.
  if (!cname_.empty()) stream_->SetSendRTCPCNAME(cname_.c_str());
}

void VideoStream::updateSendChannel(const VideoChannelConfig& config) {
  if (!stream_) return;
  const ime::VideoCodecConfig engineConfig = toUpdateCodecConfig(config);
  stream_->UpdateSendChannel(&engineConfig);
}

int VideoStream::createReceiveChannel(const VideoChannelConfig& config, const char* channelName) {
  MERVO_LOG_INFO("VideoStream[%p] createReceiveChannel: %s", videoStreamAddress(this), channelName ? channelName : "");
  if (!stream_) return -1;
  const ime::VideoCodecConfig engineConfig = toRecvCodecConfig(config);
  // This id is what the per-channel calls below expect as their channel argument.
  const int id = stream_->CreateRecvChannel(&engineConfig, channelName);
  // A receiver sends RTCP reports as well, so the name is needed even on a stream that never sends
  // video.
  if (!cname_.empty()) stream_->SetSendRTCPCNAME(cname_.c_str());
  return id;
}

int VideoStream::setRecvCodecPayload(int channel, const VideoChannelConfig& config) {
  if (!stream_) return -1;
  const ime::VideoCodecConfig engineConfig = toRecvCodecConfig(config);
  return stream_->SetRecvCodecPayload(channel, &engineConfig);
}

// The reverse of toEngineFrameKind for 94, 5, 98 and 14. Anything else is reported as I420,
// including 0 and 99, which that function can produce.
VideoStream::FrameType VideoStream::toFrameType(int32_t engineFrameKind) {
  switch (engineFrameKind) {
    case 94:
      return kFrameEncoded94;
    case 5:
      return kFrameAlpha5;
    case 98:
      return kFrameEncoded98;
    case 14:
      return kFrameAlpha14;
    default:
      return kFrameI420;
  }
}

// There is one render function per object, not per channel: registering for a second channel also
// replaces the function used for the first. It is stored before registration so that the first
// frame finds it.
void VideoStream::registerRenderFrameCallback(int channel, RenderFunction render) {
  render_ = std::move(render);
  if (stream_) stream_->RegisterRenderFrameCallbak(channel, &VideoStream::renderBridge, this);
}

void VideoStream::renderBridge(void* user, const ime::VideoRenderFrame* frame) {
  xlogRegisterThread("mtid");
  auto* stream = static_cast<VideoStream*>(user);
  // A missing frame or function drops the frame. Otherwise the pixel pointer goes on as it is,
  // with no copy made here.
  if (!frame || !stream->render_) return;
  stream->render_(frame->data, frame->width, frame->height, frame->length, toFrameType(frame->type));
}

// Formats without an engine number of their own end at 0, and two of the formats share 99.
int32_t VideoStream::toEngineFrameKind(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kVideoFormatPacked3:
      return 14;
    case kVideoFormatPacked10:
      return 5;
    case kVideoFormatEngine99:
      return 94;
    case kVideoFormatEngine100:
      return 98;
    case kVideoFormatEngine101:
    case kVideoFormatEngine102:
      return 99;
    default:
      return 0;
  }
}

// Quarter turns: the code times 90 for 1 to 3, so 3 gives 270. Other codes, such as 4 or -1, mean
// no rotation.
int32_t VideoStream::toRotationDegrees(int32_t rotationCode) {
  switch (rotationCode) {
    case 1:
      return 90;
    case 2:
      return 180;
    case 3:
      return 270;
    default:
      return 0;
  }
}

int VideoStream::incomingCaptureData(const VideoFrame& frame) {
  if (!stream_) return -1;
  ime::VideoCaptureFrame capture{};
  capture.data = frame.data_;
  capture.length = frame.length_;
  capture.width = frame.width_;
  capture.height = frame.height_;
  capture.rawVideoType = toEngineFrameKind(frame.format_);
  // The names cross over here: the engine's timestamp comes from extra_, cast to 32 bits, while
  // timestamp_ travels in frameAttribute below. A double holds whole numbers exactly up to 2^53.
  capture.timestamp = static_cast<uint32_t>(frame.extra_);
  capture.renderTimeMs = 0;
  capture.rotation = toRotationDegrees(frame.rotation_);
  capture.frameAttribute = static_cast<double>(frame.timestamp_);
  return stream_->IncomingCaptureData(&capture);
}

// Shared by the two setters below, which differ only in the extension type. The RID goes to the
// engine as the character's number, so 'h' becomes 104. It is set before the extension that
// carries it is enabled, and only the second call's result is returned.
int VideoStream::setStreamId(char rid, int32_t extensionType, uint8_t id) {
  if (!stream_) return -1;
  stream_->SetVideoRID(static_cast<int32_t>(rid));
  return stream_->SetSendRtpHeaderExtension(true, extensionType, id);
}

int VideoStream::setSendRtpStreamId(char rid, uint8_t id) { return setStreamId(rid, kRtpStreamIdExtension, id); }

int VideoStream::setSendRepairedRtpStreamId(char rid, uint8_t id) {
  return setStreamId(rid, kRepairedRtpStreamIdExtension, id);
}

int VideoStream::destroySendChannel() {
  MERVO_LOG_INFO("VideoStream[%p] destroySendChannel", videoStreamAddress(this));
  // The engine's result is returned as it is, with -1 standing for a missing stream; the int
  // methods below do the same.
  return stream_ ? stream_->DeleteSendChannel() : -1;
}

int VideoStream::destroyRecvChannel(int channel) {
  MERVO_LOG_INFO("VideoStream[%p] destroyRecvChannel: %d", videoStreamAddress(this), channel);
  return stream_ ? stream_->DeleteRecvChannel(channel) : -1;
}

int VideoStream::startSendChannel() {
  MERVO_LOG_INFO("VideoStream[%p] startSendChannel", videoStreamAddress(this));
  return stream_ ? stream_->StartSend() : -1;
}

int VideoStream::stopSendChannel() {
  MERVO_LOG_INFO("VideoStream[%p] stopSendChannel", videoStreamAddress(this));
  return stream_ ? stream_->StopSend() : -1;
}

int VideoStream::startRecvChannel(int channel) {
  MERVO_LOG_INFO("VideoStream[%p] startRecvChannel: %d", videoStreamAddress(this), channel);
  return stream_ ? stream_->StartRecv(channel) : -1;
}

int VideoStream::stopRecvChannel(int channel) {
  MERVO_LOG_INFO("VideoStream[%p] stopRecvChannel: %d", videoStreamAddress(this), channel);
  return stream_ ? stream_->StopRecv(channel) : -1;
}

int VideoStream::setSendRtxConfigure(int mediaPayloadType, uint32_t rtxSsrc, int rtxPayloadType) {
  return stream_ ? stream_->SetSendRtxConfigure(true, mediaPayloadType, rtxSsrc, rtxPayloadType) : -1;
}

// The media SSRC is accepted but not forwarded; the engine finds the stream by channel and payload
// type.
int VideoStream::setRecvRtxConfigure(int channel, int mediaPayloadType, uint32_t /*mediaSsrc*/, uint32_t rtxSsrc,
                                     int rtxPayloadType) {
  return stream_ ? stream_->SetRecvRTXConfigure(channel, true, mediaPayloadType, rtxSsrc, rtxPayloadType) : -1;
}

int VideoStream::enableReceiveRtpHeaderExtension(int channel, const std::string& uri, int id) {
  return stream_ ? stream_->EnableRecvRtpHeaderExtension(channel, uri.c_str(), id) : -1;
}

int VideoStream::incomingRtp(int channel, const uint8_t* packet, size_t length, int64_t extra) {
  return stream_ ? stream_->IncomingRTP(channel, packet, length, extra) : -1;
}

// Takes no channel, unlike incomingRtp; the packet is given to the stream as a whole.
int VideoStream::incomingRtcp(const uint8_t* packet, size_t length) {
  return stream_ ? stream_->IncomingRTCP(packet, length) : -1;
}

int VideoStream::requestRemoteKeyFrame(int channel) { return stream_ ? stream_->RequestRemoteKeyFrame(channel) : -1; }

int VideoStream::setRecvKeyFrameRequest(int channel, KeyFrameRequest request) {
  // The enum value is passed as a bare number, so its values must match the engine's numbering;
  // renumbering them would change the method requested.
  return stream_ ? stream_->SetRecvKeyFrameRequestMethod(channel, static_cast<int32_t>(request)) : -1;
}

void VideoStream::setMute(bool mute) {
  if (stream_) stream_->SetMute(mute);
}

// The casts to int32_t cut off any fraction a source field holds; loss alone is copied without a
// cast.
StreamStatistics VideoStream::toStreamStatistics(const ime::VideoQOSStatistics& statistics) {
  StreamStatistics out;
  out.inRate = static_cast<int32_t>(statistics.infps);
  out.inBitrate = static_cast<int32_t>(statistics.inkbps);
  out.outRate = static_cast<int32_t>(statistics.outfps);
  out.outBitrate = static_cast<int32_t>(statistics.outkbps);
  out.rtt = static_cast<int32_t>(statistics.rtt);
  out.loss = statistics.loss;
  out.quality = static_cast<int32_t>(statistics.qualityLevel);
  out.width = static_cast<int32_t>(statistics.width);
  out.height = static_cast<int32_t>(statistics.height);
  out.freezeRate = static_cast<int32_t>(statistics.videoFreezeRate);
  return out;
}

int VideoStream::getQosStatistics(StreamStatistics* statistics) {
  if (!stream_) return -1;
  ime::VideoQOSStatistics engineStatistics{};
  const int result = stream_->GetVideoQOSStatistics(&engineStatistics);
  // Written whatever the result is. After a failure the caller may see zeros from the initialised
  // structure, so the result has to be checked first. A null pointer is accepted and just skips
  // the copy.
  if (statistics) *statistics = toStreamStatistics(engineStatistics);
  return result;
}

// Like getQosStatistics, but for one receive channel, with the same handling of a null pointer and
// of failures.
int VideoStream::getRecvQosStatistics(int channel, StreamStatistics* statistics) {
  if (!stream_) return -1;
  ime::VideoQOSStatistics engineStatistics{};
  const int result = stream_->GetVideoRecvQOSStatistics(channel, &engineStatistics);
  if (statistics) *statistics = toStreamStatistics(engineStatistics);
  return result;
}

void VideoStream::disableDecode() { MERVO_LOG_WARN("VideoStream::disableDecode Not implemented"); }

void VideoStream::enableDecode() { MERVO_LOG_WARN("VideoStream::enableDecode Not implemented"); }

}  // namespace mervo
