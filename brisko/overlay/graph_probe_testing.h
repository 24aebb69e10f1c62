// Test and fuzz support: parses a description into a graph between a
// buffer source "in" and a buffer sink "out" with libavfilter itself, and
// tells which filters it made and how they read their options.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace brisko {
namespace testing {

class GraphProbe {
 public:
  GraphProbe(const std::string& description, int width = 320, int height = 240) {
    graph_ = avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=0:time_base=1/1000";
    if (graph_ == nullptr ||
        avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
      return;
    }
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (outputs == nullptr || inputs == nullptr) {
      avfilter_inout_free(&outputs);
      avfilter_inout_free(&inputs);
      return;
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    parsed_ = avfilter_graph_parse_ptr(graph_, description.c_str(), &inputs, &outputs, nullptr) >= 0;
    for (AVFilterInOut* p = inputs; p != nullptr; p = p->next) ++open_ends_;
    for (AVFilterInOut* p = outputs; p != nullptr; p = p->next) ++open_ends_;
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (!parsed_) return;
    for (unsigned i = 0; i < graph_->nb_filters; ++i) {
      AVFilterContext* f = graph_->filters[i];
      if (f == source || f == sink) continue;
      filters_.push_back(f->filter->name);
      contexts_.push_back(f);
    }
  }
  ~GraphProbe() { avfilter_graph_free(&graph_); }
  GraphProbe(const GraphProbe&) = delete;
  GraphProbe& operator=(const GraphProbe&) = delete;

  bool parsed() const { return parsed_; }
  // Pads left unconnected by the parse (0 when the chain runs in to out).
  int open_ends() const { return open_ends_; }
  // Names of the parsed filters in the order the graph holds them.
  const std::vector<std::string>& filters() const { return filters_; }

  // An option of the first parsed filter of that name as the filter holds
  // it; `found` false when there is no such filter or option.
  std::string Option(const std::string& filter, const char* option, bool* found = nullptr) const {
    if (found != nullptr) *found = false;
    for (size_t i = 0; i < filters_.size(); ++i) {
      if (filters_[i] != filter) continue;
      uint8_t* value = nullptr;
      if (av_opt_get(contexts_[i], option, AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) return {};
      std::string out(reinterpret_cast<char*>(value));
      av_free(value);
      if (found != nullptr) *found = true;
      return out;
    }
    return {};
  }

 private:
  AVFilterGraph* graph_ = nullptr;
  bool parsed_ = false;
  int open_ends_ = 0;
  std::vector<std::string> filters_;
  std::vector<AVFilterContext*> contexts_;
};

}  // namespace testing
}  // namespace brisko
