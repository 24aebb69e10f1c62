#pragma once

#include "mervo/modules/crovik/stack/room/transition_table.h"

#include <cstdint>

namespace crovik {

// State machine of one subscription; same shape and table as a publication's.
class SubscriptionState {
 public:
  enum State : uint32_t {
    Create = 0,
    Subscribing = 1,
    SubscribingTimeout = 2,
    Subscribed = 3,
    Resubscribing = 4,
    ResubscribingTimeout = 5,
    Resubscribed = 6,
    Unsubscribing = 7,
    Unsubscribed = 8,
    Destroy = 9,
  };
  static constexpr size_t kStateCount = 10;
  using Table = TransitionTable<kStateCount>;

  SubscriptionState();
  ~SubscriptionState();
  SubscriptionState(const SubscriptionState&) = delete;
  SubscriptionState& operator=(const SubscriptionState&) = delete;

  bool changeState(uint32_t target);
  bool isTransitionAllowed(uint32_t from, uint32_t to) const { return transitions_.allowed(from, to); }
  void initTransitions();
  uint32_t current() const { return current_; }

  // ResubscribingTimeout prints as "Resubscribing", as the logs always have.
  static const char* stateText(uint32_t state);

 private:
  Table transitions_;
  uint32_t current_ = Create;
};

}  // namespace crovik
