/*
 * Turns the command line, given without the program name, into one Options value. A single pass
 * reads pairs of name and value, then two checks look at combinations that only the finished set
 * can show. A failure fills the error text and returns an empty optional, so the caller never sees
 * half-read options. No file, display or server is opened here; their names are kept as given.
 */
#include "tests/sdk/sdk_client_options.h"

namespace sdkclient {

// The error pointer must not be null; it is written only on failure. When an option is repeated,
// the last value wins.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string* error) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Each option takes a value, so a name in last place fails here, even an unknown one.
    if (i + 1 >= arguments.size()) {
      *error = "missing value of " + option;
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    if (option == "--script") {
      options.script = value;
    } else if (option == "--pulse-server") {
      options.pulseServer = value;
    } else if (option == "--display") {
      // A wrong value matches no branch: "--audio loud" ends in the final error, which names both
      // words.
      options.display = value;
    } else if (option == "--audio" && (value == "virtual" || value == "pulse")) {
      options.audio = value == "pulse" ? Options::Audio::Pulse : Options::Audio::Virtual;
    } else if (option == "--video" && (value == "virtual" || value == "system")) {
      options.video = value == "system" ? Options::Video::System : Options::Video::Virtual;
    } else if (option == "--callback" && (value == "at-start" || value == "by-script")) {
      options.callbackAtStart = value == "at-start";
    } else if (option == "--screen" && (value == "virtual" || value == "x11")) {
      options.screen = value == "x11" ? Options::Screen::X11 : Options::Screen::Virtual;
    } else if (option == "--camera-picture" && value == "pattern") {  // video scenario options
      options.cameraPattern = true;
    } else if (option == "--camera-stamps") {
      options.cameraStamps = value;
    } else {
      *error = "unknown option or value: " + option + " " + value;
      return std::nullopt;
    }
  }
  // Options that would otherwise be ignored without a word.
  if (options.cameraPattern && options.video != Options::Video::Virtual) {
    *error = "--camera-picture needs the virtual camera";
    return std::nullopt;
  }
  if (!options.cameraStamps.empty() && !options.cameraPattern) {
    *error = "--camera-stamps needs --camera-picture pattern";
    return std::nullopt;
  }
  return options;
}

}  // namespace sdkclient
