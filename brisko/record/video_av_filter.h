// One FFmpeg filter graph over the recorder's raw pictures: one input, one
// output, and a text option on its first filter that can change while
// recording (the member names, the timestamp and the watermark).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

extern "C" {
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
}

namespace brisko {

class VideoAVFilter {
 public:
  // Steady-clock milliseconds.
  using Clock = std::function<int64_t()>;
  static constexpr int kArgsBytes = 512;

  // The input format; no graph yet. An empty clock reads the steady clock.
  VideoAVFilter(int32_t width, int32_t height, int32_t pix_fmt, int32_t time_base_num, int32_t time_base_den,
                int32_t aspect_num, int32_t aspect_den, Clock clock = {});
  ~VideoAVFilter();

  // Builds and configures the graph: 0, also for an empty description (no
  // graph then), or FFmpeg's code.
  int32_t filter_init(const std::string& description);
  // The "text" option of the description's first filter, from the next
  // frame on; -1 without a graph.
  int32_t SetText(const std::string& text);
  // One frame in (the caller keeps its reference; its pts becomes the
  // milliseconds since the first frame) and one out.
  int32_t FilterFrame(AVFrame* input, AVFrame* output);
  // 0 on the first call, which stamps the time; then the milliseconds since.
  int64_t ElapsedSinceFirst();

  VideoAVFilter(const VideoAVFilter&) = delete;
  VideoAVFilter& operator=(const VideoAVFilter&) = delete;

 private:
  int64_t Now() const;

  AVFilterContext* buffersink_ctx_ = nullptr;
  AVFilterContext* buffersrc_ctx_ = nullptr;
  AVFilterContext* text_ctx_ = nullptr;
  AVFilterGraph* filter_graph_ = nullptr;
  std::string filters_;
  bool configured_ = false;

  int32_t width_;
  int32_t height_;
  int32_t pix_fmt_;
  int32_t time_base_num_;
  int32_t time_base_den_;
  int32_t aspect_num_;
  int32_t aspect_den_;

  Clock clock_;
  std::optional<int64_t> first_ms_;
};

}  // namespace brisko
