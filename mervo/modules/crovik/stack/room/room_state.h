/*
 * Describes the life cycle of a room as compile-time data: the states, the permitted moves and the
 * texts used for logging. RoomStates holds that data, and RoomState hands it to the
 * mervo::StateMachine template as its parameter.
 */
#pragma once

#include "mervo/common/foundation/state/state_machine.h"

#include <array>
#include <cstdint>

namespace crovik {

struct RoomStates {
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
  static constexpr uint32_t kInitialState = Created;
  // Indexed by the enum value, so entry 5 has to stay "Entered". A state added in the middle
  // shifts this list, and kStateCount grows with it.
  static constexpr std::array<const char*, kStateCount> kStateTexts = {
      "Created", "kInited", "Entering", "EnterFailed", "EnterTimeout", "Entered",
      "Exiting", "ExitTimeout", "Exited", "kDeinited", "kDestroyed"};
  // kDestroyed has no way out. A failed or timed-out enter leads to kDeinited, never back to
  // kInited, while Entered may reach Exited without passing Exiting.
  static constexpr std::array<mervo::TransitionTable<kStateCount>::Transition, 20> kAllowedTransitions = {{
      {Created, kInited},       {Created, kDestroyed},    {kInited, Entering},      {kInited, kDeinited},
      {Entering, EnterFailed},  {Entering, EnterTimeout}, {Entering, Entered},      {Entering, Exiting},
      {Entering, kDeinited},    {EnterFailed, kDeinited}, {EnterTimeout, kDeinited}, {Entered, Exiting},
      {Entered, Exited},        {Entered, kDeinited},     {Exiting, ExitTimeout},   {Exiting, Exited},
      {Exiting, kDeinited},     {ExitTimeout, kDeinited}, {Exited, kDeinited},      {kDeinited, kDestroyed},
  }};
  static constexpr const char* kClassName = "RoomState";
  static constexpr const char* kLogPrefix = "Room : ";
  static constexpr const char* kLogSender = "room_state";
};

// State machine of one signalling room; the owner drops an operation whose
// change is refused.
class RoomState final : public mervo::StateMachine<RoomStates> {};

}  // namespace crovik
