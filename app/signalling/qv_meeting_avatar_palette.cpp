/*
 * Turns colour indexes into RGB texts and display names into short avatar labels. Both colour
 * lookups share one table, but the room lookup folds large indexes to 0 while the waiting-room
 * lookup wraps around. Labels depend on the name's length, then on Chinese content, then on
 * spaces.
 */
#include "app/signalling/qv_meeting_avatar_palette.h"

#include "app/core/qvim_format.h"
#include "app/core/wdsdk_common_tool.h"

#include <QString>

#include <array>

namespace {

constexpr std::array<const char*, QvMeetingAvatarPalette::kColorCount> kColors = {
    "DA6363", "E28256", "17A164", "435C72", "2F95C4", "454A99", "CA72B5"};
constexpr int64_t kWaitRoomColorCount = QvMeetingAvatarPalette::kColorCount + 1;

// Names are measured in UTF-16 units, as the desktop text type counts them.
constexpr size_t kWholeNameUnits = 2;
constexpr size_t kChineseLetterCount = 2;

std::string nameWithoutBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

int64_t QvMeetingAvatarPalette::normalizedIndex(int64_t index) { return index >= kColorCount ? 0 : index; }

std::string QvMeetingAvatarPalette::colorForIndex(int64_t index) {
  index = normalizedIndex(index);
  if (index == kLocalUserIndex) return kLocalUserColor;
  // Must come before the cast, which would turn a negative index into a huge one.
  if (index < 0) return {};
  return kColors[static_cast<size_t>(index)];
}

std::string QvMeetingAvatarPalette::waitRoomColorForIndex(int64_t index) {
  // % keeps the sign in C++, so the second step lifts negatives: -1 gives 7, the last colour.
  const int64_t slot = ((index % kWaitRoomColorCount) + kWaitRoomColorCount) % kWaitRoomColorCount;
  if (slot == 0) return kLocalUserColor;
  return kColors[static_cast<size_t>(slot - 1)];
}

std::string QvMeetingAvatarLetter(const std::string& name) {
  const QString text = QString::fromStdString(name);
  if (static_cast<size_t>(text.size()) <= kWholeNameUnits) return name;
  if (validateContainsChinese(name)) {
    const std::string compact = nameWithoutBlanks(name);
    const std::vector<std::string> characters = safeCharacters(compact);
    // Chinese names keep their last two characters: "张三丰" gives "三丰".
    if (characters.size() > 1) {
      return characters[characters.size() - kChineseLetterCount] + characters.back();
    }
    return compact;
  }
  if (name.find(' ') != std::string::npos) return returnShortNameWithSpace(name);
  // Whole composed characters only: a plain cut could split an emoji or a
  // letter from its marks.
  return WdSDKCommonTool::cutName(name, kWholeNameUnits, WdSDKCommonTool::NameUnit::kUtf16Units);
}
