/*
 * Turns the params of a server notification into typed records. Each from_json overload looks
 * members up through json_read, whose exceptions pass straight to the caller. Values are gathered
 * in locals or in a fresh record and assigned to the target last, so a throw midway leaves the
 * target as it was. An absent optional member keeps the record's default.
 */
#include "mervo/modules/crovik/stack/protocol/notifications.h"

#include "mervo/modules/crovik/stack/protocol/json_read.h"

namespace crovik {
namespace {

using nlohmann::json;
namespace rd = json_read;

// One medium's flags inside liveStatus. muted and floor must be present, while paused may be
// missing and then stays false.
struct MediumLiveStatus {
  bool muted = false;
  bool floor = false;
  bool paused = false;
};

MediumLiveStatus readLiveStatus(const json& medium) {
  rd::requireObject(medium);
  MediumLiveStatus status;
  status.muted = rd::boolean(rd::required(medium, "muted"));
  status.floor = rd::boolean(rd::required(medium, "floor"));
  if (const json* paused = rd::optional(medium, "paused")) status.paused = rd::boolean(*paused);
  return status;
}

// An "audio"/"video" permission group: both flags required.
void readPermissionGroup(const json& group, bool* audio, bool* video) {
  rd::requireObject(group);
  *audio = rd::boolean(rd::required(group, "audio"));
  *video = rd::boolean(rd::required(group, "video"));
}

}  // namespace

void from_json(const json& j, ParticipantJoin& notification) {
  auto p = std::make_shared<mervo::Participant>();
  p->userId = rd::text(rd::required(j, "userId"));
  if (const json* previous = rd::optional(j, "previousRoomId")) p->previousRoomId = rd::text(*previous);
  // Kept as serialised text whatever its JSON type: the library sorts object keys, so
  // {"b":1,"a":2} becomes {"a":2,"b":1}, and a string keeps its quotes.
  if (const json* data = rd::optional(j, "userData")) p->userData = data->dump();
  // Replaces the pointer rather than writing through it, so clones holding the earlier record do
  // not change.
  notification.participant = std::move(p);
}

void from_json(const json& j, ParticipantLeave& notification) {
  std::string userId = rd::text(rd::required(j, "userId"));
  // Read before either field is assigned; a bad reason would otherwise leave a new userId beside
  // an old reason.
  const int32_t reason = rd::int32(rd::required(j, "reason"));
  notification.userId = std::move(userId);
  notification.reason = reason;
}

void from_json(const json& j, StreamAdd& notification) {
  auto s = std::make_shared<mervo::Stream>();
  s->userId = rd::text(rd::required(j, "userId"));
  s->streamId = rd::text(rd::required(j, "streamId"));
  const json& data = rd::requireObject(rd::required(j, "data"));
  const json& type = rd::required(data, "type");
  // The type member must exist, but a value other than the string "forward", even a number, counts
  // as mixed. Testing is_string first keeps get from throwing.
  s->type = type.is_string() && type.get<std::string>() == "forward" ? mervo::StreamType::kForward
                                                                     : mervo::StreamType::kMixed;
  const json& media = rd::required(data, "media");
  // media must be present but need not be an object; 1 or null then means no media info. An info
  // member that is present must be an object.
  const json* info = media.is_object() ? rd::optional(media, "info") : nullptr;
  if (info) {
    rd::requireObject(*info);
    s->hasMediaInfo = true;
    if (const json* audio = rd::optional(*info, "audio")) {
      rd::requireObject(*audio);
      // The flag may go up before the fields are read, because a throw discards s along with it.
      s->hasAudio = true;
      s->audioMuted = rd::boolean(rd::required(*audio, "muted"));
      s->audioFloor = rd::boolean(rd::required(*audio, "floor"));
      s->audioSource = audioSourceFromText(rd::text(rd::required(*audio, "source")));
    }
    if (const json* video = rd::optional(*info, "video")) {
      rd::requireObject(*video);
      s->hasVideo = true;
      s->videoMuted = rd::boolean(rd::required(*video, "muted"));
      s->videoFloor = rd::boolean(rd::required(*video, "floor"));
      s->videoSource = videoSourceFromText(rd::text(rd::required(*video, "source")));
      // An empty list or null leaves hasSimulcast false, the same as a missing member.
      if (const json* simulcast = rd::optional(*video, "simulcast"))
        s->hasSimulcast = rd::simulcastLayers(*simulcast, &s->simulcastLayers);
    }
  }
  notification.stream = std::move(s);
}

void from_json(const json& j, StreamRemove& notification) {
  std::string userId = rd::text(rd::required(j, "userId"));
  std::string streamId = rd::text(rd::required(j, "streamId"));
  notification.userId = std::move(userId);
  notification.streamId = std::move(streamId);
}

void from_json(const json& j, StreamUpdate& notification) {
  // Starting from a fresh record drops flags and layers left in notification by an earlier read;
  // simulcastLayers would otherwise append to the old list.
  StreamUpdate read;
  read.userId = rd::text(rd::required(j, "userId"));
  read.streamId = rd::text(rd::required(j, "streamId"));
  const json& data = rd::requireObject(rd::required(j, "data"));
  if (const json* simulcast = rd::optional(data, "simulcast"))
    read.hasSimulcast = rd::simulcastLayers(*simulcast, &read.simulcastLayers);
  if (const json* live = rd::optional(data, "liveStatus")) {
    rd::requireObject(*live);
    // An empty liveStatus object sets this flag while hasAudio and hasVideo stay false.
    read.hasLiveStatus = true;
    if (const json* audio = rd::optional(*live, "audio")) {
      const MediumLiveStatus status = readLiveStatus(*audio);
      read.hasAudio = true;
      read.audioMuted = status.muted;
      read.audioFloor = status.floor;
      read.audioPaused = status.paused;
    }
    if (const json* video = rd::optional(*live, "video")) {
      const MediumLiveStatus status = readLiveStatus(*video);
      read.hasVideo = true;
      read.videoMuted = status.muted;
      read.videoFloor = status.floor;
      read.videoPaused = status.paused;
    }
  }
  notification = std::move(read);
}

void from_json(const json& j, DropByServer& notification) {
  const std::string cause = rd::text(rd::required(j, "cause"));
  if (cause == "kicked") {
    notification.cause = DropCause::kKicked;
  } else if (cause == "repeatlogin") {
    notification.cause = DropCause::kRepeatLogin;
  } else if (cause == "disbanded") {
    notification.cause = DropCause::kDisbanded;
  } else {
    // Unknown causes are no failure; the room treats them as a kick.
    notification.cause = DropCause::kKicked;
  }
}

void from_json(const json& j, PermissionChange& notification) {
  PermissionChange read;
  read.userId = rd::text(rd::required(j, "userId"));
  if (const json* publish = rd::optional(j, "publish")) {
    readPermissionGroup(*publish, &read.publishAudio, &read.publishVideo);
    read.hasPublish = true;
  }
  if (const json* subscribe = rd::optional(j, "subscribe")) {
    readPermissionGroup(*subscribe, &read.subscribeAudio, &read.subscribeVideo);
    read.hasSubscribe = true;
  }
  if (const json* control = rd::optional(j, "control")) {
    // Value and presence are separate: {"control": false} gives control false with hasControl
    // true, while an absent member leaves both false.
    read.control = rd::boolean(*control);
    read.hasControl = true;
  }
  notification = std::move(read);
}

}  // namespace crovik
