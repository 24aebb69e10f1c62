#pragma once

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/state/state_machine.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mervo {

struct RoomStates {
  enum State : uint32_t {
    Created = 0,
    Entering = 1,
    EnterFailed = 2,
    EnterTimeout = 3,
    Entered = 4,
    Exiting = 5,
    Exited = 6,
    kDestroyed = 7,
  };
  static constexpr size_t kStateCount = 8;
  static constexpr uint32_t kInitialState = Created;
  static constexpr std::array<const char*, kStateCount> kStateTexts = {
      "Created", "Entering", "EnterFailed", "EnterTimeout", "Entered", "Exiting", "Exited", "kDestroyed"};
  static constexpr std::array<TransitionTable<kStateCount>::Transition, 15> kAllowedTransitions = {{
      {Created, Entering},
      {Created, kDestroyed},
      {Entering, EnterFailed},
      {Entering, EnterTimeout},
      {Entering, Entered},
      {Entering, Exiting},
      {Entering, kDestroyed},
      {EnterFailed, kDestroyed},
      {EnterTimeout, kDestroyed},
      {Entered, Exiting},
      {Entered, Exited},
      {Entered, kDestroyed},
      {Exiting, Exited},
      {Exiting, kDestroyed},
      {Exited, kDestroyed},
  }};
  static constexpr const char* kClassName = "RoomState";
  static constexpr const char* kLogPrefix = "Room : ";
  // Every line of the room's machine, whoever asks for the change.
  static constexpr const char* kLogSender = MERVO_LOG_LINE_SENDER;
};

using RoomStateType = RoomStates::State;

// Lifecycle of one room of the room core. No lock: the room reads and
// changes it on its loop (and in its destructor, once nothing else uses it).
class RoomState final : public StateMachine<RoomStates> {
 public:
  bool isValidChange(uint32_t from, uint32_t to) const { return isTransitionAllowed(from, to); }
  void initTable() { initTransitions(); }
  RoomStateType state() const { return static_cast<RoomStateType>(current()); }
};

}  // namespace mervo
