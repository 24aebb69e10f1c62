#pragma once

#include "mervo/modules/crovik/stack/protocol/signalling_types.h"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace crovik {

struct LoginParams {
  std::string userId;
  mervo::UserType userType = 0;
  std::string roomId;
  std::string previousRoomId;
  std::string appId;
  mervo::Permission permission;
  mervo::UserAgent userAgent;
  mervo::UserData userData;
  std::string protocol;
};

struct LoginResponseResult {
  std::string roomId;
  std::string roomUniqueId;
  bool sessionTimeout = false;
  std::unordered_map<std::string, mervo::ParticipantPtr> participants;
  // The participants' user ids in the order the server lists them (the order
  // they came into the room), each once.
  std::vector<std::string> participantOrder;
  std::unordered_map<std::string, mervo::StreamPtr> streams;
};

// The stream description copied from the publication, plus the offer.
struct PublishRequest : mervo::Stream {
  std::string sdp;
};

struct PublishResponse {
  std::string streamId;
  std::string sdp;
};

struct SubscribeResponse {
  std::string subscriptionId;
  std::string sdp;
};

struct PublishControlRequest {
  PublishControlType type = PublishControlType::kSimulcast;
  std::string streamId;
  SimulcastLayerList layers;
};

struct SubscribeRequest {
  std::string userId;
  std::string subscriptionId;
  bool hasAudio = false;
  std::string audioStreamId;
  bool hasVideo = false;
  std::string videoStreamId;
  SimulcastRid videoRid = SimulcastRid::kNone;
  std::string sdp;
};

struct SubscribeControlRequest {
  std::string subscriptionId;
  SubscribeControlType type = SubscribeControlType::kSimulcast;
  SimulcastRid rid = SimulcastRid::kNone;
};

struct ControlCommandRequest {
  ControlCommandType type = ControlCommandType::kKick;
  bool hasStreamId = false;
  std::string streamId;
  // The user the command addresses.
  std::string member;
};

// Writers fill an object (or null) value. The login writer throws the JSON
// library's parse_error when the user data text is not JSON.
void to_json(nlohmann::json& j, const SimulcastLayer& layer);
void to_json(nlohmann::json& j, const mervo::Permission& permission);
void to_json(nlohmann::json& j, const LoginParams& params);
void to_json(nlohmann::json& j, const PublishRequest& request);
void to_json(nlohmann::json& j, const PublishControlRequest& request);
void to_json(nlohmann::json& j, const SubscribeRequest& request);
void to_json(nlohmann::json& j, const SubscribeControlRequest& request);
void to_json(nlohmann::json& j, const ControlCommandRequest& request);

// Readers of a reply's "result". They throw the JSON library's out_of_range
// or type_error on malformed input and leave the record untouched then.
void from_json(const nlohmann::json& j, LoginResponseResult& result);
void from_json(const nlohmann::json& j, PublishResponse& response);
void from_json(const nlohmann::json& j, SubscribeResponse& response);

// 32 lower-case characters, new on every call; for stream and subscription ids.
std::string createUniqueId();

// Non-throwing form of a reader: false, with the library's message in *error
// when given, for malformed input.
template <typename Record>
bool tryFromJson(const nlohmann::json& j, Record& record, std::string* error = nullptr) {
  try {
    from_json(j, record);
    return true;
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace crovik
