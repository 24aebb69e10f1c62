#pragma once

// Test support: the media life cycle written out independently of the code's
// table, and the check that walks every change of a source or a sink through it.

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_state.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {
namespace testing {

constexpr const char* kMediaStateNames[kMediaStateCount] = {"Created",  "Starting", "Started", "Pausing",  "Pased",
                                                            "Resuming", "Stopping", "Stopped", "Destroyed"};

constexpr bool kMediaStateAllowed[kMediaStateCount][kMediaStateCount] = {
    // Cr Sg St Pg Pa Rg Spg Sp De
    {0, 1, 0, 0, 0, 0, 0, 0, 1},  // Created
    {0, 0, 1, 0, 0, 0, 0, 0, 0},  // Starting
    {0, 0, 0, 1, 0, 0, 1, 0, 0},  // Started
    {0, 0, 0, 0, 1, 0, 0, 0, 0},  // Pausing
    {0, 0, 0, 0, 0, 1, 1, 0, 0},  // Pased
    {0, 0, 1, 0, 0, 0, 0, 0, 0},  // Resuming
    {0, 0, 0, 0, 0, 0, 0, 1, 0},  // Stopping
    {0, 1, 0, 0, 0, 0, 0, 0, 1},  // Stopped
    {0, 0, 0, 0, 0, 0, 0, 0, 0},  // Destroyed
};

// Every one of the 81 changes, each from a fresh `Media` forced into the row's
// state (it needs forceState): the result, the state after it and the one line
// it logs from `file` ("<kind>: state change from A to B" or the INVALID one).
template <typename Media>
void ExpectEveryChangeFollowsTheTable(const std::string& file, const std::string& kind) {
  MediaLogCapture capture(kLogInfo);
  int allowedCount = 0;
  for (int from = 0; from < kMediaStateCount; ++from) {
    for (int to = 0; to < kMediaStateCount; ++to) {
      SCOPED_TRACE(std::string(kMediaStateNames[from]) + " -> " + kMediaStateNames[to]);
      Media media;
      media.forceState(static_cast<MediaState>(from));
      MediaLogCapture::clear();
      const bool changed = media.changeState(static_cast<MediaState>(to));
      const auto lines = MediaLogCapture::lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].file(), file);
      EXPECT_NE(lines[0].sender.find(':'), std::string::npos);
      const std::string change = std::string(kMediaStateNames[from]) + " to " + kMediaStateNames[to];
      if (kMediaStateAllowed[from][to]) {
        ++allowedCount;
        EXPECT_TRUE(changed);
        EXPECT_EQ(media.getState(), static_cast<MediaState>(to));
        EXPECT_EQ(lines[0].level, kLogInfo);
        EXPECT_EQ(lines[0].message, kind + ": state change from " + change);
      } else {
        EXPECT_FALSE(changed);
        EXPECT_EQ(media.getState(), static_cast<MediaState>(from));
        EXPECT_EQ(lines[0].level, kLogError);
        EXPECT_EQ(lines[0].message, kind + ": INVALID state change from " + change);
      }
    }
  }
  EXPECT_EQ(allowedCount, 12);
}

}  // namespace testing
}  // namespace mervo
