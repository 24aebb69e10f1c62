#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/crovik/stack/protocol/signalling_messages.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace {

// Every reader sees the same value; none may do more than refuse it.
void readAll(const nlohmann::json& j) {
  crovik::LoginResponseResult login;
  if (crovik::tryFromJson(j, login)) {
    for (const auto& [id, stream] : login.streams)
      if (!stream || stream->streamId != id) __builtin_trap();
  }
  crovik::PublishResponse publish;
  crovik::tryFromJson(j, publish);
  crovik::SubscribeResponse subscribe;
  crovik::tryFromJson(j, subscribe);
  crovik::ParticipantJoin join;
  if (crovik::tryFromJson(j, join) && !join.participant) __builtin_trap();
  crovik::ParticipantLeave leave;
  crovik::tryFromJson(j, leave);
  crovik::StreamAdd add;
  if (crovik::tryFromJson(j, add) && !add.stream) __builtin_trap();
  crovik::StreamUpdate update;
  if (crovik::tryFromJson(j, update) && update.hasSimulcast == update.simulcastLayers.empty()) __builtin_trap();
  crovik::StreamRemove remove;
  crovik::tryFromJson(j, remove);
  crovik::DropByServer drop;
  crovik::tryFromJson(j, drop);
  crovik::PermissionChange permission;
  crovik::tryFromJson(j, permission);
}

}  // namespace

// Input is a JSON text: a bare reply result or notification params, or a
// whole envelope whose "result" or "params" is read as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  readAll(j);
  if (j.is_object()) {
    for (const char* key : {"result", "params"}) {
      const auto it = j.find(key);
      if (it != j.end()) readAll(*it);
    }
  }
  return 0;
}
