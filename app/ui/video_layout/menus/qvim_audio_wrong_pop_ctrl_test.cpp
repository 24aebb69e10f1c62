/*
 * Checks the microphone warning bubble against a real toolbar widget with one child button as the
 * anchor. The tests cover its look and placement, who keeps it alive, and what happens when it is
 * dismissed late or shown twice. Events are processed by hand after showing and closing, because
 * no event loop runs between the steps.
 */
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "platform/ui/box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>

namespace qvim_audio_wrong_pop_ctrl_test {
namespace {

const QColor kBlue(0x00, 0x7A, 0xFF);

// The share toolbar's microphone button.
class AudioWrongPopCtrlTest : public testing::Test {
 public:
  void SetUp() override {
    toolbar_.setGeometry(300, 100, 500, 56);
    toolbar_.show();
    micro_ = new QWidget(&toolbar_);
    micro_->setGeometry(120, 8, 40, 40);
  }
  // Runs before the fixture's members are destroyed, so events still queued are delivered while
  // the toolbar and button exist.
  void TearDown() override { QCoreApplication::sendPostedEvents(); }

  QWidget toolbar_;
  QWidget* micro_ = nullptr;
};

TEST_F(AudioWrongPopCtrlTest, ABlueBubbleWithTheWarningHangsBelowTheButton) {
  auto bubble = QvIMAudioWrongPopCtrl::create();
  bubble->displayFromSourceView(micro_);
  QCoreApplication::processEvents();
  auto popover = bubble->popover();
  ASSERT_TRUE(popover && popover->isShown());
  EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kApplicationDefined);
  EXPECT_TRUE(popover->lightAppearance());
  EXPECT_EQ(popover->contentSize(), QSizeF(240, 36));
  auto* root = static_cast<platform::ui::Box*>(bubble->view());
  EXPECT_EQ(root->size(), QSize(240, 36));
  EXPECT_EQ(root->fillColor(), kBlue);
  EXPECT_EQ(root->cornerRadius(), 8);
  EXPECT_TRUE(root->clipsToBounds());
  NSLabel* text = bubble->textLabel();
  EXPECT_EQ(text->text(), QStringLiteral("音频传输异常，请尝试切换或重启麦克风"));
  EXPECT_EQ(text->textColor(), QColor(Qt::white));
  EXPECT_EQ(text->font().pixelSize(), 12);
  EXPECT_EQ(text->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(text->geometry(), QRect(0, 10, 240, 16));
  // Below the button, the frame painted in the bubble's blue over the arrow too.
  const QRect micro(micro_->mapToGlobal(QPoint(0, 0)), micro_->size());
  // QRect::bottom() is top + height - 1, so the + 1 gives the first pixel row below the button.
  EXPECT_EQ(popover->window()->geometry().top(), micro.bottom() + 1);
  EXPECT_EQ(popover->window()->geometry().center().x(), micro.center().x());
  // A speech bubble: the arrow up to the button, the text below it.
  EXPECT_TRUE(popover->showsAnchorArrow());
  // The window is 13 higher than the content: the arrow takes that strip at the top, and the
  // content starts at y 13.
  EXPECT_EQ(popover->window()->size(), QSize(240, 36 + 13));
  EXPECT_EQ(root->geometry(), QRect(0, 13, 240, 36));
  platform::ui::Box* frame = popover->frameView();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->fillColor(), kBlue);
  ASSERT_TRUE(bubble->arrowCover());
  EXPECT_EQ(bubble->arrowCover()->parentWidget(), frame);
  EXPECT_EQ(bubble->arrowCover()->geometry(), QRect((frame->width() - 30) / 2, 0, 30, 13));
  bubble->dismissSelf();
}

TEST_F(AudioWrongPopCtrlTest, AClickElsewhereLeavesItAndDismissSelfAfterItIsGoneDoesNothing) {
  std::weak_ptr<QvIMAudioWrongPopCtrl> weak;
  {
    // The block drops the test's own strong reference at its end, so whatever keeps the controller
    // alive afterwards is not the test.
    auto bubble = QvIMAudioWrongPopCtrl::create();
    weak = bubble;
    bubble->displayFromSourceView(micro_);
  }
  QCoreApplication::processEvents();
  auto bubble = weak.lock();
  ASSERT_TRUE(bubble) << "the shown popover holds it";
  auto popover = bubble->popover();
  // The point lies on the toolbar but right of the button, which spans x 120 to 159.
  chrome_test::sendClick(&toolbar_, QPointF(400, 20), QPointF(400, 20));
  QCoreApplication::processEvents();
  EXPECT_TRUE(popover->isShown());
  bubble->dismissSelf();
  EXPECT_FALSE(popover->isShown());
  // Both references have to go before the expiry check: the popover holds the controller as its
  // content, and bubble holds it directly.
  popover.reset();
  bubble.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(weak.expired()) << "it went with its popover";
  // The owner's weak reference is empty now; one still held is harmless too.
  auto again = QvIMAudioWrongPopCtrl::create();
  // Dismissed before it was ever shown, when the weak popover reference is still empty.
  again->dismissSelf();
  again->displayFromSourceView(micro_);
  again->dismissSelf();
  QCoreApplication::sendPostedEvents();
  // The test kept no reference to this popover, so after the close the controller's weak one is
  // expected to be empty again.
  again->dismissSelf();
  EXPECT_FALSE(again->popover());
}

TEST_F(AudioWrongPopCtrlTest, ShowingItAgainLeavesOneBubbleThatDismissSelfRemoves) {
  auto bubble = QvIMAudioWrongPopCtrl::create();
  bubble->displayFromSourceView(micro_);
  // Held strongly so that the first popover can still be asked whether it is shown after the
  // controller has moved on to the second.
  auto first = bubble->popover();
  bubble->displayFromSourceView(micro_);
  auto second = bubble->popover();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->isShown() && second->isShown()) << "a second bubble beside the first";
  bubble->dismissSelf();
  EXPECT_FALSE(first->isShown()) << "a bubble that nothing can remove any more";
  EXPECT_FALSE(second->isShown());
}

}  // namespace
}  // namespace qvim_audio_wrong_pop_ctrl_test
