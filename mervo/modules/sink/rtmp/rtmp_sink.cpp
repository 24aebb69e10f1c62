#include "mervo/modules/sink/rtmp/rtmp_sink.h"

#include "brisko/base/av_frame_data.h"
#include "mervo/common/foundation/log/xlog.h"

#include <utility>

namespace mervo {

namespace {

// Every frame that arrives under the pass-through format is one H.264 unit.
constexpr int32_t kRelayFps = 30;
constexpr int32_t kPassThroughPixelFormat = 99;
// About every ten seconds of a 15 fps stream.
constexpr int64_t kLogEveryDroppedFrames = 150;

const char* videoTypeName(int32_t stream_type) {
  switch (stream_type) {
    case RtmpPusher::kVideoTypeCameraBig:
      return "BigVideo";
    case RtmpPusher::kVideoTypeCameraSmall:
      return "SmallVideo";
    case RtmpPusher::kVideoTypeScreenShare:
      return "ScreenVideo";
    default:
      return "UnknownVideo";
  }
}

}  // namespace

RtmpSink::RtmpSink(const RtmpSinkConfig& config, const std::string& user_id)
    : RtmpSink(config, user_id, RtmpPusher::Hooks{}) {}

RtmpSink::RtmpSink(const RtmpSinkConfig& config, const std::string& user_id, RtmpPusher::Hooks hooks)
    : user_id_(user_id), config_(config), hooks_(std::move(hooks)) {
  MERVO_LOG_INFO("RtmpSink ctor, roomid:%s userid:%s", config_.room_id.c_str(), user_id_.c_str());
}

RtmpSink::~RtmpSink() {
  MERVO_LOG_INFO("RtmpSink dtor, roomid:%s userid:%s", config_.room_id.c_str(), user_id_.c_str());
  // The members release both pushers, which stop.
}

std::shared_ptr<RtmpPusher> RtmpSink::makePusher(int32_t video_type) {
  return std::make_shared<RtmpPusher>(config_, user_id_, video_type, hooks_);
}

void RtmpSink::EnableAudio(bool on, bool screen) {
  MERVO_LOG_INFO("RtmpSink::EnableAudio %s RtmpSink for %s-%s to %d", screen ? "screen" : "",
                 config_.room_id.c_str(), user_id_.c_str(), on ? 1 : 0);
  std::vector<std::shared_ptr<RtmpPusher>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (screen) {
      screen_audio_on_ = on;
    } else {
      cam_audio_on_ = on;
    }
    CheckMediaChange(released);
  }
}

void RtmpSink::EnableVideo(bool on, int32_t stream_type) {
  MERVO_LOG_INFO("RtmpSink::EnableVideo %s RtmpSink for %s-%s to %d", videoTypeName(stream_type),
                 config_.room_id.c_str(), user_id_.c_str(), on ? 1 : 0);
  std::vector<std::shared_ptr<RtmpPusher>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (stream_type) {
      case RtmpPusher::kVideoTypeCameraBig:
      case RtmpPusher::kVideoTypeCameraSmall:
        cam_video_on_ = on;
        cam_video_type_ = stream_type;
        break;
      case RtmpPusher::kVideoTypeScreenShare:
        screen_video_on_ = on;
        break;
      default:
        break;
    }
    CheckMediaChange(released);
  }
}

void RtmpSink::CheckMediaChange(std::vector<std::shared_ptr<RtmpPusher>>& released) {
  if (cam_audio_on_ || cam_video_on_) {
    if (camera_pusher_ && camera_pusher_->videoType() != cam_video_type_) {
      MERVO_LOG_WARN("RtmpSink::CheckMediaChange video type change from %d to %d roomid:%s, userid:%s",
                     camera_pusher_->videoType(), cam_video_type_, config_.room_id.c_str(), user_id_.c_str());
      released.push_back(std::move(camera_pusher_));
      camera_pusher_.reset();
    }
    if (!camera_pusher_) camera_pusher_ = makePusher(cam_video_type_);
  }
  if (camera_pusher_) {
    camera_pusher_->setAudioOn(cam_audio_on_);
    camera_pusher_->setVideoOn(cam_video_on_);
  }
  if (!cam_audio_on_ && !cam_video_on_ && camera_pusher_) {
    released.push_back(std::move(camera_pusher_));
    camera_pusher_.reset();
  }
  if ((screen_video_on_ || screen_audio_on_) && !screen_pusher_) {
    screen_pusher_ = makePusher(RtmpPusher::kVideoTypeScreenShare);
  }
  if (screen_pusher_) {
    screen_pusher_->setVideoOn(screen_video_on_);
    screen_pusher_->setAudioOn(screen_audio_on_);
  }
  if (!screen_video_on_ && !screen_audio_on_ && screen_pusher_) {
    released.push_back(std::move(screen_pusher_));
    screen_pusher_.reset();
  }
}

bool RtmpSink::isIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !camera_pusher_ && !screen_pusher_;
}

int32_t RtmpSink::relayedVideoCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return (cam_video_on_ ? 1 : 0) + (screen_video_on_ ? 1 : 0);
}

void RtmpSink::onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) {
  const char* given = userId != nullptr ? userId : "";
  if (user_id_ != given) {
    MERVO_LOG_WARN("RtmpSink::onRenderVideoFrame userid error, input is %s not %s", given, user_id_.c_str());
    return;
  }
  if (frame == nullptr) return;
  // A decoded picture handed on unconverted is not H.264: labelled as such,
  // the muxer would write no video at all and nothing would say why.
  if (frame->pixelFormat != kPassThroughPixelFormat) {
    const int64_t count = undecodable_frames_.fetch_add(1, std::memory_order_relaxed);
    if (count % kLogEveryDroppedFrames == 0) {
      MERVO_LOG_WARN("RtmpSink::onRenderVideoFrame userid:%s pixel format %d is no H.264 unit, not relayed; "
                     "dropped %lld such frames",
                     user_id_.c_str(), frame->pixelFormat, static_cast<long long>(count + 1));
    }
    return;
  }
  brisko::AVVideoFrameData record;
  // The library only reads the unit.
  record.data = const_cast<uint8_t*>(frame->data);
  record.size = frame->length;
  record.width = frame->width;
  record.height = frame->height;
  record.dts = 0;
  record.pts = 0;
  record.type = brisko::kAVFrameH264;
  record.fps = kRelayFps;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (streamType) {
    case RtmpPusher::kVideoTypeCameraBig:
    case RtmpPusher::kVideoTypeCameraSmall:
      if (camera_pusher_ && camera_pusher_->videoOn()) camera_pusher_->pushVideo(&record);
      break;
    case RtmpPusher::kVideoTypeScreenShare:
      // The screen pusher takes its video whenever it exists.
      if (screen_pusher_) screen_pusher_->pushVideo(&record);
      break;
    default:
      break;
  }
}

void RtmpSink::onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) {
  const char* given = userId != nullptr ? userId : "";
  if (user_id_ != given) {
    MERVO_LOG_WARN("RtmpAudioSink::onPlay userid error, input is %s not %s", given, user_id_.c_str());
    return;
  }
  if (frame == nullptr) return;
  brisko::AVAudioFrameData record;
  record.data = const_cast<uint8_t*>(frame->data);
  record.size = static_cast<int32_t>(frame->length);
  record.pts = 0;
  record.sample_rate = static_cast<int32_t>(frame->sample_rate);
  record.channels = static_cast<int32_t>(frame->channel);
  record.reserved = 0;
  record.samples = 0;
  record.type = brisko::kAVFramePCM;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (kind) {
    case kMERVOAudioFrameMicrophone:
      if (camera_pusher_ && camera_pusher_->audioOn()) camera_pusher_->pushAudio(&record);
      break;
    case kMERVOAudioFrameScreen:
      if (screen_pusher_ && screen_pusher_->audioOn()) screen_pusher_->pushAudio(&record);
      break;
    default:
      break;
  }
}

}  // namespace mervo
