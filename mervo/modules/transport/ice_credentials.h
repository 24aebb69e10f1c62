#pragma once

#include <cstddef>
#include <string>

namespace mervo {

// Fills `length` bytes from the kernel's random source; false only when the
// kernel refused (the bytes are then not to be used).
bool FillRandomBytes(void* buffer, size_t length);

// The local ICE user fragment (8 characters) and password (24 characters),
// lowercase hexadecimal, drawn from the kernel's random source so that two
// clients started in the same second never share them.
class IceCredentials {
 public:
  static constexpr size_t kUfragLength = 8;
  static constexpr size_t kPasswordLength = 24;

  static IceCredentials Generate();

  const std::string& ufrag() const { return ufrag_; }
  const std::string& password() const { return password_; }

 private:
  IceCredentials(std::string ufrag, std::string password)
      : ufrag_(std::move(ufrag)), password_(std::move(password)) {}

  std::string ufrag_;
  std::string password_;
};

}  // namespace mervo
