// The drawing of one video tick: the layout of the recording, each member's
// cell fitted on the cell colour and named, and the canvas overlays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brisko/record/i420_picture.h"
#include "brisko/record/record_layout.h"
#include "brisko/base/av_frame_data.h"
#include "brisko/record/video_av_filter.h"

struct AVFrame;

namespace brisko {

inline constexpr char kCanvasBackgroundColor[] = "#000000";
inline constexpr char kCellBackgroundColor[] = "#333333";
// Input format of every filter of the composer.
inline constexpr int32_t kFilterPixelFormat = 0;  // YUV420P
inline constexpr int32_t kFilterTimeBaseNum = 1;
inline constexpr int32_t kFilterTimeBaseDen = 90000;

// One cell's drawing state, kept per member key until the recording stops.
struct AVRecordLayer {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  // The size the username filter was built for.
  int32_t filter_width = 0;
  int32_t filter_height = 0;
  // The member's last drawn picture (it owns the frame's bytes).
  std::unique_ptr<I420Picture> source;
  std::unique_ptr<VideoAVFilter> vaf;
};

// The caller's alignment (0 top, 1 bottom, 2 left, 3 right) as a layout
// position; anything else is right.
int32_t MapLayoutAlign(int32_t align);

// The layout of a type (0 overlap, 2 screen, any other tile) for the canvas,
// black behind the cells and "#333333" in them. The overlap layout takes the
// mapped alignment; the screen layout always sits at the right; the tile
// layout takes none.
std::shared_ptr<AVRecordLayout> MakeRecordLayout(int32_t type, int32_t align, int32_t width, int32_t height);

// The picture through the filter and back: the input frame gets the
// picture's size, its pixels are filtered, an I420 result replaces them.
// Both frames are unreferenced after. 0, or the failure.
int32_t FilterPicture(VideoAVFilter* filter, I420Picture* picture, AVFrame* input, AVFrame* output);

// Draws text at the foot of the cell picture with the layer's username
// filter, building it first (from `filters`) when it is missing or was
// built for another size. A filter that cannot be built is logged and
// dropped; the cell stays unnamed and the next tick tries again.
void DrawLayerUserName(AVRecordLayer* layer, const std::string& text, I420Picture* cell, const std::string& filters,
                       AVFrame* input, AVFrame* output);

// One cell of a tick with a frame of type 0: the layer's source picture
// adopts the frame's bytes (no pixel copy), a cell picture of the layer's
// size is filled with cell_color, the source fitted into it, the name drawn
// when `name` is given, and the cell copied onto the canvas at its place.
// The frame's data is taken over (left null). Returns -1, drawing nothing,
// for a frame without data or of another type.
int32_t ComposeCell(AVRecordLayer* layer, AVVideoFrameData* frame, const std::string* name, const PictureColor& cell_color,
                    const std::string& username_filters, AVFrame* input, AVFrame* output, I420Picture* canvas);

// The canvas chain's filter, built on the first tick that needs it for the
// canvas size and the chain it is given, and rebuilt when either changes.
class CanvasFilter {
 public:
  // Drops a filter built for another chain or size (the next Apply builds).
  void Prepare(const std::string& description, int32_t width, int32_t height);
  // Runs the canvas through the chain; a chain that fails to build is
  // logged and the canvas left as it is (the next tick tries again).
  void Apply(I420Picture* canvas, AVFrame* input, AVFrame* output);
  bool built() const { return filter_ != nullptr; }

 private:
  std::unique_ptr<VideoAVFilter> filter_;
  std::string description_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace brisko
