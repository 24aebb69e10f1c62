#pragma once

// A private network namespace joined to the test's own by a veth pair
// (tools/servers/private_network.py): the host end's address is one of this
// machine's that is not loopback, for tests of what the SDK does there.

#include "tests/support/program.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class PrivateNetwork {
 public:
  static constexpr int kStartTimeoutMs = 15000;
  static constexpr int kStopTimeoutMs = 10000;

  // Null with `skip` saying why when this machine cannot make one (not root,
  // no `ip netns`, the helper did not answer).
  static std::unique_ptr<PrivateNetwork> make(const std::filesystem::path& folder, std::string* skip);
  ~PrivateNetwork();  // removes the namespace and the pair
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  const std::string& name() const { return name_; }
  const std::string& hostAddress() const { return hostAddress_; }  // the host end, in this namespace

 private:
  explicit PrivateNetwork(std::unique_ptr<BackgroundProgram> holder) : holder_(std::move(holder)) {}

  std::unique_ptr<BackgroundProgram> holder_;
  std::string name_;
  std::string hostAddress_;
};

}  // namespace testsupport
