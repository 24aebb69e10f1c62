#pragma once

// The client's version text, as the flow log and the service headers print it.
struct QvMeetingSDK {
  static constexpr const char* kSdkVersion = "1.0.0";
  static const char* sdkVersion() { return kSdkVersion; }
};
