/*
 * Starts a Python helper that holds a network namespace, and learns the namespace's name and host
 * address from JSON lines in the helper's log. The helper lives as long as the returned object,
 * which ends it by closing its stdin. Failures before that return null with a reason, and the
 * helper is then stopped by its own handle.
 */
#include "tests/support/private_network.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kHolderPython = "/usr/bin/python3";
constexpr const char* kHolderScript = CORANDEL_SOURCE_DIR "/tools/servers/private_network.py";
constexpr int kHolderPollMs = 20;

}  // namespace

std::unique_ptr<PrivateNetwork> PrivateNetwork::make(const std::filesystem::path& folder, std::string* skip) {
  const std::filesystem::path log = folder / "private-network.log";
  std::unique_ptr<BackgroundProgram> holder = BackgroundProgram::start({kHolderPython, "-B", "-E", "-s", kHolderScript}, log);
  if (!holder) {
    *skip = "cannot start tools/servers/private_network.py";
    return nullptr;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // The whole log is read again each round, so a line caught half written is simply parsed anew
    // later.
    std::istringstream lines(readFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, text that is not JSON gives a discarded value, which is no object and
      // is skipped below.
      const nlohmann::json facts = nlohmann::json::parse(line, nullptr, false);
      if (!facts.is_object()) continue;
      if (facts.contains("unavailable")) {
        *skip = facts["unavailable"].is_string() ? facts["unavailable"].get<std::string>() : "no private network";
        return nullptr;
      }
      if (facts.contains("host_address") && facts["host_address"].is_string()) {
        // The helper moves into the network here, so holder must not be used after this line.
        std::unique_ptr<PrivateNetwork> network(new PrivateNetwork(std::move(holder)));
        network->hostAddress_ = facts["host_address"].get<std::string>();
        if (facts.contains("name") && facts["name"].is_string()) network->name_ = facts["name"].get<std::string>();
        return network;
      }
    }
    if (!holder->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kHolderPollMs));
  }
  *skip = "no private network: " + readFileBytes(log);
  return nullptr;
}

PrivateNetwork::~PrivateNetwork() {
  // The helper removes the namespace when its input ends, then exits.
  holder_->closeInput();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  while (holder_->running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHolderPollMs));
  }
  // Returns at once if the helper has ended; otherwise it is terminated by signal.
  holder_->stop();
}

}  // namespace testsupport
