/*
 * Runs video frames through a libavfilter graph built from a text description, placed between a
 * buffer source named "in" and a buffer sink named "out". filter_init has to succeed first; until
 * then SetText and FilterFrame return -1. FilterFrame stamps a frame with the time since the first
 * one, feeds it in and takes one frame out. SetText changes the text of the description's first
 * filter between frames, without building the graph again.
 */
#include "brisko/record/video_av_filter.h"

#include <chrono>
#include <cstdio>

#include "brisko/brisko.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace brisko {

VideoAVFilter::VideoAVFilter(int32_t width, int32_t height, int32_t pix_fmt, int32_t time_base_num,
                             int32_t time_base_den, int32_t aspect_num, int32_t aspect_den, Clock clock)
    : width_(width),
      height_(height),
      pix_fmt_(pix_fmt),
      time_base_num_(time_base_num),
      time_base_den_(time_base_den),
      aspect_num_(aspect_num),
      aspect_den_(aspect_den),
      clock_(std::move(clock)) {}

// Freeing the graph also frees the filter contexts in it, so the three context pointers are
// borrowed and need no release of their own.
VideoAVFilter::~VideoAVFilter() { avfilter_graph_free(&filter_graph_); }

int64_t VideoAVFilter::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t VideoAVFilter::filter_init(const std::string& description) {
  const AVFilter* buffersrc = avfilter_get_by_name("buffer");
  const AVFilter* buffersink = avfilter_get_by_name("buffersink");
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  int result = 0;
  // An empty description counts as success but builds nothing, and a graph from an earlier call
  // stays in use.
  if (description.empty()) {
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return 0;
  }
  filters_ = description;
  // A second call builds from scratch.
  avfilter_graph_free(&filter_graph_);
  // These pointed into the graph just freed and would dangle if the new build failed halfway.
  buffersrc_ctx_ = buffersink_ctx_ = text_ctx_ = nullptr;
  configured_ = false;
  filter_graph_ = avfilter_graph_alloc();
  if (outputs == nullptr || inputs == nullptr || filter_graph_ == nullptr) {
    result = AVERROR(ENOMEM);
  }
  if (result >= 0) {
    filter_graph_->nb_threads = 1;
    char args[kArgsBytes];
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", width_,
                  height_, pix_fmt_, time_base_num_, time_base_den_, aspect_num_, aspect_den_);
    Log(kAVLogInfo, "[avrecord] VideoAVFilter filter_init, filter_init args %s\n", args);
    result = avfilter_graph_create_filter(&buffersrc_ctx_, buffersrc, "in", args, nullptr, filter_graph_);
    if (result < 0) {
      Log(kAVLogError, "[avrecord] VideoAVFilter filter_init Cannot create buffer source,ret:%d\n", result);
      buffersrc_ctx_ = nullptr;
    }
  }
  if (result >= 0) {
    result = avfilter_graph_create_filter(&buffersink_ctx_, buffersink, "out", nullptr, nullptr, filter_graph_);
    if (result < 0) {
      Log(kAVLogError, "[avrecord] VideoAVFilter filter_init Cannot create buffer sink,ret:%d\n", result);
      buffersink_ctx_ = nullptr;
    }
  }
  if (result >= 0) {
    // The names look swapped because they are seen from outside the description: its first input
    // is fed by the source's output. They are copied with av_strdup because avfilter_inout_free
    // releases them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = buffersrc_ctx_;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = buffersink_ctx_;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    result = avfilter_graph_parse_ptr(filter_graph_, filters_.c_str(), &inputs, &outputs, nullptr);
  }
  if (result >= 0) result = avfilter_graph_config(filter_graph_, nullptr);
  if (result >= 0) {
    // "in" and "out" come first; the description's first filter follows.
    if (filter_graph_->nb_filters > 2) text_ctx_ = filter_graph_->filters[2];
    configured_ = true;
  }
  // Reached on success and on failure alike, so whatever the parser left in the lists is freed
  // either way.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  return result < 0 ? result : 0;
}

int32_t VideoAVFilter::SetText(const std::string& text) {
  if (!configured_ || text_ctx_ == nullptr) return -1;
  // A first filter without a "text" option makes this return a negative error.
  return av_opt_set(text_ctx_->priv, "text", text.c_str(), 0);
}

int64_t VideoAVFilter::ElapsedSinceFirst() {
  const int64_t now = Now();
  // The first call sets the origin and returns 0; with readings of 5000 and then 5040 the second
  // returns 40. filter_init leaves the origin alone, so time runs on across a rebuild.
  if (!first_ms_) first_ms_ = now;
  return now - *first_ms_;
}

int32_t VideoAVFilter::FilterFrame(AVFrame* input, AVFrame* output) {
  // A graph that failed to configure takes no frames either.
  if (buffersrc_ctx_ == nullptr || !configured_ || input == nullptr || output == nullptr) return -1;
  input->pts = ElapsedSinceFirst();
  // KEEP_REF leaves the caller's reference in place; without it the source would take the frame
  // over and leave input empty.
  int result = av_buffersrc_add_frame_flags(buffersrc_ctx_, input, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (result < 0) {
    Log(kAVLogError, "[avrecord] VideoAVFilter Error while feeding the filtergraph,ret:%d\n", result);
    return result;
  }
  // The sink overwrites the frame without releasing it, so buffers from an earlier call would
  // leak.
  av_frame_unref(output);
  result = av_buffersink_get_frame(buffersink_ctx_, output);
  if (result < 0) {
    Log(kAVLogError, "[avrecord] VideoAVFilter av_buffersink_get_frame,ret:%d\n", result);
    return result;
  }
  return 0;
}

}  // namespace brisko
