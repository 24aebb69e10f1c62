#pragma once

// The SDK client program's command line:
//   corandel_sdk_client [--script FILE] [--audio virtual|pulse] [--pulse-server SERVER]
//                       [--video virtual|system] [--screen virtual|x11] [--display NAME]
//                       [--camera-picture pattern] [--camera-stamps FILE]
// The script's lines come from FILE, then from stdin; the end of stdin ends
// the program as "quit" does. Backends are virtual unless asked: "pulse" is
// PulseAudio (its default server unless one is named), "system" the V4L2
// cameras, "x11" the X server of --display or DISPLAY.

#include <optional>
#include <string>
#include <vector>

namespace sdkclient {

struct Options {
  enum class Audio { Virtual, Pulse };
  enum class Video { Virtual, System };
  enum class Screen { Virtual, X11 };

  std::string script;
  Audio audio = Audio::Virtual;
  std::string pulseServer;
  Video video = Video::Virtual;
  Screen screen = Screen::Virtual;
  std::string display;
  // Whether the program registers its callback before the script runs; off,
  // only the script's addCallback does.
  bool callbackAtStart = true;

  // Video scenario options.
  // --camera-picture pattern: the virtual camera paints the numbered test
  // pattern (frame number = the camera's frame counter) at the asked size.
  bool cameraPattern = false;
  // --camera-stamps FILE: with the pattern, a line "<number> <unix ms>" as
  // each picture is painted.
  std::string cameraStamps;
};

// The options of argv[1..]; none, with the reason in `error`, for a wrong one.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string* error);

}  // namespace sdkclient
