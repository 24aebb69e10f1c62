#pragma once

#include <string>

namespace mervo {

// Who a log belongs to: the user in the room, and where and as whom its
// files are uploaded.
struct LogIdentity {
  std::string roomId;
  std::string userId;
  std::string roomUniqueId;
  std::string sdkVersion;
  std::string appId;
  std::string userSig;
  std::string serverAddress;
};

}  // namespace mervo
