/*
 * Turns one received text into a JsonRpcMessage: nesting is measured first, then the text is
 * parsed, then the kind follows from the members present. A refused or unparsable text leaves the
 * default kind, kMalformed, and a null message, with the reason in parseError. Replies are tested
 * before requests because both carry an id.
 */
#include "mervo/common/foundation/net/json_rpc_message.h"

#include <algorithm>

namespace mervo {

namespace {

constexpr const char* kMessageJsonRpcVersion = "2.0";

// Deepest bracket nesting outside strings; malformed text is left to the parser.
int nestingDepth(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Raised before the comparison, so "[[0]]" gives 1, then 2, and deepest ends at 2.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

JsonRpcMessage JsonRpcMessage::read(const std::string& text) {
  JsonRpcMessage out;
  if (nestingDepth(text) > kMaxNestingDepth) {
    out.parseError = "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    return out;
  }
  try {
    out.message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Not only syntax errors: a number too large for a double is out_of_range.
    out.parseError = error.what();
    return out;
  }
  const nlohmann::json& message = out.message;
  const bool isObject = message.is_object();
  // contains has to come first: operator[] on a const json object is undefined for a missing key.
  if (isObject && message.contains("jsonrpc") && message["jsonrpc"] == kMessageJsonRpcVersion) {
    // With both members present, result wins and the message counts as a success.
    const bool hasResult = message.contains("result");
    if (hasResult || message.contains("error")) {
      if (message.contains("id")) {
        if (!message["id"].is_string()) {
          out.kind = Kind::kUnmatchableReply;
          return out;
        }
        out.kind = hasResult ? Kind::kSuccessReply : Kind::kErrorReply;
        out.id = message["id"].get<std::string>();
        return out;
      }
      // The kind is still open here: without an id the tests below can only reach kPong or
      // kNotification.
      out.warning = hasResult ? kResultWithoutId : kErrorWithoutId;
    }
  }
  if (isObject && message.contains("id")) {
    out.kind = Kind::kRequest;
  } else if (isObject && message.contains("method") && message["method"] == "pong") {
    out.kind = Kind::kPong;
  } else {
    out.kind = Kind::kNotification;
  }
  return out;
}

const nlohmann::json& JsonRpcMessage::replyMember() const {
  // at throws if the member is absent, and every kind but kSuccessReply looks for "error".
  return message.at(kind == Kind::kSuccessReply ? "result" : "error");
}

}  // namespace mervo
