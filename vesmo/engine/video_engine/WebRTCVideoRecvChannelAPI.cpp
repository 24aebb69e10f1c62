/*
 * Puts one owned WebRTCVideoRecvChannel behind the interface the stream uses. Control calls and
 * packets go down to the channel almost unchanged; decoded pictures come back up through
 * DeliverFrame, first to the registered render callback and then to the stream. The start flag has
 * its own lock and lets a start or stop through only when it changes the state. The callback pair
 * sits under a second lock, so delivering a frame does not wait for a start or stop in progress.
 */
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannelAPI.h"

#include <sstream>

#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace ime {
namespace {

// Works on its own copy, so the caller's configuration stays as it was; whatever SSRCs it held are
// replaced by the module's.
VideoRecvStreamConfig WithModuleSsrc(VideoRecvStreamConfig config, vesmo::RtpRtcp* rtp_rtcp) {
  config.remote_ssrc = rtp_rtcp->SSRC();
  config.local_ssrc = rtp_rtcp->SSRC();
  return config;
}

}  // namespace

WebRTCVideoRecvChannelAPI::WebRTCVideoRecvChannelAPI(
    RecvChannelStream* stream, int32_t channel_id, int32_t number_of_cores, const VideoRecvStreamConfig& config,
    vesmo::RtpRtcp* rtp_rtcp, vesmo::ProcessThread* process_thread,
    vesmo::RemoteBitrateEstimator* remote_bitrate_estimator, vesmo::CallStats* call_stats,
    vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock)
    : stream_(stream), channel_id_(channel_id) {
  RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI ctor";
  // The stream's "VideoModuleProcessThread"; named so the check says so.
  vesmo::ProcessThread* const mModuleProcessThreadPtr = process_thread;
  RTC_CHECK(mModuleProcessThreadPtr);
  // Built in the body, after the locks and the callback pair exist: the channel gets this facade's
  // pointer and calls back through it.
  channel_ = std::make_unique<WebRTCVideoRecvChannel>(this, channel_id, number_of_cores,
                                                      WithModuleSsrc(config, rtp_rtcp), rtp_rtcp, process_thread,
                                                      remote_bitrate_estimator, call_stats, receive_statistics, clock);
}

WebRTCVideoRecvChannelAPI::~WebRTCVideoRecvChannelAPI() {
  RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI dtor";
  // Goes while the callback pair and its lock are still alive, since a late DeliverFrame would use
  // both.
  channel_.reset();
}

int32_t WebRTCVideoRecvChannelAPI::SetRecvCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec) {
  return channel_->SetRecvCodecPayload(payload_type, codec);
}

int32_t WebRTCVideoRecvChannelAPI::EnableReceiveRtpHeaderExtension(const std::string& uri, int id) {
  std::ostringstream out;
  out << "WebRTCVideoRecvChannel::EnableReceiveRtpHeaderExtension, this:0X" << std::uppercase << std::hex
      << reinterpret_cast<uintptr_t>(this);
  RTC_LOG(LS_INFO) << out.str();
  channel_->EnableReceiveRtpHeaderExtension(uri, id);
  return 0;
}

int32_t WebRTCVideoRecvChannelAPI::SetRecvRTXConfigure(bool enable, int media_payload_type, uint32_t rtx_ssrc,
                                                       int rtx_payload_type) {
  channel_->SetRecvRTXConfigure(enable, media_payload_type, rtx_ssrc, rtx_payload_type);
  return 0;
}

int32_t WebRTCVideoRecvChannelAPI::IncomingRTP(const uint8_t* packet, size_t length, int64_t packet_time_us) {
  return channel_->IncomingRTP(packet, length, packet_time_us);
}

int32_t WebRTCVideoRecvChannelAPI::IncomingRTCP(const uint8_t* packet, size_t length) {
  return channel_->IncomingRTCP(packet, length);
}

void WebRTCVideoRecvChannelAPI::UpdateRemoteNtpEstimate() { channel_->UpdateRemoteNtpEstimate(); }

int32_t WebRTCVideoRecvChannelAPI::RegisterRenderFrameCallbak(RenderFrameFunction render, void* user_data) {
  {
    // Function and user data change together, so a delivery cannot pair a new function with old
    // data. A delivery that has already copied the old pair can still call it after this returns,
    // so the old user data must live that long. A null function turns the callback off.
    std::lock_guard<std::mutex> lock(callback_lock_);
    callback_ = RenderFrameCallback{render, user_data};
  }
  RTC_LOG(LS_INFO) << "RegisterRenderFrameCallbak. mRenderFrameUserData[" << reinterpret_cast<const void*>(render)
                   << "], user_data[" << user_data << "].";
  return 0;
}

int32_t WebRTCVideoRecvChannelAPI::start() {
  RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI::start";
  // Held across StartPlayout as well, so a stop from another thread waits until the start is
  // through.
  std::lock_guard<std::mutex> lock(lock_);
  if (started_) {
    RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI::start, already started";
    return -1;
  }
  started_ = true;
  return channel_->StartPlayout();
}

int32_t WebRTCVideoRecvChannelAPI::stop() {
  RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI::stop";
  std::lock_guard<std::mutex> lock(lock_);
  if (!started_) {
    RTC_LOG(LS_INFO) << "WebRTCVideoRecvChannelAPI::stop, not started";
    return -1;
  }
  started_ = false;
  return channel_->StopPlayout();
}

bool WebRTCVideoRecvChannelAPI::started() {
  std::lock_guard<std::mutex> lock(lock_);
  return started_;
}

int32_t WebRTCVideoRecvChannelAPI::RequestKeyFrame() { return channel_->RequestKeyFrame(); }

void WebRTCVideoRecvChannelAPI::SetKeyFrameRequestMethod(vesmo::KeyFrameRequestMethod method) {
  channel_->SetKeyFrameRequestMethod(method);
}

int32_t WebRTCVideoRecvChannelAPI::GetFractionLost(int* fraction_lost) {
  // The return value tells only whether the pointer was usable. A missing loss figure is written
  // as -1 through the pointer, with a return of 0.
  if (!fraction_lost) return -1;
  *fraction_lost = channel_->FractionLost();
  return 0;
}

int64_t WebRTCVideoRecvChannelAPI::GetRtt() { return channel_->LastRtt(); }

void WebRTCVideoRecvChannelAPI::DeliverFrame(const DecodedPicture& picture) {
  RenderFrameCallback callback;
  {
    // Copied under the lock and called outside it, so a callback may register another one without
    // deadlock.
    std::lock_guard<std::mutex> lock(callback_lock_);
    callback = callback_;
  }
  if (callback.render) {
    VideoRenderFrame record{};
    if (picture.type == WebRTCVideoRecvChannel::kRawTypeI420 && picture.frame) {
      const auto& buffer = picture.frame->video_frame_buffer();
      record.data = buffer ? buffer->DataY() : nullptr;
    } else {
      record.data = picture.data;
    }
    record.length = picture.length;
    record.width = picture.width;
    record.height = picture.height;
    record.type = picture.type;
    // Keeps the low 32 bits: 4294967396 ms becomes 100, and from 2147483648 ms on the value turns
    // negative until it wraps.
    record.renderTime = static_cast<int32_t>(static_cast<uint32_t>(picture.render_time_ms & 0xFFFFFFFF));
    // The record lives on this stack frame and its data is borrowed from the picture, so the
    // callback must copy what it wants to keep.
    callback.render(callback.userData, &record);
  }
  if (stream_) stream_->OnRenderFrame(channel_id_, picture);
}

}  // namespace ime
