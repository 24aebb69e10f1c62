#pragma once

// Test support: an audio sink with no device behind it. Every operation
// succeeds and the pull function is dropped, so a registry or a state test
// can be handed a sink.

#include "mervo/modules/sink/sink.h"

namespace mervo {
namespace testing {

class InertAudioSink : public AudioSink {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPullDataCb(AudioPullCallback) override {}
};

}  // namespace testing
}  // namespace mervo
