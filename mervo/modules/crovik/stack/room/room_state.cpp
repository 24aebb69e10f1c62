/*
 * Guards the life cycle of a room: a table lists the permitted state pairs, and changeState looks
 * a request up there before it moves current_. The constructor loads the table, so the first
 * change asked of a new object is already checked. Construction, destruction, accepted changes and
 * refusals each leave a log line.
 */
#include "mervo/modules/crovik/stack/room/room_state.h"

#include "mervo/common/foundation/log/xlog.h"

namespace crovik {

const std::array<RoomState::Table::Transition, RoomState::kAllowedCount> RoomState::kAllowedTransitions = {{
    {Created, kInited},       {Created, kDestroyed},    {kInited, Entering},      {kInited, kDeinited},
    {Entering, EnterFailed},  {Entering, EnterTimeout}, {Entering, Entered},      {Entering, Exiting},
    {Entering, kDeinited},    {EnterFailed, kDeinited}, {EnterTimeout, kDeinited}, {Entered, Exiting},
    {Entered, Exited},        {Entered, kDeinited},     {Exiting, ExitTimeout},   {Exiting, Exited},
    {Exiting, kDeinited},     {ExitTimeout, kDeinited}, {Exited, kDeinited},      {kDeinited, kDestroyed},
}};

const char* RoomState::stateText(uint32_t state) {
  static constexpr const char* kTexts[kStateCount] = {"Created", "kInited",     "Entering", "EnterFailed",
                                                      "EnterTimeout", "Entered", "Exiting",  "ExitTimeout",
                                                      "Exited",  "kDeinited",   "kDestroyed"};
  // The bound keeps a refused target such as 99 from reading past the 11 names; it is logged as
  // "Unknown".
  return state < kStateCount ? kTexts[state] : "Unknown";
}

RoomState::RoomState() {
  initTransitions();
  MERVO_LOG_INFO("RoomState ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

RoomState::~RoomState() {
  MERVO_LOG_INFO("RoomState dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

void RoomState::initTransitions() { transitions_.assign(kAllowedTransitions); }

bool RoomState::changeState(uint32_t target) {
  // A refusal leaves current_ untouched, so callers must look at the result. No state lists
  // itself: Exiting to Exiting is refused.
  if (!transitions_.allowed(current_, target)) {
    MERVO_LOG_ERROR("Room : INVALID state change from %s to %s", stateText(current_), stateText(target));
    return false;
  }
  // Logged before the assignment, while current_ still holds the old state.
  MERVO_LOG_INFO("Room : state change from %s to %s", stateText(current_), stateText(target));
  current_ = target;
  return true;
}

}  // namespace crovik
