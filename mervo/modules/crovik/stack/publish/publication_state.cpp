#include "mervo/modules/crovik/stack/publish/publication_state.h"

#include "mervo/common/foundation/log/xlog.h"

namespace crovik {

const std::array<PublicationState::Table::Transition, PublicationState::kAllowedCount>
    PublicationState::kAllowedTransitions = {{
        {Create, Publishing},           {Create, Destroy},
        {Publishing, PublishingTimeout}, {Publishing, Published},       {Publishing, Unpublishing},
        {Publishing, Destroy},          {PublishingTimeout, Publishing}, {PublishingTimeout, Unpublishing},
        {PublishingTimeout, Destroy},   {Published, Republishing},      {Published, Unpublishing},
        {Published, Destroy},           {Republishing, Published},      {Republishing, Republishing},
        {Republishing, RepublishingTimeout}, {Republishing, Republished}, {Republishing, Unpublishing},
        {Republishing, Destroy},        {RepublishingTimeout, Republishing}, {RepublishingTimeout, Unpublishing},
        {RepublishingTimeout, Destroy}, {Republished, Republishing},    {Republished, Unpublishing},
        {Republished, Destroy},         {Unpublishing, Unpublished},    {Unpublishing, Destroy},
        {Unpublished, Destroy},
    }};

const char* PublicationState::stateText(uint32_t state) {
  static constexpr const char* kTexts[kStateCount] = {
      "Create",           "Publishing",  "PublishingTimeout", "Published", "Republishing", "RepublishingTimeout",
      "Republished",      "Unpublishing", "Unpublished",      "Destroy"};
  return state < kStateCount ? kTexts[state] : "Unknown";
}

PublicationState::PublicationState() {
  initTransitions();
  MERVO_LOG_INFO("PublicationState ctor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

PublicationState::~PublicationState() {
  MERVO_LOG_INFO("PublicationState dtor[%p] currrent_state: %s", static_cast<void*>(this), stateText(current_));
}

void PublicationState::initTransitions() { transitions_.assign(kAllowedTransitions); }

bool PublicationState::changeState(uint32_t target) {
  if (!transitions_.allowed(current_, target)) {
    MERVO_LOG_ERROR("Publication: INVALID state change from %s to %s", stateText(current_), stateText(target));
    return false;
  }
  MERVO_LOG_INFO("Publication: state change from %s to %s", stateText(current_), stateText(target));
  current_ = target;
  return true;
}

}  // namespace crovik
