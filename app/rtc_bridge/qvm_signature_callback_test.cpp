/*
 * Checks the auth type, length and JSON text that a signature callback derives from the configured
 * authorisation list. The helper ask plays the SDK: it stores the list in the shared
 * configuration, asks for the length, then for the content, and returns what came back. Since the
 * configuration is process-wide, every call replaces the list that the previous one set. The tests
 * cover the parsing rules row by row, one exact length, what a callback keeps between requests,
 * and a buffer that is too small.
 */
#include "app/rtc_bridge/qvm_signature_callback.h"

#include "app/core/qv_meeting_sdk_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mervo::MERVOCustomSignatureConfig;
using mervo::QvMSignatureCallback;

constexpr int32_t kNotSet = -1;

struct Content {
  uint32_t length = 0;
  int32_t authType = kNotSet;
  std::string text;
};

// As the SDK asks: the length, then the content into length + 1 bytes (or `capacity`).
Content ask(QvMSignatureCallback& callback, const std::string& authJson, int capacity = -1) {
  QvMeetingSdkConfig::shared().setCustomAuthJson(authJson);
  Content out;
  callback.GetCustomSignatureConfigLength(&out.length);
  // The 0xAA fill makes untouched bytes recognisable. With an explicit capacity one extra byte is
  // allocated as a guard; otherwise the extra byte is room for the terminator.
  std::vector<uint8_t> buffer(capacity < 0 ? out.length + 1 : static_cast<size_t>(capacity) + 1, 0xAA);
  MERVOCustomSignatureConfig config;
  config.content = buffer.data();
  // The callback is told length + 1 bytes in the normal case, but only `capacity` when one is
  // given: for 4 the buffer has 5 bytes and config.length is 4, so the guard is not on offer.
  config.length = static_cast<uint32_t>(buffer.size() - 1 + (capacity < 0 ? 1 : 0));
  callback.GetCustomSignatureConfigContent(&config);
  out.authType = config.authType;
  // With a capacity of 0 there is no room even for a terminator, so the buffer can't be read as a
  // C string.
  if (config.length > 0) {
    out.text.assign(reinterpret_cast<const char*>(buffer.data()));
    EXPECT_LT(out.text.size(), config.length) << "always terminated inside the buffer";
  }
  // The last byte is the terminator in the normal case and the untouched guard in the capacity
  // case.
  EXPECT_EQ(buffer.back(), capacity < 0 ? 0 : 0xAA) << "nothing written past the capacity";
  return out;
}

TEST(QvMSignatureCallback, PairsAndAuthTypeFromTheAuthorisationList) {
  struct Row {
    const char* name;
    std::string authJson;
    int32_t authType;
    std::string text;
  } rows[] = {
      {"query location, two pairs sorted", R"([{"location":"Query","key":"b","value":"2"},{"key":"a","value":"1"}])", 1,
       R"({"a":"1","b":"2"})"},
      {"upper-case QUERY", R"([{"location":"QUERY","key":"k","value":"v"}])", 1, R"({"k":"v"})"},
      {"header location", R"([{"location":"header","key":"k","value":"v"}])", 0, R"({"k":"v"})"},
      {"location e is not query", R"([{"location":"e","key":"k","value":"v"}])", 0, R"({"k":"v"})"},
      {"location ue is not query", R"([{"location":"ue","key":"k","value":"v"}])", 0, R"({"k":"v"})"},
      {"empty location is not query", R"([{"location":"","key":"k","value":"v"}])", 0, R"({"k":"v"})"},
      {"no location gives header", R"([{"key":"k","value":"v"}])", 0, R"({"k":"v"})"},
      {"later key wins", R"([{"location":"query","key":"k","value":"1"},{"key":"k","value":"2"}])", 1,
       R"({"k":"2"})"},
      {"missing value adds no pair", R"([{"location":"query","key":"k"},{"key":"m","value":"x"}])", 1,
       R"({"m":"x"})"},
      {"not a list gives no pairs", R"({"key":"k","value":"v"})", 0, "{}"},
      {"malformed text gives no pairs", "[{", 0, "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new callback for each row, because the auth type can outlast a request: a row that expects
    // 0 could otherwise see the 1 of an earlier row.
    QvMSignatureCallback callback;
    const Content content = ask(callback, row.authJson);
    EXPECT_EQ(content.authType, row.authType);
    EXPECT_EQ(content.text, row.text);
    EXPECT_EQ(content.length, row.text.size());
  }
}

TEST(QvMSignatureCallback, TheSeventeenBytesOfTwoPairs) {
  QvMSignatureCallback callback;
  const Content content =
      ask(callback, R"([{"location":"Query","key":"a","value":"1"},{"location":"header","key":"b","value":"2"}])");
  EXPECT_EQ(content.length, 17u);
  EXPECT_EQ(content.authType, 1);
  EXPECT_EQ(content.text, R"({"a":"1","b":"2"})");
}

TEST(QvMSignatureCallback, AnEmptyListKeepsTheLastAuthType) {
  QvMSignatureCallback callback;
  // Leaves auth type 1 in this callback; the second request must go to the same object to show
  // that an empty list doesn't reset it.
  ask(callback, R"([{"location":"query","key":"a","value":"1"}])");
  const Content content = ask(callback, "[]");
  EXPECT_EQ(content.authType, 1);
  EXPECT_EQ(content.text, "{}");
  EXPECT_EQ(content.length, 2u);
}

TEST(QvMSignatureCallback, AShortBufferGetsATerminatedPrefix) {
  QvMSignatureCallback callback;
  // Of the 9 bytes of {"a":"1"}, 4 bytes of room take three characters and the terminator. The
  // reported length stays the full 9.
  const Content content = ask(callback, R"([{"location":"query","key":"a","value":"1"}])", 4);
  EXPECT_EQ(content.length, 9u);
  EXPECT_EQ(content.text, R"({"a)");
}

}  // namespace
