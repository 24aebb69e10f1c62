#pragma once

// The vtable slot of a virtual member function, read from its pointer to
// member, for tests that hold an interface to its slot order: a caller built
// against an older copy of a header reaches an operation by its slot.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if !defined(__GNUC__)
#error "slot positions are read with the Itanium C++ ABI's member pointer form"
#endif

namespace testsupport {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the member's byte
// offset in the vtable, and a zero adjustment for a member of the primary
// base. Anything else gives -1. An overloaded member goes through a cast to
// its exact type.
template <typename Pmf>
long SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(long));
  long words[2];
  std::memcpy(words, &pmf, sizeof(words));
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;  // not a virtual member
  return (words[0] - 1) / static_cast<long>(sizeof(void*));
}

struct SlotRow {
  std::string name;
  long expected;
  long actual;
};

// Each row fails with the operation's name.
inline void ExpectSlots(const std::vector<SlotRow>& rows) {
  for (const SlotRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

}  // namespace testsupport
