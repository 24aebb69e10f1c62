/*
 * Checks the invitation text, the card's geometry in both forms, and what a click on copy or close
 * does. The fixture fills the shared room state, user name, download link and clipboard with known
 * values before each test and puts back all but the clipboard afterwards. Tests that change the
 * meeting do so before creating the dialog, unless they check that an open dialog keeps its old
 * values. Tables of named rows drive the start times, the two forms and the click results.
 */
#include "app/ui/dialogs/qvim_invite_attendee_alert_ctrl.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include <optional>

namespace qvim_invite_attendee_alert_ctrl_test {

using Dialog = std::shared_ptr<QvIMInviteAttendeeAlertCtrl>;

// The room state's start time as the meeting service sends it: local time as text.
constexpr const char* kStartTime = "2025-12-19 14:00:00";
// The same instant as kStartTime on a clock eight hours ahead of UTC.
constexpr int64_t kStartMillis = 1766124000000;  // 19 December 2025, 06:00 UTC
// Put on the clipboard before each test, so a refused copy or a plain close can be shown to have
// left it alone.
const QString kUntouched = QStringLiteral("something the user copied before");

// kStartTime in the form the invitation uses, yyyyMMdd-HHmm.
QString startText() { return QStringLiteral("20251219-1400"); }

class InviteTest : public MeetingDialogTest {
 protected:
  InviteTest() {
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    // Clears what an earlier test left in the shared room state before the known meeting goes in.
    room.resetForTesting();
    auto entry = std::make_shared<QvMeetingPreModuleModel>();
    entry->setJoinUrl("https://meet.example.test/j/8812345678");
    entry->setPmi("8812345678");
    entry->setPassword("246810");
    room.setPreModel(entry);
    // The pointer is kept so that tests can change the start time or lock on the very object
    // handed to the room state.
    meeting_info_ = QvMeetingSocketModel_MeetingInfo::fromJson({{"startTime", kStartTime}, {"lock", "off"}});
    room.setMeetingInfoModel(meeting_info_);
    myself_ = QvMeetingManager::shared().myself();
    // The user belongs to the shared manager, so the old name is saved before it is overwritten
    // and put back by the destructor.
    savedName_ = myself_->name();
    myself_->setName("王五");
    // A fixed link keeps the expected text independent of the configured web address.
    QvIMInviteAttendeeAlertCtrl::setDownloadLink(QStringLiteral("https://meet.example.test/download"));
    QGuiApplication::clipboard()->setText(kUntouched);
  }
  ~InviteTest() override {
    // Empty means "not set", so later tests get the default link again.
    QvIMInviteAttendeeAlertCtrl::setDownloadLink(QString());
    myself_->setName(savedName_);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
  void setPassword(const std::string& pwd) { QvMeetingCrtRoomInfoMgr::shared().preModel()->setPassword(pwd); }
  // Toasts are found as child views of the meeting window, not through the dialog, so they can
  // still be counted once the sheet is gone.
  std::vector<QvIMMeetingExtendToast*> toasts() const {
    return childViewsOf<QvIMMeetingExtendToast>(*meeting_->window());
  }

  std::shared_ptr<QvMeetingSocketModel_MeetingInfo> meeting_info_;
  std::shared_ptr<QvMUserModel> myself_;
  std::string savedName_;
};

// Compares the whole text, which also pins the blank lines between the four filled ones, the final
// line feed, and the space after the name that the dialog's own line does not have.
TEST_F(InviteTest, ClipboardGetsExactlyTheSevenLines) {
  QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("王五 邀请您加入【%1远程会议】\n"
                           "\n"
                           "点击链接直接加入会议: https://meet.example.test/j/8812345678\n"
                           "\n"
                           "会议号: 8812345678 会议密码: 246810\n"
                           "\n"
                           "最新版本下载地址: https://meet.example.test/download\n")
                .arg(startText()));
}

struct StartTimeCase {
  const char* name;
  std::string startTime;
  QString shown;
};

class InviteStartTimeTest : public InviteTest, public testing::WithParamInterface<StartTimeCase> {};

TEST_P(InviteStartTimeTest, InvitationCarriesTheMeetingsStart) {
  // Must come before the dialog is created, because the dialog reads the start time only once.
  meeting_info_->setStartTime(GetParam().startTime);
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
  EXPECT_EQ(dialog->inviteLbl()->stringValue(), QStringLiteral("王五邀请您加入【%1远程会议】").arg(GetParam().shown));
  QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(
      QStringLiteral("王五 邀请您加入【%1远程会议】\n").arg(GetParam().shown)));
}

// The text row gives the same digits in any time zone, since it is local time both in and out. The
// number row is a fixed instant, so its expected text is worked out in the zone of the machine
// running the test. Empty and unreadable input both leave the brackets without a date.
INSTANTIATE_TEST_SUITE_P(
    Rows, InviteStartTimeTest,
    testing::Values(StartTimeCase{"LocalTextAsTheRoomStateSendsIt", kStartTime, QStringLiteral("20251219-1400")},
                    StartTimeCase{"MillisecondsAsANumberText", std::to_string(kStartMillis),
                                  QDateTime::fromMSecsSinceEpoch(kStartMillis).toString(QStringLiteral("yyyyMMdd-HHmm"))},
                    StartTimeCase{"NoStartTimeShowsNoDate", "", QString()},
                    StartTimeCase{"UnreadableStartTimeShowsNoDate", "tomorrow", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InviteTest, EmptyPasswordShowsNothingAfterItsCaption) {
  setPassword("");
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
  EXPECT_EQ(dialog->caption(2)->text(), QStringLiteral("会议密码："));
  EXPECT_EQ(dialog->meetPass()->text(), QString());
  QvIMInviteAttendeeAlertCtrl::copyCurrentMeetingInfo();
  // The space after the password caption belongs to the format, so it stays even when nothing
  // follows it.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("\n会议号: 8812345678 会议密码: \n")));
}

TEST_F(InviteTest, ShowsTheMeetingAsItWasWhenOpened) {
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
  // Changes the live meeting after the dialog has read it; the password label must still show
  // 246810.
  setPassword("changed");
  EXPECT_EQ(dialog->titleLbl()->stringValue(), QStringLiteral("邀请参会人"));
  EXPECT_EQ(dialog->inviteLbl()->stringValue(), QStringLiteral("王五邀请您加入【%1远程会议】").arg(startText()));
  const QString captions[] = {QStringLiteral("点击链接加会："), QStringLiteral("会议号："), QStringLiteral("会议密码："),
                              QStringLiteral("下载链接：")};
  const QString values[] = {QStringLiteral("https://meet.example.test/j/8812345678"), QStringLiteral("8812345678"),
                            QStringLiteral("246810"), QStringLiteral("https://meet.example.test/download")};
  NSLabel* labels[] = {dialog->meetLink(), dialog->meetNum(), dialog->meetPass(), dialog->downloadLinkLabel()};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dialog->caption(i)->text(), captions[i]);
    EXPECT_EQ(labels[i]->text(), values[i]);
  }
  EXPECT_EQ(dialog->submitBtn()->titleText(), QStringLiteral("复制会议信息"));
}

struct FormCase {
  const char* name;
  bool inWindow;
  int boxTop;
};

class InviteFormTest : public InviteTest, public testing::WithParamInterface<FormCase> {};

TEST_P(InviteFormTest, CardSumsFollowTheInvitationLine) {
  const FormCase& row = GetParam();
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(row.inWindow, nullptr);
  QWidget* root = dialog->view();
  EXPECT_EQ(root->size(), QSize(400, 264));
  // The line height depends on the installed font, so every vertical sum below is relative to it.
  const int h = dialog->inviteLineHeight();
  EXPECT_GT(h, 0);
  EXPECT_EQ(dialog->contentView()->size(), QSize(400, h + 244));
  EXPECT_EQ(dialog->contentView()->fillColor(), WdSDKCommonTool::colorFromString("f5f5f5"));
  // isHidden() reports the view's own flag. isVisible() would be false for every view here, since
  // the dialog is never presented.
  EXPECT_EQ(dialog->titleLbl()->isHidden(), row.inWindow);
  EXPECT_EQ(dialog->closeBtn()->isHidden(), row.inWindow);
  EXPECT_EQ(dialog->separator()->isHidden(), row.inWindow);
  EXPECT_EQ(dialog->titleLbl()->geometry(), QRect(0, 8, 400, 16));
  // The left edge is 400 - 8 - 16 = 376.
  EXPECT_EQ(dialog->closeBtn()->geometry(), QRect(376, 8, 16, 16));
  EXPECT_EQ(dialog->separator()->geometry(), QRect(0, 32, 400, 1));
  EXPECT_EQ(dialog->separator()->fillColor(), QvIMColor::_black016());

  EXPECT_EQ(dialog->mainView()->geometry(), QRect(16, row.boxTop, 368, h + 132));
  EXPECT_EQ(dialog->mainView()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(dialog->inviteLbl()->geometry(), QRect(16, 16, 336, h));
  NSLabel* values[] = {dialog->meetLink(), dialog->meetNum(), dialog->meetPass(), dialog->downloadLinkLabel()};
  for (int i = 0; i < 4; ++i) {
    // Rows are 24 apart, a caption of 16 and a gap of 8, and the first starts 12 below the
    // invitation line.
    const int top = 16 + h + 12 + i * 24;
    EXPECT_EQ(dialog->caption(i)->geometry(), QRect(16, top, 86, 16)) << i;
    EXPECT_EQ(values[i]->geometry(), QRect(110, top, 242, 16)) << i;
  }
  // The coloured area around the copy button has no accessor, so it is reached as the button's
  // parent. Its width is 400 - 2 * 76 = 248.
  const QRect copy = dialog->submitBtn()->parentWidget()->geometry();
  EXPECT_EQ(copy, QRect(76, row.boxTop + h + 132 + 16, 248, 32));
}

// The sheet's 49 is the separator's top of 32, its height of 1 and a gap of 16.
INSTANTIATE_TEST_SUITE_P(Rows, InviteFormTest,
                         testing::Values(FormCase{"SheetBoxBelowTheSeparator", false, 49},
                                         FormCase{"InWindowBoxBelowTheTop", true, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InviteTest, LongInviterNameWrapsAndGrowsTheCard) {
  // Measured with the fixture's two-character name, as the one-line height to compare with.
  const int oneLine = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr)->inviteLineHeight();
  // Forty full-width characters at font size 14 need about 560, far more than the 336 available,
  // so the line has to wrap.
  myself_->setName(QString(40, QChar(0x957F)).toStdString());
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(false, nullptr);
  dialog->presentOnVc(root_);
  const int h = dialog->inviteLineHeight();
  EXPECT_GT(h, oneLine);
  EXPECT_GT(dialog->inviteLbl()->lineCount(336), 1);
  // Presenting has resized the view to the card's size; before that it would be 400 x 264.
  EXPECT_EQ(dialog->view()->size(), QSize(400, h + 244));
  EXPECT_EQ(dialog->submitBtn()->parentWidget()->y(), 49 + h + 132 + 16);
  dialog->dismiss();
}

struct CopyCase {
  const char* name;
  bool inWindow;
  bool locked;
  bool close;  // the close button instead of the copy button
  // Empty means the handler must not be called at all, unlike false, which it must receive.
  std::optional<bool> handed;  // what the owner's handler gets, once
  const char* toast;           // nullptr: no toast
  bool success;
  bool dismissed;
};

class InviteCopyTest : public InviteTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(InviteCopyTest, ResultReachesTheOwnerOnce) {
  const CopyCase& row = GetParam();
  meeting_info_->setLock(row.locked ? "on" : "off");
  int calls = 0;
  bool handed = false;
  // The handler writes to locals by reference. They are declared before the dialog, so they are
  // still there when it is destroyed.
  Dialog dialog = QvIMInviteAttendeeAlertCtrl::createWithMeetingInfo(row.inWindow, [&](bool result) {
    ++calls;
    handed = result;
  });
  // In-window rows are presented too; only then can the test see that the dialog does not dismiss
  // itself.
  dialog->presentOnVc(root_);
  (row.close ? dialog->closeBtn() : dialog->submitBtn())->performClick();

  EXPECT_EQ(calls, row.handed ? 1 : 0);
  if (row.handed) {
    EXPECT_EQ(handed, *row.handed);
  }
  // Only the copy button in an unlocked meeting may change the clipboard.
  const bool copied = !row.close && !row.locked;
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            copied ? QvIMInviteAttendeeAlertCtrl::currentMeetingInfoText() : kUntouched);
  const auto shown = toasts();
  if (row.toast) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->detailString(), QString::fromUtf8(row.toast));
    EXPECT_EQ(shown.front()->isSuccess(), row.success);
  } else {
    EXPECT_TRUE(shown.empty());
  }
  EXPECT_EQ(dialog->presentingViewController() == nullptr, row.dismissed);
  // In-window rows are still presented here and have to be closed; for sheet rows this is a second
  // dismissal.
  dialog->dismiss();
}

// Sheet rows are given a handler as well, and it must stay silent; in-window rows must show no
// toast, as the message is the owner's task.
INSTANTIATE_TEST_SUITE_P(
    Rows, InviteCopyTest,
    testing::Values(
        CopyCase{"SheetCopyShowsSuccessAndCloses", false, false, false, std::nullopt, "复制成功", true, true},
        CopyCase{"SheetLockedCopiesNothingShowsFailureAndCloses", false, true, false, std::nullopt,
                 "操作失败，会议已锁定", false, true},
        CopyCase{"SheetCloseOnlyCloses", false, false, true, std::nullopt, nullptr, false, true},
        CopyCase{"InWindowCopyReportsYesAndLeavesTheRestToTheOwner", true, false, false, true, nullptr, false, false},
        CopyCase{"InWindowLockedReportsNo", true, true, false, false, nullptr, false, false},
        CopyCase{"InWindowCloseReportsNo", true, false, true, false, nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace qvim_invite_attendee_alert_ctrl_test
