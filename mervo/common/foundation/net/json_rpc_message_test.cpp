/*
 * Checks JsonRpcMessage::read with a table of texts, each with its expected kind, id and warning,
 * and then replyMember for both reply kinds. The table covers the borders between kinds, such as a
 * reply without an id or a pong with one, and both sides of the nesting limit.
 */
#include "mervo/common/foundation/net/json_rpc_message.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {
namespace {

using Kind = JsonRpcMessage::Kind;

// Wraps inner in depth pairs of brackets: nested(2) is "[[0]]", so the text is exactly depth
// levels deep if inner adds none.
std::string nested(int depth, const std::string& inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonRpcMessageTest, ReadsEachKindOfMessage) {
  constexpr int kLimit = JsonRpcMessage::kMaxNestingDepth;
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string id;
    std::string warning;
  };
  // The last case sits at the limit of 128 with 300 brackets, an escaped quote and a brace inside
  // one string. Counting any of those, or ending the string at the escaped quote, would pass the
  // limit and give kMalformed.
  const Case cases[] = {
      {"success reply", R"({"id":"u_1_1","jsonrpc":"2.0","result":{"a":1}})", Kind::kSuccessReply, "u_1_1", ""},
      {"error reply", R"({"error":{"code":-30002},"id":"u_1_2","jsonrpc":"2.0"})", Kind::kErrorReply, "u_1_2",
       ""},
      {"reply with a numeric id cannot be matched", R"({"id":7,"jsonrpc":"2.0","result":{}})",
       Kind::kUnmatchableReply, "", ""},
      {"result without id goes on as a notification, with a warning", R"({"jsonrpc":"2.0","result":{}})",
       Kind::kNotification, "", JsonRpcMessage::kResultWithoutId},
      {"error without id goes on as a notification, with a warning", R"({"error":{},"jsonrpc":"2.0"})",
       Kind::kNotification, "", JsonRpcMessage::kErrorWithoutId},
      {"a result of another protocol version is no reply", R"({"id":"u_1_1","jsonrpc":"1.0","result":{}})",
       Kind::kRequest, "", ""},
      {"pong", R"({"jsonrpc":"2.0","method":"pong"})", Kind::kPong, "", ""},
      {"pong with an id is a request", R"({"id":"x","jsonrpc":"2.0","method":"pong"})", Kind::kRequest, "", ""},
      {"a JSON value that is no object is a notification", "[1,2]", Kind::kNotification, "", ""},
      {"not JSON", "not json", Kind::kMalformed, "", ""},
      {"a number past the range of a double is not JSON either", R"({"error":{"code":-30e200000},"id":"a"})",
       Kind::kMalformed, "", ""},
      {"nesting at the limit is read", nested(kLimit), Kind::kNotification, "", ""},
      {"nesting past the limit is refused", nested(kLimit + 1), Kind::kMalformed, "", ""},
      {"brackets inside strings do not count", nested(kLimit, "\"" + std::string(300, '[') + "\\\"{\""),
       Kind::kNotification, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonRpcMessage incoming = JsonRpcMessage::read(c.text);
    EXPECT_EQ(incoming.kind, c.kind);
    EXPECT_EQ(incoming.id, c.id);
    // A null warning is mapped to "" because a std::string must not be built from a null pointer.
    EXPECT_EQ(std::string(incoming.warning ? incoming.warning : ""), c.warning);
    // parseError must be filled for kMalformed and empty for every other kind.
    EXPECT_EQ(incoming.parseError.empty(), c.kind != Kind::kMalformed);
  }
}

TEST(JsonRpcMessageTest, ReplyMemberIsTheResultOrTheError) {
  // replyMember returns a reference into the temporary message, which lives until the comparison
  // is done.
  EXPECT_EQ(JsonRpcMessage::read(R"({"id":"a","jsonrpc":"2.0","result":{"r":1}})").replyMember(),
            nlohmann::json({{"r", 1}}));
  EXPECT_EQ(JsonRpcMessage::read(R"({"error":{"code":-1},"id":"a","jsonrpc":"2.0"})").replyMember(),
            nlohmann::json({{"code", -1}}));
}

}  // namespace
}  // namespace mervo
