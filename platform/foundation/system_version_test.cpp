/*
 * Checks the default version against the callers' thresholds, the order of comparison, and the
 * scoped override. The version is shared by the whole process, so tests change it only through
 * ScopedOperatingSystemVersion, which restores it on leaving the scope.
 */
#include "platform/foundation/system_version.h"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(SystemVersionTest, DefaultIsAtLeastEveryVersionTheCallersBranchOn) {
  const OperatingSystemVersion thresholds[] = {{10, 14, 0}, {10, 15, 0}, {11, 0, 0}, {13, 0, 0}};
  for (const auto& threshold : thresholds) {
    EXPECT_TRUE(isOperatingSystemAtLeastVersion(threshold)) << threshold.majorVersion << "." << threshold.minorVersion;
  }
}

struct VersionRow {
  const char* name;
  OperatingSystemVersion installed;
  OperatingSystemVersion asked;
  bool atLeast;
};

TEST(SystemVersionTest, ComparesMajorThenMinorThenPatch) {
  const VersionRow rows[] = {
      {"equal version counts as at least", {10, 15, 0}, {10, 15, 0}, true},
      {"older minor is below", {10, 14, 6}, {10, 15, 0}, false},
      {"newer major wins over a higher minor", {11, 0, 0}, {10, 15, 7}, true},
      {"patch decides when the rest is equal", {13, 0, 1}, {13, 0, 2}, false},
  };
  for (const VersionRow& row : rows) {
    // The override ends with each pass of the loop, so every row starts from the default again.
    ScopedOperatingSystemVersion scoped(row.installed);
    EXPECT_EQ(isOperatingSystemAtLeastVersion(row.asked), row.atLeast) << row.name;
  }
}

TEST(SystemVersionTest, ScopedVersionPutsThePreviousBack) {
  const OperatingSystemVersion before = operatingSystemVersion();
  {
    ScopedOperatingSystemVersion scoped({10, 14, 0});
    EXPECT_EQ(operatingSystemVersion(), (OperatingSystemVersion{10, 14, 0}));
  }
  EXPECT_EQ(operatingSystemVersion(), before);
  // This also fails if an earlier test in the same process left another version in force.
  EXPECT_EQ(before, kDefaultOperatingSystemVersion);
}

}  // namespace
}  // namespace platform::foundation
