#pragma once

#include <cstdint>
#include <string>

// One camera, microphone or speaker as the client lists it.
class QvMDeviceModel {
 public:
  // The client's device kinds (the SDK numbers them 2, 0, 1).
  static constexpr uint64_t kTypeCamera = 0;
  static constexpr uint64_t kTypeMicrophone = 1;
  static constexpr uint64_t kTypeSpeaker = 2;

  QvMDeviceModel() = default;
  QvMDeviceModel(uint64_t type, std::string pid, std::string name)
      : type_(type), pid_(std::move(pid)), name_(std::move(name)) {}

  uint64_t type() const { return type_; }
  void setType(uint64_t value) { type_ = value; }
  // The SDK's device id (for audio devices the platform's device UID).
  const std::string& pid() const { return pid_; }
  void setPid(const std::string& value) { pid_ = value; }
  const std::string& name() const { return name_; }
  void setName(const std::string& value) { name_ = value; }

  // Despite its name, true means the device must NOT be offered: it is
  // virtual or aggregate, no audio device bears its id (a camera, a device
  // just removed), its transport type cannot be read, or it has no name.
  // False means usable. Asked afresh on every call.
  bool canUse() const;

 private:
  uint64_t type_ = kTypeCamera;
  std::string pid_;
  std::string name_;
};
