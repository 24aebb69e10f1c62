/*
 * Checks the property readers against hand-built byte values, including truncated, oversized,
 * empty and malformed ones. Tables of named cases drive one parameterized body per fixture, and
 * plain tests cover what doesn't fit the tables, such as misaligned data or another format. items
 * and text turn literals into property bytes, and exact trims a buffer so that it ends where the
 * value does.
 */
#include "platform/screen/x11/x11_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::screen::x11 {
namespace {

std::vector<uint8_t> items(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each value sits at the very end of its own heap block, so AddressSanitizer
// sees any read past it.
std::vector<uint8_t> exact(std::vector<uint8_t> bytes) {
  // Spare capacity would put the end of the value before the end of its block. The standard makes
  // this a request, not a guarantee.
  bytes.shrink_to_fit();
  return bytes;
}

struct IconCase {
  const char* name;
  std::vector<uint32_t> value;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

class NetWmIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(NetWmIconTest, ReadsOnlyCompleteImages) {
  const std::vector<uint8_t> bytes = exact(items(GetParam().value));
  const std::vector<WmIconImage> images = parseNetWmIcon(bytes.data(), bytes.size());
  // Must stop here on a mismatch, since the loop indexes sizes by the number of images.
  ASSERT_EQ(images.size(), GetParam().sizes.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].width, GetParam().sizes[i].first);
    EXPECT_EQ(images[i].height, GetParam().sizes[i].second);
    EXPECT_EQ(images[i].argb.size(), size_t{images[i].width} * images[i].height);
  }
}

// In SecondImageTruncated the 4x4 header asks for 16 pixels and 2 are left, so only the 1x1 image
// counts. 0x10000 x 0x10000 is 2^32, which would wrap to 0 in 32 bits. ZeroWidthEndsTheList has a
// whole 1x1 image after its first two items, and it must not be picked up.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetWmIconTest,
    ::testing::Values(
        IconCase{"Empty", {}, {}},
        IconCase{"OnlyASize", {2, 2}, {}},
        IconCase{"OneImage", {2, 1, 0xFF000000, 0xFFFFFFFF}, {{2, 1}}},
        IconCase{"TwoImages", {1, 1, 0xFF112233, 2, 2, 1, 2, 3, 4}, {{1, 1}, {2, 2}}},
        IconCase{"SizeExceedsTheData", {16, 16, 1, 2, 3}, {}},
        IconCase{"SecondImageTruncated", {1, 1, 7, 4, 4, 1, 2}, {{1, 1}}},
        IconCase{"HugeSizeWouldOverflow32Bits", {0x10000, 0x10000, 1}, {}},
        IconCase{"MaximalSizes", {0xFFFFFFFF, 0xFFFFFFFF, 1, 2}, {}},
        IconCase{"ZeroWidthEndsTheList", {0, 5, 1, 1, 9}, {}},
        IconCase{"ZeroHeightAfterAnImage", {1, 1, 9, 3, 0}, {{1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetWmIconTest, IgnoresAPartialTrailingItem) {
  std::vector<uint8_t> bytes = items({1, 1, 0xFFABCDEF});
  bytes.push_back(0x42);
  // The push_back may have reallocated with room to spare, so the trimming comes after it.
  bytes = exact(bytes);
  const auto images = parseNetWmIcon(bytes.data(), bytes.size());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].argb[0], 0xFFABCDEFu);
}

TEST(NetWmIconTest, ReadsUnalignedData) {
  const std::vector<uint8_t> aligned = items({1, 1, 0x80FF0000});
  std::vector<uint8_t> shifted(aligned.size() + 1);
  std::memcpy(shifted.data() + 1, aligned.data(), aligned.size());
  // One byte past the start of the block is not a multiple of 4, so a direct 32-bit load would be
  // misaligned.
  const auto images = parseNetWmIcon(shifted.data() + 1, aligned.size());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].argb[0], 0x80FF0000u);
}

// The images are 2x2, 3x1, 1x4 and 2x1, with 4, 3, 4 and 2 pixels. The 2x2 and 1x4 ones tie, and
// the pixel values of 1 show that the earlier one was returned.
TEST(NetWmIconTest, LargestIsTheImageWithMostPixels) {
  const std::vector<uint8_t> bytes =
      items({2, 2, 1, 1, 1, 1, 3, 1, 5, 5, 5, 1, 4, 6, 6, 6, 6, 2, 1, 8, 8});
  const auto largest = largestNetWmIcon(bytes.data(), bytes.size());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->width, 2u);
  EXPECT_EQ(largest->height, 2u);
  EXPECT_EQ(largest->argb, (std::vector<uint32_t>{1, 1, 1, 1}));
  EXPECT_FALSE(largestNetWmIcon(nullptr, 0).has_value());
}

struct TextCase {
  const char* name;
  std::vector<uint8_t> value;
  std::string utf8;
};

class Utf8TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8TextTest, DecodesWithinTheValue) {
  const std::vector<uint8_t> bytes = exact(GetParam().value);
  EXPECT_EQ(decodeUtf8Text(bytes.data(), bytes.size()), GetParam().utf8);
}

// ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, just past 0x10FFFF; each
// gives one replacement (EF BF BD), not one per byte. The split literal before b matters: a hex
// escape takes in the hex digits that follow, so BD and b would merge.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8TextTest,
    ::testing::Values(TextCase{"AsciiWithoutTerminator", text("Slides"), "Slides"},
                      TextCase{"StopsAtTheFirstNul", {'a', 'b', 0, 'c'}, "ab"},
                      TextCase{"KeepsValidMultibyte", text("会议 – Keynote"), "会议 – Keynote"},
                      TextCase{"LoneContinuationByte", {'a', 0x80, 'b'}, "a\xEF\xBF\xBD" "b"},
                      TextCase{"TruncatedSequenceAtTheEnd", {'x', 0xE4, 0xBC}, "x\xEF\xBF\xBD"},
                      TextCase{"OverlongNul", {0xC0, 0x80, 'z'}, "\xEF\xBF\xBD" "z"},
                      TextCase{"Surrogate", {0xED, 0xA0, 0x80}, "\xEF\xBF\xBD"},
                      TextCase{"BeyondUnicode", {0xF4, 0x90, 0x80, 0x80}, "\xEF\xBF\xBD"},
                      TextCase{"InvalidLeadByte", {0xFF, 'q'}, "\xEF\xBF\xBD" "q"},
                      TextCase{"Latin1BytesAreNotUtf8", {'c', 'a', 'f', 0xE9}, "caf\xEF\xBF\xBD"},
                      TextCase{"Empty", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextPropertyTest, ReadsByTypeAndFormat) {
  // E9 alone is U+00E9 in Latin-1, but in UTF-8 it opens a three-byte sequence that has no
  // continuation here.
  const std::vector<uint8_t> cafe = exact({'c', 'a', 'f', 0xE9});
  EXPECT_EQ(readTextProperty(8, TextEncoding::Latin1, cafe.data(), cafe.size()), "caf\xC3\xA9");
  EXPECT_EQ(readTextProperty(8, TextEncoding::Utf8, cafe.data(), cafe.size()), "caf\xEF\xBF\xBD");
  EXPECT_FALSE(readTextProperty(32, TextEncoding::Utf8, cafe.data(), cafe.size()).has_value());
  EXPECT_EQ(readTextProperty(8, TextEncoding::Utf8, nullptr, 0), "");
}

struct ClassCase {
  const char* name;
  std::vector<uint8_t> value;
  std::string instance;
  std::string className;
};

class WmClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(WmClassTest, SplitsInstanceAndClass) {
  const std::vector<uint8_t> bytes = exact(GetParam().value);
  const auto wmClass = parseWmClass(8, bytes.data(), bytes.size());
  ASSERT_TRUE(wmClass.has_value());
  EXPECT_EQ(wmClass->instance, GetParam().instance);
  EXPECT_EQ(wmClass->className, GetParam().className);
}

// In InstanceOnly the first string runs to the end, so no class is looked for. In InstanceThenNul
// a terminator is found with nothing behind it. F6 becomes C3 B6.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmClassTest,
    ::testing::Values(ClassCase{"BothTerminated", {'s', 'l', 0, 'S', 'l', 0}, "sl", "Sl"},
                      ClassCase{"ClassWithoutTerminator", {'a', 0, 'B', 'c'}, "a", "Bc"},
                      ClassCase{"InstanceOnly", text("alone"), "alone", ""},
                      ClassCase{"InstanceThenNul", {'a', 0}, "a", ""},
                      ClassCase{"ExtraStringsIgnored", {'a', 0, 'B', 0, 'x', 0}, "a", "B"},
                      ClassCase{"Latin1Class", {'i', 0, 'K', 0xF6, 'n'}, "i", "K\xC3\xB6n"},
                      ClassCase{"Empty", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WmClassTest, RefusesAnotherFormat) {
  // The bytes themselves would parse as text, so only the format can cause the refusal.
  const std::vector<uint8_t> bytes = items({1, 2});
  EXPECT_FALSE(parseWmClass(32, bytes.data(), bytes.size()).has_value());
}

struct PidCase {
  const char* name;
  uint8_t format;
  std::vector<uint8_t> value;
  std::optional<int32_t> pid;
};

class NetWmPidTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(NetWmPidTest, ReadsOnePositivePid) {
  const std::vector<uint8_t> bytes = exact(GetParam().value);
  EXPECT_EQ(parseNetWmPid(GetParam().format, bytes.data(), bytes.size()), GetParam().pid);
}

// 0x80000000 is one above the largest int32_t. ShortValue has 3 of the 4 bytes needed, while
// WrongFormat has all 4 and is refused for its format.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetWmPidTest,
    ::testing::Values(PidCase{"Plain", 32, items({4242}), 4242},
                      PidCase{"ExtraItemsIgnored", 32, items({7, 9}), 7},
                      PidCase{"Zero", 32, items({0}), std::nullopt},
                      PidCase{"NegativeAsSigned", 32, items({0x80000000u}), std::nullopt},
                      PidCase{"ShortValue", 32, {1, 0, 0}, std::nullopt},
                      PidCase{"WrongFormat", 8, {1, 0, 0, 0}, std::nullopt},
                      PidCase{"Empty", 32, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::screen::x11
