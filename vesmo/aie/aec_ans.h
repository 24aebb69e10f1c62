#pragma once

#include <cstdint>

// The AI echo and noise engine: removes echo and noise from 16 kHz mono
// microphone audio, given the far-end signal, with a network over
// short-time spectra. Frames of frame_ms go in and out; inside, 20 ms
// blocks run through the model.

namespace aie {

enum AIEngineRet {
  AIEngineRet_Success = 0,
  AIEngineRet_Underflow = 1,  // not enough output for a frame yet
  AIEngineRet_Error = 2,      // configuration refused, or setting up the model failed
};

struct AecAnsConfig {
  const char* model1_path = nullptr;  // the model's .xml; needed only during Init
  int32_t sample_rate = 16000;
  int32_t channels = 1;
  int32_t reserved0 = 0;
  int32_t frame_ms = 10;
  int32_t reserved1 = 0;
};

struct AecAnsFrame {
  int32_t samples = 0;    // per channel
  float* data = nullptr;  // on the 16-bit integer scale
  int32_t bytes = 0;      // of data; set by the engine on output
};

class AecAns {
 public:
  // A new engine with the default configuration: no caches, no runner.
  static AecAns* Create();

  virtual ~AecAns() = default;
  virtual int Init(const AecAnsConfig* config) = 0;
  virtual int Release() = 0;
  virtual int clearBuffer() = 0;
  // AIEngineRet_Success with a frame in output, or AIEngineRet_Underflow.
  // Not to be run concurrently with Init, Release or clearBuffer.
  virtual int Process(const AecAnsFrame* reference, const AecAnsFrame* microphone, AecAnsFrame* output) = 0;
};

}  // namespace aie
