// The process's ime::IMediaEngine: a stateless front of the engine core.
#pragma once

#include <cstdint>

#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {

// Fronts the engine for its callers: one object makes and deletes audio streams, video streams and
// resamplers, sets up logging and answers small queries. It holds no data members, and each create
// method has a matching delete method that takes the pointer back. Copying is disabled.
class IMediaEngineImpl : public IMediaEngine {
 public:
  static constexpr const char* kVersion = "5.2024.6.0_00_hotfix1";
  // The tests read this back through QueryConstantA, which returns 0 and writes the value to its
  // out parameter.
  static constexpr int32_t kConstantA = 2;
  static constexpr int32_t kConstantB = 5;

  IMediaEngineImpl();
  ~IMediaEngineImpl() override;
  IMediaEngineImpl(const IMediaEngineImpl&) = delete;
  IMediaEngineImpl& operator=(const IMediaEngineImpl&) = delete;

  int32_t InitLog(LogCallback callback, int32_t level, const char* logPath) override;
  IMediaEngineAudioStream* CreateAudioStream(int32_t type) override;
  int32_t DeleteAudioStream(IMediaEngineAudioStream* stream) override;
  IMediaEngineVideoStream* CreateVideoStream(int32_t mode) override;
  int32_t DeleteVideoStream(IMediaEngineVideoStream* stream) override;
  IAudioResampler* CreateResampler() override;
  int32_t DeleteResampler(IAudioResampler* resampler) override;
  const char* GetVersion() override;
  void NoOperation() override;
  int32_t SetEngineFlag(int32_t value) override;
  int32_t QueryConstantA(int32_t unused, int32_t* value) override;
  int32_t QueryConstantB(int32_t unused, int32_t* value) override;
};

}  // namespace ime
