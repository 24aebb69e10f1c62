/*
 * Pins down the chat's row heights, its emptiness test and its permission rules with tables of
 * expected results. The height tests read the chat width from the shared room info manager, so
 * their fixture resets that manager around each test. The rules in QvIMChatRange are plain
 * functions of role flags and a range, so their tests need no fixture. Ranges beyond 4, the last
 * named one, are tried as well: for an attendee they count as muted, and among the permission
 * entries they select none.
 */
#include "app/ui/chat/qvim_right_chat_model.h"

#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/ui/fonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace Range = QvIMChatRange;

class ChatRowHeightTest : public testing::Test {
 protected:
  // The manager is shared by the whole process, so a chat width set in one test would otherwise
  // carry over into the next.
  void SetUp() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }
  void TearDown() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }

  // The received type fixes the measuring width: the inset is 124 instead of 116, so a chat width
  // of 360 leaves the text 236 points.
  static std::shared_ptr<QvIMRightChatModel> message(const std::string& text) {
    auto model = std::make_shared<QvIMRightChatModel>();
    model->setType(QvIMRightChatModel::kTypeReceived);
    model->setMsg(text);
    return model;
  }
  static void setChatWidth(double width) { QvMeetingCrtRoomInfoMgr::shared().setChatWidth(width); }
  // One line of the 14-point message font, as the font itself states it, in
  // whole points as the text view lays it out.
  static double fontLine() {
    QFontMetricsF metrics(platform::ui::systemFont(14));
    // A font may state a negative leading, which must not shrink the line; the sum is then rounded
    // up, so 16.3 becomes 17.
    return std::ceil(metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0));
  }
};

// The two branches meet at 20 points, since 52 + 20 is the minimum of 72, so a growing text never
// makes the row jump. Above that the row follows the text exactly: 86.5 gives 138.5.
TEST_F(ChatRowHeightTest, TextHeightsUnderTwentyKeepTheMinimumRow) {
  struct Case {
    double text;
    double row;
  };
  for (const Case& c : {Case{0, 72}, Case{19.99, 72}, Case{20, 72}, Case{20.5, 72.5}, Case{40, 92}, Case{86.5, 138.5}}) {
    EXPECT_DOUBLE_EQ(QvIMRightChatModel::rowHeightForTextHeight(c.text), c.row) << "text " << c.text;
  }
}

TEST_F(ChatRowHeightTest, RowsGrowByOneLineAndItsSpacingPerWrappedLine) {
  setChatWidth(360);
  const std::string words =
      "the quick brown fox jumps over the lazy dog while the meeting goes on and on and the chat keeps growing";
  auto oneLine = message("hello everyone");
  auto explicitLines = message("one\ntwo\nthree");
  auto wrapped = message(words);
  const double line = fontLine();
  // With a line of 17 points the sum is only 69, so the minimum of 72 wins; the sum takes over
  // once a line is higher than 20.
  EXPECT_DOUBLE_EQ(oneLine->cellHeight(), std::max(72.0, 52 + line));
  // Spacing lies between lines only, so three lines have two gaps: with a 17-point line, 52 + 51 +
  // 12 = 115.
  EXPECT_DOUBLE_EQ(explicitLines->cellHeight(), 52 + 3 * line + 2 * 6);
  // Solves height = 52 + n * line + (n - 1) * 6 for n. With a 17-point line and a height of 138
  // this is (138 - 52 + 6) / 23 = 4 lines.
  const double lines = (wrapped->cellHeight() - 52 + 6) / (line + 6);
  EXPECT_GE(lines, 2);
  EXPECT_NEAR(lines, std::round(lines), 1e-9) << "a whole number of lines with 6 between them";
  auto empty = message("");
  EXPECT_DOUBLE_EQ(empty->cellHeight(), 72);
}

TEST_F(ChatRowHeightTest, MeasuredOncePerWidthAndAgainAfterAResize) {
  const std::string words = "a message long enough to wrap into several lines when the chat is narrow but not wide";
  auto model = message(words);
  setChatWidth(1200);
  const double wide = model->cellHeight();
  EXPECT_EQ(model->lastWidth(), 1200);
  // A stored height stands while the width stays.
  model->setCellHeight(5);
  // No measurement can give 5, as rows start at 72, so getting it back proves that the stored
  // height was used.
  EXPECT_EQ(model->cellHeight(), 5);
  setChatWidth(240);
  const double narrow = model->cellHeight();
  EXPECT_GT(narrow, wide);
  EXPECT_EQ(model->lastWidth(), 240);
  setChatWidth(1200);
  // Only the last width is remembered, so returning to 1200 measures again and gives the first
  // result, not the 5 stored in between.
  EXPECT_DOUBLE_EQ(model->cellHeight(), wide);
}

TEST(ChatRecordsTest, MarkerSeparatorAndPermissionEntryStartAsMade) {
  auto marker = QvIMRightChatModel::noticeNewMsgModel();
  EXPECT_EQ(marker->type(), QvIMRightChatModel::kTypeNewMessageMarker);
  // Differs from the field's default of 0, which would be a real row index.
  EXPECT_EQ(marker->insertRow(), -1);
  EXPECT_TRUE(marker->msg().empty());
  EXPECT_TRUE(marker->fromAccountId().empty());
  EXPECT_EQ(QvIMRightChatModel::timeModel()->type(), QvIMRightChatModel::kTypeTime);
  // The constructor without a range leaves it at 0, the "not set" value.
  EXPECT_EQ(QvIMRightChatDownTitleModel("t", true).chatRange(), 0u);
  EXPECT_EQ(QvIMRightChatDownTitleModel("t", false, 3).chatRange(), 3u);
  auto everyone = QvChatSendModel::everyone();
  EXPECT_EQ(everyone->userName(), "所有人");
  EXPECT_TRUE(everyone->accountId().empty());
}

// Each id is used both as a recipient's account and as a message's target, because the two tests
// for emptiness must agree: a recipient that counts as everyone gives a public message. "nil" and
// "nullx" show that neither similar words nor a matching beginning is enough.
TEST(ChatRecordsTest, NullTextsCountAsEveryoneAndAsPublic) {
  struct Case {
    const char* id;
    bool empty;
  };
  for (const Case& c : {Case{"", true}, Case{"null", true}, Case{"<null>", true}, Case{"(Null)", true},
                        Case{"NULL", true}, Case{"u-17", false}, Case{"nil", false}, Case{"nullx", false}}) {
    QvChatSendModel recipient;
    recipient.setAccountId(c.id);
    EXPECT_EQ(recipient.isEveryone(), c.empty) << c.id;
    QvIMRightChatModel record;
    record.setTargetAccountId(c.id);
    EXPECT_EQ(record.isPrivateMessage(), !c.empty) << c.id;
  }
}

// One expected answer of the private-chat rule; an empty `privateRefusal` means that writing is
// allowed.
struct RuleCase {
  const char* name;
  bool localPrivileged;
  bool targetPrivileged;
  uint64_t range;
  const char* privateRefusal;
};

class PrivateChatRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(PrivateChatRuleTest, RefusalByRoleTargetAndRange) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(Range::privateChatRefusal(c.localPrivileged, c.targetPrivileged, c.range), c.privateRefusal);
}

// Builds 24 rows: four pairs of writer and target, each under the six ranges 0 to 5.
std::vector<RuleCase> privateRules() {
  std::vector<RuleCase> rows;
  // Hosts and co-hosts write to anybody under every range.
  for (uint64_t range = 0; range <= 5; ++range) {
    rows.push_back({"HostToAttendee", true, false, range, ""});
    rows.push_back({"HostToHost", true, true, range, ""});
  }
  // Indexed by range, so each array needs an entry for every value the loop reaches. At 2 and 3 an
  // attendee may still write to a host but not to another attendee.
  const char* toHost[] = {"", "", "", "", "全员禁言", "全员禁言"};
  const char* toAttendee[] = {"", "", "仅允许公开聊天", "仅允许私聊主持人", "全员禁言", "全员禁言"};
  for (uint64_t range = 0; range <= 5; ++range) {
    rows.push_back({"AttendeeToHost", false, true, range, toHost[range]});
    rows.push_back({"AttendeeToAttendee", false, false, range, toAttendee[range]});
  }
  return rows;
}

// GoogleTest needs unique test names, and each pair occurs once per range, so the range is
// appended, as in "AttendeeToHostRange4".
INSTANTIATE_TEST_SUITE_P(Rows, PrivateChatRuleTest, testing::ValuesIn(privateRules()),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name) + "Range" + std::to_string(info.param.range);
                         });

// Range 2 forbids only private chat between attendees, so its entry here is still empty.
TEST(PublicChatRuleTest, AttendeesLoseEveryoneFromRangeThree) {
  const char* attendee[] = {"", "", "", "仅允许私聊主持人", "全员禁言", "全员禁言"};
  for (uint64_t range = 0; range <= 5; ++range) {
    EXPECT_EQ(Range::publicChatRefusal(false, range), attendee[range]) << "range " << range;
    EXPECT_EQ(Range::publicChatRefusal(true, range), "") << "range " << range;
  }
}

// The lists follow the refusal rules: under range 2 an attendee still sees the hosts, to whom
// private messages stay allowed, and under range 3 the row for everyone goes too. A privileged
// user gets the full list even when everybody is muted.
TEST(ChooserContentTest, WhoIsListedPerRoleAndRange) {
  using Top = Range::ChooserContent::Top;
  struct Case {
    const char* name;
    bool privileged;
    uint64_t range;
    // The tables below fill these fields by position, so a change of order here must be made in
    // every row.
    bool everyone, attendees, hosts, shrinks;
    Top top;
  };
  const Case cases[] = {
      {"HostMuted", true, 4, true, true, true, false, Top::kSearchBar},
      {"HostNotSet", true, 0, true, true, true, false, Top::kSearchBar},
      {"AttendeeNotSetAsFree", false, 0, true, true, true, false, Top::kSearchBar},
      {"AttendeeFree", false, 1, true, true, true, false, Top::kSearchBar},
      {"AttendeePublicOnly", false, 2, true, false, true, true, Top::kPublicOnlyBanner},
      {"AttendeeHostsOnly", false, 3, false, false, true, false, Top::kHostsOnlyBanner},
      {"AttendeeMuted", false, 4, false, false, false, false, Top::kNothing},
      {"AttendeeUnknownRange", false, 9, false, false, false, false, Top::kNothing},
  };
  for (const Case& c : cases) {
    const auto content = Range::chooserContent(c.privileged, c.range);
    EXPECT_EQ(content.everyoneRow, c.everyone) << c.name;
    EXPECT_EQ(content.attendeesTaken, c.attendees) << c.name;
    EXPECT_EQ(content.hostsTaken, c.hosts) << c.name;
    EXPECT_EQ(content.shrinksToRows, c.shrinks) << c.name;
    EXPECT_EQ(content.top, c.top) << c.name;
  }
}

TEST(PermissionEntriesTest, FourEntriesInOrderWithTheRoomRangeSelected) {
  const std::vector<std::string> titles = {"允许自由聊天", "仅允许公开聊天", "仅允许私聊主持人", "全体成员禁言"};
  // The selected entry's index per room range; 0 selects free chat, an
  // unknown value selects nothing.
  const int selected[] = {0, 0, 1, 2, 3, -1};
  for (uint64_t range = 0; range <= 5; ++range) {
    const auto entries = Range::permissionEntries(range);
    ASSERT_EQ(entries.size(), 4u);
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].title(), titles[i]);
      // Entries carry the ranges 1 to 4 and never 0, even when the room's own range is 0.
      EXPECT_EQ(entries[i].chatRange(), i + 1);
      // The index is cast to int so that it compares as a signed number with -1, which no entry
      // matches.
      EXPECT_EQ(entries[i].titleSelected(), static_cast<int>(i) == selected[range]) << "range " << range << " entry " << i;
    }
  }
}

}  // namespace
