#pragma once

#include "mervo/modules/crovik/stack/publish/publication_state.h"
#include "mervo/common/foundation/state/state_machine.h"

#include <array>
#include <cstdint>

namespace crovik {

struct SubscriptionStates {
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
  static constexpr uint32_t kInitialState = Create;
  // ResubscribingTimeout prints as "Resubscribing", as the logs always have.
  static constexpr std::array<const char*, kStateCount> kStateTexts = {
      "Create",        "Subscribing",  "SubscribingTimeout", "Subscribed",   "Resubscribing",
      "Resubscribing", "Resubscribed", "Unsubscribing",      "Unsubscribed", "Destroy"};
  // Positions match the publication's states one for one.
  static constexpr auto kAllowedTransitions = PublicationStates::kAllowedTransitions;
  static constexpr const char* kClassName = "SubscriptionState";
  static constexpr const char* kLogPrefix = "Subscription: ";
  static constexpr const char* kLogSender = "subscription_state";
};
static_assert(SubscriptionStates::kStateCount == PublicationStates::kStateCount);
// Same values position for position, so the shared table means the same.
static_assert(uint32_t{SubscriptionStates::Resubscribing} == uint32_t{PublicationStates::Republishing} &&
              uint32_t{SubscriptionStates::Unsubscribing} == uint32_t{PublicationStates::Unpublishing} &&
              uint32_t{SubscriptionStates::Destroy} == uint32_t{PublicationStates::Destroy});

// State machine of one subscription; same shape and table as a publication's.
class SubscriptionState final : public mervo::StateMachine<SubscriptionStates> {};

}  // namespace crovik
