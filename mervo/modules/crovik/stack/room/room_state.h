#pragma once

#include "mervo/modules/crovik/stack/room/transition_table.h"

#include <cstdint>

namespace crovik {

// State machine of one signalling room; the owner drops an operation whose
// change is refused.
class RoomState {
 public:
  enum State : uint32_t {
    Created = 0,
    kInited = 1,
    Entering = 2,
    EnterFailed = 3,
    EnterTimeout = 4,
    Entered = 5,
    Exiting = 6,
    ExitTimeout = 7,
    Exited = 8,
    kDeinited = 9,
    kDestroyed = 10,
  };
  static constexpr size_t kStateCount = 11;
  using Table = TransitionTable<kStateCount>;
  static constexpr size_t kAllowedCount = 20;
  static const std::array<Table::Transition, kAllowedCount> kAllowedTransitions;

  RoomState();
  ~RoomState();
  RoomState(const RoomState&) = delete;
  RoomState& operator=(const RoomState&) = delete;

  // Moves to target when the table allows it; logs either way.
  bool changeState(uint32_t target);
  bool isTransitionAllowed(uint32_t from, uint32_t to) const { return transitions_.allowed(from, to); }
  void initTransitions();
  uint32_t current() const { return current_; }

  static const char* stateText(uint32_t state);

 private:
  Table transitions_;
  uint32_t current_ = Created;
};

}  // namespace crovik
