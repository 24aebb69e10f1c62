/*
 * Describes the login life cycle as constant data and hands it to the generic mervo::StateMachine
 * as a template argument. LoginState adds no members of its own, so changing the life cycle means
 * changing the states, texts and edges here together.
 */
#pragma once

#include "mervo/common/foundation/state/state_machine.h"

#include <array>
#include <cstdint>

namespace crovik {

struct LoginStates {
  // The values run from 0 without gaps because they double as positions in kStateTexts: Logined is
  // 4, and entry 4 is "Logined".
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
  // One more than the highest state, Destroy = 10; a new state has to raise it.
  static constexpr size_t kStateCount = 11;
  static constexpr uint32_t kInitialState = New;
  static constexpr std::array<const char*, kStateCount> kStateTexts = {
      "New",       "Logining",  "LoginFailed",   "LoginTimeout", "Logined", "Relogining",
      "Relogined", "Logouting", "LogoutTimeout", "Logouted",     "Destroy"};
  // Each pair is {from, to}. The size is written out, so a further edge doesn't compile until 25
  // is raised.
  static constexpr std::array<mervo::TransitionTable<kStateCount>::Transition, 25> kAllowedTransitions = {{
      {New, Logining},            {New, Destroy},
      {Logining, LoginFailed},    {Logining, LoginTimeout}, {Logining, Logined}, {Logining, Logouting},
      {Logining, Destroy},        {LoginFailed, Destroy},   {LoginTimeout, Destroy},
      {Logined, Relogining},      {Logined, Logouting},     {Logined, Destroy},
      {Relogining, Logined},      {Relogining, Relogining}, {Relogining, Relogined}, {Relogining, Logouting},
      {Relogining, Destroy},      {Relogined, Relogining},  {Relogined, Logouting},  {Relogined, Destroy},
      {Logouting, LogoutTimeout}, {Logouting, Logouted},    {Logouting, Destroy},
      {LogoutTimeout, Destroy},   {Logouted, Destroy},
  }};
  static constexpr const char* kClassName = "LoginState";
  static constexpr const char* kLogPrefix = "Login : ";
  static constexpr const char* kLogSender = "login_state";
};

// State machine of one login exchange; a refused change ends the step.
class LoginState final : public mervo::StateMachine<LoginStates> {};

}  // namespace crovik
