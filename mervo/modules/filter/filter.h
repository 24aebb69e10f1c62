#pragma once

#include <cstdint>
#include <vector>

#include "mervo/modules/media_source/media_frame.h"

namespace mervo {

// A step on the way of frames through a consumer. Filters have no thread of
// their own: a chain runs on the thread of the consumer that owns it. Always
// held through std::shared_ptr.
class Filter {
 public:
  Filter() = default;
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  virtual const char* GetName() { return ""; }
  virtual void SetEnable(bool enable) { enable_ = enable; }
  virtual bool IsEnable() { return enable_; }
  // A pointer to the filter's own parameter record.
  virtual void SetParam(void* param) { (void)param; }

 protected:
  bool enable_ = true;
};

class AudioFilter : public Filter {
 public:
  // The caller owns the list and the output frame and fills the output
  // first; the filter points output->data_ at memory valid until its next
  // Process. Answers 0 on success.
  virtual int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) = 0;
};

class VideoFilter : public Filter {
 public:
  // As AudioFilter::Process, with a list holding one picture.
  virtual int32_t Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) = 0;
};

}  // namespace mervo
