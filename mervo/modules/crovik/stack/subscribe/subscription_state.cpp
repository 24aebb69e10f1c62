/*
 * Holds the current state of a subscription and accepts a change only if the transition table
 * lists it. The table is taken from the publication, so both lifecycles follow the same rules by
 * position. Every accepted or refused change is logged.
 */
#include "mervo/modules/crovik/stack/subscribe/subscription_state.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/stack/publish/publication_state.h"

namespace crovik {

static_assert(SubscriptionState::kStateCount == PublicationState::kStateCount);

// Values outside the table give "Unknown" instead of reading past the array.
const char* SubscriptionState::stateText(uint32_t state) {
  static constexpr const char* kTexts[kStateCount] = {
      "Create",        "Subscribing",  "SubscribingTimeout", "Subscribed", "Resubscribing", "Resubscribing",
      "Resubscribed",  "Unsubscribing", "Unsubscribed",      "Destroy"};
  return state < kStateCount ? kTexts[state] : "Unknown";
}

SubscriptionState::SubscriptionState() {
  initTransitions();
  MERVO_LOG_INFO("SubscriptionState ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

SubscriptionState::~SubscriptionState() {
  MERVO_LOG_INFO("SubscriptionState dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

// Positions match the publication's states one for one.
void SubscriptionState::initTransitions() { transitions_.assign(PublicationState::kAllowedTransitions); }

// A refused change leaves current_ as it was and returns false, so callers can use the call as a
// guard: Unsubscribing to Subscribed is refused, and a late answer stops there.
bool SubscriptionState::changeState(uint32_t target) {
  if (!transitions_.allowed(current_, target)) {
    MERVO_LOG_ERROR("Subscription: INVALID state change from %s to %s", stateText(current_), stateText(target));
    return false;
  }
  MERVO_LOG_INFO("Subscription: state change from %s to %s", stateText(current_), stateText(target));
  current_ = target;
  return true;
}

}  // namespace crovik
