/*
 * Paints I420 frames as cells on a shared canvas and runs overlays over them through FFmpeg
 * filters. ComposeCell moves a frame's bytes into its layer, fits the picture into a temporary
 * cell, lets DrawLayerUserName write on that cell and copies the result to the canvas.
 * CanvasFilter keeps one filter between ticks for the canvas as a whole. Both filter users end in
 * FilterPicture, which borrows the caller's two AVFrames and hands them back empty, so one pair
 * can serve successive calls.
 */
#include "brisko/record/record_video_compose.h"

#include <libyuv/planar_functions.h>

#include <utility>

#include "brisko/brisko.h"
#include "brisko/overlay/filter_setting.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace brisko {

int32_t MapLayoutAlign(int32_t align) {
  switch (align) {
    case 0:
      return kLayoutTop;
    case 1:
      return kLayoutBottom;
    case 2:
      return kLayoutLeft;
    case 3:
      return kLayoutRight;
    default:
      return kLayoutRight;
  }
}

std::shared_ptr<AVRecordLayout> MakeRecordLayout(int32_t type, int32_t align, int32_t width, int32_t height) {
  std::shared_ptr<AVRecordLayout> layout;
  if (type == kLayoutOverlap) {
    layout = std::make_shared<OverlapLayout>();
  } else if (type == kLayoutScreen) {
    layout = std::make_shared<ScreenLayout>();
  } else {
    layout = std::make_shared<TileLayout>();
  }
  layout->canvas_width = width;
  layout->canvas_height = height;
  layout->SetBackgroundColor(kCanvasBackgroundColor);
  layout->SetSecondColor(kCellBackgroundColor);
  // SetPosition is called for these two types only, so a tile layout keeps the position it was
  // constructed with.
  if (type == kLayoutOverlap) {
    layout->SetPosition(MapLayoutAlign(align));
  } else if (type == kLayoutScreen) {
    layout->SetPosition(kLayoutRight);  // the screen keeps its strip on the right
  }
  return layout;
}

int32_t FilterPicture(VideoAVFilter* filter, I420Picture* picture, AVFrame* input, AVFrame* output) {
  input->width = picture->width;
  input->height = picture->height;
  input->format = kFilterPixelFormat;
  // av_frame_get_buffer needs the size and format set first and a frame that holds no buffer yet;
  // the unrefs at the end restore that state for the next call.
  int32_t result = av_frame_get_buffer(input, 0);
  if (result == 0) result = picture->CopyToFrame(input, picture->width, picture->height);
  if (result == 0) result = filter->FilterFrame(input, output);
  // Pixels are copied back only when format and size match the picture exactly. Any other output
  // leaves the picture unchanged while the result stays 0.
  if (result == 0 && output->format == kFilterPixelFormat && output->width == picture->width &&
      output->height == picture->height) {
    libyuv::I420Copy(output->data[0], output->linesize[0], output->data[1], output->linesize[1], output->data[2],
                     output->linesize[2], picture->planes[0], picture->strides[0], picture->planes[1],
                     picture->strides[1], picture->planes[2], picture->strides[2], picture->width, picture->height);
  }
  av_frame_unref(input);
  av_frame_unref(output);
  return result;
}

void DrawLayerUserName(AVRecordLayer* layer, const std::string& text, I420Picture* cell, const std::string& filters,
                       AVFrame* input, AVFrame* output) {
  // A null filter is reason enough to build, so a failed build is retried even though filter_width
  // and filter_height still hold the older size.
  if (layer->vaf == nullptr || layer->filter_width != cell->width || layer->filter_height != cell->height) {
    layer->vaf = std::make_unique<VideoAVFilter>(cell->width, cell->height, kFilterPixelFormat, kFilterTimeBaseNum,
                                                 kFilterTimeBaseDen, kFilterTimeBaseNum, kFilterTimeBaseDen);
    const int32_t result = layer->vaf->filter_init(filters);
    Log(kAVLogInfo, "[avrecord] AVRecordImpl filter reset width:%d. height:%d, last_w:%d. last_h:%d\n", cell->width,
        cell->height, layer->filter_width, layer->filter_height);
    if (result != 0) {
      Log(kAVLogError, "[avrecord] AVRecordImpl layer->vaf->filter_init error, filters_:%s\n", filters.c_str());
      layer->vaf.reset();
      return;
    }
    // Remembered with the filter, so a size seen on a tick without a frame
    // cannot leave a filter of the old size in place.
    layer->filter_width = cell->width;
    layer->filter_height = cell->height;
  }
  // The name is drawn as it is: drawtext would expand '%' and '\'.
  layer->vaf->SetText(EscapeDrawtextText(text));
  FilterPicture(layer->vaf.get(), cell, input, output);
}

int32_t ComposeCell(AVRecordLayer* layer, AVVideoFrameData* frame, const std::string* name, const PictureColor& cell_color,
                    const std::string& username_filters, AVFrame* input, AVFrame* output, I420Picture* canvas) {
  if (frame->data == nullptr || frame->type != kAVFrameI420) return -1;
  const int32_t w = frame->width;
  const int32_t h = frame->height;
  // These refusals, like a failed Wrap below, happen before the bytes change hands, so frame->data
  // stays with the caller.
  if (w <= 0 || h <= 0 || frame->size < I420Picture::BufferSize(w, h)) return -1;
  if (layer->source == nullptr) layer->source = std::make_unique<I420Picture>();
  if (layer->source->Wrap(w, h, frame->data) != 0) return -1;
  frame->data = nullptr;  // the picture owns the bytes now

  I420Picture cell;
  // The frame is already consumed here, so a failed allocation still returns 0 and the canvas
  // keeps its old pixels at this place.
  if (cell.Alloc(layer->width, layer->height) != 0) return 0;
  // The fill comes first because the fitted picture may leave bars, and those must show the cell
  // colour.
  cell.FillRect(0, 0, layer->width, layer->height, cell_color);
  cell.ScaleInto(*layer->source, layer->width, layer->height, I420Picture::kScaleFit);
  if (name != nullptr) DrawLayerUserName(layer, *name, &cell, username_filters, input, output);
  canvas->CopyFrom(cell, layer->x, layer->y);
  return 0;
}

void CanvasFilter::Prepare(const std::string& description, int32_t width, int32_t height) {
  // The comparison has to run before the members are overwritten, or a change would go unnoticed.
  if (filter_ != nullptr && (description != description_ || width != width_ || height != height_)) filter_.reset();
  description_ = description;
  width_ = width;
  height_ = height;
}

void CanvasFilter::Apply(I420Picture* canvas, AVFrame* input, AVFrame* output) {
  // The real canvas size wins over the one given to Prepare, since the filter is built for a fixed
  // size.
  if (filter_ != nullptr && (canvas->width != width_ || canvas->height != height_)) filter_.reset();
  if (filter_ == nullptr) {
    width_ = canvas->width;
    height_ = canvas->height;
    filter_ = std::make_unique<VideoAVFilter>(width_, height_, kFilterPixelFormat, kFilterTimeBaseNum,
                                              kFilterTimeBaseDen, kFilterTimeBaseNum, kFilterTimeBaseDen);
    Log(kAVLogInfo, "[avrecord] AVRecordImpl filters_timestamp_watermark_ reset width:%d. height:%d\n", width_,
        height_);
    // An empty description counts as a failed build: it is logged and the filter dropped.
    if (filter_->filter_init(description_) != 0 || description_.empty()) {
      Log(kAVLogError, "[avrecord] AVRecordImpl layer->vaf->filter_init error, filters_timestamp_watermark_:%s\n",
          description_.c_str());
      filter_.reset();
      return;
    }
  }
  FilterPicture(filter_.get(), canvas, input, output);
}

}  // namespace brisko
