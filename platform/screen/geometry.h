#pragma once

// Points, sizes and rectangles of the window server, in points (doubles).
// Two coordinate systems meet here: window bounds, window images and display
// bounds are global with the origin at the top left of the primary display
// and y downwards; screen frames and the pointer position have the origin at
// the bottom left of the primary display and y upwards. The primary display
// is the first screen of NSScreen::screens().

#include <cstdint>
#include <limits>

namespace platform::screen {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) { return CGSize{width, height}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return CGRect{CGPoint{x, y}, CGSize{width, height}};
}

inline constexpr CGRect CGRectZero{};
// "No rectangle": the origin at infinity. Window images of the null
// rectangle cover the bounds of the windows they show.
inline constexpr CGRect CGRectNull{CGPoint{std::numeric_limits<CGFloat>::infinity(),
                                           std::numeric_limits<CGFloat>::infinity()},
                                   CGSize{0, 0}};

bool CGRectIsNull(const CGRect& rect);
// Null, or zero width or height.
bool CGRectIsEmpty(const CGRect& rect);
// Exact comparison; two null rectangles are equal.
bool CGRectEqualToRect(const CGRect& a, const CGRect& b);
// The rectangle with non-negative width and height covering the same area.
CGRect CGRectStandardize(const CGRect& rect);
CGFloat CGRectGetMinX(const CGRect& rect);
CGFloat CGRectGetMinY(const CGRect& rect);
CGFloat CGRectGetMaxX(const CGRect& rect);
CGFloat CGRectGetMaxY(const CGRect& rect);
CGFloat CGRectGetMidX(const CGRect& rect);
CGFloat CGRectGetMidY(const CGRect& rect);
CGFloat CGRectGetWidth(const CGRect& rect);
CGFloat CGRectGetHeight(const CGRect& rect);
// Whether `inner` lies entirely within `outer` (edges may touch); false
// when either is null.
bool CGRectContainsRect(const CGRect& outer, const CGRect& inner);
bool CGRectContainsPoint(const CGRect& rect, const CGPoint& point);
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b);
// CGRectNull when the two do not meet.
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
// The null rectangle is the identity.
CGRect CGRectUnion(const CGRect& a, const CGRect& b);
// Origin rounded down and far edges rounded up to whole numbers.
CGRect CGRectIntegral(const CGRect& rect);

// A global top-left rectangle as a bottom-left screen rectangle and back,
// given the primary screen's frame: y' = (primary y + primary height) - (y + h).
CGRect flipRect(const CGRect& rect, const CGRect& primaryFrame);
// The same for a point: y' = (primary y + primary height) - y.
CGPoint flipPoint(const CGPoint& point, const CGRect& primaryFrame);

}  // namespace platform::screen
