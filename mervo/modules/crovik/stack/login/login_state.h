#pragma once

#include "mervo/modules/crovik/stack/room/transition_table.h"

#include <cstdint>

namespace crovik {

// State machine of one login exchange; a refused change ends the step.
class LoginState {
 public:
  enum State : uint32_t {
    New = 0,
    Logining = 1,
    LoginFailed = 2,
    LoginTimeout = 3,
    Logined = 4,
    Relogining = 5,
    Relogined = 6,
    Logouting = 7,
    LogoutTimeout = 8,
    Logouted = 9,
    Destroy = 10,
  };
  static constexpr size_t kStateCount = 11;
  using Table = TransitionTable<kStateCount>;
  static constexpr size_t kAllowedCount = 25;
  static const std::array<Table::Transition, kAllowedCount> kAllowedTransitions;

  LoginState();
  ~LoginState();
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;

  bool changeState(uint32_t target);
  bool isTransitionAllowed(uint32_t from, uint32_t to) const { return transitions_.allowed(from, to); }
  void initTransitions();
  uint32_t current() const { return current_; }

  static const char* stateText(uint32_t state);

 private:
  Table transitions_;
  uint32_t current_ = New;
};

}  // namespace crovik
