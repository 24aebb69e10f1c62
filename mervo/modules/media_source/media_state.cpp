#include "mervo/modules/media_source/media_state.h"

namespace mervo {

namespace {
constexpr const char* kStateNames[kMediaStateCount] = {"Created",  "Starting", "Started",  "Pausing",  "Pased",
                                                       "Resuming", "Stopping", "Stopped", "Destroyed"};
}  // namespace

const char* mediaStateName(MediaState state) {
  const auto index = static_cast<int32_t>(state);
  if (index < 0 || index >= kMediaStateCount) return "Unknown";
  return kStateNames[index];
}

void fillMediaStateTable(MediaStateTable& table) {
  for (auto& row : table) row.fill(false);
}

}  // namespace mervo
