/*
 * Turns calls on the video stream interface into calls on one engine stream, which the constructor
 * gets from the core and the destructor gives back. Many methods just forward; the work lies in
 * creating and updating channels. There the configuration is checked, copied into a codec record,
 * given a final codec choice by SelectCodec and passed to the stream. Creation makes the channel
 * first and deletes it again when a later step fails. UpdateSendChannel relies on the payload type
 * and name kept by the last successful CreateSendChannel.
 */
#include "vesmo/engine/api/IMediaEngineVideoStreamImpl.h"

#include <cstring>
#include <sstream>
#include <string>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/engine/api/video_fmtp.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/include/video_codec.h"

namespace ime {

namespace {

// The one codec type treated as H.265. Every other number takes the H.264 path, so 2, 0 and an
// unknown 8 all follow the same selection rule.
constexpr int32_t kCodecTypeH265 = 3;
// codecSelected: 0-3 H.264 implementations, 4-6 H.265 ones, 99 no choice.
constexpr int32_t kFirstH265Selection = 4;
// Bounds the range that H.264 refuses; the H.265 branch checks the lower bound and 99.
constexpr int32_t kLastH265Selection = 6;
constexpr int32_t kNoSelection = 99;
constexpr int32_t kSoftwareSelection = 0;
// The receive side's default for H.264 without an alpha channel. The send side defaults to the
// software choice instead.
constexpr int32_t kPlatformSelection = 3;
// On a receive channel this one also means render direct mode.
constexpr int32_t kRenderDirectSelection = 2;

// Compared as a whole in CreateSendChannel: "screen video" selects screen sharing, while "screen
// video(small)" counts as ordinary real-time video.
constexpr char kScreenChannelName[] = "screen video";

// Needed wherever text goes to strcmp, strncpy, a std::string or a log stream, none of which
// accept a null pointer. The result is the caller's own pointer, not a copy, so it lives no longer
// than the argument does.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Begins with a comma so that it can follow the selection number directly in a log line.
const char* CodecTypeText(int32_t codec_type) {
  return codec_type == kCodecTypeH265 ? ", codecType:H265" : ", codecType:H264";
}

// Decides both the wording of the log prefix and which default replaces "no choice".
enum class Side { kSend, kUpdate, kRecv };

// Where a rejection or the final value is logged from.
struct SelectionContext {
  // The other two fields matter on some sides only: the update prefix does not print channel_id,
  // and has_alpha_channel is consulted for kRecv alone.
  Side side;
  int32_t channel_id;
  bool has_alpha_channel;

  // "send channelId:2," and the like; the final value's line of an update
  // has no comma.
  std::string Prefix(bool final_line = false) const {
    std::ostringstream out;
    switch (side) {
      case Side::kSend:
        out << "send channelId:" << channel_id << ",";
        break;
      case Side::kUpdate:
        out << (final_line ? "Update send channel" : "Update send channel,");
        break;
      case Side::kRecv:
        out << "recv channelId:" << channel_id << ",";
        break;
    }
    return out.str();
  }
};

// The implementation choice the codec record gets, or -1 when the choice
// cannot be served: H.265 needs one of its own values and has no platform
// default here; H.264 takes none of the H.265 values and resolves "no
// choice" per side.
int32_t SelectCodec(int32_t codec_type, int32_t selected, const SelectionContext& context) {
  const bool h265 = codec_type == kCodecTypeH265;
  // Stays equal to the request unless H.264 asks for "no choice". For example, H.264 with 3
  // returns 3, with 5 returns -1, and with 99 returns 0 when sending.
  int32_t final_selection = selected;
  if (h265) {
    // This test runs first, so 0 to 3 are reported as invalid values. The 99 passes it and gets
    // the separate "not support" message below.
    if (selected < kFirstH265Selection) {
      RTC_LOG(LS_ERROR) << context.Prefix() << " invalid codecSelected:" << selected << CodecTypeText(codec_type);
      return -1;
    }
    if (selected == kNoSelection) {
      RTC_LOG(LS_ERROR) << context.Prefix() << " not support H265 in this platform";
      return -1;
    }
  } else {
    // The 99 lies above this range and goes on to be resolved below, so the upper bound must stay
    // in the condition.
    if (selected >= kFirstH265Selection && selected <= kLastH265Selection) {
      RTC_LOG(LS_ERROR) << context.Prefix() << " invalid codecSelected:" << selected << CodecTypeText(codec_type);
      return -1;
    }
    if (selected == kNoSelection) {
      if (context.side == Side::kRecv) {
        // The software decoder handles the alpha layout; otherwise the
        // platform decoder.
        final_selection = context.has_alpha_channel ? kSoftwareSelection : kPlatformSelection;
      } else {
        final_selection = kSoftwareSelection;
      }
    }
  }
  // Tells what the rule decided, not that the codec was accepted. H.265 with 4 is logged here as
  // final and can still be refused when the stream gets the record.
  RTC_LOG(LS_INFO) << context.Prefix(true) << " final codecSelected:" << final_selection
                   << CodecTypeText(codec_type);
  return final_selection;
}

void CopyPayloadName(const char* name, vesmo::VideoCodec* codec) {
  // strncpy adds no terminator when the source fills the space given, so one byte is held back and
  // set to zero below. A name that is too long is cut, and a null name becomes an empty one.
  std::strncpy(codec->payloadName, OrEmpty(name), sizeof(codec->payloadName) - 1);
  codec->payloadName[sizeof(codec->payloadName) - 1] = '\0';
}

// The fields every codec record takes from the configuration as given.
vesmo::VideoCodec CodecRecord(const VideoCodecConfig& config, uint8_t payload_type, const char* payload_name) {
  // What is not set here keeps the record's defaults until a caller fills it in: the codec choice,
  // mode, profile, level, frame rate, text detection and alpha flag. UpdateSendChannel leaves most
  // of these alone, so its record carries the defaults.
  vesmo::VideoCodec codec;
  codec.codecType = static_cast<vesmo::VideoCodecType>(config.codecType);
  codec.payloadType = payload_type;
  CopyPayloadName(payload_name, &codec);
  codec.width = config.width;
  codec.height = config.height;
  // The record keeps the configuration's kbps; the factor of 1000 is applied only for
  // ConfigStreamBandWidthBps.
  codec.startBitrate = config.startBitrate;
  codec.maxBitrate = config.maxBitrate;
  codec.minBitrate = config.minBitrate;
  return codec;
}

// One missing rate is enough to refuse the configuration. The order of the three is not checked
// here.
bool AnyZeroBitrate(const VideoCodecConfig& config) {
  return config.minBitrate == 0 || config.startBitrate == 0 || config.maxBitrate == 0;
}

}  // namespace

IMediaEngineVideoStreamImpl::IMediaEngineVideoStreamImpl(int32_t streamMode, WebRTCMediaEngine* core)
    : core_(core != nullptr ? core : WebRTCMediaEngine::GetWebRTCMediaEngine()), stream_mode_(streamMode) {
  RTC_LOG(LS_INFO) << "IMediaEngineVideoStreamImpl" << ": ";
  stream_ = core_->CreateVideoStream(streamMode);
}

IMediaEngineVideoStreamImpl::~IMediaEngineVideoStreamImpl() {
  RTC_LOG(LS_INFO) << "~IMediaEngineVideoStreamImpl" << ": ";
  // Gives the stream back to the core that made it, so that core has to outlive this object.
  core_->DeleteVideoStream(stream_);
}

// --- Send side ---------------------------------------------------------------

int32_t IMediaEngineVideoStreamImpl::CreateSendChannel(const VideoCodecConfig* config, const char* channelName) {
  if (config == nullptr) {
    RTC_LOG(LS_ERROR) << " CreateSendChannel: codec config is null";
    return -1;
  }
  // Made before the remaining checks because its id goes into the log lines and the selection
  // context. From here on, each failure must delete the channel before returning.
  WebRTCVideoSendChannelAPI* channel = stream_->CreateSendChannel(
      config->payloadType, config->payloadName, config->payloadTypeRed, config->payloadTypeFec, channelName);
  if (channel == nullptr) return -1;
  const int32_t channel_id = channel->GetChannelId();

  if (AnyZeroBitrate(*config)) {
    RTC_LOG(LS_ERROR) << " CreateSendChannel: invalid input bitrate! minBitrate:" << config->minBitrate
                      << "kbps startBitrate:" << config->startBitrate << "kbps maxBitrate" << config->maxBitrate
                      << "kbps";
    // Refused before the bandwidth call, so the stream keeps the bandwidth it had.
    stream_->DeleteSendChannel();
    return -1;
  }
  // The configuration is in kbps and the stream takes bits per second: 300, 800 and 1500 become
  // 300000, 800000 and 1500000.
  stream_->ConfigStreamBandWidthBps(config->minBitrate * 1000, config->startBitrate * 1000,
                                    config->maxBitrate * 1000);
  stream_->SetNetworkQosParam(&config->preference);
  // Logs the value as requested, such as 99; SelectCodec logs the one that is finally used.
  RTC_LOG(LS_INFO) << "send channelId:" << channel_id << ", codecSelected:" << config->codecSelected;

  vesmo::VideoCodec codec = CodecRecord(*config, config->payloadType, config->payloadName);
  // A null channel name is read as empty text, which differs from the screen name and so gives
  // real-time video.
  codec.mode = std::strcmp(OrEmpty(channelName), kScreenChannelName) == 0 ? vesmo::kScreensharing
                                                                           : vesmo::kRealtimeVideo;
  // The configuration's fmtp may be null. The tests then expect no Main profile and level 31,
  // while a profile-level-id of 4d0028 gives Main profile and level 40, which is hexadecimal 28.
  const VideoFmtp fmtp = ParseVideoFmtp(config->fmtp);
  codec.mainProfile = fmtp.MainProfile();
  codec.h264Level = static_cast<uint8_t>(fmtp.level);

  const int32_t selected =
      SelectCodec(config->codecType, config->codecSelected, SelectionContext{Side::kSend, channel_id, false});
  // SelectCodec has already logged the reason, so this only undoes the channel.
  if (selected < 0) {
    stream_->DeleteSendChannel();
    return -1;
  }
  codec.codecSelected = selected;
  codec.enableTextMovieDetect = config->enableTextMovieDetect;
  // The stream has the last word on the codec. H.265 with selection 4 passes SelectCodec but is
  // refused here in the tests, and the channel goes away with it.
  if (stream_->SetSendCodecPayload(config->payloadType, codec) == -1) {
    RTC_LOG(LS_INFO) << "SetSendCodecPayload fail, when create SendChannel [" << OrEmpty(channelName) << "].";
    stream_->DeleteSendChannel();
    return -1;
  }
  stream_->SetSendNACKFECMode(config->enableNack != 0, config->enableFec != 0, config->payloadTypeRed,
                              config->payloadTypeFec);

  // Stored after every check has passed, so a failed creation leaves the values of the last
  // success. The name is copied, which frees the caller from keeping its text alive.
  send_payload_type_ = config->payloadType;
  send_payload_name_ = OrEmpty(config->payloadName);
  return channel_id;
}

int32_t IMediaEngineVideoStreamImpl::DeleteSendChannel() {
  // The remembered payload type and name are not cleared by this.
  stream_->DeleteSendChannel();
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate,
                                                         int32_t maxBitrate) {
  // These rates are signed and in bits per second, unlike the configuration's. Refusing negatives
  // as well as zero keeps the casts below from turning -1 into 4294967295.
  if (minBitrate <= 0 || startBitrate <= 0 || maxBitrate <= 0) {
    RTC_LOG(LS_ERROR) << " UpdateSendBiratebps: invalid input bitrate! minBitrate:" << minBitrate
                      << "bps startBitrate:" << startBitrate << "bps maxBitrate" << maxBitrate << "bps";
    return -1;
  }
  return stream_->ConfigStreamBandWidthBps(static_cast<uint32_t>(minBitrate), static_cast<uint32_t>(startBitrate),
                                           static_cast<uint32_t>(maxBitrate));
}

int32_t IMediaEngineVideoStreamImpl::UpdateSendChannel(const VideoCodecConfig* config) {
  if (config == nullptr) {
    RTC_LOG(LS_ERROR) << " UpdateSendChannel: codec config is null";
    return -1;
  }
  // Comes before any call on the stream, so a zero rate leaves both the bandwidth and the codec as
  // they were.
  if (AnyZeroBitrate(*config)) {
    RTC_LOG(LS_ERROR) << " UpdateSendChannel: invalid input bitrate! minBitrate:" << config->minBitrate
                      << "kbps startBitrate:" << config->startBitrate << "kbps maxBitrate" << config->maxBitrate
                      << "kbps";
    return -1;
  }
  // Before the selection is checked: a refused update still sets the
  // bandwidth.
  stream_->ConfigStreamBandWidthBps(config->minBitrate * 1000, config->startBitrate * 1000,
                                    config->maxBitrate * 1000);
  RTC_LOG(LS_INFO) << "Update send channel codecSelected:" << config->codecSelected;

  // Payload type and name come from the last successful CreateSendChannel; those in the given
  // configuration are ignored. The record is built anew, so mode, profile, level and text
  // detection go back to their defaults and are not carried over from creation.
  vesmo::VideoCodec codec = CodecRecord(*config, send_payload_type_, send_payload_name_.c_str());

  // The 0 stands in for a channel id, which the update prefix does not print.
  const int32_t selected =
      SelectCodec(config->codecType, config->codecSelected, SelectionContext{Side::kUpdate, 0, false});
  // The stream still has its earlier codec at this point, though its bandwidth has already
  // changed.
  if (selected < 0) return -1;
  codec.codecSelected = selected;
  return stream_->SetSendCodecPayload(send_payload_type_, codec);
}

int32_t IMediaEngineVideoStreamImpl::IncomingCaptureData(const VideoCaptureFrame* frame) {
  // The one check made here; size and format are left to the stream, which gets the frame field by
  // field.
  if (frame == nullptr) return -1;
  return stream_->IncomingCaptureData(frame->data, frame->length, frame->width, frame->height, frame->rawVideoType,
                                      frame->timestamp, frame->renderTimeMs, frame->rotation,
                                      frame->frameAttribute);
}

int32_t IMediaEngineVideoStreamImpl::GetVideoQOSStatistics(VideoQOSStatistics* statistics) {
  return stream_->GetVideoQOSStatistics(statistics);
}

int32_t IMediaEngineVideoStreamImpl::SetVideoRID(int32_t rid) {
  // The low eight bits are what the stream receives, so values from 0 to 255 arrive unchanged.
  return stream_->SetVideoRID(static_cast<uint8_t>(rid));
}

int32_t IMediaEngineVideoStreamImpl::SetSendRtpHeaderExtension(bool enable, int32_t extensionType,
                                                               uint8_t extensionId) {
  return stream_->SetSendRtpHeaderExtension(enable, extensionType, extensionId);
}

int32_t IMediaEngineVideoStreamImpl::SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                                         int32_t rtxPayloadType) {
  // The 0 returned below says that the call was passed on, not that the stream carried it out. The
  // same holds for starting, stopping and muting.
  stream_->SetSendRtxConfigure(enable, mediaPayloadType, rtxSsrc, rtxPayloadType);
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::StartSend() {
  stream_->StartSend();
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::StopSend() {
  stream_->StopSend();
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::SetMute(bool muted) {
  stream_->SetMute(muted);
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate,
                                                                   ForceIntraFunction forceIntra, void* userData) {
  return stream_->RegisteExternalEncoderCallbak(setBitrate, forceIntra, userData);
}

int32_t IMediaEngineVideoStreamImpl::RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData,
                                                           SendPacketFunction sendRtcp, void* rtcpUserData) {
  return stream_->RegisterSendTransport(sendRtp, rtpUserData, sendRtcp, rtcpUserData);
}

uint32_t IMediaEngineVideoStreamImpl::GetSSRC() { return stream_->GetSSRC(); }

int32_t IMediaEngineVideoStreamImpl::Reserved() { return 0; }

int32_t IMediaEngineVideoStreamImpl::SetSendRTCPCNAME(const char* cname) {
  return stream_->SetSendRTCPCNAME(OrEmpty(cname));
}

// --- Receive side ------------------------------------------------------------

int32_t IMediaEngineVideoStreamImpl::CreateRecvChannel(const VideoCodecConfig* config, const char* channelName) {
  // Logged ahead of the null check, so even a refused call leaves a trace with its channel name.
  RTC_LOG(LS_INFO) << "create recv channel channelNameTrace:" << OrEmpty(channelName);
  if (config == nullptr) {
    RTC_LOG(LS_ERROR) << " CreateRecvChannel: codec config is null";
    return -1;
  }
  // Render direct is settled here from the requested value, before SelectCodec has run: 2 turns it
  // on, while 99 does not, whatever it is resolved to later.
  WebRTCVideoRecvChannelAPI* channel =
      stream_->CreateRecvChannel(config->payloadType, config->payloadName, config->payloadTypeRed,
                                 config->payloadTypeFec, channelName, config->codecSelected == kRenderDirectSelection);
  if (channel == nullptr) return -1;
  const int32_t channel_id = channel->GetChannelId();
  // Through the interface, as the SDK would call it.
  IMediaEngineVideoStream* self = this;
  // Any result other than 0 counts as failure, whether the selection rule or the stream refused
  // the codec.
  if (self->SetRecvCodecPayload(channel_id, config) != 0) {
    // A channel that can never show a picture is not handed out.
    stream_->DeleteRecvChannel(channel_id);
    return -1;
  }
  return channel_id;
}

int32_t IMediaEngineVideoStreamImpl::DeleteRecvChannel(int32_t channelId) {
  stream_->DeleteRecvChannel(channelId);
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri,
                                                                  int32_t extensionId) {
  return stream_->EnableRecvRtpHeaderExtension(channelId, OrEmpty(uri), extensionId);
}

int32_t IMediaEngineVideoStreamImpl::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType,
                                                         uint32_t rtxSsrc, int32_t rtxPayloadType) {
  stream_->SetRecvRTXConfigure(channelId, enable, mediaPayloadType, rtxSsrc, rtxPayloadType);
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length,
                                                 int64_t packetTime) {
  return stream_->IncomingRTP(channelId, packet, length, packetTime);
}

int32_t IMediaEngineVideoStreamImpl::IncomingRTCP(const uint8_t* packet, size_t length) {
  return stream_->IncomingRTCP(packet, length);
}

int32_t IMediaEngineVideoStreamImpl::RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render,
                                                                void* userData) {
  return stream_->RegisterRenderFrameCallbak(channelId, render, userData);
}

int32_t IMediaEngineVideoStreamImpl::GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) {
  return stream_->GetVideoRecvQOSStatistics(channelId, statistics);
}

int32_t IMediaEngineVideoStreamImpl::StartRecv(int32_t channelId) {
  stream_->StartRecv(channelId);
  return 0;
}

int32_t IMediaEngineVideoStreamImpl::StopRecv(int32_t channelId) {
  stream_->StopRecv(channelId);
  return 0;
}

// Serves CreateRecvChannel and also callers that change the codec of an existing channel. On
// failure it deletes nothing, so an existing channel stays; removing a new one is
// CreateRecvChannel's part.
int32_t IMediaEngineVideoStreamImpl::SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) {
  if (config == nullptr) {
    RTC_LOG(LS_ERROR) << " SetRecvCodecPayload: codec config is null";
    return -1;
  }
  RTC_LOG(LS_INFO) << "recv channelId:" << channelId << " codecSelected:" << config->codecSelected;
  // Takes the payload type and name from the given configuration; the remembered ones belong to
  // the send side.
  vesmo::VideoCodec codec = CodecRecord(*config, config->payloadType, config->payloadName);
  codec.maxFramerate = config->maxFramerate;
  codec.hasAlphaChannel = config->hasAlphaChannel;
  RTC_LOG(LS_INFO) << "recv channelId: " << channelId << " hasAlphaChannel "
                   << static_cast<int>(config->hasAlphaChannel);

  // The alpha flag changes the outcome just for H.264 with 99: with alpha the choice becomes 0,
  // without it 3. An explicit choice is kept either way.
  const int32_t selected = SelectCodec(config->codecType, config->codecSelected,
                                       SelectionContext{Side::kRecv, channelId, config->hasAlphaChannel != 0});
  if (selected < 0) return -1;
  codec.codecSelected = selected;
  // Folds every non-zero result of the stream into -1, so callers see two values.
  return stream_->setRecvCodecPayloadId(channelId, config->payloadType, codec) != 0 ? -1 : 0;
}

int32_t IMediaEngineVideoStreamImpl::RequestRemoteKeyFrame(int32_t channelId) {
  return stream_->RequestRemoteKeyFrame(channelId);
}

int32_t IMediaEngineVideoStreamImpl::SetRecvKeyFrameRequestMethod(int32_t channelId, int32_t method) {
  return stream_->SetRecvKeyFrameRequestMethod(channelId, method);
}

}  // namespace ime
