#pragma once

#include <cstdint>

namespace crovik {

// Statuses the stack reports through a result callback when it cannot carry
// out an operation at all, so no caller waits for an answer that never comes.
struct RoomErrors {
  static constexpr int32_t kEnterTimeout = -100020;
  static constexpr int32_t kExitTimeout = -100021;
  static constexpr int32_t kRoomNotFound = -100040;
  static constexpr int32_t kRoomNotEntered = -100041;
  static constexpr int32_t kRoomExists = -100042;
  static constexpr int32_t kUserNotFound = -100043;
  static constexpr int32_t kStreamNotFound = -100044;
  static constexpr int32_t kInvalidParams = -100045;
  static constexpr int32_t kExitRefused = -100046;
  static constexpr int32_t kDropped = -100047;
};

}  // namespace crovik
