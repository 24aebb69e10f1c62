#include "mervo/modules/filter/ext_video_beauty_filter.h"

#include <utility>

namespace mervo {

ExtVideoBeautyFilter::ExtVideoBeautyFilter(ProcessFunction function) : function_(std::move(function)) {}
ExtVideoBeautyFilter::~ExtVideoBeautyFilter() = default;

void ExtVideoBeautyFilter::SetParam(void* param) { (void)param; }

int32_t ExtVideoBeautyFilter::Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) {
  (void)inputs;
  (void)output;
  return 1;
}

}  // namespace mervo
