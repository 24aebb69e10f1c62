/*
 * Implements the engine's entry point as a thin layer: one process-wide object hands out streams
 * and resamplers as new heap objects and takes them back through the matching delete calls.
 * Logging setup and the engine flag are passed on to the shared core. The delete calls and setters
 * return 0 whatever happened, so the result carries no error.
 */
#include "vesmo/engine/api/IMediaEngineImpl.h"

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/engine/api/AudioResamplerImpl.h"
#include "vesmo/engine/api/IMediaEngineAudioStreamImpl.h"
#include "vesmo/engine/api/IMediaEngineVideoStreamImpl.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"

namespace ime {

IMediaEngine* IMediaEngine::GetInstance() {
  // Built on the first call, which C++ makes thread-safe, and destroyed at process exit; callers
  // must not delete the pointer.
  static IMediaEngineImpl instance;
  return &instance;
}

IMediaEngineImpl::IMediaEngineImpl() { RTC_LOG(LS_INFO) << ""; }

IMediaEngineImpl::~IMediaEngineImpl() { RTC_LOG(LS_INFO) << ""; }

int32_t IMediaEngineImpl::InitLog(LogCallback callback, int32_t level, const char* logPath) {
  // A null path is taken as none.
  WebRTCMediaEngine::GetWebRTCMediaEngine()->InitWebRTCMediaEngineLog(logPath != nullptr ? logPath : "", callback,
                                                                      level);
  return 0;
}

IMediaEngineAudioStream* IMediaEngineImpl::CreateAudioStream(int32_t type) {
  RTC_LOG(LS_INFO) << "";
  return new IMediaEngineAudioStreamImpl(type);
}

int32_t IMediaEngineImpl::DeleteAudioStream(IMediaEngineAudioStream* stream) {
  RTC_LOG(LS_INFO) << "";
  // Deleting null does nothing, so a null stream also gives 0.
  delete stream;
  return 0;
}

IMediaEngineVideoStream* IMediaEngineImpl::CreateVideoStream(int32_t mode) {
  RTC_LOG(LS_INFO) << "";
  return new IMediaEngineVideoStreamImpl(mode);
}

int32_t IMediaEngineImpl::DeleteVideoStream(IMediaEngineVideoStream* stream) {
  RTC_LOG(LS_INFO) << "";
  delete stream;
  return 0;
}

IAudioResampler* IMediaEngineImpl::CreateResampler() { return new AudioResamplerImpl(); }

int32_t IMediaEngineImpl::DeleteResampler(IAudioResampler* resampler) {
  delete resampler;
  return 0;
}

const char* IMediaEngineImpl::GetVersion() {
  WebRTCMediaEngine::GetWebRTCMediaEngine();
  return kVersion;
}

void IMediaEngineImpl::NoOperation() {}

int32_t IMediaEngineImpl::SetEngineFlag(int32_t value) {
  WebRTCMediaEngine::GetWebRTCMediaEngine()->SetBoostSwitch(value);
  return 0;
}

int32_t IMediaEngineImpl::QueryConstantA(int32_t, int32_t* value) {
  // The first argument is ignored, and a null pointer merely skips the write while the call still
  // returns 0.
  if (value != nullptr) *value = kConstantA;
  return 0;
}

int32_t IMediaEngineImpl::QueryConstantB(int32_t, int32_t* value) {
  if (value != nullptr) *value = kConstantB;
  return 0;
}

}  // namespace ime
