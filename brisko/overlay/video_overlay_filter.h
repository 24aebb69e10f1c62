// The overlay filter object and the one filter graph it keeps for the
// current picture size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brisko/base/av_frame_data.h"
#include "brisko/overlay/filter_setting.h"
#include "brisko/overlay/video_ffmpeg_filter.h"

struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFrame;

namespace brisko {

// Milliseconds of a monotonic clock; tests pass a manual one.
using OverlayClock = std::function<int64_t()>;
OverlayClock SteadyOverlayClock();

// One built graph (buffer source → description → buffer sink) for one
// picture size, built at its first picture and never retried.
class VideoFFmpegFilterGraph {
 public:
  VideoFFmpegFilterGraph(std::string id, OverlayClock clock);
  ~VideoFFmpegFilterGraph();
  VideoFFmpegFilterGraph(const VideoFFmpegFilterGraph&) = delete;
  VideoFFmpegFilterGraph& operator=(const VideoFFmpegFilterGraph&) = delete;

  void SetFilterDescription(const std::string& description);
  // Font files the build must be able to open; drawtext would otherwise
  // fall back to another font without a word.
  void SetFontFiles(std::vector<std::string> fonts) { fonts_ = std::move(fonts); }

  // 0 when the picture entered the graph, -1 otherwise.
  int32_t PushFrame(const AVVideoFrameData& input);
  // The picture's byte count, with `output` pointing at the graph's own
  // area (valid until the next pull); -1 when none came out.
  int32_t PullFrame(AVVideoFrameData* output);

  bool built() const { return in_frame_ != nullptr; }

 private:
  void Init();
  void Release();
  int64_t NowMs();

  AVFilterInOut* outputs_ = nullptr;  // "in", bound to the source
  AVFilterInOut* inputs_ = nullptr;   // "out", bound to the sink
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFrame* in_frame_ = nullptr;
  AVFrame* out_frame_ = nullptr;
  std::vector<uint8_t> area_;
  bool init_tried_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::string description_;
  std::vector<std::string> fonts_;
  std::string id_;
  OverlayClock clock_;
  int64_t clock_origin_ = 0;
  bool clock_taken_ = false;
};

class VideoOverlayFilter : public VideoFFmpegFilter {
 public:
  explicit VideoOverlayFilter(std::string id, OverlayClock clock = SteadyOverlayClock());
  ~VideoOverlayFilter() override;

  int32_t SetParameter(const char* key, const char* value) override;
  int32_t Process(const AVVideoFrameData* input, AVVideoFrameData* output) override;

 private:
  FilterParameters parameters_;
  std::mutex lock_;
  std::unique_ptr<VideoFFmpegFilterGraph> graph_;
  std::string id_;
  int32_t graph_width_ = 0;
  int32_t graph_height_ = 0;
  OverlayClock clock_;
};

}  // namespace brisko
