#pragma once

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace crovik {

enum class NotificationType : int32_t {
  kParticipantJoin = 0,
  kParticipantLeave = 1,
  kStreamAdd = 2,
  kStreamUpdate = 3,
  kStreamRemove = 4,
  kDrop = 5,
  kPermissionChange = 6,
};

enum class DropCause : int32_t { kKicked = 0, kRepeatLogin = 1, kDisbanded = 2 };

// A delivered notification lives only for the callback; keepers clone it.
class Notification {
 public:
  virtual std::unique_ptr<Notification> clone() const = 0;
  virtual ~Notification() = default;
};

// Clones share the participant record.
class ParticipantJoin : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<ParticipantJoin>(*this); }

  mervo::ParticipantPtr participant;
};

class ParticipantLeave : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<ParticipantLeave>(*this); }

  std::string userId;
  int32_t reason = 0;
};

// Clones share the stream record.
class StreamAdd : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<StreamAdd>(*this); }

  mervo::StreamPtr stream;
};

class StreamRemove : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<StreamRemove>(*this); }

  std::string userId;
  std::string streamId;
};

class StreamUpdate : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<StreamUpdate>(*this); }

  std::string userId;
  std::string streamId;
  bool hasSimulcast = false;
  SimulcastLayerList simulcastLayers;
  bool hasLiveStatus = false;
  bool hasAudio = false;
  bool audioMuted = false;
  bool audioFloor = false;
  bool audioPaused = false;
  bool hasVideo = false;
  bool videoMuted = false;
  bool videoFloor = false;
  bool videoPaused = false;
};

class DropByServer : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<DropByServer>(*this); }

  DropCause cause = DropCause::kKicked;
};

// Carries only what changed: a group applies when its has-flag is set.
class PermissionChange : public Notification {
 public:
  std::unique_ptr<Notification> clone() const override { return std::make_unique<PermissionChange>(*this); }

  std::string userId;
  bool hasPublish = false;
  bool publishAudio = false;
  bool publishVideo = false;
  bool hasSubscribe = false;
  bool subscribeAudio = false;
  bool subscribeVideo = false;
  bool hasControl = false;
  bool control = false;
};

// Readers of a notification's "params". They throw the JSON library's
// out_of_range or type_error on malformed input and leave the object
// untouched then. Join and add install a new shared record.
void from_json(const nlohmann::json& j, ParticipantJoin& notification);
void from_json(const nlohmann::json& j, ParticipantLeave& notification);
void from_json(const nlohmann::json& j, StreamAdd& notification);
void from_json(const nlohmann::json& j, StreamRemove& notification);
void from_json(const nlohmann::json& j, StreamUpdate& notification);
void from_json(const nlohmann::json& j, DropByServer& notification);
void from_json(const nlohmann::json& j, PermissionChange& notification);

}  // namespace crovik
