#include "mervo/modules/filter/video_ffmpeg_filter.h"

#include <utility>

namespace mervo {

VideoFFmpegFilter::VideoFFmpegFilter(std::string font_file) : font_file_(std::move(font_file)) {}
VideoFFmpegFilter::~VideoFFmpegFilter() = default;

void VideoFFmpegFilter::SetParam(void* param) { (void)param; }

int32_t VideoFFmpegFilter::Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) {
  (void)inputs;
  (void)output;
  return 0;
}

std::map<std::string, std::string> VideoFFmpegFilter::options() {
  std::lock_guard<std::mutex> lock(param_mutex_);
  return options_;
}

}  // namespace mervo
