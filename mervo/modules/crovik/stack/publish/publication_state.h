#pragma once

#include "mervo/modules/crovik/stack/room/transition_table.h"

#include <cstdint>

namespace crovik {

// State machine of one publication.
class PublicationState {
 public:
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
  using Table = TransitionTable<kStateCount>;
  static constexpr size_t kAllowedCount = 27;
  // Shared with the subscription's machine, which has the same shape.
  static const std::array<Table::Transition, kAllowedCount> kAllowedTransitions;

  PublicationState();
  ~PublicationState();
  PublicationState(const PublicationState&) = delete;
  PublicationState& operator=(const PublicationState&) = delete;

  bool changeState(uint32_t target);
  bool isTransitionAllowed(uint32_t from, uint32_t to) const { return transitions_.allowed(from, to); }
  void initTransitions();
  uint32_t current() const { return current_; }

  static const char* stateText(uint32_t state);

 private:
  Table transitions_;
  uint32_t current_ = Create;
};

}  // namespace crovik
