#pragma once

#include <cstdint>
#include <string>

namespace mervo {

// The relay configuration of a room: copied into every sink and pusher.
struct RtmpSinkConfig {
  std::string dispatch_url;  // the dispatch service, path included
  std::string app_key;
  std::string token;          // bearer token of the dispatch request
  std::string local_user_id;  // with the room id, selects the custom signature
  std::string room_id;
  std::string debug_server_ip;  // a fixed RTMP server; empty: ask the dispatch service
  int32_t debug_server_port = 0;
};

}  // namespace mervo
