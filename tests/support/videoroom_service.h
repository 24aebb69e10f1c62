#pragma once

// What the tests of the signalling service's videoroom mode share: the
// service with Janus's videoroom in a network namespace of its own, and the
// GStreamer participants (tools/servers/gst_participant.py) they start.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class BackgroundProgram;
class ReferenceServer;

// Null, with *skip set, when the namespace cannot be had here (no root, no
// `ip netns`); throws when the service fails otherwise.
std::unique_ptr<ReferenceServer> startVideoRoomService(std::string* skip);
// Ready for a test: record, rules and media cleared, and the upgrade check
// relaxed, since a generic WebSocket client writes headers of its own.
void resetVideoRoomService(ReferenceServer& service);
// The participant with `args` and its status at <dir>/<name>.json, its
// output at <dir>/<name>.log; null when it does not start.
std::unique_ptr<BackgroundProgram> startParticipant(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& args, const std::string& name);
// The last media/answers entry of that stream or subscription id; null when none.
nlohmann::json mediaAnswerOf(ReferenceServer& service, const std::string& id);

}  // namespace testsupport
