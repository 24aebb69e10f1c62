#pragma once

// The script of the SDK client program: one JSON object a line, its member
// "cmd" naming the call and the other members its arguments, e.g.
//   {"cmd":"setLogLevel","level":2}
//   {"cmd":"enterRoom","scene":0,"params":{"strSdkAppId":"app","userId":"u1",...}}
//   {"cmd":"wait_for","name":"onEnterRoom","timeout_ms":10000}
// Lines are outside input: every member's type is checked before it is read,
// and a line that fails is reported, never thrown on.
//
// Commands and their members:
//   addCallback, removeCallback  the program's callback (added at start)
//   enterRoom    params: the members of MERVOParamsExt by name (texts, numbers,
//                "apmConfig" an object of its switches and "modelPath",
//                "backupServers" a list of texts, "extraJson" a text passed
//                as it is); scene: a number (0 when absent)
//   exitRoom
//   setLogLevel  level: a number
//   setLogDirPath  path: a text
//   setLogCallback  on: a boolean (true when absent); the SDK's log lines
//                become "onLog" callbacks, or stop with false
//   getSDKVersion  prints {"type":"return","value":...}
//   sleep_ms     ms: a number
//   wait_for     name: a callback's name; timeout_ms: a number (15 s when
//                absent); contains: a text the call's printed arguments
//                hold. Each wait takes one call no earlier wait took, also
//                one that came before the wait.
//   startLocalPreview, stopLocalPreview  the camera, without a view
//   muteLocalVideo  mute: a boolean
//   setVideoEncoderParam  params: the members of MERVOVideoEncParamExt by
//                name (numbers, "keepPixelFormat" a boolean, "fmtp" a text)
//   enableSmallVideoStream, enableMiddleVideoStream  enable: a boolean
//                (true when absent); params as above
//   startRemoteView, stopRemoteView, setRemoteVideoStreamType  userId: a
//                text; streamType: a number (0 when absent)
//   quit         ends the instance (destroyInstance) and the program
// Video scenario commands:
//   setRemoteVideoRenderCallback  userId: a text ("" for all); pixelFormat,
//                maxFps: numbers (I420, 0 when absent); file: where each
//                picture's bytes are appended, with <file>.index holding a
//                line "<offset> <width> <height> <arrival unix ms>
//                <timestamp>" per picture; no file: the callback removed
//   setLocalVideoRenderCallback  the same for the local camera, no userId
//   enableCustomVideoCapture, enableCustomAudioCapture  enable: a boolean
//                (true when absent)
//   startCustomFeed  width, height, fps: the numbered test pattern sent as
//                I420 custom video (frame n carries n; 0 width: no video);
//                toneHz, sampleRate, channels: a sine sent as 16-bit custom
//                audio in 10 ms frames (0 toneHz: no audio)
//   stopCustomFeed
//   saveSpeakerPlayed  file: what the virtual speaker played so far, its
//                first channel as raw float32; prints the rate and frames
// Audio:
//   startLocalAudio  quality: a number (0 when absent)
//   stopLocalAudio
//   muteLocalAudio  mute: a boolean
//   muteRemoteAudio  userId: a text; streamType: a number (1 when absent);
//                mute: a boolean
//   enableAudioVolumeEvaluation  intervalMs: a number
//   switchRole   role: a number (20 anchor, 21 audience)
//   setInputSine  the virtual microphone plays frequency (Hz, a number) at
//                dbfs (a number, -20 when absent)
//   setInputWav  path: a 16-bit or float WAV file the virtual microphone
//                plays once; prints {"type":"return","value":{"unixMs"}}
//   setInputSilence
//   writePlayed  path: what the virtual speaker played so far, as a 16-bit
//                WAV file; prints {"type":"return","value":{"frames",
//                "channels","sampleRate","unixMs"}} (unixMs: when the
//                last frame was read)
// Local recording (an absent text stays null):
//   initLocalRecord  recordType: a number (4 when absent); userId: a text
//   destroyLocalRecord, pauseLocalRecord, resumeLocalRecord, stopLocalRecord
//   setLocalRecordConfig  room, path: texts; width, height, bitrate,
//                encodeType: numbers (0 when absent); filterOptions: a list of
//                {"key","value"} texts, null allowed
//   startLocalRecord, updateLocalRecord  members: a list of {"userId","name"
//                texts, "isScreen" a boolean}; layout, align: numbers
//   setLocalRecordCallback  on: a boolean (true when absent); the recording's
//                events become "onLocalRecordError" {errCode, errMsg} and
//                "onLocalRecordStarted" {filePath} callbacks
//   setLocalRecordPlaceHolder  imagePath, userId: texts
// Screen sharing:
//   getScreenCaptureSources  prints {"type":"return","value":[{"type","id",
//                "name","width","height"}...]}: each source and its
//                thumbnail's size
//   selectScreenCaptureTarget  sourceType: a number (1 screen, 0 window; 1
//                when absent); id: the display or window number
//   startScreenCapture  params: an encoder record as above (none when absent)
//   stopScreenCapture, pauseScreenCapture, resumeScreenCapture
//   muteScreenCapture  mute: a boolean

// Loopback and audio frames:
//   startSystemAudioLoopback, stopSystemAudioLoopback
//   setRemoteUserAudioFrameCallback  userId: a text ("" for every user);
//                audioType: a number (1 the microphone, any other the
//                screen audio; 1 when absent); sampleRate, channels: the
//                format asked (48000 and 2 when absent); file: a 16-bit WAV
//                of every frame, its header kept current, with <file>.index
//                holding a line "<kind> <userId or -> <bytes>" per frame; no
//                file: the callback removed. Prints what the call returns

#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/include/nq_rtc_params.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdkclient {

enum class CommandKind {
  AddCallback,
  RemoveCallback,
  EnterRoom,
  ExitRoom,
  SetLogLevel,
  SetLogDirPath,
  SetLogCallback,
  GetSdkVersion,
  SleepMs,
  WaitFor,
  SetCustomSignature,
  StartLocalPreview,
  StopLocalPreview,
  MuteLocalVideo,
  SetVideoEncoderParam,
  EnableSmallVideoStream,
  EnableMiddleVideoStream,
  StartRemoteView,
  StopRemoteView,
  SetRemoteVideoStreamType,
  Quit,
  // Video scenario commands.
  SetRemoteVideoRenderCallback,
  SetLocalVideoRenderCallback,
  EnableCustomVideoCapture,
  EnableCustomAudioCapture,
  StartCustomFeed,
  StopCustomFeed,
  SaveSpeakerPlayed,
  // Audio.
  StartLocalAudio,
  StopLocalAudio,
  MuteLocalAudio,
  MuteRemoteAudio,
  EnableAudioVolumeEvaluation,
  SwitchRole,
  SetInputSine,
  SetInputWav,
  SetInputSilence,
  WritePlayed,
  // Local recording.
  InitLocalRecord,
  DestroyLocalRecord,
  SetLocalRecordConfig,
  StartLocalRecord,
  UpdateLocalRecord,
  PauseLocalRecord,
  ResumeLocalRecord,
  StopLocalRecord,
  SetLocalRecordCallback,
  SetLocalRecordPlaceHolder,
  // Loopback and audio frames.
  StartSystemAudioLoopback,
  StopSystemAudioLoopback,
  SetRemoteUserAudioFrameCallback,
  // Screen sharing.
  GetScreenCaptureSources,
  SelectScreenCaptureTarget,
  StartScreenCapture,
  StopScreenCapture,
  PauseScreenCapture,
  ResumeScreenCapture,
  MuteScreenCapture,
};

// Video scenario: what startCustomFeed sends.
struct CustomFeedArgs {
  int32_t width = 1280;
  int32_t height = 720;
  int32_t fps = 15;
  int32_t toneHz = 440;
  int32_t sampleRate = 48000;
  int32_t channels = 1;
};

// An encoder record with the format text it owns.
struct VideoEncArgs {
  mervo::MERVOVideoEncParamExt params;
  std::optional<std::string> fmtp;
  // The record over fmtp: valid while this lives.
  mervo::MERVOVideoEncParamExt record() const {
    mervo::MERVOVideoEncParamExt out = params;
    out.fmtp = fmtp ? fmtp->c_str() : nullptr;
    return out;
  }
};

// The enter-room record with texts it owns; an absent text stays null.
struct EnterRoomArgs {
  uint32_t sdkAppId = 0;
  std::optional<std::string> strSdkAppId;
  std::optional<std::string> serverAddress;
  std::optional<std::string> userId;
  std::optional<std::string> userSig;
  uint32_t roomId = 0;
  std::optional<std::string> strRoomId;
  int32_t role = mervo::MERVORoleType_ANCHOR;
  std::optional<std::string> privateKey;
  int32_t enableApmConfig = 1;
  mervo::MERVOAudioProcessConfigExt apmConfig;
  std::optional<std::string> apmModelPath;
  std::vector<std::string> backupServers;
  std::optional<std::string> extraJson;
  int32_t enableAutoPlayer = 1;
  int32_t scene = 0;
};

// The local recording's records with the texts they own.
struct LocalRecordArgs {
  int32_t recordType = 4;
  std::optional<std::string> userId;
  std::optional<std::string> imagePath;
  std::optional<std::string> room;
  std::optional<std::string> path;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 0;
  int32_t encodeType = 0;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> filterOptions;
  struct Member {
    std::optional<std::string> userId;
    std::optional<std::string> name;
    bool isScreen = false;
  };
  std::vector<Member> members;
  int32_t layout = 0;
  int32_t align = 0;

  // The public records over these texts: valid while this and the vectors live.
  mervo::MERVOLocalRecordConfig config(std::vector<mervo::MERVOLocalRecordFilterOption>& options) const;
  mervo::MERVOLocalRecordParams params(std::vector<mervo::MERVOLocalRecordMember>& list) const;
};

// The public record over `args`' texts: valid while `args` and `backups` live.
mervo::MERVOParamsExt toParams(const EnterRoomArgs& args, std::vector<const char*>& backups);

struct Command {
  static constexpr int64_t kDefaultWaitMs = 15000;
  static constexpr int64_t kLongestWaitMs = 600000;

  CommandKind kind = CommandKind::Quit;
  std::string name;
  // The arguments as they may be printed: userSig and privateKey masked.
  nlohmann::json echo;
  EnterRoomArgs enterRoom;
  int64_t number = 0;   // setLogLevel's level, sleep_ms's milliseconds, the signature's type
  std::string text;     // setLogDirPath's path, wait_for's callback name, the signature's JSON text
  std::string contains;  // wait_for's text in the arguments
  bool flag = true;      // setLogCallback's switch, a mute or a layer's switch
  VideoEncArgs videoEnc;  // an encoder or layer record
  int64_t timeoutMs = kDefaultWaitMs;
  // Video scenario members: a render callback's format and its file.
  mervo::MERVOVideoRenderFormat renderFormat;
  std::optional<std::string> file;
  CustomFeedArgs feed;
  // Audio: a stream type or role in number; a frequency and level here.
  double frequency = 0;
  double dbfs = -20;
  // Local recording.
  LocalRecordArgs localRecord;
  // Loopback and audio frames: the format an audio frame callback asks.
  mervo::MERVOAudioFrameFormat audioFormat;
  // Screen sharing: the target's kind (its number is in `number`), and
  // whether startScreenCapture has parameters (in videoEnc).
  int64_t sourceType = 1;
  bool hasVideoEnc = false;
};

struct ParsedLine {
  // A blank line: nothing to do, nothing to report.
  bool blank = false;
  std::optional<Command> command;
  // Why the line was refused ("bad JSON", "not an object", "missing cmd",
  // "unknown command", "unknown field", "wrong type", "out of range",
  // "unknown callback"), with the command and the member concerned.
  std::string error;
  std::string name;
  std::string field;
};

ParsedLine parseCommandLine(const std::string& line);

// What replaces a secret in printed lines.
inline constexpr const char* kMasked = "***";

}  // namespace sdkclient
