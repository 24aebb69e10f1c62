#pragma once

#include "vesmo/aie/aec_ans.h"
#include "vesmo/aie/dynamic_buffer.h"

namespace aie {

// A model runner: turns one block of the reference and microphone caches
// into one block of the output cache.
class AecAnsInterface {
 public:
  virtual ~AecAnsInterface() = default;
  virtual int Init(const AecAnsConfig* config) = 0;
  virtual int Release() = 0;
  virtual int Process(DynamicBuffer* reference, DynamicBuffer* microphone, DynamicBuffer* output) = 0;
  // Bytes of one input block.
  virtual int GetInputBytes() = 0;
  virtual int GetAuxValue() = 0;
};

}  // namespace aie
