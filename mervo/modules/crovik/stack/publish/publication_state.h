#pragma once

#include "mervo/common/foundation/state/state_machine.h"

#include <array>
#include <cstdint>

namespace crovik {

struct PublicationStates {
  enum State : uint32_t {
    Create = 0,
    Publishing = 1,
    PublishingTimeout = 2,
    Published = 3,
    Republishing = 4,
    RepublishingTimeout = 5,
    Republished = 6,
    Unpublishing = 7,
    Unpublished = 8,
    Destroy = 9,
  };
  static constexpr size_t kStateCount = 10;
  static constexpr uint32_t kInitialState = Create;
  static constexpr std::array<const char*, kStateCount> kStateTexts = {
      "Create",       "Publishing",          "PublishingTimeout", "Published",   "Republishing",
      "RepublishingTimeout", "Republished", "Unpublishing",      "Unpublished", "Destroy"};
  // Shared with the subscription's machine, which has the same shape.
  static constexpr std::array<mervo::TransitionTable<kStateCount>::Transition, 27> kAllowedTransitions = {{
      {Create, Publishing},                {Create, Destroy},
      {Publishing, PublishingTimeout},     {Publishing, Published},          {Publishing, Unpublishing},
      {Publishing, Destroy},               {PublishingTimeout, Publishing},  {PublishingTimeout, Unpublishing},
      {PublishingTimeout, Destroy},        {Published, Republishing},        {Published, Unpublishing},
      {Published, Destroy},                {Republishing, Published},        {Republishing, Republishing},
      {Republishing, RepublishingTimeout}, {Republishing, Republished},      {Republishing, Unpublishing},
      {Republishing, Destroy},             {RepublishingTimeout, Republishing}, {RepublishingTimeout, Unpublishing},
      {RepublishingTimeout, Destroy},      {Republished, Republishing},      {Republished, Unpublishing},
      {Republished, Destroy},              {Unpublishing, Unpublished},      {Unpublishing, Destroy},
      {Unpublished, Destroy},
  }};
  static constexpr const char* kClassName = "PublicationState";
  static constexpr const char* kLogPrefix = "Publication: ";
  static constexpr const char* kLogSender = "publication_state";
};

// State machine of one publication.
class PublicationState final : public mervo::StateMachine<PublicationStates> {};

}  // namespace crovik
