#pragma once

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/state/transition_table.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mervo {

// A table-driven state machine: an allowed-change table and the current
// state. `States` names everything that differs between machines:
//   enum State : uint32_t { ... };        the states, values from 0
//   kStateCount, kInitialState;
//   kStateTexts                           what the log lines print per state
//   kAllowedTransitions                   std::array of {from, to}
//   kClassName ("RoomState"), kLogPrefix ("Room : "), kLogSender (source name);
//   optionally kLogLifetime = false, for owners that write their own
//   ctor/dtor lines under their own address.
// The enumerators stay reachable through the machine (`RoomState::Entered`).
template <typename States>
class StateMachine : public States {
 public:
  static constexpr size_t kStateCount = States::kStateCount;
  using Table = TransitionTable<kStateCount>;
  static constexpr size_t kAllowedCount = States::kAllowedTransitions.size();

  StateMachine() {
    initTransitions();
    if (logsLifetime())
      log(mervo::kLogInfo, States::kLogSender, "%s ctor[%p] currrent_state: %s", States::kClassName,
          static_cast<void*>(this), stateText(current_));
  }
  ~StateMachine() {
    if (logsLifetime())
      log(mervo::kLogInfo, States::kLogSender, "%s dtor[%p] currrent_state: %s", States::kClassName,
          static_cast<void*>(this), stateText(current_));
  }
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Moves to target when the table allows it; logs either way. An owner
  // that logs in the SDK form passes its own "<file>:<line>" as sender.
  bool changeState(uint32_t target, const char* sender = States::kLogSender) {
    if (!transitions_.allowed(current_, target)) {
      log(mervo::kLogError, sender, "%sINVALID state change from %s to %s", States::kLogPrefix, stateText(current_),
          stateText(target));
      return false;
    }
    log(mervo::kLogInfo, sender, "%sstate change from %s to %s", States::kLogPrefix, stateText(current_),
        stateText(target));
    current_ = target;
    return true;
  }
  bool isTransitionAllowed(uint32_t from, uint32_t to) const { return transitions_.allowed(from, to); }
  void initTransitions() { transitions_.assign(States::kAllowedTransitions); }
  uint32_t current() const { return current_; }

  static const char* stateText(uint32_t state) { return state < kStateCount ? States::kStateTexts[state] : "Unknown"; }

 private:
  static constexpr bool logsLifetime() {
    if constexpr (requires { States::kLogLifetime; })
      return States::kLogLifetime;
    else
      return true;
  }

  // The SDK line form, under the machine's own source name.
  template <typename... Args>
  static void log(int level, const char* sender, const char* format, Args... args) {
    if (level > mervo::logLevel()) return;
    mervo::xlogRegisterThread(nullptr);
    mervo::logWrite(level, sender, format, args...);
  }

  Table transitions_;
  uint32_t current_ = States::kInitialState;
};

}  // namespace mervo
