#pragma once

#include <cstdint>
#include <functional>

// Wall-clock milliseconds since 1970, for stamps only (URLs, logs, start-up
// times). Waiting and time-outs use the dispatch clock instead.
int64_t wallClockNowMs();

// Tests fix the stamp; an empty function restores the system clock.
void setWallClockForTesting(std::function<int64_t()> now);
