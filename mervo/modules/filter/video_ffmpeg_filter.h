#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mervo/modules/filter/filter.h"

namespace brisko {
class VideoFFmpegFilter;
}

namespace mervo {

// SetParam record of VideoFFmpegFilter.
struct VideoFFmpegFilterParam {
  bool enable = false;
  std::string text;
  std::string ext;
};

// Draws a text watermark into the picture through the media library's
// overlay filter, made on the first Process.
class VideoFFmpegFilter : public VideoFilter {
 public:
  static constexpr const char* kWatermarkKey = "vpm_watermark";
  // Watermark texts are often Chinese names: a CJK font.
  static constexpr const char* kDefaultFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  static constexpr int32_t kDefaultFrameRate = 30;

  explicit VideoFFmpegFilter(std::string font_file = kDefaultFontFile);
  ~VideoFFmpegFilter() override;

  const char* GetName() override { return "video-ffmpeg-filter"; }
  // A pointer to VideoFFmpegFilterParam.
  void SetParam(void* param) override;
  // Answers -1 when the overlay filter gave no picture: the output frame is
  // then left as it was.
  int32_t Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) override;

  // The options the overlay filter is (or will be) made with.
  std::map<std::string, std::string> options();

 private:
  const std::string font_file_;
  // One Process at a time, creation of the overlay filter included: one
  // watermark filter sits in the chains of several consumers, each
  // delivering on its own thread.
  std::mutex process_mutex_;
  brisko::VideoFFmpegFilter* overlay_ = nullptr;
  // SetParam arrives from SDK loop threads.
  std::mutex param_mutex_;
  std::map<std::string, std::string> options_;
  VideoFFmpegFilterParam param_;
};

}  // namespace mervo
