/*
 * Draws text and logos into I420 pictures by running them through an FFmpeg filter graph kept for
 * the current picture size. Process compares the input's size with the graph's, makes a new graph
 * from a copy of the stored parameters when they differ, then pushes the picture in and pulls the
 * filtered one out into the caller's buffer. The graph is built inside the first push, so
 * description and fonts have to be set before it. SetParameter and Process share the parameter map
 * under a mutex; the graph and its size belong to Process alone. A failed build stays failed until
 * the size changes.
 */
#include "brisko/overlay/video_overlay_filter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <ft2build.h>
#include FT_FREETYPE_H

#include "brisko/brisko.h"

namespace brisko {

namespace {

// One constant serves the source arguments, the sink's allowed formats and the plane layout of the
// input, because the three have to agree.
constexpr AVPixelFormat kPixelFormat = AV_PIX_FMT_YUV420P;
// Pictures enter stamped in milliseconds, so the graph input says so: a
// logo clip then loops at its own speed whatever the picture rate.
constexpr int kTimeBaseDen = 1000;

const char* P() { return kOverlayLogPrefix; }

std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof(text));
  return text;
}

// Opened as drawtext opens it (FreeType, first face): a file that is missing,
// a folder or no font would otherwise leave drawtext on a fallback font.
bool CanOpenFont(const std::string& path) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    return false;
  }
  FT_Face face = nullptr;
  const bool opened = FT_New_Face(library, path.c_str(), 0, &face) == 0;
  if (opened) {
    // The face goes before the library it was made from; after a failed open there is no face to
    // free.
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return opened;
}

}  // namespace

// A steady clock does not jump when the wall time is set, so picture stamps cannot run backwards.
// Its epoch is arbitrary, which is why NowMs subtracts the first reading.
OverlayClock SteadyOverlayClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// ---- VideoFFmpegFilter ----

VideoFFmpegFilter* VideoFFmpegFilter::Create(const char* id) {
  // Several threads may create filters at once; call_once runs the network set-up a single time
  // and makes the others wait for it.
  static std::once_flag network_once;
  std::call_once(network_once, [] { avformat_network_init(); });
  return new VideoOverlayFilter(id != nullptr ? id : "");
}

// The destructor is protected, so callers outside the class hierarchy have to come through here.
// It is also virtual, so the derived filter's graph is released too.
void VideoFFmpegFilter::Delete(VideoFFmpegFilter* filter) { delete filter; }

// ---- VideoFFmpegFilterGraph ----

VideoFFmpegFilterGraph::VideoFFmpegFilterGraph(std::string id, OverlayClock clock)
    : id_(std::move(id)), clock_(std::move(clock)) {
  Log(kAVLogInfo, "%sVideoFFmpegFilter ctor. url:%s\n", P(), id_.c_str());
}

VideoFFmpegFilterGraph::~VideoFFmpegFilterGraph() {
  Release();
  Log(kAVLogInfo, "%sVideoFFmpegFilter dtor. url:%s\n", P(), id_.c_str());
}

// Only stores the text. Init reads it at the first PushFrame, so a change after that has no effect
// on this graph.
void VideoFFmpegFilterGraph::SetFilterDescription(const std::string& description) {
  description_ = description;
  Log(kAVLogInfo, "%sfilter_param:%s url:%s\n", P(), description_.c_str(), id_.c_str());
}

// Milliseconds since this graph's first reading: clock values 5000, 5033 and 5066 give 0, 33 and
// 66. PushFrame takes that first reading, and a rebuilt graph starts from 0 again.
int64_t VideoFFmpegFilterGraph::NowMs() {
  const int64_t now = clock_();
  if (!clock_taken_) {
    clock_origin_ = now;
    clock_taken_ = true;
  }
  return now - clock_origin_;
}

// May run at any stage of Init and again from the destructor, since the FFmpeg free calls accept
// null and reset the pointer they are given. A null in_frame_ afterwards marks the graph as
// unusable.
void VideoFFmpegFilterGraph::Release() {
  avfilter_inout_free(&inputs_);
  avfilter_inout_free(&outputs_);
  avfilter_graph_free(&graph_);  // frees the source and sink with it
  source_ = nullptr;
  sink_ = nullptr;
  av_frame_free(&in_frame_);
  av_frame_free(&out_frame_);
}

// Needs width_ and height_ set by PushFrame. It reports success only through the two frames: they
// are allocated last and released on failure, so a non-null in_frame_ means the whole graph was
// configured.
void VideoFFmpegFilterGraph::Init() {
  for (const std::string& font : fonts_) {
    if (!CanOpenFont(font)) {
      Log(kAVLogError, "%serror cannot open font file:%s id:%s\n", P(), font.c_str(), id_.c_str());
      return;
    }
  }
  const AVFilter* buffer = avfilter_get_by_name("buffer");
  const AVFilter* buffersink = avfilter_get_by_name("buffersink");
  outputs_ = avfilter_inout_alloc();
  inputs_ = avfilter_inout_alloc();
  graph_ = avfilter_graph_alloc();
  if (buffer == nullptr || buffersink == nullptr || outputs_ == nullptr || inputs_ == nullptr || graph_ == nullptr) {
    Log(kAVLogError, "%sVideoFFmpegFilter init error! id:%s\n", P(), id_.c_str());
    Release();
    return;
  }
  // Has to come before the first filter is added, because FFmpeg sets up the graph's threading at
  // that point.
  graph_->nb_threads = 1;

  char args[512] = {0};
  // A 640x360 picture gives video_size=640x360:pix_fmt=0:time_base=1/1000, so a pts of 33 means 33
  // ms.
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d", width_, height_,
                static_cast<int>(kPixelFormat), 1, kTimeBaseDen);
  int ret = avfilter_graph_create_filter(&source_, buffer, "in", args, nullptr, graph_);
  if (ret < 0) {
    Log(kAVLogError, "%sCannot create buffer source,ret = %d, id = %s\n", P(), ret, id_.c_str());
    Release();
    return;
  }
  ret = avfilter_graph_create_filter(&sink_, buffersink, "out", nullptr, nullptr, graph_);
  if (ret < 0) {
    Log(kAVLogError, "%sCannot create buffer sink, ret = %d id = %s\n", P(), ret, id_.c_str());
    Release();
    return;
  }
  // PullFrame labels its result I420, and this restriction makes that true: FFmpeg converts inside
  // the graph if a filter yields another format.
  const AVPixelFormat formats[] = {kPixelFormat, AV_PIX_FMT_NONE};
  ret = av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    Log(kAVLogError, "%sCannot set output pixel format, ret = %d id = %s\n", P(), ret, id_.c_str());
    Release();
    return;
  }

  // The lists are named from the description's outside: the source's output feeds the label "in",
  // and the sink's input takes the label "out". The names are duplicated because
  // avfilter_inout_free frees them.
  outputs_->name = av_strdup("in");
  outputs_->filter_ctx = source_;
  outputs_->pad_idx = 0;
  outputs_->next = nullptr;
  inputs_->name = av_strdup("out");
  inputs_->filter_ctx = sink_;
  inputs_->pad_idx = 0;
  inputs_->next = nullptr;
  // Filters are initialised while parsing, so a logo file that cannot be opened fails here, as
  // does an empty description. The ends left unlinked come back in the two lists for Release to
  // free.
  ret = avfilter_graph_parse_ptr(graph_, description_.c_str(), &inputs_, &outputs_, nullptr);
  if (ret < 0) {
    Log(kAVLogError, "%savfilter_graph_parse_ptr failed. filter = %s, id= %s\n", P(), description_.c_str(),
        id_.c_str());
    Release();
    return;
  }
  ret = avfilter_graph_config(graph_, nullptr);
  if (ret < 0) {
    Log(kAVLogError, "%savfilter_graph_config failed, ret = %d id = %s\n", P(), ret, id_.c_str());
    Release();
    return;
  }
  in_frame_ = av_frame_alloc();
  out_frame_ = av_frame_alloc();
  if (in_frame_ == nullptr || out_frame_ == nullptr) {
    Log(kAVLogError, "%sVideoFFmpegFilter init error! id:%s\n", P(), id_.c_str());
    Release();
  }
}

int32_t VideoFFmpegFilterGraph::PushFrame(const AVVideoFrameData& input) {
  if (!init_tried_) {
    // Set before Init, so a failed build is not repeated, with its log line, for each later
    // picture.
    init_tried_ = true;
    width_ = input.width;
    height_ = input.height;
    Init();
  }
  if (in_frame_ == nullptr) {
    return -1;
  }
  // The source was configured for one size. Process replaces the graph before a resized picture
  // gets here, so this check is for other callers.
  if (input.width != width_ || input.height != height_) {
    Log(kAVLogError, "%serror input , wrong resolution , wait w*h = %d*%d input w*h = %d*%d id:%s\n", P(), width_,
        height_, input.width, input.height, id_.c_str());
    return -1;
  }
  in_frame_->format = kPixelFormat;
  in_frame_->width = width_;
  in_frame_->height = height_;
  in_frame_->pts = NowMs();
  // Only sets plane pointers and returns the bytes needed with no row padding: 320x240 needs 76800
  // + 2 * 19200 = 115200, so an input of 115199 bytes is refused below.
  int ret = av_image_fill_arrays(in_frame_->data, in_frame_->linesize, input.data, kPixelFormat, width_, height_, 1);
  // A picture short of its size would be read past its end.
  if (ret >= 0 && (input.data == nullptr || ret > input.size)) {
    ret = AVERROR(EINVAL);
  }
  if (ret < 0) {
    Log(kAVLogError, "%sav_image_fill_arrays ret = %d id = %s\n", P(), ret, id_.c_str());
    av_frame_unref(in_frame_);
    return -1;
  }
  // The frame does not own the caller's bytes, so the source takes a copy.
  ret = av_buffersrc_add_frame(source_, in_frame_);
  if (ret < 0) {
    Log(kAVLogError, "%sError while feeding the filtergraph,ret = %d id = %s\n", P(), ret, id_.c_str());
    Log(kAVLogError, "%s: %s\n", "VideoFFmpegFilter", ErrorText(ret).c_str());
    av_frame_unref(in_frame_);
    return -1;
  }
  // Drops the pointers into the caller's buffer, which need not outlive this call.
  av_frame_unref(in_frame_);
  return 0;
}

int32_t VideoFFmpegFilterGraph::PullFrame(AVVideoFrameData* output, uint8_t* destination, int32_t capacity) {
  if (out_frame_ == nullptr) {
    return -1;
  }
  int ret = av_buffersink_get_frame(sink_, out_frame_);
  // The graph took the picture but has none ready to give back; Process then leaves the output
  // alone.
  if (ret == AVERROR(EAGAIN)) {
    Log(kAVLogWarning, "%s av_buffersink_get_frame more input frame need... id = %s\n", P(), id_.c_str());
    return -1;
  }
  if (ret < 0) {
    Log(kAVLogError, "%snon return while av_buffersink_get_frame,ret = %d id = %s\n", P(), ret, id_.c_str());
    Log(kAVLogError, "%s: %s\n", "VideoFFmpegFilter", ErrorText(ret).c_str());
    return -1;
  }
  const AVPixelFormat format = static_cast<AVPixelFormat>(out_frame_->format);
  const int size = av_image_get_buffer_size(format, out_frame_->width, out_frame_->height, 1);
  // A negative size skips the copy and shares its error path. The copy strips the row padding
  // FFmpeg may have added and refuses a capacity below the packed size.
  ret = size < 0 ? size
                 : av_image_copy_to_buffer(destination, capacity, out_frame_->data, out_frame_->linesize, format,
                                           out_frame_->width, out_frame_->height, 1);
  if (ret < 0) {
    Log(kAVLogError, "%sav_image_copy_to_buffer failed, ret = %d id = %s\n", P(), ret, id_.c_str());
    av_frame_unref(out_frame_);
    return -1;
  }
  output->data = destination;
  output->size = size;
  output->width = out_frame_->width;
  output->height = out_frame_->height;
  output->type = kAVFrameI420;
  output->dts = NowMs();
  // Gives the picture's buffers back; the next pull needs an empty frame to fill.
  av_frame_unref(out_frame_);
  return size;
}

// ---- VideoOverlayFilter ----

VideoOverlayFilter::VideoOverlayFilter(std::string id, OverlayClock clock)
    : id_(std::move(id)), clock_(std::move(clock)) {}

VideoOverlayFilter::~VideoOverlayFilter() = default;

int32_t VideoOverlayFilter::SetParameter(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) {
    return -1;
  }
  // Guards against the copy Process makes, so settings may arrive from another thread while
  // pictures are being filtered.
  std::lock_guard<std::mutex> lock(lock_);
  parameters_[key] = value;
  return 0;
}

int32_t VideoOverlayFilter::Process(const AVVideoFrameData* input, AVVideoFrameData* output) {
  if (input == nullptr || output == nullptr) {
    return -1;
  }
  if (graph_ == nullptr || graph_width_ != input->width || graph_height_ != input->height) {
    if (graph_ != nullptr) {
      Log(kAVLogWarning, "%s resolution change from %d*%d to %d*%d, reset filter. url:%s", P(), graph_width_,
          graph_height_, input->width, input->height, id_.c_str());
      graph_.reset();
    }
    // Remembered even if the build later fails, so further pictures of this size do not start
    // another one.
    graph_width_ = input->width;
    graph_height_ = input->height;
    graph_ = std::make_unique<VideoFFmpegFilterGraph>(id_, clock_);
    FilterParameters parameters;
    {
      // Copied under the lock and used outside it, so SetParameter does not wait for the
      // description to be built.
      std::lock_guard<std::mutex> lock(lock_);
      parameters = parameters_;
    }
    graph_->SetFilterDescription(BuildFilterDescription(parameters, id_));
    graph_->SetFontFiles(FontFilesOf(parameters, id_));
  }

  // A picture pushed with nowhere to pull it to would stay queued in the
  // graph, and every later call would hand out the picture before its own.
  if (output->data == nullptr) {
    return -1;
  }
  if (graph_->PushFrame(*input) != 0) {
    if (output->size > 0 && output->size < input->size) {
      return -1;  // no room for the picture: the output stays as it is
    }
    // The record copy below overwrites output->data, so the caller's pointer is kept aside and put
    // back.
    uint8_t* destination = output->data;
    *output = *input;
    output->data = destination;
    // The SDK hands one buffer as input and output: then the picture is
    // already where it belongs.
    if (destination != nullptr && input->data != nullptr && destination != input->data && input->size > 0) {
      std::memmove(destination, input->data, static_cast<size_t>(input->size));
    }
    return -1;
  }

  // A record of its own keeps the output unchanged when the pull fails. PullFrame does not set pts
  // or fps, so a filtered picture leaves with pts 0 and fps 30.
  AVVideoFrameData pulled;
  pulled.size = 0;
  pulled.width = 0;
  pulled.height = 0;
  pulled.dts = 0;
  pulled.pts = 0;
  pulled.type = kAVFrameH264;
  pulled.fps = 30;
  // The output's size, when given, is its capacity; the caller promises room
  // for the picture otherwise.
  const int32_t capacity = output->size > 0 ? output->size : input->size;
  // Writing over the input's own bytes is fine by now, because the source took its copy during the
  // push.
  if (graph_->PullFrame(&pulled, output->data, capacity) < 0) {
    return -1;
  }
  *output = pulled;
  return 0;
}

}  // namespace brisko
