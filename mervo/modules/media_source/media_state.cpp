/*
 * Turns a media state into its printable name and fills the grid that says which state may follow
 * which. Both use the enum's numeric values, 0 to 8, as array indexes, so the enum, the names and
 * the count must change together.
 */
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
  // Clearing first gives the same result whatever the table held before. A change not listed below
  // stays refused: Started to Stopped, for instance, has to pass through Stopping.
  for (auto& row : table) row.fill(false);
  struct Change {
    MediaState from;
    MediaState to;
  };
  static constexpr Change kAllowed[] = {
      {MediaState::Created, MediaState::Starting},  {MediaState::Created, MediaState::Destroyed},
      {MediaState::Starting, MediaState::Started},  {MediaState::Started, MediaState::Pausing},
      {MediaState::Started, MediaState::Stopping},  {MediaState::Pausing, MediaState::Pased},
      {MediaState::Pased, MediaState::Resuming},    {MediaState::Pased, MediaState::Stopping},
      {MediaState::Resuming, MediaState::Started},  {MediaState::Stopping, MediaState::Stopped},
      {MediaState::Stopped, MediaState::Starting},  {MediaState::Stopped, MediaState::Destroyed},
  };
  for (const Change& change : kAllowed) {
    table[static_cast<size_t>(change.from)][static_cast<size_t>(change.to)] = true;
  }
}

}  // namespace mervo
