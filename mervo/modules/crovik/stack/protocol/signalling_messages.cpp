#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/modules/crovik/stack/protocol/json_read.h"

#include <cctype>

namespace crovik {
namespace {

using nlohmann::json;
namespace rd = json_read;

// The two media halves of a stream as the login reply carries them.
void readAudioInfo(const json& audio, mervo::Stream* s) {
  rd::requireObject(audio);
  s->hasAudio = true;
  s->audioSource = audioSourceFromText(rd::text(rd::required(audio, "source")));
  s->audioMuted = rd::boolean(rd::required(audio, "muted"));
  s->audioFloor = rd::boolean(rd::required(audio, "floor"));
  if (const json* paused = rd::optional(audio, "paused")) s->audioPaused = rd::boolean(*paused);
}

void readVideoInfo(const json& video, mervo::Stream* s) {
  rd::requireObject(video);
  s->hasVideo = true;
  s->videoSource = videoSourceFromText(rd::text(rd::required(video, "source")));
  s->videoMuted = rd::boolean(rd::required(video, "muted"));
  s->videoFloor = rd::boolean(rd::required(video, "floor"));
  if (const json* paused = rd::optional(video, "paused")) s->videoPaused = rd::boolean(*paused);
  if (const json* simulcast = rd::optional(video, "simulcast"))
    s->hasSimulcast = rd::simulcastLayers(*simulcast, &s->simulcastLayers);
}

mervo::ParticipantPtr readParticipant(const json& j) {
  auto p = std::make_shared<mervo::Participant>();
  p->userId = rd::text(rd::required(j, "userId"));
  if (const json* previous = rd::optional(j, "previousRoomId")) p->previousRoomId = rd::text(*previous);
  if (const json* data = rd::optional(j, "userData")) p->userData = data->dump();
  return p;
}

mervo::StreamPtr readLoginStream(const json& j) {
  auto s = std::make_shared<mervo::Stream>();
  s->streamId = rd::text(rd::required(j, "streamId"));
  s->userId = rd::text(rd::required(j, "userId"));
  s->type = streamTypeFromText(rd::text(rd::required(j, "type")));
  const json& info = rd::requireObject(rd::required(j, "info"));
  s->hasMediaInfo = true;
  if (const json* audio = rd::optional(info, "audio")) readAudioInfo(*audio, s.get());
  if (const json* video = rd::optional(info, "video")) readVideoInfo(*video, s.get());
  return s;
}

const json& requireArray(const json& value) {
  if (!value.is_array())
    throw json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
  return value;
}

}  // namespace

void to_json(json& j, const SimulcastLayer& layer) {
  j["rid"] = wireText(layer.rid);
  j["maxWidth"] = layer.maxWidth;
  j["maxHeight"] = layer.maxHeight;
}

void to_json(json& j, const mervo::Permission& permission) {
  json& p = j["permission"];
  p["publish"]["audio"] = permission.publishAudio;
  p["publish"]["video"] = permission.publishVideo;
  p["subscribe"]["audio"] = permission.subscribeAudio;
  p["subscribe"]["video"] = permission.subscribeVideo;
  p["control"] = permission.control;
}

void to_json(json& j, const LoginParams& params) {
  // Parsed first, so a bad text leaves the value as it was.
  json userData = params.userData.empty() ? json::object() : json::parse(params.userData);
  j["userId"] = params.userId;
  j["type"] = params.userType;
  j["roomId"] = params.roomId;
  if (!params.previousRoomId.empty()) j["previousRoomId"] = params.previousRoomId;
  j["appId"] = params.appId;
  to_json(j, params.permission);
  const mervo::UserAgent& ua = params.userAgent;
  json& agent = j["userAgent"];
  agent["sdk"]["type"] = ua.sdkType;
  agent["sdk"]["version"] = ua.sdkVersion;
  agent["device"]["osName"] = ua.osName;
  agent["device"]["osVersion"] = ua.osVersion;
  agent["device"]["netType"] = ua.netType;
  agent["capabilities"]["isp"] = ua.isp;
  agent["capabilities"]["location"] = ua.location;
  agent["capabilities"]["trikleIce"] = ua.trickleIce;
  agent["capabilities"]["secure"] = ua.secure;
  agent["capabilities"]["secureType"] = ua.secureType;
  j["userData"] = std::move(userData);
  j["protocol"] = params.protocol;
}

void to_json(json& j, const PublishRequest& request) {
  j["type"] = wireText(request.type);
  j["streamId"] = request.streamId;
  if (request.hasMediaInfo) {
    json& media = j["media"];
    media = json::object();
    if (request.hasAudio) {
      media["audio"]["source"] = wireText(request.audioSource);
      media["audio"]["muted"] = request.audioMuted;
      media["audio"]["floor"] = request.audioFloor;
    }
    if (request.hasVideo) {
      json& video = media["video"];
      video["source"] = wireText(request.videoSource);
      video["muted"] = request.videoMuted;
      video["floor"] = request.videoFloor;
      if (request.hasSimulcast && !request.simulcastLayers.empty()) {
        json& layers = video["simulcast"];
        for (const auto& layer : request.simulcastLayers) layers.push_back(layer);
      }
    }
  }
  j["sdp"] = request.sdp;
}

void to_json(json& j, const PublishControlRequest& request) {
  j["type"] = wireText(request.type);
  j["streamId"] = request.streamId;
  if (!request.layers.empty()) {
    json& layers = j["simulcast"];
    for (const auto& layer : request.layers) layers.push_back(layer);
  }
}

void to_json(json& j, const SubscribeRequest& request) {
  j["userId"] = request.userId;
  j["subscriptionId"] = request.subscriptionId;
  json& audio = j["media"]["audio"];
  audio["has"] = request.hasAudio;
  if (request.hasAudio) audio["streamId"] = request.audioStreamId;
  json& video = j["media"]["video"];
  video["has"] = request.hasVideo;
  if (request.hasVideo) {
    video["streamId"] = request.videoStreamId;
    if (request.videoRid != SimulcastRid::kNone) video["rid"] = wireText(request.videoRid);
  }
  j["sdp"] = request.sdp;
}

void to_json(json& j, const SubscribeControlRequest& request) {
  j["subscriptionId"] = request.subscriptionId;
  j["type"] = wireText(request.type);
  j["rid"] = wireText(request.rid);
}

void to_json(json& j, const ControlCommandRequest& request) {
  j["type"] = wireText(request.type);
  if (request.hasStreamId) j["streamId"] = request.streamId;
  j["member"] = request.member;
}

void from_json(const json& j, LoginResponseResult& result) {
  LoginResponseResult read;
  const json& room = rd::requireObject(rd::required(j, "room"));
  read.roomId = rd::text(rd::required(room, "roomId"));
  if (const json* timeout = rd::optional(j, "sessionTimeout")) read.sessionTimeout = rd::boolean(*timeout);
  if (const json* unique = rd::optional(j, "roomUniqueId")) read.roomUniqueId = rd::text(*unique);
  if (const json* participants = rd::optional(room, "participants")) {
    for (const json& element : requireArray(*participants)) {
      auto p = readParticipant(element);
      if (!read.participants.contains(p->userId)) read.participantOrder.push_back(p->userId);
      read.participants[p->userId] = std::move(p);
    }
  }
  if (const json* streams = rd::optional(room, "streams")) {
    for (const json& element : requireArray(*streams)) {
      auto s = readLoginStream(element);
      read.streams[s->streamId] = std::move(s);
    }
  }
  result = std::move(read);
}

void from_json(const json& j, PublishResponse& response) {
  PublishResponse read;
  read.streamId = rd::text(rd::required(j, "streamId"));
  read.sdp = rd::text(rd::required(j, "sdp"));
  response = std::move(read);
}

void from_json(const json& j, SubscribeResponse& response) {
  SubscribeResponse read;
  read.subscriptionId = rd::text(rd::required(j, "subscriptionId"));
  read.sdp = rd::text(rd::required(j, "sdp"));
  response = std::move(read);
}

std::string createUniqueId() {
  std::string id = mervo::createUniqueString();
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace crovik
