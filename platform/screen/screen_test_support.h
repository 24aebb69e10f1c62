/*
 * Runs a test against its own virtual window server and names three opaque colours.
 */
#pragma once

// A virtual window server installed for one test.

#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform::screen {

class VirtualScreenTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualScreenBackend> backend_ = VirtualScreenBackend::create();
  // Declared after backend_ because members initialise in order and this one reads it.
  ScopedBackend scope_{backend_};
};

inline constexpr uint32_t kRed = 0xFFFF0000;
inline constexpr uint32_t kGreen = 0xFF00FF00;
inline constexpr uint32_t kBlue = 0xFF0000FF;

}  // namespace platform::screen
