#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"

namespace mervo {

// The application's processing of the camera pictures before they are
// encoded: it reads source and writes the processed picture into
// destination, both of the format it asked for.
class NqRTCVideoFrameProcessCallback {
 public:
  virtual ~NqRTCVideoFrameProcessCallback() = default;
  virtual void onProcessVideoFrame(MERVOVideoFrame* source, MERVOVideoFrame* destination) = 0;
};

}  // namespace mervo
