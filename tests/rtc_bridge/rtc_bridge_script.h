#pragma once

// The script of the RTC bridge program: one JSON object a line, its member
// "cmd" naming a call of the meeting manager and the other members its
// arguments:
//   {"cmd":"enterRoom"}                         enterRoom, from the launch record
//   {"cmd":"exitRoom"}                          the ordinary leave
//   {"cmd":"startMyAudio"}, {"cmd":"stopMyAudio"}
//   {"cmd":"changeRole","role":2,"accountId":"a"}   role: a bit set (0 and up)
//   {"cmd":"refuseReceiveAudio","refuse":true}   MervoRefuseReceiveAudio
// Video and sharing, as the layouts and the share picker call them:
//   {"cmd":"setVisible","userId":"u","visible":true}   the tile counts as shown
//   {"cmd":"startVideo","userId":"u"}, {"cmd":"stopVideo","userId":"u"}
//   {"cmd":"switchBigStream","userId":"u","big":true}  trySwitchBigRemoteStream
//   {"cmd":"galleryPage","page":0,"oldPage":1,"pageSize":1}
//   {"cmd":"startLocalVideo"}                   myself's tile shown and started
//   {"cmd":"enableSmallVideoStream"}            the SDK's small layer on (the app never does)
//   {"cmd":"grabView","userId":"u","file":"/path.png"}  the tile's video view, saved
//   {"cmd":"showGallery","width":1280,"height":720}  the paged gallery, hosted as a window
//   {"cmd":"grabGallery","userId":"u","file":"/path.png"}  the gallery as it shows now, saved
//   {"cmd":"screenSources"}                     the picker's list
//   {"cmd":"startScreenShare","sourceId":123}   a source of the last list
//   {"cmd":"stopScreenShare"}
// Lines are outside input: every member's type is checked before it is read,
// and a line that fails is reported, never thrown on.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace rtcbridge {

enum class BridgeCommandKind {
  EnterRoom,
  ExitRoom,
  StartMyAudio,
  StopMyAudio,
  ChangeRole,
  RefuseReceiveAudio,
  SetVisible,
  StartVideo,
  StopVideo,
  SwitchBigStream,
  GalleryPage,
  StartLocalVideo,
  EnableSmallVideoStream,
  GrabView,
  ShowGallery,
  GrabGallery,
  ScreenSources,
  StartScreenShare,
  StopScreenShare,
};

struct BridgeCommand {
  BridgeCommandKind kind = BridgeCommandKind::EnterRoom;
  std::string name;
  uint64_t role = 0;
  std::string accountId;
  bool refuse = false;
  std::string userId;
  // visible, big
  bool flag = false;
  int64_t page = 0;
  int64_t oldPage = 0;
  int64_t pageSize = 0;
  // The gallery's size.
  int64_t width = 0;
  int64_t height = 0;
  std::string file;
  uint64_t sourceId = 0;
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
