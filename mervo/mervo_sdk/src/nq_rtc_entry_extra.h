#pragma once

// The keys of room entry's extra JSON, read from the application's text
// whatever its shape: a member of the wrong type counts as absent, and text
// that does not parse (or nests too deep to parse safely) as an object
// without keys.

#include <cstdint>
#include <optional>
#include <string>

namespace mervo {

struct NqRTCEntryExtra {
  static constexpr int32_t kDefaultRtmpPort = 1935;

  // "rtmp": the relay of the room's streams to an RTMP server.
  struct Rtmp {
    std::optional<std::string> dispatchUri;    // "dispatch_uri"
    std::optional<std::string> debugServerIp;  // "debug_server_ip"
    int32_t debugServerPort = kDefaultRtmpPort;  // "debug_server_port", a whole number
    bool enabled = false;                      // "enable_mervo_to_rtmp"
    bool dispatchEnabled = false;              // "dispatch_enable"
  };

  std::string userData;  // "userData" as compact text when it is an object
  bool internalUser = false;  // "internalUserType" is the whole number 1
  std::optional<std::string> location;
  std::optional<Rtmp> rtmp;
  // "sdk": "type", "version"; "device": "osName", "netType", "osVersion".
  std::optional<std::string> sdkType;
  std::optional<std::string> sdkVersion;
  std::optional<std::string> osName;
  std::optional<std::string> netType;
  std::optional<std::string> osVersion;
  // "codec": present as an object, and its "hardEncode" and "hardDecode".
  bool hasCodec = false;
  std::optional<bool> hardEncode;
  std::optional<bool> hardDecode;
  std::optional<bool> enableMediaSecure;
  bool hasSecureType = false;  // "secureType" is text
  std::optional<std::string> mediaTransport;
  std::optional<std::string> opensslAlgorithm;
  // The loopback capture's virtual output device, its unique id.
  std::optional<std::string> macVirtualAudioDeviceUid;
};

NqRTCEntryExtra readEntryExtra(const std::string& text);

}  // namespace mervo
