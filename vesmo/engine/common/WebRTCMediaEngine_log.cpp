#include "vesmo/engine/common/WebRTCMediaEngine.h"

namespace ime {

void WebRTCMediaEngine::InitWebRTCMediaEngineLog(const char*, LogCallback, int32_t) {}

}  // namespace ime
