/*
 * Holds the current login state and moves it only along the edges of a fixed table. The
 * constructor loads that table through initTransitions, which must happen before the first
 * changeState, and every accepted or refused change is logged.
 */
#include "mervo/modules/crovik/stack/login/login_state.h"

#include "mervo/common/foundation/log/xlog.h"

namespace crovik {

// LoginFailed, LoginTimeout, LogoutTimeout and Logouted lead only to Destroy, and Destroy leads
// nowhere. Relogining is the only state with an edge to itself.
const std::array<LoginState::Table::Transition, LoginState::kAllowedCount> LoginState::kAllowedTransitions = {{
    {New, Logining},          {New, Destroy},
    {Logining, LoginFailed},  {Logining, LoginTimeout}, {Logining, Logined}, {Logining, Logouting},
    {Logining, Destroy},      {LoginFailed, Destroy},   {LoginTimeout, Destroy},
    {Logined, Relogining},    {Logined, Logouting},     {Logined, Destroy},
    {Relogining, Logined},    {Relogining, Relogining}, {Relogining, Relogined}, {Relogining, Logouting},
    {Relogining, Destroy},    {Relogined, Relogining},  {Relogined, Logouting},  {Relogined, Destroy},
    {Logouting, LogoutTimeout}, {Logouting, Logouted},  {Logouting, Destroy},
    {LogoutTimeout, Destroy}, {Logouted, Destroy},
}};

// The texts follow the numeric order of the states: 10 gives "Destroy", while 11 is out of range
// and gives "Unknown".
const char* LoginState::stateText(uint32_t state) {
  static constexpr const char* kTexts[kStateCount] = {"New",        "Logining",  "LoginFailed",   "LoginTimeout",
                                                      "Logined",    "Relogining", "Relogined",    "Logouting",
                                                      "LogoutTimeout", "Logouted", "Destroy"};
  return state < kStateCount ? kTexts[state] : "Unknown";
}

LoginState::LoginState() {
  initTransitions();
  MERVO_LOG_INFO("LoginState ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

LoginState::~LoginState() {
  MERVO_LOG_INFO("LoginState dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

void LoginState::initTransitions() { transitions_.assign(kAllowedTransitions); }

// A refused change leaves current_ as it was and returns false, so the caller must check the
// result before acting on the new state.
bool LoginState::changeState(uint32_t target) {
  if (!transitions_.allowed(current_, target)) {
    MERVO_LOG_ERROR("Login : INVALID state change from %s to %s", stateText(current_), stateText(target));
    return false;
  }
  // Logged before the assignment, because the message needs the old state.
  MERVO_LOG_INFO("Login : state change from %s to %s", stateText(current_), stateText(target));
  current_ = target;
  return true;
}

}  // namespace crovik
