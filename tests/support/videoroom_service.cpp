/*
 * Brings up the signalling service and its GStreamer participants for the videoroom tests, and
 * looks up the media answers the service has recorded. A missing network namespace is reported as
 * a reason to skip, while other start failures stay exceptions.
 */
#include "tests/support/videoroom_service.h"

#include "tests/support/program.h"
#include "tests/support/reference_server.h"

#include <stdexcept>

namespace testsupport {

namespace {

constexpr const char* kVideoroomService = "rtc_signalling_service.py";
constexpr const char* kVideoroomParticipant = CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py";
constexpr const char* kVideoroomPython = "/usr/bin/python3";
// Searched for in the text of the start error, so it must stay in step with that message;
// otherwise a machine without namespaces fails the tests and does not skip them.
constexpr const char* kNoNetnsMarker = "no private network namespace";

}  // namespace

std::unique_ptr<ReferenceServer> startVideoRoomService(std::string* skip) {
  try {
    return ReferenceServer::start(kVideoroomService, {"--janus", "--janus-netns", "--janus-plugin", "videoroom"});
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()).find(kNoNetnsMarker) == std::string::npos) throw;
    *skip = error.what();
  }
  return nullptr;
}

void resetVideoRoomService(ReferenceServer& service) {
  service.reset();
  // Comes after the reset, which clears the rules.
  service.call("POST", "lenient", {{"upgrade", true}});
}

std::unique_ptr<BackgroundProgram> startParticipant(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& args, const std::string& name) {
  // -B -E -s: Debian's interpreter as it is, whatever the environment says.
  std::vector<std::string> argv = {kVideoroomPython, "-B", "-E", "-s", kVideoroomParticipant};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--status", (dir / (name + ".json")).string()});
  // A status file left by an earlier participant of the same name could otherwise be taken for
  // this one's.
  std::filesystem::remove(dir / (name + ".json"));
  return BackgroundProgram::start(argv, dir / (name + ".log"));
}

nlohmann::json mediaAnswerOf(ReferenceServer& service, const std::string& id) {
  nlohmann::json found;
  // There is no early exit, so a later entry with the same id replaces an earlier one.
  for (const nlohmann::json& entry : service.call("GET", "media/answers")) {
    if (entry.is_object() && entry.value("id", nlohmann::json()) == id) found = entry;
  }
  return found;
}

}  // namespace testsupport
