/*
 * Keeps a content mode that a classifier's answers switch between screen sharing and real-time
 * video; an undecided or unknown answer, or a missing classifier, leaves the mode where it was, at
 * first screen sharing.
 */
#include "vesmo/video/text_movie_detect_wrapper.h"

#include <utility>

#include "vesmo/branch/rtc_base/logging.h"

namespace ime {

TextMovieDetectWrapper::TextMovieDetectWrapper()
    : TextMovieDetectWrapper(std::unique_ptr<tmr::TextMovieDetectInterface>(tmr::CreateTextMovieDetect())) {}

TextMovieDetectWrapper::TextMovieDetectWrapper(std::unique_ptr<tmr::TextMovieDetectInterface> detector)
    : detector_(std::move(detector)) {
  RTC_LOG(LS_VERBOSE) << static_cast<const void*>(this) << " TextMovieDetectWrapper ctor";
}

TextMovieDetectWrapper::~TextMovieDetectWrapper() {
  RTC_LOG(LS_VERBOSE) << static_cast<const void*>(this) << " TextMovieDetectWrapper dtor";
}

int32_t TextMovieDetectWrapper::Detect(const uint8_t* data, int32_t width, int32_t height, int32_t /*reserved*/,
                                       int32_t length) {
  if (!detector_) return content_mode_;
  // The last field is fixed at 0, whatever the caller passes as the fourth argument.
  const tmr::Frame frame{data, length, width, height, 0};
  switch (detector_->Detect(frame)) {
    case tmr::kTextMovieModeText:
      content_mode_ = kContentModeScreenSharing;
      break;
    case tmr::kTextMovieModeMovie:
      content_mode_ = kContentModeRealtimeVideo;
      break;
    // Answers movie, undecided, text return 0, 0, 1.
    default:
      break;
  }
  return content_mode_;
}

}  // namespace ime
