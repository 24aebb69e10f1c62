/*
 * Feeds arbitrary bytes to JsonRpcMessage::read and traps when the kind contradicts the parsed
 * message. Malformed input ends after its own check; the rest is serialised and then checked by
 * kind. An uncaught exception also ends the run, so throwing accessors act as checks too.
 */
#include "mervo/common/foundation/net/json_rpc_message.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One received text message: reading it must never throw or crash, the kind
// must agree with the message, and both log forms of it must be writable.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Kind = mervo::JsonRpcMessage::Kind;
  // The size is passed because the input has no terminator and may contain zero bytes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const mervo::JsonRpcMessage incoming = mervo::JsonRpcMessage::read(text);
  if (incoming.kind == Kind::kMalformed) {
    if (incoming.parseError.empty() || !incoming.message.is_null()) __builtin_trap();
    return 0;
  }
  // The plain dump throws on invalid UTF-8, so it also checks that parse let none through.
  const nlohmann::json& message = incoming.message;
  (void)message.dump();
  (void)message.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  switch (incoming.kind) {
    case Kind::kSuccessReply:
    case Kind::kErrorReply:
      if (!message.is_object() || message.at("id").get<std::string>() != incoming.id) __builtin_trap();
      (void)incoming.replyMember().dump();
      break;
    case Kind::kUnmatchableReply:
      if (message.at("id").is_string()) __builtin_trap();
      break;
    case Kind::kRequest:
      if (!message.contains("id")) __builtin_trap();
      break;
    case Kind::kPong:
      if (message.contains("id") || message.at("method") != "pong") __builtin_trap();
      break;
    case Kind::kNotification:
      if (message.is_object() && message.contains("id")) __builtin_trap();
      break;
    case Kind::kMalformed:
      break;
  }
  return 0;
}
