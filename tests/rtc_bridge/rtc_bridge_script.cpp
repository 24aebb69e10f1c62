/*
 * Turns one line of script text into a command, a blank mark or a refusal that names its reason. A
 * constant table gives each command name its kind and the members it takes. parseBridgeLine first
 * checks the JSON, the command name and the set of members against that table, then reads the
 * values by kind, checking types and ranges. The first check that fails decides the answer. Calls
 * share nothing but the table, so a line's result does not depend on earlier lines.
 */
#include "tests/rtc_bridge/rtc_bridge_script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <map>
#include <vector>

namespace rtcbridge {

namespace {

using nlohmann::json;

// The list is both what a command may have and what it must have, apart from "cmd"; there are no
// optional members.
struct Spec {
  BridgeCommandKind kind;
  std::vector<const char*> fields;
};

// Built on the first call and returned by reference, so the iterators of find() and end() in
// separate calls belong to the same map.
const std::map<std::string, Spec>& specs() {
  static const std::map<std::string, Spec> table = {
      {"enterRoom", {BridgeCommandKind::EnterRoom, {}}},
      {"exitRoom", {BridgeCommandKind::ExitRoom, {}}},
      {"startMyAudio", {BridgeCommandKind::StartMyAudio, {}}},
      {"stopMyAudio", {BridgeCommandKind::StopMyAudio, {}}},
      {"changeRole", {BridgeCommandKind::ChangeRole, {"role", "accountId"}}},
      {"refuseReceiveAudio", {BridgeCommandKind::RefuseReceiveAudio, {"refuse"}}},
      {"setVisible", {BridgeCommandKind::SetVisible, {"userId", "visible"}}},
      {"startVideo", {BridgeCommandKind::StartVideo, {"userId"}}},
      {"stopVideo", {BridgeCommandKind::StopVideo, {"userId"}}},
      {"switchBigStream", {BridgeCommandKind::SwitchBigStream, {"userId", "big"}}},
      {"galleryPage", {BridgeCommandKind::GalleryPage, {"page", "oldPage", "pageSize"}}},
      {"startLocalVideo", {BridgeCommandKind::StartLocalVideo, {}}},
      {"enableSmallVideoStream", {BridgeCommandKind::EnableSmallVideoStream, {}}},
      {"grabView", {BridgeCommandKind::GrabView, {"userId", "file"}}},
      {"showGallery", {BridgeCommandKind::ShowGallery, {"width", "height"}}},
      {"grabGallery", {BridgeCommandKind::GrabGallery, {"userId", "file"}}},
      {"screenSources", {BridgeCommandKind::ScreenSources, {}}},
      {"startScreenShare", {BridgeCommandKind::StartScreenShare, {"sourceId"}}},
      {"stopScreenShare", {BridgeCommandKind::StopScreenShare, {}}},
  };
  return table;
}

// Leaves command empty and blank false; the error text is what marks the refusal.
ParsedBridgeLine refused(const char* error, const std::string& name = {}, const std::string& field = {}) {
  ParsedBridgeLine parsed;
  parsed.error = error;
  parsed.name = name;
  parsed.field = field;
  return parsed;
}

// The key must be present, since operator[] on a const object does not add a missing one. On a
// wrong type *out stays as it was.
bool readText(const json& object, const char* key, std::string* out) {
  const json& value = object[key];
  if (!value.is_string()) return false;
  *out = value.get<std::string>();
  return true;
}

// Strict: 1 or "yes" is not taken as true.
bool readFlag(const json& object, const char* key, bool* out) {
  const json& value = object[key];
  if (!value.is_boolean()) return false;
  *out = value.get<bool>();
  return true;
}

}  // namespace

ParsedBridgeLine parseBridgeLine(const std::string& line) {
  // An empty line counts as blank too, as all_of is true for an empty range. The parameter is
  // unsigned char because isspace is undefined for negative values, which bytes of UTF-8 text can
  // be.
  if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; })) {
    ParsedBridgeLine parsed;
    parsed.blank = true;
    return parsed;
  }
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) return refused("bad JSON");
  if (!object.is_object()) return refused("not an object");
  const auto cmd = object.find("cmd");
  if (cmd == object.end()) return refused("missing cmd");
  if (!cmd->is_string()) return refused("wrong type", "", "cmd");
  const std::string name = cmd->get<std::string>();
  const auto spec = specs().find(name);
  if (spec == specs().end()) return refused("unknown command", name);
  // Unknown members are looked for before missing ones, so a misspelt "rol" is reported by its own
  // name and not as a missing "role".
  for (const auto& [key, value] : object.items()) {
    if (key == "cmd") continue;
    const std::vector<const char*>& fields = spec->second.fields;
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) return refused("unknown field", name, key);
  }
  // Missing members are reported in table order: changeRole without both names "role". Past this
  // loop the object[...] reads below find their keys.
  for (const char* field : spec->second.fields) {
    if (!object.contains(field)) return refused("missing field", name, field);
  }

  BridgeCommand command;
  command.kind = spec->second.kind;
  command.name = name;
  command.echo = object;
  switch (command.kind) {
    case BridgeCommandKind::ChangeRole: {
      const json& role = object["role"];
      if (!role.is_number_integer()) return refused("wrong type", name, "role");
      // The parser stores integers without a minus sign as unsigned, so the full 64-bit range fits
      // here. A larger number becomes floating point and was refused above as "wrong type".
      if (role.is_number_unsigned()) {
        command.role = role.get<uint64_t>();
      } else {
        const int64_t value = role.get<int64_t>();
        if (value < 0) return refused("out of range", name, "role");
        command.role = static_cast<uint64_t>(value);
      }
      if (!object["accountId"].is_string()) return refused("wrong type", name, "accountId");
      command.accountId = object["accountId"].get<std::string>();
      break;
    }
    case BridgeCommandKind::RefuseReceiveAudio:
      if (!object["refuse"].is_boolean()) return refused("wrong type", name, "refuse");
      command.refuse = object["refuse"].get<bool>();
      break;
    case BridgeCommandKind::SetVisible:
    case BridgeCommandKind::SwitchBigStream: {
      // Both commands store their flag in the same member; only the JSON key differs.
      const char* flag = command.kind == BridgeCommandKind::SetVisible ? "visible" : "big";
      if (!readText(object, "userId", &command.userId)) return refused("wrong type", name, "userId");
      if (!readFlag(object, flag, &command.flag)) return refused("wrong type", name, flag);
      break;
    }
    case BridgeCommandKind::StartVideo:
    case BridgeCommandKind::StopVideo:
      if (!readText(object, "userId", &command.userId)) return refused("wrong type", name, "userId");
      break;
    case BridgeCommandKind::GrabView:
    case BridgeCommandKind::GrabGallery:
      if (!readText(object, "userId", &command.userId)) return refused("wrong type", name, "userId");
      if (!readText(object, "file", &command.file)) return refused("wrong type", name, "file");
      break;
    case BridgeCommandKind::GalleryPage:
      // The pairs hold pointers into command, so copying them in the loop still writes to the
      // command itself.
      for (auto [field, out] : {std::pair{"page", &command.page}, std::pair{"oldPage", &command.oldPage},
                                std::pair{"pageSize", &command.pageSize}}) {
        const json& value = object[field];
        if (!value.is_number_integer()) return refused("wrong type", name, field);
        // The unsigned test comes first because a negative page read as uint64_t would look huge.
        // So -1 passes, while 9223372036854775808, one above INT64_MAX, is refused.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
          return refused("out of range", name, field);
        *out = value.get<int64_t>();
      }
      break;
    case BridgeCommandKind::ShowGallery:
      for (auto [field, out] : {std::pair{"width", &command.width}, std::pair{"height", &command.height}}) {
        const json& value = object[field];
        if (!value.is_number_integer()) return refused("wrong type", name, field);
        // An unsigned value above INT64_MAX turns negative here and so fails the lower bound. Both
        // 1 and 8192 are accepted.
        const int64_t size = value.get<int64_t>();
        if (size < 1 || size > 8192) return refused("out of range", name, field);
        *out = size;
      }
      break;
    case BridgeCommandKind::StartScreenShare: {
      const json& value = object["sourceId"];
      if (!value.is_number_integer()) return refused("wrong type", name, "sourceId");
      // A negative number is an integer of the right type, so it is "out of range" and not "wrong
      // type".
      if (!value.is_number_unsigned()) return refused("out of range", name, "sourceId");
      command.sourceId = value.get<uint64_t>();
      break;
    }
    // The kinds that end here take no members. A new kind with members needs its own case, or they
    // would be accepted and left at their defaults.
    default:
      break;
  }
  ParsedBridgeLine parsed;
  parsed.command = std::move(command);
  return parsed;
}

}  // namespace rtcbridge
