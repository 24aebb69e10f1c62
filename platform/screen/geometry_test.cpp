/*
 * Checks the coordinate flips and the rectangle relations against tables of named cases, followed
 * by single expectations for results that do not fit a table. SCOPED_TRACE puts the name of the
 * case into a failure message. Results are compared exactly, which works because the inputs and
 * results are whole numbers or binary fractions that a double holds without rounding.
 */
#include "platform/screen/geometry.h"

#include <gtest/gtest.h>

namespace platform::screen {
namespace {

TEST(ScreenGeometryTest, FlipsBetweenTopLeftAndBottomLeftAgainstThePrimary) {
  struct Case {
    const char* name;
    CGRect rect;
    CGRect primary;
    CGRect flipped;
  };
  const Case cases[] = {
      {"primary itself stays put", CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080),
       CGRectMake(0, 0, 1920, 1080)},
      {"window at the top comes out at the top", CGRectMake(10, 0, 100, 50), CGRectMake(0, 0, 1920, 1080),
       CGRectMake(10, 1030, 100, 50)},
      {"screen right of the primary and lower", CGRectMake(1920, 200, 1280, 800), CGRectMake(0, 0, 1920, 1080),
       CGRectMake(1920, 80, 1280, 800)},
      {"screen above the primary has negative top-left y", CGRectMake(0, -900, 1600, 900),
       CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 1080, 1600, 900)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flipRect(c.rect, c.primary), c.flipped);
    // The conversion is its own inverse.
    EXPECT_EQ(flipRect(c.flipped, c.primary), c.rect);
  }
  // A point has no height to subtract, so y 0 at the top maps to the full 1080.
  EXPECT_EQ(flipPoint(CGPointMake(5, 0), CGRectMake(0, 0, 1920, 1080)), CGPointMake(5, 1080));
}

TEST(ScreenGeometryTest, RectangleRelations) {
  const CGRect outer = CGRectMake(0, 0, 100, 100);
  struct Case {
    const char* name;
    CGRect inner;
    bool contained;
    bool intersects;
  };
  // The third case tells the two relations apart: its right edge is at 101, so it leaves the outer
  // rectangle while still overlapping it.
  const Case cases[] = {
      {"inside", CGRectMake(10, 10, 20, 20), true, true},
      {"touching the far edges is still inside", CGRectMake(80, 80, 20, 20), true, true},
      {"one point past the edge is out", CGRectMake(81, 80, 20, 20), false, true},
      {"only touching does not intersect", CGRectMake(100, 0, 10, 10), false, false},
      {"null is never contained", CGRectNull, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CGRectContainsRect(outer, c.inner), c.contained);
    EXPECT_EQ(CGRectIntersectsRect(outer, c.inner), c.intersects);
  }
  EXPECT_EQ(CGRectIntersection(outer, CGRectMake(50, 50, 100, 100)), CGRectMake(50, 50, 50, 50));
  EXPECT_EQ(CGRectUnion(CGRectNull, CGRectMake(1, 2, 3, 4)), CGRectMake(1, 2, 3, 4));
  EXPECT_EQ(CGRectUnion(CGRectMake(0, 0, 1, 1), CGRectMake(5, 5, 1, 1)), CGRectMake(0, 0, 6, 6));
  EXPECT_TRUE(CGRectIsNull(CGRectIntersection(outer, CGRectMake(200, 200, 1, 1))));
  // The edges are rounded, not the size: x runs from 0.5 to 2.5, which widens to 0 and 3, so a
  // width of 2 becomes 3.
  EXPECT_EQ(CGRectIntegral(CGRectMake(0.5, 1.25, 2, 2)), CGRectMake(0, 1, 3, 3));
  // The negative height reaches from 10 up to 6, which leaves the given origin as the far edge.
  EXPECT_EQ(CGRectGetMaxY(CGRectMake(0, 10, 5, -4)), 10);
  EXPECT_TRUE(CGRectEqualToRect(CGRectNull, CGRectNull));
}

}  // namespace
}  // namespace platform::screen
