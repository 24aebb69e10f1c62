#pragma once

// The operating-system version the platform stand-ins answer, one value for
// the whole process. The code above the stand-ins branches on the versions of
// the system it was written for (10.14, 10.15, 11.0, 13.0); on Linux the
// answer is at or above all of them, so the newest branches run, and tests
// set an older one to reach the others.

namespace platform::foundation {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;

  friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// What the process answers until a test sets another value.
inline constexpr OperatingSystemVersion kDefaultOperatingSystemVersion{14, 0, 0};

// The version in force. Safe from any thread.
OperatingSystemVersion operatingSystemVersion();

// Whether the version in force is `version` or later.
bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version);

// Installs a version for the whole process and returns the previous one.
OperatingSystemVersion setOperatingSystemVersion(const OperatingSystemVersion& version);

// Installs a version for a scope and puts the previous one back.
class ScopedOperatingSystemVersion {
 public:
  explicit ScopedOperatingSystemVersion(const OperatingSystemVersion& version)
      : previous_(setOperatingSystemVersion(version)) {}
  ~ScopedOperatingSystemVersion() { setOperatingSystemVersion(previous_); }
  ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion&) = delete;
  ScopedOperatingSystemVersion& operator=(const ScopedOperatingSystemVersion&) = delete;

 private:
  OperatingSystemVersion previous_;
};

}  // namespace platform::foundation
