#include "tests/rtc_bridge/rtc_bridge_script.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace rtcbridge {

namespace {

using nlohmann::json;

struct Spec {
  BridgeCommandKind kind;
  std::vector<const char*> fields;
};

const std::map<std::string, Spec>& specs() {
  static const std::map<std::string, Spec> table = {
      {"enterRoom", {BridgeCommandKind::EnterRoom, {}}},
      {"exitRoom", {BridgeCommandKind::ExitRoom, {}}},
      {"startMyAudio", {BridgeCommandKind::StartMyAudio, {}}},
      {"stopMyAudio", {BridgeCommandKind::StopMyAudio, {}}},
      {"changeRole", {BridgeCommandKind::ChangeRole, {"role", "accountId"}}},
      {"refuseReceiveAudio", {BridgeCommandKind::RefuseReceiveAudio, {"refuse"}}},
  };
  return table;
}

ParsedBridgeLine refused(const char* error, const std::string& name = {}, const std::string& field = {}) {
  ParsedBridgeLine parsed;
  parsed.error = error;
  parsed.name = name;
  parsed.field = field;
  return parsed;
}

}  // namespace

ParsedBridgeLine parseBridgeLine(const std::string& line) {
  if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; })) {
    ParsedBridgeLine parsed;
    parsed.blank = true;
    return parsed;
  }
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) return refused("bad JSON");
  if (!object.is_object()) return refused("not an object");
  const auto cmd = object.find("cmd");
  if (cmd == object.end()) return refused("missing cmd");
  if (!cmd->is_string()) return refused("wrong type", "", "cmd");
  const std::string name = cmd->get<std::string>();
  const auto spec = specs().find(name);
  if (spec == specs().end()) return refused("unknown command", name);
  for (const auto& [key, value] : object.items()) {
    if (key == "cmd") continue;
    const std::vector<const char*>& fields = spec->second.fields;
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) return refused("unknown field", name, key);
  }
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
    default:
      break;
  }
  ParsedBridgeLine parsed;
  parsed.command = std::move(command);
  return parsed;
}

}  // namespace rtcbridge
