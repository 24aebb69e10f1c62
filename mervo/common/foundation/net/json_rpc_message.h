#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace mervo {

// What one received text is to the JSON-RPC client. Reading touches no client
// state, so it can be checked (and fuzzed) on its own.
struct JsonRpcMessage {
  enum class Kind {
    kMalformed,          // not JSON, or nested too deep to log safely: dropped
    kSuccessReply,       // "jsonrpc" "2.0", "result" and a string "id"
    kErrorReply,         // "jsonrpc" "2.0", "error" and a string "id"
    kUnmatchableReply,   // a reply whose "id" is no string: dropped
    kRequest,            // carries "id" but is no reply
    kPong,               // no "id", "method" "pong"
    kNotification,       // anything else
  };

  // Signalling messages nest a handful of levels; the readable log of a
  // message recurses once per level, so deeper input is refused up front.
  static constexpr int kMaxNestingDepth = 128;

  static constexpr const char* kResultWithoutId =
      "json rpc success response message is invalid, not found id field";
  static constexpr const char* kErrorWithoutId = "json rpc error response message is invalid, not found id field";

  static JsonRpcMessage read(const std::string& text);

  // The reply's "result" or "error" member; only for the two reply kinds.
  const nlohmann::json& replyMember() const;
  bool isReply() const { return kind == Kind::kSuccessReply || kind == Kind::kErrorReply; }

  Kind kind = Kind::kMalformed;
  nlohmann::json message;
  std::string id;          // the two reply kinds
  std::string parseError;  // kMalformed
  // A reply without "id", then taken as a request or notification.
  const char* warning = nullptr;
};

}  // namespace mervo
