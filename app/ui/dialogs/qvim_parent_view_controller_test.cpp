/*
 * Checks both forms a dialog can take, over the meeting window and in a window of its own, with a
 * minimal subclass that adds nothing but a card. Each test creates a CardDialog, presents it and
 * dismisses it before returning. Where sharing matters it is switched on before presenting,
 * because that is when the form is chosen.
 */
#include "app/ui/dialogs/qvim_parent_view_controller.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <QMouseEvent>

namespace {

// The smallest subclass: a 260 x 200 card in the middle.
class CardDialog final : public QvIMParentViewController {
 public:
  static std::shared_ptr<CardDialog> create() {
    // The constructor is private, which rules out make_shared; a shared owner is needed because
    // presenting calls shared_from_this.
    std::shared_ptr<CardDialog> dialog(new CardDialog);
    // The mask is laid out first and the card added afterwards, so the card lies on top.
    dialog->layoutParentSubview();
    dialog->card_ = new platform::ui::Box(dialog->view());
    dialog->card_->setFillColor(Qt::white);
    QWidget* root = dialog->view();
    platform::ui::Box* card = dialog->card_;
    // Keeps the card centred as the view changes size: at 1200 x 800 it sits at (470, 300).
    platform::ui::followSuperview(card, root, [root, card] {
      card->setGeometry((root->width() - 260) / 2, (root->height() - 200) / 2, 260, 200);
    });
    // Used only for the separate window; the embedded view takes the size of the meeting window.
    dialog->setDisplaySize(QSizeF(260, 200));
    return dialog;
  }

 private:
  CardDialog() = default;
  platform::ui::Box* card_ = nullptr;
};

// Counts the presses that reach a widget.
class PressCounter final : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    // The event is only counted and still goes on to its receiver.
    return false;
  }
};

class ParentViewControllerTest : public MeetingDialogTest {};

TEST_F(ParentViewControllerTest, EmbeddedDialogCoversTheMeetingWindowAndFollowsIt) {
  auto dialog = CardDialog::create();
  dialog->presentSelfAsSheet();
  QWidget* window = meeting_->window();
  EXPECT_EQ(dialog->view()->parentWidget(), window);
  EXPECT_EQ(dialog->view()->geometry(), window->rect());
  EXPECT_EQ(dialog->maskView()->geometry(), window->rect());
  EXPECT_EQ(dialog->maskView()->fillColor(), QColor::fromRgbF(1, 1, 1, 0.45));
  EXPECT_EQ(dialog->presentWindow(), nullptr);
  EXPECT_EQ(dialog->parentViewController(), root_.get());
  window->resize(1200, 800);
  EXPECT_EQ(dialog->view()->geometry(), QRect(0, 0, 1200, 800));

  dialog->dismissSheet();
  EXPECT_EQ(dialog->view()->parentWidget(), nullptr);
  EXPECT_TRUE(root_->childViewControllers().empty());
}

TEST_F(ParentViewControllerTest, ClickOnTheMaskGoesNowhere) {
  auto dialog = CardDialog::create();
  dialog->presentSelfAsSheet();
  PressCounter counter;
  // Qt passes a mouse press that a widget ignores on to its parent, so filters on the window and
  // the root view would notice one leaking through the mask.
  meeting_->window()->installEventFilter(&counter);
  root_->view()->installEventFilter(&counter);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(dialog->maskView(), &press);
  QCoreApplication::sendEvent(dialog->maskView(), &release);
  EXPECT_EQ(counter.presses, 0);
  EXPECT_TRUE(dialog->view()->isVisible());
  dialog->dismissSheet();
}

TEST_F(ParentViewControllerTest, SharingGivesACentredWindowOfTheDisplaySizeWithoutMask) {
  share(true);
  auto dialog = CardDialog::create();
  // The counter is shared and keeps running, so the test compares against its value just before
  // presenting.
  const int activations = platform::ui::activationRequestCount();
  dialog->presentSelfAsSheet();
  // This strong reference keeps the window object alive, so its visibility can still be read after
  // the dismissal.
  auto window = dialog->presentWindow();
  ASSERT_TRUE(window);
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(260, 200)));
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kUnifiedTitleAndToolbar);
  EXPECT_EQ(window->level(), 22);
  EXPECT_TRUE(window->widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dialog->maskView()->parentWidget(), nullptr);
  EXPECT_EQ(platform::ui::activationRequestCount(), activations + 1);

  // CardDialog does not override the refresh, so this shows the base alone: it recentres the
  // window for the new height and fixes the view to 260 x 300.
  dialog->refreshWithDataSource({}, QSizeF(260, 300), {});
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(260, 300)));
  EXPECT_EQ(dialog->view()->size(), QSize(260, 300));

  dialog->dismissSheet();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ParentViewControllerTest, RefreshWhileNotSharingOnlyStoresTheSize) {
  auto dialog = CardDialog::create();
  dialog->presentSelfAsSheet();
  const QRect before = dialog->view()->geometry();
  // The embedded view stays pinned to the meeting window; a different size concerns only the card,
  // which is left to subclasses.
  dialog->refreshWithDataSource({}, QSizeF(400, 400), {});
  EXPECT_EQ(dialog->displaySize(), QSizeF(400, 400));
  EXPECT_EQ(dialog->view()->geometry(), before);
  dialog->dismissSheet();
}

TEST_F(ParentViewControllerTest, WithoutMeetingWindowNothingIsShown) {
  QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
  // Sharing is on as well, to show that a missing meeting window outranks it: the dialog gets
  // neither a window nor a parent.
  share(true);
  auto dialog = CardDialog::create();
  dialog->presentSelfAsSheet();
  EXPECT_EQ(dialog->presentWindow(), nullptr);
  EXPECT_EQ(dialog->view()->parentWidget(), nullptr);
  EXPECT_TRUE(root_->childViewControllers().empty());
  dialog->dismissSheet();  // never shown: harmless
  dialog->dismissSheet();
}

}  // namespace
