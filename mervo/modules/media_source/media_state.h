#pragma once

#include <array>
#include <cstdint>

namespace mervo {

enum class MediaState : int32_t {
  Created = 0,
  Starting = 1,
  Started = 2,
  Pausing = 3,
  Pased = 4,
  Resuming = 5,
  Stopping = 6,
  Stopped = 7,
  Destroyed = 8,
};

inline constexpr int kMediaStateCount = 9;

// Indexed [from][to]; true where the change is allowed.
using MediaStateTable = std::array<std::array<bool, kMediaStateCount>, kMediaStateCount>;

// "Created" ... "Pased" ... "Destroyed"; "Unknown" outside the range.
const char* mediaStateName(MediaState state);

// Clears all cells and allows exactly the twelve changes of the life cycle.
void fillMediaStateTable(MediaStateTable& table);

}  // namespace mervo
