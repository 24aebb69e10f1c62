/*
 * Checks the watermark alert from message text to closing. The message tests compare the composed
 * text and measured height, the scroll tests call the two static sizing rules directly, and the
 * layout test reads the geometry of both card forms. The result tests click a button and look at
 * what was reported and what is left on screen. WaterMarkTest feeds all but the scroll rule tests:
 * participants() installs the user set, then make() creates the alert. Expected sizes are written
 * as plain numbers, so a changed constant in the dialog shows up as a failure.
 */
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"

#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <QScrollArea>

#include <cmath>
#include <vector>

namespace qvim_water_mark_info_alert_test {

using Alert = std::shared_ptr<QvIMWaterMarkInfoAlert>;
using Users = std::vector<std::shared_ptr<QvMUserModel>>;

// Account id and user id are the same, so a test does not depend on which of them the dialog
// matches.
std::shared_ptr<QvMUserModel> user(const char* accountId, const char* name) {
  auto model = std::make_shared<QvMUserModel>();
  model->setAccountId(accountId);
  model->setUserId(accountId);
  model->setName(name);
  return model;
}

QString lead() { return QvIMWaterMarkInfoAlert::kLeadText(); }

class WaterMarkTest : public MeetingDialogTest {
 protected:
  // The provider is static and would outlive the test; clearing it keeps one test's users out of
  // the next.
  ~WaterMarkTest() override { QvIMWaterMarkInfoAlert::setUserSetProvider(nullptr); }
  // Call before make(): the message is composed while the alert is created. The lambda holds its
  // own copy of the users, so the argument may go away.
  void participants(Users users) {
    QvIMWaterMarkInfoAlert::setUserSetProvider([users] { return users; });
  }
  static Alert make(const QStringList& ids, QvIMWaterMarkInfoAlert::ResultBlock action = nullptr) {
    return QvIMWaterMarkInfoAlert::createWithAccountIdArray(ids, QStringLiteral("取消"), QStringLiteral("确定开启"),
                                                            std::move(action));
  }
};

struct MessageCase {
  const char* name;
  QStringList ids;
  const char* names;  // inside the brackets; nullptr: the lead text alone
};

class WaterMarkMessageTest : public WaterMarkTest, public testing::WithParamInterface<MessageCase> {};

// The expected height is measured afresh with font size 14 and width 236, then 2 is added for the
// slack. No alert is presented here; reading the label is enough to have it filled.
TEST_P(WaterMarkMessageTest, NamesPresentParticipantsInTheirOrder) {
  // a1 and d4 share a name on purpose: a list that dropped repeated names would fail the row that
  // asks for both.
  participants({user("a1", "张三"), user("b2", "李四"), user("c3", "王五"), user("d4", "张三")});
  Alert alert = make(GetParam().ids);
  const QString expected =
      GetParam().names ? lead() + QStringLiteral("【") + QString::fromUtf8(GetParam().names) + QStringLiteral("】") : lead();
  EXPECT_EQ(alert->msgStr(), expected);
  EXPECT_EQ(alert->msgLbl()->stringValue(), expected);
  const double measured = platform::ui::TextField::textHeight(
      platform::ui::AttributedString(expected, platform::ui::systemFont(14), QvIMColor::_black066()), 236,
      platform::ui::LineBreakMode::kWordWrapping);
  EXPECT_DOUBLE_EQ(alert->detailHeight(), measured + 2);
  EXPECT_FALSE(alert->hasDetailScroll());
  EXPECT_EQ(alert->cardSize().height(), int(std::ceil(alert->detailHeight())) + 126);
}

// The participants are walked in their own order and the ids act as a filter. With ids c3, a1 over
// a1, b2, c3, d4 the walk meets a1 first, so 张三 comes before 王五. When no id matches, the brackets
// go too, not just the names.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaterMarkMessageTest,
    testing::Values(MessageCase{"ParticipantOrderNotIdOrder", {"c3", "a1"}, "张三、王五"},
                    MessageCase{"SameNameTwiceBothShown", {"a1", "d4"}, "张三、张三"},
                    MessageCase{"UnknownIdsContributeNothing", {"zz", "b2", "yy"}, "李四"},
                    MessageCase{"AllLeftGivesTheLeadAlone", {"gone1", "gone2"}, nullptr},
                    MessageCase{"NoIdsGivesTheLeadAlone", {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScrollCase {
  const char* name;
  bool hasIds;
  // Passed in directly, so the limit can be tested without text or fonts.
  double detailHeight;
  bool scroll;
  int card;
};

class WaterMarkScrollRuleTest : public testing::TestWithParam<ScrollCase> {};

TEST_P(WaterMarkScrollRuleTest, ScrollsOnlyAboveTheLimitWithIds) {
  EXPECT_EQ(QvIMWaterMarkInfoAlert::usesScroll(GetParam().hasIds, GetParam().detailHeight), GetParam().scroll);
  EXPECT_EQ(QvIMWaterMarkInfoAlert::cardHeight(GetParam().hasIds, GetParam().detailHeight), GetParam().card);
}

// A bare card is the height plus 126: 42 gives 168 and 234 gives 360. Above 234 with ids the card
// stays at 360, for 234.5 and 900 alike. Without ids nothing scrolls, so 900 gives 1026.
INSTANTIATE_TEST_SUITE_P(Rows, WaterMarkScrollRuleTest,
                         testing::Values(ScrollCase{"ShortMessageFollowsItsHeight", true, 42, false, 168},
                                         ScrollCase{"ExactlyTheLimitDoesNotScroll", true, 234, false, 360},
                                         ScrollCase{"JustAboveTheLimitScrolls", true, 234.5, true, 360},
                                         ScrollCase{"TallMessageScrollsAtTheSameCard", true, 900, true, 360},
                                         ScrollCase{"NoIdsNeverScroll", false, 900, false, 1026}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaterMarkTest, PlainAndScrollingLayouts) {
  Users many;
  QStringList ids;
  // Sixty names of eight characters plus 59 separators make 539 characters, enough to pass the 234
  // limit at a width of 236. The check on detailHeight below confirms it, whatever the font.
  for (int i = 0; i < 60; ++i) {
    const std::string id = "id" + std::to_string(i);
    many.push_back(user(id.c_str(), "低版本客户端成员"));
    ids << QString::fromStdString(id);
  }
  participants(many);
  for (bool scrolling : {false, true}) {
    // The bare pass picks one id out of the same sixty participants, so the two passes differ in
    // nothing but the ids.
    Alert alert = make(scrolling ? ids : QStringList{"id1"});
    alert->presentOnVc(root_);
    const QRect card = alert->contentView()->geometry();
    EXPECT_EQ(alert->view()->size(), card.size());
    EXPECT_EQ(alert->contentView()->cornerRadius(), 8);
    EXPECT_EQ(alert->titleLbl()->stringValue(), QStringLiteral("开启屏幕水印"));
    EXPECT_EQ(alert->titleLbl()->geometry(), QRect(0, 24, 260, 18));
    EXPECT_EQ(alert->hasDetailScroll(), scrolling);
    // Rounded up as the card height is, so a fraction of a pixel never cuts off the last line.
    const int messageHeight = int(std::ceil(alert->detailHeight()));
    int messageBottom = 0;
    if (scrolling) {
      EXPECT_GT(alert->detailHeight(), 234);
      EXPECT_EQ(card.height(), 360);
      EXPECT_EQ(alert->detailScroll()->geometry(), QRect(12, 54, 236, 234));
      EXPECT_EQ(alert->detailScroll()->widget(), alert->msgLbl());
      // Inside the scroll area the label's position counts from the scrolled content, not from the
      // card, hence the origin.
      EXPECT_EQ(alert->msgLbl()->geometry().topLeft(), QPoint(0, 0));
      EXPECT_GE(alert->msgLbl()->height(), messageHeight);  // beside the bar it may need more
      messageBottom = 54 + 234;
    } else {
      EXPECT_EQ(alert->msgLbl()->parentWidget(), alert->contentView());
      EXPECT_EQ(alert->msgLbl()->geometry(), QRect(12, 54, 236, messageHeight));
      messageBottom = 54 + messageHeight;
    }
    // The card's 260 less 16 on each side and a 12 gap leaves 216, so 108 for each area. Confirm
    // starts at 16 + 108 + 12 = 136.
    EXPECT_EQ(alert->cancelArea()->geometry(), QRect(16, messageBottom + 24, 108, 32));
    EXPECT_EQ(alert->confirmArea()->geometry(), QRect(136, messageBottom + 24, 108, 32));
    // QRect::bottom() is top + height - 1, so 1 is added to get the true lower edge before
    // measuring the 16 below it.
    EXPECT_EQ(card.height() - (alert->cancelArea()->geometry().bottom() + 1), 16);
    EXPECT_EQ(alert->cancelArea()->borderColor(), QvIMColor::_black016());
    EXPECT_EQ(alert->confirmArea()->fillColor(), QColor(0x1E, 0x64, 0xFF));
    EXPECT_EQ(alert->cancelBtn()->titleText(), QStringLiteral("取消"));
    EXPECT_EQ(alert->confirmBtn()->titleText(), QStringLiteral("确定开启"));
    EXPECT_EQ(alert->confirmBtn()->attributedTitle().runs[0].color, QColor(Qt::white));
    EXPECT_EQ(alert->cancelBtn()->x(), 8);
    // The button is inset by 8 at both ends of its area, leaving 92.
    EXPECT_EQ(alert->cancelBtn()->width(), 108 - 16);
    // Closes the first alert before the second pass presents another on the same root.
    alert->dismiss();
  }
}

struct ResultCase {
  const char* name;
  // Decides the form: an own window while sharing, a sheet on root_ otherwise.
  bool sharing;
  bool confirm;
  bool withHandler;
};

class WaterMarkResultTest : public WaterMarkTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(WaterMarkResultTest, AnswersOnceThenCloses) {
  const ResultCase& row = GetParam();
  // Must come before presentOnVc, which picks the window or the sheet from this state.
  share(row.sharing);
  participants({user("a1", "张三")});
  // Every call is recorded, not just the last, so a second report would show as an extra element.
  std::vector<bool> answers;
  Alert alert = make({"a1"}, row.withHandler ? QvIMWaterMarkInfoAlert::ResultBlock([&](bool yes) { answers.push_back(yes); })
                                              : nullptr);
  alert->presentOnVc(root_);
  // Taken before the click and held, so the window can still be asked about its visibility after
  // the alert has closed.
  auto window = alert->presentWindow();
  // Stops the test on a mismatch, as the branches below rely on the form being right.
  ASSERT_EQ(window != nullptr, row.sharing);
  if (window) {
    EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
    expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(alert->cardSize())));
    EXPECT_TRUE(window->isVisible());
  } else {
    EXPECT_EQ(alert->presentingViewController(), root_.get());
  }

  (row.confirm ? alert->confirmBtn() : alert->cancelBtn())->performClick();
  alert->onActConfirm();  // a late second press is not heard
  // The cancel rows prove the most here: had the late confirm been heard, the list would be false,
  // true instead of false alone.
  EXPECT_EQ(answers, row.withHandler ? std::vector<bool>{row.confirm} : std::vector<bool>{});
  if (window) {
    EXPECT_FALSE(window->isVisible());
  }
  // Both ends of the presentation must be undone, the alert's link to its presenter and the root's
  // list.
  EXPECT_EQ(alert->presentingViewController(), nullptr);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

// The last row has no handler: the click must still close the alert, and the list stays empty.
INSTANTIATE_TEST_SUITE_P(Rows, WaterMarkResultTest,
                         testing::Values(ResultCase{"SheetConfirmIsYes", false, true, true},
                                         ResultCase{"SheetCancelIsNo", false, false, true},
                                         ResultCase{"OwnWindowConfirmIsYes", true, true, true},
                                         ResultCase{"OwnWindowCancelIsNo", true, false, true},
                                         ResultCase{"WithoutHandlerStillCloses", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace qvim_water_mark_info_alert_test
