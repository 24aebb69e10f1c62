/*
 * Holds one process-wide version behind a mutex; reads return a copy, and comparisons work on that
 * copy after the lock is released.
 */
#include "platform/foundation/system_version.h"

#include <mutex>

namespace platform::foundation {

namespace {

std::mutex& versionMutex() {
  static std::mutex mutex;
  return mutex;
}

OperatingSystemVersion& versionInForce() {
  static OperatingSystemVersion version = kDefaultOperatingSystemVersion;
  return version;
}

}  // namespace

OperatingSystemVersion operatingSystemVersion() {
  std::lock_guard<std::mutex> lock(versionMutex());
  return versionInForce();
}

bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) {
  return operatingSystemVersion() >= version;
}

OperatingSystemVersion setOperatingSystemVersion(const OperatingSystemVersion& version) {
  std::lock_guard<std::mutex> lock(versionMutex());
  // Reading and replacing under one lock means the returned value is exactly the one this call
  // replaced.
  OperatingSystemVersion previous = versionInForce();
  versionInForce() = version;
  return previous;
}

}  // namespace platform::foundation
