/*
 * Checks the meeting details popover against real widgets: its geometry, texts, colours, time zone
 * handling and lifetime. The fixture resets the shared room info, fills it with a known meeting
 * and shows a window with an anchor widget. Some tests open the popover on that anchor, while
 * others just load the controller's view and read its labels. Tests of closing drop their strong
 * references and run pending Qt deletions before they check that the controller is gone.
 */
#include "app/ui/window_chrome/qvim_meeting_info_pop_ctrl.h"

#include "app/core/qv_meeting_pre_module_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/ns_label.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <ctime>
#include <string>

namespace qvim_meeting_info_pop_ctrl_test {
namespace {

using Pop = std::shared_ptr<QvIMMeetingInfoPopCtrl>;

// 19 December 2025, 06:05 UTC.
constexpr const char* kStartMillis = "1766124300000";
constexpr const char* kLink = "https://meet.example.test/j/8812345678?from=invite";

// Sets the local time zone while it lives.
class TimeZone {
 public:
  // Both members are read before TZ is overwritten, so the destructor can restore the old state.
  // tzset makes the C library pick up the new value.
  explicit TimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      qputenv("TZ", previous_);
    } else {
      // qgetenv returns an empty array for an unset variable too, so had_ decides between
      // restoring an empty TZ and removing it.
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  QByteArray previous_;
};

// The header's meeting number in a window, in a room the test fills.
class MeetingInfoPopTest : public testing::Test {
 public:
  void SetUp() override {
    QvMeetingCrtRoomInfoMgr& room = QvMeetingCrtRoomInfoMgr::shared();
    // The room info is one shared object, so values left by an earlier test would otherwise show
    // up here.
    room.resetForTesting();
    entry_ = std::make_shared<QvMeetingPreModuleModel>();
    entry_->setPmi("8812345678");
    entry_->setPassword("246810");
    entry_->setJoinUrl(kLink);
    room.setPreModel(entry_);
    setStart(kStartMillis);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Room above the meeting number as well as below it, so the popover
    // opens below by choice.
    window_.setGeometry(screen.left() + 100, screen.top() + 300, 940, 300);
    window_.show();
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(400, 8, 120, 16);
    anchor_->show();
  }
  void TearDown() override {
    // Runs pending deletions before the room is cleared, so widgets released by the test are gone
    // by then.
    settle();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
  static void setStart(const char* start) {
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(
        QvMeetingSocketModel_MeetingInfo::fromJson({{"startTime", start}, {"lock", "off"}}));
  }
  // Qt holds deferred deletions back from an ordinary sendPostedEvents call made outside an event
  // loop, so they are requested by type. Several rounds are run because one deletion can post
  // further events.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Returns the strong reference to the caller. Tests that drop it rely on the shown popover to
  // keep the controller alive.
  Pop open(QvIMMeetingInfoPopCtrl::CopyBlock block = nullptr) {
    Pop pop = QvIMMeetingInfoPopCtrl::createWithDisplaySize(QSizeF(320, 246), std::move(block));
    pop->displayFromSourceView(anchor_);
    QCoreApplication::processEvents();
    return pop;
  }

  // Shared with the room, so a test can change the meeting after SetUp and before it loads the
  // view.
  std::shared_ptr<QvMeetingPreModuleModel> entry_;
  QWidget window_;
  QWidget* anchor_ = nullptr;
};

TEST_F(MeetingInfoPopTest, AWhiteCardOfSixRowsBelowTheMeetingNumber) {
  // Must be in force before the popover opens, because the start time is formatted while the view
  // is set up.
  TimeZone zone("UTC");
  Pop pop = open();
  auto popover = pop->popover();
  ASSERT_TRUE(popover && popover->isShown());
  EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
  EXPECT_TRUE(popover->lightAppearance());
  EXPECT_TRUE(popover->shouldHideAnchor());
  EXPECT_FALSE(popover->showsAnchorArrow());
  EXPECT_EQ(popover->contentSize(), QSizeF(320, 246));
  auto* root = static_cast<platform::ui::Box*>(pop->view());
  EXPECT_EQ(root->size(), QSize(320, 246));
  EXPECT_EQ(root->fillColor(), QColor(Qt::white));
  const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
  // Guards the next check: the anchor lies 300 + 8 = 308 below the top of the available area, more
  // than the 246 needed to open above. Opening below is then a choice and not a lack of room.
  ASSERT_GE(anchor.top() - QGuiApplication::primaryScreen()->availableGeometry().top(), 246) << "room above";
  // QRect::bottom() is the anchor's last pixel row, so + 1 means the popover touches the anchor
  // without a gap.
  EXPECT_EQ(popover->window()->geometry().top(), anchor.bottom() + 1);
  EXPECT_EQ(popover->window()->geometry().center().x(), anchor.center().x());

  // Uses the same float conversion as the controller, so the colours compare equal exactly.
  const auto black = [](double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); };
  EXPECT_EQ(pop->titleLabel()->text(), QStringLiteral("20251219-0605远程会议"));
  EXPECT_EQ(pop->titleLabel()->geometry(), QRect(12, 12, 296, 18));
  EXPECT_EQ(pop->titleLabel()->font().pixelSize(), 14);
  EXPECT_EQ(pop->titleLabel()->font().weight(), QFont::Medium);
  EXPECT_EQ(pop->titleLabel()->textColor(), black(0.86));
  EXPECT_EQ(pop->safeImageView()->geometry(), QRect(12, 39, 14, 14));
  EXPECT_EQ(pop->safeLabel()->text(), QStringLiteral("已安全加密"));
  // Starts at 12 + 14 + 4 = 30 and runs to the right inset: 320 - 12 - 30 = 278. It sits one unit
  // above the mark because it is two units taller.
  EXPECT_EQ(pop->safeLabel()->geometry(), QRect(30, 38, 278, 16));
  EXPECT_EQ(pop->topLine()->geometry(), QRect(0, 61, 320, 1));
  EXPECT_EQ(pop->topLine()->fillColor(), black(0.08));
  // One expected line of the card. The tops are 24 apart, a 16-high row plus a gap of 8.
  struct Row {
    int index;
    const char* caption;
    NSLabel* value;
    QString text;
    int top;
    int width;
  } rows[] = {
      {0, "会议号", pop->pmiLabel(), QStringLiteral("8812345678"), 78, 232},
      {1, "会议密码", pop->passwordLabel(), QStringLiteral("246810"), 102, 232},
      {2, "开始时间", pop->startTimeLabel(), QStringLiteral("2025-12-19 06:05"), 126, 232},
      {3, "邀请链接", pop->linkLabel(), QString::fromLatin1(kLink), 150, 232},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    NSLabel* caption = pop->captionLabel(row.index);
    EXPECT_EQ(caption->text(), QString::fromUtf8(row.caption));
    EXPECT_EQ(caption->geometry().topLeft(), QPoint(12, row.top));
    EXPECT_EQ(caption->height(), 16);
    EXPECT_EQ(caption->textColor(), black(0.46));
    EXPECT_EQ(caption->font().pixelSize(), 12);
    EXPECT_EQ(row.value->text(), row.text);
    EXPECT_EQ(row.value->geometry(), QRect(76, row.top, row.width, 16));
    EXPECT_EQ(row.value->textColor(), black(0.86));
  }
  EXPECT_EQ(pop->startTime(), QStringLiteral("2025-12-19 06:05"));
  EXPECT_EQ(pop->bottomLine()->geometry(), QRect(0, 181, 320, 1));
  EXPECT_EQ(pop->copyFrame()->geometry(), QRect(12, 198, 296, 32));
  EXPECT_EQ(pop->copyFrame()->borderColor(), black(0.24));
  EXPECT_EQ(pop->copyFrame()->cornerRadius(), 4);
  EXPECT_EQ(pop->copyButton()->titleText(), QStringLiteral("复制会议信息"));
  EXPECT_EQ(pop->copyFrame()->geometry().bottom() + 1, 230) << "16 points stay free below the button";
  pop->dismiss();
}

// The same meeting in two zones: other hours, and the title and the row
// always agree on the minute. The service's local text is shown as given.
TEST_F(MeetingInfoPopTest, StartTimeInTheLocalTimeZone) {
  // The millisecond value moves with the zone: 06:05 UTC is 14:05 in Shanghai, eight hours ahead,
  // and 01:05 in New York, five hours behind in December. The text value stays at 14:05 even in
  // New York. An empty start leaves only the fixed part of the title and a blank row.
  struct Row {
    const char* zone;
    const char* start;
    const char* title;
    const char* row;
  } rows[] = {
      {"UTC", kStartMillis, "20251219-0605远程会议", "2025-12-19 06:05"},
      {"Asia/Shanghai", kStartMillis, "20251219-1405远程会议", "2025-12-19 14:05"},
      {"America/New_York", kStartMillis, "20251219-0105远程会议", "2025-12-19 01:05"},
      {"America/New_York", "2025-12-19 14:05:00", "20251219-1405远程会议", "2025-12-19 14:05"},
      {"Asia/Shanghai", "", "远程会议", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.start);
    // Declared inside the loop so that each pass restores the previous zone before the next one
    // sets its own. It also comes before setStart, so reading a local text and formatting it
    // happen in the same zone.
    TimeZone zone(row.zone);
    setStart(row.start);
    Pop pop = QvIMMeetingInfoPopCtrl::createWithDisplaySize(QSizeF(320, 246), nullptr);
    // Loading the view is enough to fill the labels; no popover is shown.
    pop->view();
    EXPECT_EQ(pop->titleLabel()->text(), QString::fromUtf8(row.title));
    EXPECT_EQ(pop->startTimeLabel()->text(), QString::fromUtf8(row.row));
  }
}

TEST_F(MeetingInfoPopTest, EmptyPasswordAndALongLinkCutAtTheTail) {
  entry_->setPassword("");
  const std::string longLink = "https://meet.example.test/j/8812345678?invite=" + std::string(120, 'x') + "&end=1";
  entry_->setJoinUrl(longLink);
  Pop pop = QvIMMeetingInfoPopCtrl::createWithDisplaySize(QSizeF(320, 246), nullptr);
  pop->view();
  EXPECT_EQ(pop->captionLabel(1)->text(), QStringLiteral("会议密码"));
  EXPECT_EQ(pop->passwordLabel()->text(), QString());
  NSLabel* link = pop->linkLabel();
  // The label keeps the whole link; the cut affects what is drawn, not the stored text.
  EXPECT_EQ(link->text(), QString::fromStdString(longLink));
  EXPECT_EQ(link->width(), 232);
  EXPECT_EQ(link->lineBreakMode(), platform::ui::LineBreakMode::kTruncateTail);
  EXPECT_EQ(link->maximumNumberOfLines(), 1);
  EXPECT_TRUE(link->isTruncated());
  EXPECT_FALSE(pop->pmiLabel()->isTruncated());
}

TEST_F(MeetingInfoPopTest, CopyClosesThePopoverBeforeTheOwnerCopies) {
  std::weak_ptr<QvIMMeetingInfoPopCtrl> held;  // the owner's weak property
  // Starts as true, so the check below fails if the callback never runs.
  bool shownWhenCopying = true;
  int copies = 0;
  {
    // Captures held by reference, because it is assigned only after open returns; the callback
    // reads it later, on the click.
    Pop pop = open([&] {
      ++copies;
      auto self = held.lock();
      shownWhenCopying = self && self->popover() && self->popover()->isShown();
    });
    // The inner scope ends right after this and drops the test's only strong reference, leaving
    // the popover as the holder.
    held = pop;
  }
  ASSERT_FALSE(held.expired()) << "the shown popover holds its controller";
  // The temporary from lock() keeps the controller alive until the whole click has been handled.
  held.lock()->copyButton()->performClick();
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(shownWhenCopying);
  settle();
  EXPECT_TRUE(held.expired()) << "the owner may open the next one";
}

// Closed by a click elsewhere, after which the owner's weak property is
// empty again and a new popover may open; without a callback the button
// only closes.
TEST_F(MeetingInfoPopTest, OneAtATimeAndTheButtonWithoutACallbackOnlyCloses) {
  std::weak_ptr<QvIMMeetingInfoPopCtrl> held;
  // The returned strong reference is a temporary that ends with this statement, so only the weak
  // one remains.
  held = open();
  ASSERT_FALSE(held.expired());
  auto first = held.lock()->popover();
  EXPECT_TRUE(first->window()->windowFlags().testFlag(Qt::Popup)) << "a click outside closes it";
  // Closed as Qt closes a popup on a click outside it.
  first->window()->close();
  EXPECT_FALSE(first->isShown());
  // The popover holds the controller, so this reference must go before held can expire.
  first.reset();
  settle();
  EXPECT_TRUE(held.expired());
  held = open();
  ASSERT_FALSE(held.expired());
  auto second = held.lock()->popover();
  ASSERT_TRUE(second && second->isShown());
  // The controller was opened without a callback, so this takes the path where copyInfoAction
  // skips the call. Holding second allows its state to be read after the close.
  held.lock()->copyButton()->performClick();
  EXPECT_FALSE(second->isShown());
}

}  // namespace
}  // namespace qvim_meeting_info_pop_ctrl_test
