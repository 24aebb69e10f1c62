/*
 * Checks the chat row widgets against the records that measure their heights: geometry, name
 * cutting, private marks, colours and text fit. The tests on message cells build a record, publish
 * the chat width to the shared room-info object, size a cell to the record's measured height and
 * then read back the child widgets. The width therefore reaches a row by two routes, the widget's
 * own size and the shared object the record reads, and both must agree. Separator rows and the row
 * view are built directly and need no record.
 */
#include "app/ui/chat/qvim_right_chat_cells.h"

#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/fonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <memory>
#include <string>

namespace {

using Model = QvIMRightChatModel;
using Left = QvIMRightChatLeftCell;
using Right = QvIMRightChatRightCell;

// The chat width lives in a process-wide object, so it is reset on both sides of a test; otherwise
// a width set by one test could change the row heights measured in the next.
class ChatCellTest : public testing::Test {
 protected:
  void SetUp() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }
  void TearDown() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }

  // An empty `target` makes a public message; a non-empty one also fills in the target name, which
  // the own-message cell shows after its prefix. The type matters beyond the choice of cell, since
  // the record picks its text measuring width from it.
  static std::shared_ptr<Model> message(uint64_t type, const std::string& text, const std::string& target = "") {
    auto model = std::make_shared<Model>();
    model->setType(type);
    model->setMsg(text);
    model->setFromAccountId("a1");
    model->setFromAccountName("Alice");
    model->setTargetAccountId(target);
    model->setTargetAccountName(target.empty() ? "" : "Reviewer");
    model->setAvatarLetter("A");
    model->setAvatarColorStr("0x3574ff");
    return model;
  }
  // The row as the panel makes it: the chat width, the row's height.
  template <typename Cell>
  static std::unique_ptr<Cell> cellFor(const std::shared_ptr<Model>& model, int width) {
    // Has to come before cellHeight(), which reads the chat width from this shared object and not
    // from the cell.
    QvMeetingCrtRoomInfoMgr::shared().setChatWidth(width);
    auto cell = std::make_unique<Cell>();
    // cellHeight() is a double; rounding up keeps the widget from being shorter than the measured
    // row.
    cell->resize(width, static_cast<int>(std::ceil(model->cellHeight())));
    cell->setModel(model);
    return cell;
  }
};

TEST_F(ChatCellTest, NamesOverSixteenUnitsAreCutWithAnEllipsis) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // The limit counts UTF-16 units, not bytes: sixteen Chinese characters take 48 bytes in UTF-8
  // yet stay whole. Sixteen units pass unchanged, seventeen become the first sixteen plus "...",
  // and an empty name stays empty.
  const Case cases[] = {
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefghijklmnopq", "abcdefghijklmnop..."},
      {"一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四五六"},
      {"一二三四五六七八九十一二三四五六七", "一二三四五六七八九十一二三四五六..."},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto received = message(Model::kTypeReceived, "hi");
    received->setFromAccountName(c.name);
    EXPECT_EQ(cellFor<Left>(received, 360)->userNameLabel()->text(), QString::fromUtf8(c.shown)) << c.name;
    auto ownPublic = message(Model::kTypeOwn, "hi");
    ownPublic->setFromAccountName(c.name);
    EXPECT_EQ(cellFor<Right>(ownPublic, 360)->userNameLabel()->text(), QString::fromUtf8(c.shown)) << c.name;
    auto ownPrivate = message(Model::kTypeOwn, "hi", "b2");
    ownPrivate->setTargetAccountName(c.name);
    // The prefix is added after cutting, so its four characters don't use up the sixteen allowed
    // for the name.
    EXPECT_EQ(cellFor<Right>(ownPrivate, 360)->userNameLabel()->text(), QString("发送至：") + QString::fromUtf8(c.shown))
        << c.name;
  }
}

// One emptiness test decides "(私聊)" in both cells, so a public message
// whose target reads "null" is public for its sender and its receivers.
TEST_F(ChatCellTest, PrivateMarkFollowsTheSameEmptinessTestInBothCells) {
  struct Case {
    const char* target;
    bool isPrivate;
  };
  for (const Case& c : {Case{"", false}, Case{"null", false}, Case{"<null>", false}, Case{"(NULL)", false},
                        Case{"b2", true}}) {
    auto left = cellFor<Left>(message(Model::kTypeReceived, "hi", c.target), 360);
    auto right = cellFor<Right>(message(Model::kTypeOwn, "hi", c.target), 360);
    // The cell itself is not shown, so isVisible() would be false for its children whatever their
    // state; isHidden() reads the label's own flag.
    EXPECT_EQ(!left->privateChatLabel()->isHidden(), c.isPrivate) << "others' cell, target " << c.target;
    EXPECT_EQ(!right->privateChatLabel()->isHidden(), c.isPrivate) << "own cell, target " << c.target;
    EXPECT_EQ(right->userNameLabel()->text().startsWith("发送至："), c.isPrivate) << c.target;
  }
}

TEST_F(ChatCellTest, OthersMessageGeometry) {
  auto cell = cellFor<Left>(message(Model::kTypeReceived, "hello everyone", "me"), 360);
  EXPECT_EQ(cell->userSureNameLabel()->geometry(), QRect(16, 8, 32, 32));
  EXPECT_EQ(cell->userSureNameLabel()->titleText(), "A");
  EXPECT_EQ(cell->userSureNameLabel()->badgeColor(), QColor(0x35, 0x74, 0xff));
  const QRect name = cell->userNameLabel()->geometry();
  // Avatar left 16 + avatar size 32 + gap 8 = 56.
  EXPECT_EQ(name.topLeft(), QPoint(56, 8));
  EXPECT_EQ(name.height(), 16);
  const QRect mark = cell->privateChatLabel()->geometry();
  // The mark follows the name's actual width, so it moves with the length of the name.
  EXPECT_EQ(mark.left(), name.left() + name.width() + 4);
  EXPECT_EQ(mark.center().y(), name.center().y());
  const QRect text = cell->msgLabel()->geometry();
  // The top is name top 8 + name height 16 + gap 12 = 36. The bubble is then derived from the text
  // rectangle, 8 larger on each side.
  EXPECT_EQ(text.topLeft(), QPoint(64, 36));
  EXPECT_EQ(cell->msgContentView()->geometry(), text.adjusted(-8, -8, 8, 8));
  EXPECT_EQ(cell->msgContentView()->fillColor(), QColor(Qt::white));
  // A long text stops 60 short of the right edge.
  auto wide = cellFor<Left>(message(Model::kTypeReceived, std::string(400, 'w')), 360);
  // QRect::right() is left + width - 1, hence the + 1 to get the true edge. Here the text runs
  // from 64 to 300, so it is 236 wide, the row less 124.
  EXPECT_EQ(wide->msgLabel()->geometry().right() + 1, 360 - 60);
}

TEST_F(ChatCellTest, OwnMessageGeometryPublicAndPrivate) {
  auto pub = cellFor<Right>(message(Model::kTypeOwn, "hello everyone"), 360);
  // Without a private mark the name ends 20 from the right edge; with one, as below, it ends 4
  // left of the mark.
  EXPECT_EQ(pub->userNameLabel()->geometry().right() + 1, 360 - 20);
  EXPECT_EQ(pub->userNameLabel()->attributedStringValue().runs.front().color, QvIMColor::_black046());
  const QRect text = pub->msgLabel()->geometry();
  EXPECT_EQ(text.right() + 1, 360 - 24);
  EXPECT_EQ(text.top(), 36);
  EXPECT_EQ(pub->msgContentView()->geometry(), text.adjusted(-8, -8, 8, 8));
  EXPECT_EQ(pub->msgContentView()->fillColor(), QColor(0xce, 0xe7, 0xfd));

  auto priv = cellFor<Right>(message(Model::kTypeOwn, "hello reviewer", "b2"), 360);
  const QRect mark = priv->privateChatLabel()->geometry();
  EXPECT_EQ(mark.right() + 1, 360 - 16);
  EXPECT_EQ(mark.top(), 8);
  EXPECT_EQ(priv->userNameLabel()->geometry().right() + 1, mark.left() - 4);
  const auto& runs = priv->userNameLabel()->attributedStringValue().runs;
  // The prefix and the name are separate runs because they differ in colour.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "发送至：");
  EXPECT_EQ(runs[0].color, QvIMColor::_black046());
  EXPECT_EQ(runs[1].text, "Reviewer");
  EXPECT_EQ(runs[1].color, QvIMColor::_black086());
  // A long own text starts no further left than 92.
  auto wide = cellFor<Right>(message(Model::kTypeOwn, std::string(400, 'w')), 360);
  // With the right edge at 336, a left edge of 92 leaves 244 for the text, the row less 116.
  // Others' text gets 8 less at the same row width.
  EXPECT_EQ(wide->msgLabel()->geometry().left(), 92);
}

// The bubble's text is laid out by the text view, the row height by the
// record's measure: every line the view lays out must fit the row.
TEST_F(ChatCellTest, EveryLaidOutLineFitsTheMeasuredRow) {
  const std::string texts[] = {
      "hello everyone",
      "the quick brown fox jumps over the lazy dog and keeps on running around the meeting room all day long",
      "会议马上开始，请大家准备好自己的材料，我们先从第一个议题说起，然后再讨论第二个议题。",
      "mixed 中文 and English words, with a verylongwordthatcannotbreakanywhereatallsoitwrapsbycharacters",
      "first line\nsecond line\n\nfourth line",
      // Drawn from a fallback font whose lines stand taller than the
      // 14-point font's: alone, among plain lines, and wrapped with plain words.
      "𝑨𝑩𝑪",
      "plain line\nmath 𝑨𝑩 in the middle\nplain again",
      "plenty of plain words that fill the first line and more of them until it wraps, then 𝑨 once",
      // Every paragraph break the text view knows, a CR LF pair being one.
      "carriage\rreturn\r\nand line feed\n\r\nend",
      "paragraph\u2029separator and line\u2028separator",
      "frame\uFDD0marks\uFDD1too",
  };
  // Different widths move the wrap points, so the same text is compared with different line
  // counts.
  for (int width : {280, 360, 520}) {
    for (const std::string& text : texts) {
      auto left = cellFor<Left>(message(Model::kTypeReceived, text), width);
      auto right = cellFor<Right>(message(Model::kTypeOwn, text), width);
      for (QvIMChatMessageCellBase* cell : {static_cast<QvIMChatMessageCellBase*>(left.get()),
                                            static_cast<QvIMChatMessageCellBase*>(right.get())}) {
        const double lines = cell->msgLabel()->linesHeight();
        const int shown = cell->msgLabel()->height();
        // The 0.01 absorbs floating-point error only; anything more would mean the last line is
        // cut off.
        EXPECT_LE(lines, shown + 0.01) << "width " << width << ": " << text;
        // The lower bound catches the opposite error: a row measured one line too tall would leave
        // far more than one unit unused.
        EXPECT_GE(lines, shown - 1.0) << "width " << width << ": " << text;
      }
    }
  }
}

// Others' text may only be row - 124 wide: a line between row - 124 and
// row - 116 wraps in their bubble, so their row is measured at that width.
TEST_F(ChatCellTest, OthersTextInTheEightPointBandGetsItsExtraLine) {
  const int width = 360;
  const QFontMetricsF metrics(platform::ui::systemFont(14));
  std::string text;
  while (metrics.horizontalAdvance(QString::fromStdString(text + "x")) <= width - 124) text += "x";
  text += "xx";
  const double natural = metrics.horizontalAdvance(QString::fromStdString(text));
  // These two assertions guard the setup. The text's width depends on the font, and outside the
  // band from 236 to 244 the comparison below would prove nothing about the different insets.
  ASSERT_GT(natural, width - 124);
  ASSERT_LE(natural, width - 116);
  auto own = cellFor<Right>(message(Model::kTypeOwn, text), width);
  auto others = cellFor<Left>(message(Model::kTypeReceived, text), width);
  // The same string fits on one line at 244 but needs a second at 236, so only the received row
  // grows.
  EXPECT_GT(others->model()->cellHeight(), own->model()->cellHeight());
  EXPECT_LE(others->msgLabel()->linesHeight(), others->msgLabel()->height() + 0.01);
}

TEST_F(ChatCellTest, EmptyMessageShowsAnEmptyBubbleAndEmptyAvatar) {
  auto model = message(Model::kTypeReceived, "");
  model->setAvatarLetter("");
  model->setAvatarColorStr("not a colour");
  auto cell = cellFor<Left>(model, 360);
  // Empty text measures 0, which falls back to the minimum row height. The text view still keeps
  // its initial 20, and the bubble adds 8 above and 8 below to make 36.
  EXPECT_EQ(model->cellHeight(), 72);
  EXPECT_EQ(cell->msgLabel()->height(), 20);
  EXPECT_EQ(cell->msgContentView()->height(), 36);
  EXPECT_TRUE(cell->userSureNameLabel()->titleText().isEmpty());
  // A colour string that can't be parsed gives the default badge colour.
  EXPECT_EQ(cell->userSureNameLabel()->badgeColor(), QvIMColor::_1e64ff());
}

TEST_F(ChatCellTest, ANewModelRefillsEveryView) {
  auto cell = cellFor<Right>(message(Model::kTypeOwn, "to you", "b2"), 360);
  ASSERT_FALSE(cell->privateChatLabel()->isHidden());
  auto pub = message(Model::kTypeOwn, "to all of you\non two lines");
  // The reused cell is resized for the new record before it is filled, in the same order as
  // cellFor. The chat width is still the 360 set there.
  cell->resize(360, static_cast<int>(std::ceil(pub->cellHeight())));
  cell->setModel(pub);
  EXPECT_TRUE(cell->privateChatLabel()->isHidden());
  EXPECT_EQ(cell->userNameLabel()->text(), "Alice");
  EXPECT_EQ(cell->msgLabel()->message(), "to all of you\non two lines");
  // With the mark gone, the name must move back to the public position instead of keeping the
  // place it had beside the mark.
  EXPECT_EQ(cell->userNameLabel()->geometry().right() + 1, 360 - 20);
  EXPECT_GT(cell->msgLabel()->height(), 20);
}

TEST_F(ChatCellTest, SeparatorsCentreTheirLabels) {
  QvIMChatTimeCell time;
  time.resize(360, 73);
  // The label has a placeholder text until a time is set.
  EXPECT_EQ(time.timeLab()->text(), "时间");
  time.setTimeString("09:41");
  EXPECT_EQ(time.timeString(), "09:41");
  EXPECT_EQ(time.timeLab()->text(), "09:41");
  const QRect timeLabel = time.timeLab()->geometry();
  EXPECT_EQ(timeLabel.top(), 24);
  EXPECT_EQ(timeLabel.height(), 17);
  // QRect::center() rounds to whole coordinates, so one unit of difference is allowed.
  EXPECT_LE(std::abs(timeLabel.center().x() - 180), 1);

  // Laid out when the table shows it.
  QvIMChatNewMessageCell marker;
  marker.resize(360, 25);
  // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is read
  // only after this call.
  marker.show();
  const QRect label = marker.label()->geometry();
  EXPECT_EQ(marker.label()->text(), "以下为新消息");
  EXPECT_LE(std::abs(label.center().x() - 180), 1);
  EXPECT_LE(std::abs(label.center().y() - 12), 1);
  EXPECT_EQ(marker.leftLine()->size(), QSize(56, 1));
  EXPECT_EQ(marker.rightLine()->size(), QSize(56, 1));
  EXPECT_EQ(marker.leftLine()->geometry().right() + 1, label.left() - 8);
  EXPECT_EQ(marker.rightLine()->geometry().left(), label.right() + 1 + 8);
}

TEST_F(ChatCellTest, RowViewStretchesMessageCellsOnly) {
  QvIMChatRowView row;
  // The row is the Qt parent and deletes these cells when it goes out of scope.
  auto* left = new Left(&row);
  auto* right = new Right(&row);
  auto* time = new QvIMChatTimeCell(&row);
  left->setGeometry(10, 0, 120, 72);
  right->setGeometry(30, 0, 90, 72);
  time->setGeometry(20, 0, 100, 73);
  row.resize(420, 80);
  row.layout();
  // The left edge and the width are replaced by the row's, while the height stays 72 although the
  // row is 80 high.
  EXPECT_EQ(left->geometry(), QRect(0, 0, 420, 72));
  EXPECT_EQ(right->geometry(), QRect(0, 0, 420, 72));
  EXPECT_EQ(time->geometry(), QRect(20, 0, 100, 73));
}

}  // namespace
