#pragma once

// Puts the process-wide live channel count back where it was, whatever a
// failing test left behind, so the statistics cadence of later tests holds.
#include <cstdint>

#include "vesmo/engine/common/engine_channel_counter.h"

namespace vesmo {
namespace test {

class LiveChannelsRestored {
 public:
  LiveChannelsRestored() : live_(ime::EngineChannelCounter::LiveChannels()) {}
  ~LiveChannelsRestored() {
    while (ime::EngineChannelCounter::LiveChannels() > live_) ime::EngineChannelCounter::Update(false);
  }
  LiveChannelsRestored(const LiveChannelsRestored&) = delete;
  LiveChannelsRestored& operator=(const LiveChannelsRestored&) = delete;

 private:
  const int32_t live_;
};

}  // namespace test
}  // namespace vesmo
