#pragma once

// Screen-content classifier: tells still screen content (text: documents,
// slides, code) from moving pictures (movie) by how much of the picture
// changes between captured frames.

#include <cstdint>

namespace tmr {

// A picture handed to the classifier; the caller keeps the bytes. Only the
// first width x height bytes (the luma plane of an I420 picture) are
// compared; length bytes are kept as the reference copy.
struct Frame {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t width = 0;  // also the row stride
  int32_t height = 0;
  int32_t reserved = 0;
};

// Answers of Detect.
enum TextMovieMode : int {
  kTextMovieModeText = 0,
  kTextMovieModeMovie = 1,
  kTextMovieModeUndecided = 2,
};

class TextMovieDetectInterface {
 public:
  virtual ~TextMovieDetectInterface() = default;

  // Feeds one captured frame; returns the current answer (TextMovieMode).
  virtual int Detect(const Frame& frame) = 0;
  // As Detect, and writes the changed share of the last closed segment and
  // the weighted share over the last five segments; both are -2.0 when no
  // segment closed during this call.
  virtual int DetectWithPercent(const Frame& frame, float* seg_diff_percent, float* final_diff_percent) = 0;
  virtual int SetSampleStep(int step) = 0;
  virtual int SetStepDecayRatio(float decay) = 0;
  virtual int SetRegionGrid(int rows, int columns) = 0;
};

// A new classifier with the default comparer; the caller owns it.
TextMovieDetectInterface* CreateTextMovieDetect();

}  // namespace tmr
