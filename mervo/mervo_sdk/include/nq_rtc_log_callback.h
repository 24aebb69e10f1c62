#pragma once

#include <cstdint>

namespace mervo {

// Receives every SDK and media engine log line, one at a time, on the SDK's
// log worker. The level runs the other way round from the SDK logger's:
// 4 error, 2 info, 1 debug. The category is "MERVO" for the SDK's lines and
// "VESMO" for the engine's. Both texts live for the call only.
class NqRTCLogCallback {
 public:
  virtual ~NqRTCLogCallback() = default;
  virtual void onLog(const char* log, int32_t level, const char* category) = 0;
};

}  // namespace mervo
