/*
 * Checks the scripted SDK client from its input text to its printed output. Single lines go
 * through parseCommandLine, which gives a command, a blank mark or an error with the refused
 * member, and toParams turns a parsed entry into the record the API takes. Command-line options
 * are checked with parseOptions. The fixture tests then run whole scripts through ScriptRunner
 * against a RecordingRtcCloud, with PrintingCallback and the runner sharing one LineWriter and one
 * CallbackLog. Afterwards they compare the calls the cloud recorded with the lines read back from
 * the output file.
 */
#include "tests/sdk/sdk_client_callback.h"
#include "tests/sdk/sdk_client_command.h"
#include "tests/sdk/sdk_client_options.h"
#include "tests/sdk/sdk_client_runner.h"
#include "tests/support/program.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace sdkclient {
namespace {

using nlohmann::json;
using testsupport::SdkClientLines;

// This text and kKey are distinctive enough not to turn up by chance, so finding either one in an
// echo or in the output file means a credential was printed. Keep them free of characters that
// JSON escapes, or a search for the raw text could miss an escaped copy.
constexpr const char* kSig = "sig-Zq81";
constexpr const char* kKey = "key-Pw77";

// Pins the three outcomes of parseCommandLine: a blank line, a command that runs, and a refusal
// that names its reason and member. Script writers see these error texts and field paths, so a
// changed wording shows up here as a failing row.
TEST(SdkClientCommandTest, EachLineIsReadOrRefusedWithTheReason) {
  // The columns are read together. An empty error with a cmd means the line parses to that
  // command, an empty error with an empty cmd means a blank line, and a filled error means a
  // refusal. In a refusal, cmd is still filled if the command's name could be read before the
  // fault was found.
  struct Case {
    const char* name;
    const char* line;
    const char* error;  // "" for a line that runs
    const char* cmd;    // the command named in the result
    const char* field;  // the member refused
  };
  // Rows for a refusal show which check wins. A required member left out counts as "wrong type",
  // just like one of the wrong kind, so setLogLevel without a level and with "2" read the same. A
  // whole number that does not fit is "out of range": 4294967296 is 2^32, one more than 32 bits
  // hold, while 2.5 is a wrong type because it is no integer. Nested members are named by path
  // with list positions counted from 0, so "b" as the second entry of members is members[1].
  const Case cases[] = {
      {"blank line is skipped", "   \t", "", "", ""},
      {"version", R"({"cmd":"getSDKVersion"})", "", "getSDKVersion", ""},
      {"log level", R"({"cmd":"setLogLevel","level":-1})", "", "setLogLevel", ""},
      {"log folder", R"({"cmd":"setLogDirPath","path":"/tmp/logs"})", "", "setLogDirPath", ""},
      {"sleep", R"({"cmd":"sleep_ms","ms":0})", "", "sleep_ms", ""},
      {"wait with the default bound", R"({"cmd":"wait_for","name":"onExitRoom"})", "", "wait_for", ""},
      {"wait for a log line", R"({"cmd":"wait_for","name":"onLog","contains":"exitRoom In"})", "", "wait_for", ""},
      {"log lines off", R"({"cmd":"setLogCallback","on":false})", "", "setLogCallback", ""},
      {"minimal entry", R"({"cmd":"enterRoom","params":{}})", "", "enterRoom", ""},
      {"leave", R"({"cmd":"exitRoom"})", "", "exitRoom", ""},
      {"quit", R"({"cmd":"quit"})", "", "quit", ""},
      {"custom signature", R"({"cmd":"setCustomeSignatureCallback","authType":1,"signature":"{\"a\":\"1\"}"})", "",
       "setCustomeSignatureCallback", ""},
      {"custom signature unregistered", R"({"cmd":"setCustomeSignatureCallback","none":true})", "",
       "setCustomeSignatureCallback", ""},
      {"signature type as text", R"({"cmd":"setCustomeSignatureCallback","authType":"1","signature":"{}"})",
       "wrong type", "setCustomeSignatureCallback", "authType"},
      {"signature without its text", R"({"cmd":"setCustomeSignatureCallback","authType":0})", "wrong type",
       "setCustomeSignatureCallback", "signature"},
      {"cut-off line", R"({"cmd":"quit")", "bad JSON", "", ""},
      {"not JSON at all", "quit", "bad JSON", "", ""},
      {"array", R"(["quit"])", "not an object", "", ""},
      {"no command", R"({"level":2})", "missing cmd", "", "cmd"},
      {"command not a text", R"({"cmd":7})", "missing cmd", "", "cmd"},
      {"unknown command", R"({"cmd":"fly"})", "unknown command", "fly", ""},
      {"stray member", R"({"cmd":"quit","now":true})", "unknown field", "quit", "now"},
      {"level as text", R"({"cmd":"setLogLevel","level":"2"})", "wrong type", "setLogLevel", "level"},
      {"level as fraction", R"({"cmd":"setLogLevel","level":2.5})", "wrong type", "setLogLevel", "level"},
      {"level missing", R"({"cmd":"setLogLevel"})", "wrong type", "setLogLevel", "level"},
      {"level beyond 32 bits", R"({"cmd":"setLogLevel","level":4294967296})", "out of range", "setLogLevel",
       "level"},
      {"path as number", R"({"cmd":"setLogDirPath","path":3})", "wrong type", "setLogDirPath", "path"},
      {"negative sleep", R"({"cmd":"sleep_ms","ms":-1})", "out of range", "sleep_ms", "ms"},
      {"misspelt callback", R"({"cmd":"wait_for","name":"onEnter"})", "unknown callback", "wait_for", "name"},
      {"bound as text", R"({"cmd":"wait_for","name":"onEnterRoom","timeout_ms":"5"})", "wrong type", "wait_for",
       "timeout_ms"},
      {"wait text as number", R"({"cmd":"wait_for","name":"onLog","contains":3})", "wrong type", "wait_for",
       "contains"},
      {"log switch as number", R"({"cmd":"setLogCallback","on":1})", "wrong type", "setLogCallback", "on"},
      {"params as text", R"({"cmd":"enterRoom","params":"x"})", "wrong type", "enterRoom", "params"},
      {"user id as number", R"({"cmd":"enterRoom","params":{"userId":7}})", "wrong type", "enterRoom",
       "params.userId"},
      {"negative room number", R"({"cmd":"enterRoom","params":{"roomId":-1}})", "out of range", "enterRoom",
       "params.roomId"},
      {"switch as number", R"({"cmd":"enterRoom","params":{"apmConfig":{"enableANS":1}}})", "wrong type",
       "enterRoom", "params.apmConfig.enableANS"},
      {"backup not a text", R"({"cmd":"enterRoom","params":{"backupServers":["https://a",1]}})", "wrong type",
       "enterRoom", "params.backupServers"},
      {"extra JSON as object", R"({"cmd":"enterRoom","params":{"extraJson":{}}})", "wrong type", "enterRoom",
       "params.extraJson"},
      {"misspelt member of the record", R"({"cmd":"enterRoom","params":{"userSign":"x"}})", "unknown field",
       "enterRoom", "params.userSign"},
      {"scene as text", R"({"cmd":"enterRoom","params":{},"scene":"live"})", "wrong type", "enterRoom", "scene"},
      {"camera on", R"({"cmd":"startLocalPreview"})", "", "startLocalPreview", ""},
      {"camera muted", R"({"cmd":"muteLocalVideo","mute":true})", "", "muteLocalVideo", ""},
      {"mute as number", R"({"cmd":"muteLocalVideo","mute":1})", "wrong type", "muteLocalVideo", "mute"},
      {"encoder record", R"({"cmd":"setVideoEncoderParam","params":{"resolution":112,"fps":0,"fmtp":"x=1"}})", "",
       "setVideoEncoderParam", ""},
      {"encoder bitrate as text", R"({"cmd":"setVideoEncoderParam","params":{"maxBitrate":"9"}})", "wrong type",
       "setVideoEncoderParam", "params.maxBitrate"},
      {"misspelt encoder member", R"({"cmd":"setVideoEncoderParam","params":{"bitrate":9}})", "unknown field",
       "setVideoEncoderParam", "params.bitrate"},
      {"small layer off", R"({"cmd":"enableSmallVideoStream","enable":false})", "", "enableSmallVideoStream", ""},
      {"middle layer", R"({"cmd":"enableMiddleVideoStream","params":{"resolution":106}})", "",
       "enableMiddleVideoStream", ""},
      {"remote view", R"({"cmd":"startRemoteView","userId":"a","streamType":3})", "", "startRemoteView", ""},
      {"screen sources", R"({"cmd":"getScreenCaptureSources"})", "", "getScreenCaptureSources", ""},
      {"a window as the target", R"({"cmd":"selectScreenCaptureTarget","sourceType":0,"id":4194305})", "",
       "selectScreenCaptureTarget", ""},
      {"a target without its number", R"({"cmd":"selectScreenCaptureTarget"})", "wrong type",
       "selectScreenCaptureTarget", "id"},
      {"a target of an unknown kind", R"({"cmd":"selectScreenCaptureTarget","sourceType":2,"id":1})", "out of range",
       "selectScreenCaptureTarget", "sourceType"},
      {"screen share with an encoder", R"({"cmd":"startScreenCapture","params":{"subType":98}})", "",
       "startScreenCapture", ""},
      {"screen share encoder as text", R"({"cmd":"startScreenCapture","params":"x"})", "wrong type",
       "startScreenCapture", "params"},
      {"screen share paused", R"({"cmd":"pauseScreenCapture"})", "", "pauseScreenCapture", ""},
      {"screen share muted", R"({"cmd":"muteScreenCapture","mute":true})", "", "muteScreenCapture", ""},
      {"remote view without a user", R"({"cmd":"startRemoteView"})", "wrong type", "startRemoteView", "userId"},
      {"stream type beyond 32 bits", R"({"cmd":"setRemoteVideoStreamType","userId":"a","streamType":4294967296})",
       "out of range", "setRemoteVideoStreamType", "streamType"},
      // Video scenario commands.
      {"remote render callback to a file",
       R"({"cmd":"setRemoteVideoRenderCallback","userId":"a","pixelFormat":10,"maxFps":5,"file":"/tmp/f"})", "",
       "setRemoteVideoRenderCallback", ""},
      {"render callback removed for all users", R"({"cmd":"setRemoteVideoRenderCallback"})", "",
       "setRemoteVideoRenderCallback", ""},
      {"local render file as number", R"({"cmd":"setLocalVideoRenderCallback","file":1})", "wrong type",
       "setLocalVideoRenderCallback", "file"},
      {"render format beyond 32 bits", R"({"cmd":"setLocalVideoRenderCallback","pixelFormat":4294967296})",
       "out of range", "setLocalVideoRenderCallback", "pixelFormat"},
      {"local render callback has no user", R"({"cmd":"setLocalVideoRenderCallback","userId":"a"})",
       "unknown field", "setLocalVideoRenderCallback", "userId"},
      // Audio.
      {"microphone on", R"({"cmd":"startLocalAudio"})", "", "startLocalAudio", ""},
      {"remote mute of a user's microphone", R"({"cmd":"muteRemoteAudio","userId":"a","mute":true})", "",
       "muteRemoteAudio", ""},
      {"remote mute without a user", R"({"cmd":"muteRemoteAudio","mute":true})", "wrong type", "muteRemoteAudio",
       "userId"},
      {"evaluation without its interval", R"({"cmd":"enableAudioVolumeEvaluation"})", "wrong type",
       "enableAudioVolumeEvaluation", "intervalMs"},
      {"negative evaluation interval", R"({"cmd":"enableAudioVolumeEvaluation","intervalMs":-1})", "out of range",
       "enableAudioVolumeEvaluation", "intervalMs"},
      {"role", R"({"cmd":"switchRole","role":21})", "", "switchRole", ""},
      {"tone with a fractional level", R"({"cmd":"setInputSine","frequency":1000,"dbfs":-20.5})", "",
       "setInputSine", ""},
      {"tone without a frequency", R"({"cmd":"setInputSine"})", "wrong type", "setInputSine", "frequency"},
      {"frequency as text", R"({"cmd":"setInputSine","frequency":"1k"})", "wrong type", "setInputSine",
       "frequency"},
      {"speaker output without a file", R"({"cmd":"writePlayed"})", "wrong type", "writePlayed", "path"},
      // Custom feed and speaker file.
      {"feed of the tone alone", R"({"cmd":"startCustomFeed","width":0,"height":0,"toneHz":440})", "",
       "startCustomFeed", ""},
      {"feed with a width and no height", R"({"cmd":"startCustomFeed","width":640,"height":0})", "out of range",
       "startCustomFeed", "height"},
      {"feed one pixel wide", R"({"cmd":"startCustomFeed","width":1,"height":720})", "out of range",
       "startCustomFeed", "width"},
      {"feed at 0 frames a second (the pacing divides by it)", R"({"cmd":"startCustomFeed","fps":0})",
       "out of range", "startCustomFeed", "fps"},
      {"feed of no channel", R"({"cmd":"startCustomFeed","channels":0})", "out of range", "startCustomFeed",
       "channels"},
      {"feed rate below the lowest", R"({"cmd":"startCustomFeed","sampleRate":4000})", "out of range",
       "startCustomFeed", "sampleRate"},
      {"speaker file missing", R"({"cmd":"saveSpeakerPlayed"})", "wrong type", "saveSpeakerPlayed", "file"},
      // Local recording.
      {"recording without a user (the slot's own refusal)", R"({"cmd":"initLocalRecord"})", "", "initLocalRecord",
       ""},
      {"filter option with a null value", R"({"cmd":"setLocalRecordConfig","filterOptions":[{"key":"k","value":null}]})",
       "", "setLocalRecordConfig", ""},
      {"filter options not a list", R"({"cmd":"setLocalRecordConfig","filterOptions":{}})", "wrong type",
       "setLocalRecordConfig", "filterOptions"},
      {"filter option value as number", R"({"cmd":"setLocalRecordConfig","filterOptions":[{"key":"k","value":1}]})",
       "wrong type", "setLocalRecordConfig", "filterOptions[0].value"},
      {"record width beyond 32 bits", R"({"cmd":"setLocalRecordConfig","width":4294967296})", "out of range",
       "setLocalRecordConfig", "width"},
      {"member not an object", R"({"cmd":"startLocalRecord","members":[{"userId":"a"},"b"]})", "wrong type",
       "startLocalRecord", "members[1]"},
      {"member's screen switch as number", R"({"cmd":"updateLocalRecord","members":[{"userId":"a","isScreen":1}]})",
       "wrong type", "updateLocalRecord", "members[0].isScreen"},
      {"misspelt member field", R"({"cmd":"startLocalRecord","members":[{"user":"a"}]})", "unknown field",
       "startLocalRecord", "members[0].user"},
      {"record callback off", R"({"cmd":"setLocalRecordCallback","on":false})", "", "setLocalRecordCallback", ""},
      // Loopback and audio frames.
      {"loopback on", R"({"cmd":"startSystemAudioLoopback"})", "", "startSystemAudioLoopback", ""},
      {"loopback takes no member", R"({"cmd":"stopSystemAudioLoopback","volume":1})", "unknown field",
       "stopSystemAudioLoopback", "volume"},
      {"user audio frames of the screen audio to a file",
       R"({"cmd":"setRemoteUserAudioFrameCallback","userId":"a","audioType":3,"sampleRate":48000,"channels":1,"file":"/tmp/a.wav"})",
       "", "setRemoteUserAudioFrameCallback", ""},
      {"user audio frames removed for every user", R"({"cmd":"setRemoteUserAudioFrameCallback"})", "",
       "setRemoteUserAudioFrameCallback", ""},
      {"user audio rate beyond 32 bits", R"({"cmd":"setRemoteUserAudioFrameCallback","sampleRate":4294967296})",
       "out of range", "setRemoteUserAudioFrameCallback", "sampleRate"},
      {"user audio type as text", R"({"cmd":"setRemoteUserAudioFrameCallback","audioType":"sub"})", "wrong type",
       "setRemoteUserAudioFrameCallback", "audioType"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to each failure below; without it the failures of all rows would point
    // at the same few lines.
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = parseCommandLine(c.line);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.field, c.field);
    // The expected texts are C strings, so looking at the first character tells an empty one from
    // a filled one.
    if (*c.error == '\0') {
      // For the row of spaces and a tab, cmd is empty, so there must be no command and blank must
      // be set. For the quit row it is the reverse. The two checks together keep a skipped line
      // from passing as a command, and a command from being skipped in silence.
      EXPECT_EQ(parsed.command.has_value(), *c.cmd != '\0');
      EXPECT_EQ(parsed.blank, *c.cmd == '\0');
      // EXPECT_EQ does not stop the test, so the command is looked at only if there is one;
      // reading an empty optional would be undefined.
      if (parsed.command) {
        EXPECT_EQ(parsed.command->name, c.cmd);
      }
    } else {
      EXPECT_FALSE(parsed.command.has_value());
      // With no command object to ask, the name comes from the parse result itself. The line
      // {"cmd":"fly"} must still report "fly", while a line that is not valid JSON has no name to
      // give and leaves it empty.
      EXPECT_EQ(parsed.name, c.cmd);
    }
  }
}

// Follows one full entry two ways: into the API record, where each value must arrive unchanged,
// and into the echo, where the credentials must be masked. A second, nearly empty entry then
// checks what left-out members become.
TEST(SdkClientCommandTest, EntryRecordCarriesEveryMemberAndItsEchoHidesTheSecrets) {
  // The JSON library reads a brace list as an object if each element is a pair starting with a
  // text, and as an array otherwise. That makes apmConfig an object and backupServers an array of
  // two texts. The user id holds a space and the signs &, =, # and +, which would show up as
  // changed if they were escaped for a URL on the way.
  const json line = {
      {"cmd", "enterRoom"},
      {"scene", 1},
      {"params",
       {{"sdkAppId", 1400},
        {"strSdkAppId", "app-1"},
        {"serverAddress", "https://127.0.0.1:8443"},
        {"userId", "u &=#+ 1"},
        {"userSig", kSig},
        {"roomId", 42},
        {"strRoomId", "room_1"},
        {"role", 21},
        {"privateKey", kKey},
        {"enableApmConfig", 0},
        {"apmConfig", {{"enableAGC", true}, {"enableAEC", false}, {"modelPath", "/m.bin"}}},
        {"backupServers", {"https://b1", "https://b2"}},
        {"extraJson", R"({"location":"x"})"},
        {"enableAutoPlayer", 0}}},
  };
  // The object is written out as text first, so it takes the same path as a line read from a
  // script.
  const ParsedLine parsed = parseCommandLine(line.dump());
  // A fatal check, because the lines below dereference the command; on failure it prints the
  // reason and the member that was refused.
  ASSERT_TRUE(parsed.command.has_value()) << parsed.error << " " << parsed.field;
  // The record holds bare pointers, and its server list is an array of them. This vector and the
  // parsed command therefore have to outlive the last read of p, which is why both are named
  // locals and not temporaries.
  std::vector<const char*> backups;
  const mervo::MERVOParamsExt p = toParams(parsed.command->enterRoom, backups);
  EXPECT_EQ(parsed.command->enterRoom.scene, 1);
  EXPECT_EQ(p.sdkAppId, 1400u);
  EXPECT_STREQ(p.strSdkAppId, "app-1");
  EXPECT_STREQ(p.serverAddress, "https://127.0.0.1:8443");
  EXPECT_STREQ(p.userId, "u &=#+ 1");
  EXPECT_STREQ(p.userSig, kSig);
  EXPECT_EQ(p.roomId, 42u);
  EXPECT_STREQ(p.strRoomId, "room_1");
  // The script gives the role as the bare number 21, which must come out as the audience value of
  // the API's enumeration.
  EXPECT_EQ(p.role, mervo::MERVORoleType_AUDIENCE);
  EXPECT_STREQ(p.privateKey, kKey);
  // The switch is 0 although apmConfig is filled in. Both must arrive as written: turning the
  // switch off does not drop the settings that came with it.
  EXPECT_EQ(p.enableApmConfig, 0);
  EXPECT_TRUE(p.apmConfig.enableANS);  // the record's own default stays
  EXPECT_TRUE(p.apmConfig.enableAGC);
  EXPECT_FALSE(p.apmConfig.enableAEC);
  EXPECT_STREQ(p.apmConfig.modelPath, "/m.bin");
  // Fatal, since the next line reads the second entry of the array.
  ASSERT_EQ(p.backupServerCount, 2u);
  EXPECT_STREQ(p.backupServers[1], "https://b2");
  EXPECT_STREQ(p.extraJson, R"({"location":"x"})");
  EXPECT_EQ(p.enableAutoPlayer, 0);
  // No script member sets this one, so it has to stay null.
  EXPECT_EQ(p.reserved1, nullptr);

  // The whole echo is searched as text, so a credential that slipped in under some other member
  // would be found too, not just one under its own name.
  const std::string echo = parsed.command->echo.dump();
  EXPECT_EQ(echo.find(kSig), std::string::npos);
  EXPECT_EQ(echo.find(kKey), std::string::npos);
  // Masking replaces the value and keeps the member, so a reader of the output can still see that
  // a signature was given.
  EXPECT_EQ(parsed.command->echo["params"]["userSig"], kMasked);
  // The app id is a credential of the application too.
  EXPECT_EQ(parsed.command->echo["params"]["strSdkAppId"], kMasked);
  // The signature is itself JSON inside a JSON text, so its quotes are escaped once in the line.
  // Parsing takes off that one layer: {\"s\":\"sv-secret\"} becomes {"s":"sv-secret"}.
  const ParsedLine signature =
      parseCommandLine(R"({"cmd":"setCustomeSignatureCallback","authType":0,"signature":"{\"s\":\"sv-secret\"}"})");
  ASSERT_TRUE(signature.command.has_value());
  EXPECT_EQ(signature.command->echo["signature"], kMasked);
  // Only the echo is masked. The command keeps the real text, because that is what the API call
  // has to pass on.
  EXPECT_EQ(signature.command->text, R"({"s":"sv-secret"})");
  // The user id is no credential and stays readable, special characters included.
  EXPECT_EQ(parsed.command->echo["params"]["userId"], "u &=#+ 1");

  // Texts left out stay null, as an application that never set them passes.
  const ParsedLine bare = parseCommandLine(R"({"cmd":"enterRoom","params":{"userId":""}})");
  ASSERT_TRUE(bare.command.has_value());
  // The same vector is used again while it may still hold the two servers of the first entry. The
  // checks on q show that nothing of them carries over. This call may also change what
  // p.backupServers points to, so p is not read after it.
  const mervo::MERVOParamsExt q = toParams(bare.command->enterRoom, backups);
  // An empty text and an absent one are different things to the API: userId was given as "" and
  // must not turn into null, while userSig was never given and must not turn into "".
  EXPECT_STREQ(q.userId, "");
  EXPECT_EQ(q.userSig, nullptr);
  // With no servers the pointer is null and the count 0, not a pointer to an empty list.
  EXPECT_EQ(q.backupServers, nullptr);
  EXPECT_EQ(q.backupServerCount, 0u);
}

// Real devices and a real display are used only on request, so a plain run needs none of them. An
// option or value that is not known must fail the parse and not fall back to the virtual backend,
// which would hide a typing error.
TEST(SdkClientOptionsTest, BackendsAreVirtualUnlessAsked) {
  using Audio = Options::Audio;
  using Video = Options::Video;
  using Screen = Options::Screen;
  // The three backend columns count only in rows where ok is true; the loop leaves a refused row
  // before it compares them.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool ok;
    Audio audio;
    Video video;
    Screen screen;
  };
  const Case cases[] = {
      {"nothing asked", {}, true, Audio::Virtual, Video::Virtual, Screen::Virtual},
      {"PulseAudio on a named server", {"--audio", "pulse", "--pulse-server", "unix:/tmp/p"}, true, Audio::Pulse,
       Video::Virtual, Screen::Virtual},
      {"the machine's cameras", {"--video", "system"}, true, Audio::Virtual, Video::System, Screen::Virtual},
      {"an X display", {"--screen", "x11", "--display", ":7"}, true, Audio::Virtual, Video::Virtual, Screen::X11},
      {"a backend we do not have", {"--audio", "alsa"}, false, Audio::Virtual, Video::Virtual, Screen::Virtual},
      {"an option without its value", {"--script"}, false, Audio::Virtual, Video::Virtual, Screen::Virtual},
      {"an unknown option", {"--fast", "yes"}, false, Audio::Virtual, Video::Virtual, Screen::Virtual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<Options> options = parseOptions(c.arguments, &error);
    ASSERT_EQ(options.has_value(), c.ok);
    // The error text and the options exclude each other: a refusal has to explain itself, and a
    // successful parse must leave the text empty. The string is declared inside the loop so that
    // one row's message can't leak into the next.
    EXPECT_EQ(error.empty(), c.ok);
    if (!options) continue;
    EXPECT_EQ(options->audio, c.audio);
    EXPECT_EQ(options->video, c.video);
    EXPECT_EQ(options->screen, c.screen);
  }
  std::string error;
  // The table compares only the backends, so this call checks the options that carry free text,
  // all given together to show that one does not disturb another.
  const auto named = parseOptions({"--script", "/s.jsonl", "--audio", "pulse", "--pulse-server", "unix:/tmp/p",
                                   "--screen", "x11", "--display", ":7"},
                                  &error);
  ASSERT_TRUE(named.has_value()) << error;
  EXPECT_EQ(named->script, "/s.jsonl");
  EXPECT_EQ(named->pulseServer, "unix:/tmp/p");
  EXPECT_EQ(named->display, ":7");
}

// Covers who registers the callback. By default it is done at the start; with by-script it is left
// to the script, which can then choose the moment itself.
TEST(SdkClientOptionsTest, TheCallbackIsRegisteredAtStartUnlessTheScriptDoesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool ok;
    bool atStart;
  };
  // In the last row atStart is only a filler, because a refused choice gives no options to compare
  // it with.
  const Case cases[] = {
      {"by default", {}, true, true},
      {"asked at start", {"--callback", "at-start"}, true, true},
      {"left to the script", {"--callback", "by-script"}, true, false},
      {"a choice we do not have", {"--callback", "never"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<Options> options = parseOptions(c.arguments, &error);
    ASSERT_EQ(options.has_value(), c.ok);
    if (options) {
      EXPECT_EQ(options->callbackAtStart, c.atStart);
    }
  }
}

// The program's output into a file, as a running client's goes.
class SdkClientRunnerTest : public ::testing::Test {
 protected:
  // The fatal checks matter here: if one fails, gtest skips the test body, so no test runs with a
  // null writer. TearDown still runs, which is why it copes with a set-up that stopped halfway.
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path();
    // With O_APPEND each write lands at the end of the file, whatever the position of the
    // descriptor. The tests read the file through its path and not through this descriptor.
    fd_ = ::open((folder_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd_, 0);
    out_ = std::make_unique<LineWriter>(fd_);
  }
  void TearDown() override {
    // The writer goes first, so that it never holds a descriptor number that is already closed and
    // might be given out again.
    out_.reset();
    // The descriptor is still -1 if the set-up stopped before open or if open failed, and then
    // there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }

  testsupport::TemporaryFolder temporary_{"corandel-sdk-client"};
  std::filesystem::path folder_;
  int fd_ = -1;
  // Held by pointer because the writer needs a descriptor that exists only once SetUp has run, and
  // because TearDown must be able to drop it before the fixture itself goes.
  std::unique_ptr<LineWriter> out_;
};

// Runs one script holding good lines, refused lines, waits that succeed, waits that time out and a
// quit. It then compares the exact order of the printed lines with the calls that reached the
// cloud.
TEST_F(SdkClientRunnerTest, ScriptDrivesTheApiAndEveryLineSaysWhatHappened) {
  testsupport::RecordingRtcCloud cloud;
  cloud.setSdkVersion("9.9.9-test");
  // The log is shared: the callback fills it and the runner's waits take from it. It is declared
  // before both, so it is destroyed after them.
  CallbackLog log;
  PrintingCallback callback(*out_, log);
  cloud.addCallback(&callback);
  int destroyed = 0;
  ScriptRunner runner(&cloud, &callback, *out_, log, [&] { ++destroyed; });
  // Raised before the wait starts: the wait still takes it.
  cloud.raise([](mervo::NqRTCCloudCallback& cb) { cb.onEnterRoom(123); });
  // The byte 0xff is never valid in UTF-8, and the JSON library's default dump throws on such a
  // text, so this shows that the printing copes with it. The null user data checks the other edge.
  cloud.raise([](mervo::NqRTCCloudCallback& cb) { cb.onRemoteUserEnterRoom("peer\xff", nullptr); });
  // Two exits with different reasons, the 1 first. The script asks for reason 0 first, so that
  // wait has to pass over the older call and leave it in place for the next one.
  cloud.raise([](mervo::NqRTCCloudCallback& cb) { cb.onExitRoom(1); });
  cloud.raise([](mervo::NqRTCCloudCallback& cb) { cb.onExitRoom(0); });
  std::istringstream script(std::string(R"({"cmd":"enterRoom","params":{"userId":"u1","userSig":")") + kSig +
                            R"(","privateKey":")" + kKey + R"("}})" "\n"
                            R"({"cmd":"enterRoom","params":{"userSig":")" + kSig + R"(",)" "\n"
                            R"({"cmd":"fly"})" "\n"
                            R"({"cmd":"setLogLevel","level":"high"})" "\n"
                            R"({"cmd":"wait_for","name":"onEnterRoom","timeout_ms":20000})" "\n"
                            R"({"cmd":"wait_for","name":"onRemoteUserEnterRoom","timeout_ms":20000})" "\n"
                            R"({"cmd":"wait_for","name":"onEnterRoom","timeout_ms":0})" "\n"
                            R"({"cmd":"wait_for","name":"onExitRoom","contains":"\"reason\":0"})" "\n"
                            R"({"cmd":"wait_for","name":"onExitRoom","timeout_ms":20000})" "\n"
                            R"({"cmd":"wait_for","name":"onExitRoom","timeout_ms":0})" "\n"
                            R"({"cmd":"setLogCallback"})" "\n"
                            R"({"cmd":"setLogLevel","level":2})" "\n"
                            R"({"cmd":"getSDKVersion"})" "\n"
                            R"({"cmd":"quit"})" "\n"
                            R"({"cmd":"exitRoom"})" "\n");
  // The script has three refused lines and two waits that time out, and the run reports false.
  // None of these ends it early, as lines after each of them still run; quit does.
  EXPECT_FALSE(runner.runAll(script));
  runner.finish("end of input");  // once only

  // The quit in the script already ended the session, so the extra finish above must not destroy
  // the cloud a second time or print a second end line.
  EXPECT_EQ(destroyed, 1);
  const std::vector<testsupport::RecordedCall> entries = cloud.calls("enterRoom");
  // Two lines name enterRoom, but the cut-off one must not reach the API at all, not even with the
  // members that could be read.
  ASSERT_EQ(entries.size(), 1u);
  const auto& params = entries[0].arg<testsupport::ParamsExtCopy>(0);
  EXPECT_EQ(params.userId, testsupport::Text("u1"));
  EXPECT_EQ(params.userSig, testsupport::Text(kSig));
  ASSERT_EQ(cloud.calls("setLogLevel").size(), 1u);
  EXPECT_EQ(cloud.calls("setLogLevel")[0].number(0), 2);
  EXPECT_TRUE(cloud.calls("exitRoom").empty()) << "nothing runs after quit";
  ASSERT_EQ(cloud.calls("setLogCallback").size(), 1u);
  // The callback object has several base classes, and a pointer to one of them can differ from the
  // address of the object. The cast picks the base that the API takes, so that the addresses
  // compare equal.
  EXPECT_EQ(cloud.calls("setLogCallback")[0].pointer(0), static_cast<mervo::NqRTCLogCallback*>(&callback));

  SdkClientLines lines(folder_ / "out.txt");
  const auto summary = [](const json& line) {
    const int64_t number = SdkClientLines::integer(line, "line").value_or(0);
    return SdkClientLines::text(line, "type") + ":" + std::to_string(number) +
           ":" + SdkClientLines::text(line, "error") + SdkClientLines::text(line, "name");
  };
  std::vector<std::string> seen;
  for (const json& line : lines.lines()) {
    // Callback lines are left out because they are written when the callback comes in, not in step
    // with the script; they are checked on their own further down.
    if (SdkClientLines::text(line, "type") != "callback") seen.push_back(summary(line));
  }
  const std::vector<std::string> expected = {
      "command:1:",
      "error:2:bad JSON",
      "error:3:unknown command",
      "error:4:wrong type",
      "command:5:",
      "waited:5:onEnterRoom",
      "command:6:",
      "waited:6:onRemoteUserEnterRoom",
      "command:7:",
      "error:7:timed outonEnterRoom",
      // The call that holds the text, then the one left, then none.
      "command:8:",
      "waited:8:onExitRoom",
      "command:9:",
      "waited:9:onExitRoom",
      "command:10:",
      "error:10:timed outonExitRoom",
      "command:11:",
      "command:12:",
      "command:13:",
      "return:13:",
      "command:14:",
      "end:0:",
  };
  EXPECT_EQ(seen, expected);
  const std::vector<json> returns = lines.ofType("return");
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(SdkClientLines::text(returns[0], "value"), "9.9.9-test");
  // A returned value and the end line must carry the same thread name, which lets a reader tell
  // the runner's own lines from those of callbacks, printed as api_cb below.
  EXPECT_EQ(SdkClientLines::text(returns[0], "thread"), SdkClientLines::text(lines.ofType("end")[0], "thread"));

  // A bound of 0 is enough, since the script has already waited for this callback and its line is
  // in the file.
  const auto entered = lines.waitForCallback("onEnterRoom", 0);
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(SdkClientLines::text(*entered, "thread"), "api_cb");
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*entered, "args"), "result"), 123);
  const auto remote = lines.waitForCallback("onRemoteUserEnterRoom", 0);
  ASSERT_TRUE(remote.has_value());
  const json& args = SdkClientLines::member(*remote, "args");
  EXPECT_TRUE(SdkClientLines::member(args, "userData").is_null()) << "null stays null";
  // The invalid byte may be printed in some other form, so only the start of the text is compared;
  // rfind with position 0 gives 0 exactly when the text begins with "peer".
  EXPECT_EQ(SdkClientLines::text(args, "userId").rfind("peer", 0), 0u) << "a broken text is still printed";
  EXPECT_FALSE(lines.waitForCallback("onEnterRoom", 0).has_value()) << "each wait takes one line";

  // Searches the raw bytes of the file, which also covers error lines and anything the line reader
  // would pass over.
  const std::string all = testsupport::readFileBytes(folder_ / "out.txt");
  EXPECT_EQ(all.find(kSig), std::string::npos);
  EXPECT_EQ(all.find(kKey), std::string::npos);
  // The callback was declared after the cloud and is destroyed before it, so it is taken off first
  // and the cloud is not left with a pointer to a dead object.
  cloud.removeCallback(&callback);
}

// The record commands reach the API with every value they name (a null
// filter value as null), and the recording's events become lines a wait
// takes.
TEST_F(SdkClientRunnerTest, RecordCommandsReachTheApiAndTheRecordingsEventsArePrinted) {
  testsupport::RecordingRtcCloud cloud;
  CallbackLog log;
  PrintingCallback callback(*out_, log);
  ScriptRunner runner(&cloud, &callback, *out_, log, [] {});
  // Literals next to each other are joined by the compiler, and a script line ends only where "\n"
  // stands. The config and start commands are each split over two literals but are one line to the
  // runner, which makes eight lines in all.
  std::istringstream script(
      R"({"cmd":"initLocalRecord","recordType":4,"userId":"me"})" "\n"
      R"({"cmd":"setLocalRecordCallback"})" "\n"
      R"({"cmd":"setLocalRecordConfig","room":"r","path":"/tmp/x","width":640,"height":360,"bitrate":800,)"
      R"("encodeType":1,"filterOptions":[{"key":"a","value":"b:c"},{"key":"n","value":null}]})" "\n"
      R"({"cmd":"startLocalRecord","layout":1,"align":2,"members":[{"userId":"me","name":"Me"},)"
      R"({"userId":"peer","isScreen":true}]})" "\n"
      R"({"cmd":"wait_for","name":"onLocalRecordStarted","timeout_ms":20000})" "\n"
      R"({"cmd":"wait_for","name":"onLocalRecordError","contains":"-10002","timeout_ms":20000})" "\n"
      R"({"cmd":"pauseLocalRecord"})" "\n"
      R"({"cmd":"setLocalRecordCallback","on":false})" "\n");
  // The recorder's thread would raise them; a wait also takes an earlier one.
  callback.onLocalRecordStarted("/tmp/x/f.mp4");
  // Called directly on the object before the run starts, so both waits find their event already
  // logged and need no second thread. The second wait also asks for the text -10002, which is
  // matched against the event's values.
  callback.onLocalRecordError(-10002, "bad path");
  runner.runAll(script);

  ASSERT_EQ(cloud.calls("initLocalRecord").size(), 1u);
  EXPECT_EQ(cloud.calls("initLocalRecord")[0].number(0), 4);
  EXPECT_EQ(cloud.calls("initLocalRecord")[0].arg<testsupport::Text>(1), testsupport::Text("me"));
  const auto callbacks = cloud.calls("setLocalRecordCallback");
  ASSERT_EQ(callbacks.size(), 2u);
  // The inner cast moves to the base class the API takes, adjusting the address if needed; only
  // then is it turned into a plain pointer for the comparison. Casting straight to void would keep
  // the address of the whole object.
  EXPECT_EQ(callbacks[0].pointer(0), static_cast<const void*>(static_cast<mervo::NqRTCLocalRecordCallback*>(&callback)));
  // Switching the callback off is the same API call with a null pointer, so two calls are recorded
  // and not one.
  EXPECT_EQ(callbacks[1].pointer(0), nullptr);
  ASSERT_EQ(cloud.calls("setLocalRecordConfig").size(), 1u);
  const auto config = cloud.calls("setLocalRecordConfig")[0].arg<std::optional<testsupport::LocalRecordConfigCopy>>(0);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->room, testsupport::Text("r"));
  EXPECT_EQ(config->recordPath, testsupport::Text("/tmp/x"));
  EXPECT_EQ(config->record.width, 640);
  EXPECT_EQ(config->record.height, 360);
  EXPECT_EQ(config->record.bitrate, 800);
  EXPECT_EQ(config->record.encode_type, 1);
  // A default Text stands for null and is not the same as an empty text, so the option n must keep
  // its null value. The value b:c shows that a colon inside a value is not taken as a separator.
  // Comparing the vectors checks the order of the options as well.
  const std::vector<std::pair<testsupport::Text, testsupport::Text>> pairs = {
      {testsupport::Text("a"), testsupport::Text("b:c")}, {testsupport::Text("n"), testsupport::Text()}};
  EXPECT_EQ(config->filterOptions, pairs);
  ASSERT_EQ(cloud.calls("startLocalRecord").size(), 1u);
  const auto start = cloud.calls("startLocalRecord")[0].arg<std::optional<testsupport::LocalRecordParamsCopy>>(0);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->record.layout, 1);
  EXPECT_EQ(start->record.align, 2);
  ASSERT_EQ(start->members.size(), 2u);
  EXPECT_EQ(start->members[0].userId, testsupport::Text("me"));
  EXPECT_EQ(start->members[0].name, testsupport::Text("Me"));
  // The first member says nothing about a screen and gets 0, while true for the second becomes 1:
  // the record holds this switch as a number.
  EXPECT_EQ(start->members[0].isScreen, 0);
  EXPECT_EQ(start->members[1].name, testsupport::Text()) << "an absent name stays null";
  EXPECT_EQ(start->members[1].isScreen, 1);
  EXPECT_EQ(cloud.calls("pauseLocalRecord").size(), 1u);

  SdkClientLines lines(folder_ / "out.txt");
  // A wait that timed out would have printed an error instead, so two waited lines mean that both
  // events were taken. On failure the whole output is shown, since the count alone does not tell
  // which wait went wrong.
  EXPECT_EQ(lines.ofType("waited").size(), 2u) << testsupport::readFileBytes(folder_ / "out.txt");
  const auto started = lines.waitForCallback("onLocalRecordStarted", 0);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(SdkClientLines::text(SdkClientLines::member(*started, "args"), "filePath"), "/tmp/x/f.mp4");
  const auto error = lines.waitForCallback("onLocalRecordError", 0);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*error, "args"), "errCode"), -10002);
}

}  // namespace
}  // namespace sdkclient
