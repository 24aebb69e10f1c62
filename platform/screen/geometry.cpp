/*
 * Does the rectangle arithmetic of the screen layer, and converts between the top-left and
 * bottom-left coordinate systems. Negative widths and heights are accepted: the edge getters go
 * through CGRectStandardize, and containment, intersection, union and rounding are built on those
 * getters. The null rectangle is handled ahead of the edge arithmetic in these relations, because
 * its infinite origin marks absence, not a place. Everything works on values and keeps no state.
 */
#include "platform/screen/geometry.h"

#include <algorithm>
#include <cmath>

namespace platform::screen {

// One infinite coordinate is enough, and the size is not looked at.
bool CGRectIsNull(const CGRect& rect) { return std::isinf(rect.origin.x) || std::isinf(rect.origin.y); }

// A negative width or height does not count as empty, since it still covers an area once
// standardized.
bool CGRectIsEmpty(const CGRect& rect) {
  return CGRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0;
}

bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
  // Standardizing first makes equality one of area: (0, 10, 5, -4) equals (0, 6, 5, 4).
  return CGRectStandardize(a) == CGRectStandardize(b);
}

CGRect CGRectStandardize(const CGRect& rect) {
  if (CGRectIsNull(rect)) return rect;
  CGRect r = rect;
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

CGFloat CGRectGetMinX(const CGRect& rect) { return CGRectStandardize(rect).origin.x; }
CGFloat CGRectGetMinY(const CGRect& rect) { return CGRectStandardize(rect).origin.y; }
CGFloat CGRectGetMaxX(const CGRect& rect) {
  CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width;
}
CGFloat CGRectGetMaxY(const CGRect& rect) {
  CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height;
}
CGFloat CGRectGetMidX(const CGRect& rect) {
  CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width / 2;
}
CGFloat CGRectGetMidY(const CGRect& rect) {
  CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height / 2;
}
CGFloat CGRectGetWidth(const CGRect& rect) { return std::fabs(rect.size.width); }
CGFloat CGRectGetHeight(const CGRect& rect) { return std::fabs(rect.size.height); }

bool CGRectContainsRect(const CGRect& outer, const CGRect& inner) {
  if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
  return CGRectGetMinX(inner) >= CGRectGetMinX(outer) && CGRectGetMinY(inner) >= CGRectGetMinY(outer) &&
         CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) && CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
}

bool CGRectContainsPoint(const CGRect& rect, const CGPoint& point) {
  if (CGRectIsNull(rect)) return false;
  // The near edges belong to the rectangle and the far edges do not, so a point on the border of
  // two adjacent rectangles falls in just one of them.
  return point.x >= CGRectGetMinX(rect) && point.x < CGRectGetMaxX(rect) && point.y >= CGRectGetMinY(rect) &&
         point.y < CGRectGetMaxY(rect);
}

bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) { return !CGRectIsNull(CGRectIntersection(a, b)); }

CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  CGFloat x0 = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
  CGFloat y0 = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
  CGFloat x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
  CGFloat y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
  // Rectangles that only touch do not intersect.
  if (x1 <= x0 || y1 <= y0) return CGRectNull;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectUnion(const CGRect& a, const CGRect& b) {
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  // An empty rectangle that is not null still stretches the result: (0, 0, 0, 0) joined with (5,
  // 5, 1, 1) gives (0, 0, 6, 6).
  CGFloat x0 = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
  CGFloat y0 = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  CGFloat x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  CGFloat y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectIntegral(const CGRect& rect) {
  if (CGRectIsNull(rect)) return rect;
  CGFloat x0 = std::floor(CGRectGetMinX(rect));
  CGFloat y0 = std::floor(CGRectGetMinY(rect));
  CGFloat x1 = std::ceil(CGRectGetMaxX(rect));
  CGFloat y1 = std::ceil(CGRectGetMaxY(rect));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect flipRect(const CGRect& rect, const CGRect& primaryFrame) {
  CGRect r = CGRectStandardize(rect);
  // The far edge in one system is the origin edge in the other, hence the height in the formula:
  // with a primary 1080 high, y 200 and height 800 give 1080 - 1000 = 80. The primary frame is
  // used as passed, without standardizing.
  r.origin.y = (primaryFrame.origin.y + primaryFrame.size.height) - (r.origin.y + r.size.height);
  return r;
}

CGPoint flipPoint(const CGPoint& point, const CGRect& primaryFrame) {
  return CGPoint{point.x, (primaryFrame.origin.y + primaryFrame.size.height) - point.y};
}

}  // namespace platform::screen
