#pragma once

// The script of the RTC bridge program: one JSON object a line, its member
// "cmd" naming a call of the meeting manager and the other members its
// arguments:
//   {"cmd":"enterRoom"}                         enterRoom, from the launch record
//   {"cmd":"exitRoom"}                          the ordinary leave
//   {"cmd":"startMyAudio"}, {"cmd":"stopMyAudio"}
//   {"cmd":"changeRole","role":2,"accountId":"a"}   role: a bit set (0 and up)
//   {"cmd":"refuseReceiveAudio","refuse":true}   MervoRefuseReceiveAudio
// Lines are outside input: every member's type is checked before it is read,
// and a line that fails is reported, never thrown on.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace rtcbridge {

enum class BridgeCommandKind { EnterRoom, ExitRoom, StartMyAudio, StopMyAudio, ChangeRole, RefuseReceiveAudio };

struct BridgeCommand {
  BridgeCommandKind kind = BridgeCommandKind::EnterRoom;
  std::string name;
  uint64_t role = 0;
  std::string accountId;
  bool refuse = false;
  // The line as it is printed back.
  nlohmann::json echo;
};

struct ParsedBridgeLine {
  // A blank line: nothing to do, nothing to report.
  bool blank = false;
  std::optional<BridgeCommand> command;
  // Why the line was refused ("bad JSON", "not an object", "missing cmd",
  // "unknown command", "unknown field", "missing field", "wrong type",
  // "out of range"), with the command and the member concerned.
  std::string error;
  std::string name;
  std::string field;
};

ParsedBridgeLine parseBridgeLine(const std::string& line);

}  // namespace rtcbridge
