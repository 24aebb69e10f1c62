#pragma once

#include <cstdint>
#include <memory>

#include "vesmo/tmr/text_movie_detect.h"

namespace ime {

// Turns the screen-content classifier's answer into the content mode of the
// codec record: 0 real-time video, 1 screen sharing.
class TextMovieDetectWrapper {
 public:
  static constexpr int32_t kContentModeRealtimeVideo = 0;
  static constexpr int32_t kContentModeScreenSharing = 1;

  TextMovieDetectWrapper();
  // With the given classifier (tests); null behaves as a missing one.
  explicit TextMovieDetectWrapper(std::unique_ptr<tmr::TextMovieDetectInterface> detector);
  ~TextMovieDetectWrapper();
  TextMovieDetectWrapper(const TextMovieDetectWrapper&) = delete;
  TextMovieDetectWrapper& operator=(const TextMovieDetectWrapper&) = delete;

  // Feeds the luma of one frame (width is also its stride); returns the
  // content mode.
  int32_t Detect(const uint8_t* data, int32_t width, int32_t height, int32_t reserved, int32_t length);

  int32_t content_mode() const { return content_mode_; }

 private:
  std::unique_ptr<tmr::TextMovieDetectInterface> detector_;
  int32_t content_mode_ = kContentModeScreenSharing;
};

}  // namespace ime
