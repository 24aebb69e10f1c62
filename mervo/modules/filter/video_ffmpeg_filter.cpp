#include "mervo/modules/filter/video_ffmpeg_filter.h"

#include <string>
#include <utility>

#include "brisko/base/av_frame_data.h"
#include "brisko/brisko.h"
#include "brisko/overlay/filter_setting.h"
#include "brisko/overlay/video_ffmpeg_filter.h"
#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

// The library's lines in the SDK log. FFmpeg's lines carry their own newline;
// the SDK logger adds one.
void BriskoLogRelay(int32_t level, const char* text) {
  if (text == nullptr) return;
  std::string line(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  switch (level) {
    case brisko::kLogError:
      MERVO_LOG_ERROR("<BRISKO> %s", line.c_str());
      break;
    case brisko::kLogWarning:
      MERVO_LOG_WARN("<BRISKO> %s", line.c_str());
      break;
    case brisko::kLogInfo:
      MERVO_LOG_INFO("<BRISKO> %s", line.c_str());
      break;
    case brisko::kLogDebug:
      MERVO_LOG_DEBUG("<BRISKO> %s", line.c_str());
      break;
    default:
      break;
  }
}

}  // namespace

VideoFFmpegFilter::VideoFFmpegFilter(std::string font_file) : font_file_(std::move(font_file)) {
  MERVO_LOG_INFO("VideoFFmpegFilter ctor.");
  brisko::SetLogCallback(&BriskoLogRelay);
}

VideoFFmpegFilter::~VideoFFmpegFilter() {
  MERVO_LOG_INFO("VideoFFmpegFilter dtor.");
  if (overlay_ != nullptr) brisko::VideoFFmpegFilter::Delete(overlay_);
}

void VideoFFmpegFilter::SetParam(void* param) {
  if (param == nullptr) return;
  const auto* record = static_cast<const VideoFFmpegFilterParam*>(param);
  std::lock_guard<std::mutex> lock(param_mutex_);
  if (record->enable) {
    // The text and the font path are escaped so a comma in them cannot start
    // another setting; ext holds further settings of the application's own.
    std::string value = "xenable=1,fontfile=" + brisko::EscapeSettingValue(font_file_) +
                        ",textbackgroundboxsize=100x100,text=" + brisko::EscapeSettingValue(record->text);
    if (!record->ext.empty()) value += "," + record->ext;
    options_[kWatermarkKey] = std::move(value);
  }
  param_ = *record;
}

int32_t VideoFFmpegFilter::Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) {
  if (inputs == nullptr || inputs->empty() || inputs->front() == nullptr) return -1;
  std::lock_guard<std::mutex> lock(process_mutex_);
  if (overlay_ == nullptr) {
    std::map<std::string, std::string> options;
    std::string id;
    {
      std::lock_guard<std::mutex> paramLock(param_mutex_);
      options = options_;
      id = param_.text;
    }
    overlay_ = brisko::VideoFFmpegFilter::Create(id.c_str());
    if (overlay_ == nullptr) return -1;
    for (const auto& [key, value] : options) overlay_->SetParameter(key.c_str(), value.c_str());
  }

  const VideoFrame* frame = inputs->front();
  brisko::AVVideoFrameData in;
  in.data = frame->data_;
  in.size = frame->length_;
  in.width = frame->width_;
  in.height = frame->height_;
  in.type = brisko::kAVFrameI420;
  in.fps = frame->frame_rate_ != 0 ? frame->frame_rate_ : kDefaultFrameRate;
  brisko::AVVideoFrameData out;
  out.data = output->data_;
  out.size = output->length_;
  out.type = brisko::kAVFrameH264;  // the library's mark of a record not yet filled
  out.fps = kDefaultFrameRate;
  // Without a filtered picture the output holds the picture as it came: the
  // consumer keeps it, size included.
  if (overlay_->Process(&in, &out) != 0) return -1;
  output->width_ = out.width;
  output->height_ = out.height;
  return 0;
}

std::map<std::string, std::string> VideoFFmpegFilter::options() {
  std::lock_guard<std::mutex> lock(param_mutex_);
  return options_;
}

}  // namespace mervo
