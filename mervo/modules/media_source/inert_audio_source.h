#pragma once

// Test support: an audio source with no capture behind it. Every operation
// succeeds and push callbacks are dropped, so a consumer, a registry or a
// benchmark can be handed a source and fed frames directly.

#include "mervo/modules/media_source/media_source.h"

#include <string>

namespace mervo {
namespace testing {

class InertAudioSource : public AudioSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPushMediaDataCb(AudioFrameCallback, const std::string&) override {}
  void RemovePushMediaDataCb(const std::string&) override {}
};

}  // namespace testing
}  // namespace mervo
