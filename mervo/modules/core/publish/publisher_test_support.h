#pragma once

// The room's side of publications in the publishers' unit tests (see
// StreamRoomFixture). Each publisher's support header adds its record.

#include "mervo/modules/core/testing/stream_room_fixture.h"

#include <memory>

namespace mervo::testing {

template <typename Publisher, typename Config>
class PublisherRoomFixture : public StreamRoomFixture<Publisher> {
 public:
  explicit PublisherRoomFixture(int logLevel = kLogDebug) : StreamRoomFixture<Publisher>(logLevel) {}

  void publish(const std::shared_ptr<Publisher>& publisher) {
    this->onRoomLoop([&] { publisher->publish(); });
  }
  void unpublish(const std::shared_ptr<Publisher>& publisher, bool roomExiting) {
    this->onRoomLoop([&] { publisher->unpublish(roomExiting); });
  }

 protected:
  // The fields every publication's record takes from the room.
  void fillRoomFields(Config* config) const {
    StreamRoomFixture<Publisher>::fillRoomFields(config);
    config->userId = this->kUserId;
  }
};

}  // namespace mervo::testing
