#pragma once

// Test support: an adapter of its own sharing the main display with the
// border's width and colour set, as the border tests drive it.

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"

#include <cstdint>
#include <memory>

namespace mervo {
namespace testing {

inline std::shared_ptr<NqMacShareAdapter> adapterWith(int32_t width, int32_t color) {
  auto adapter = NqMacShareAdapter::create();
  MERVOScreenCaptureProperty params;
  params.highLightWidth = width;
  params.highLightColor = color;
  adapter->selectShareScreenId(0, kNqMacShareTypeDisplay, params);
  return adapter;
}

}  // namespace testing
}  // namespace mervo
