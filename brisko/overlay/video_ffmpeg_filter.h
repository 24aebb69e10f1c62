// The overlay filter as the SDK sees it: timestamp, logo and watermark drawn
// into I420 pictures by one FFmpeg filter graph.
#pragma once

#include <cstdint>

#include "brisko/base/av_frame_data.h"

namespace brisko {

class VideoFFmpegFilter {
 public:
  // Makes a filter whose log lines carry `id` (null reads as empty).
  static VideoFFmpegFilter* Create(const char* id);
  // Destroys a filter made by Create; null is ignored.
  static void Delete(VideoFFmpegFilter* filter);

 protected:
  // Declared first: destruction is the interface's first slot.
  virtual ~VideoFFmpegFilter() = default;
  VideoFFmpegFilter() = default;

 public:
  // Stores one piece's setting text ("vpm_timestamp", "vpm_logo",
  // "vpm_watermark"); it takes effect at the next graph build. -1 when either
  // is null, else 0.
  virtual int32_t SetParameter(const char* key, const char* value) = 0;

  // Filters the packed I420 picture of `input` into output->data, which may
  // be the input's own bytes. 0 when a filtered picture was written; -1
  // otherwise (the input picture is copied to the output when the graph
  // refused it, the output is left alone when the graph held the picture
  // back). One call at a time per filter.
  virtual int32_t Process(const AVVideoFrameData* input, AVVideoFrameData* output) = 0;

  VideoFFmpegFilter(const VideoFFmpegFilter&) = delete;
  VideoFFmpegFilter& operator=(const VideoFFmpegFilter&) = delete;
};

}  // namespace brisko
