/*
 * Drives the share-source sheet the way a user would and checks what comes out. The fixture
 * presents the sheet on a plain root controller inside a 940 x 680 widget, fills it with made-up
 * display and window models, and sends clicks to whatever widget lies at the chosen point. Results
 * are read from the picker's groups and selection, from the fill colour of the tiles' frames, and
 * from the models that a delegate records on confirm. Sources have to be set before a tile can be
 * clicked, as the grid has no sections until then. The picker refers to its delegate weakly, so
 * whoever makes a delegate must keep it alive for as long as its calls matter.
 */
#include "app/ui/window_chrome/qvm_screen_share_selection_view_ctl.h"

#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "app/ui/window_chrome/qvim_collection_first_item.h"
#include "app/ui/window_chrome/qvim_screen_share_item_cell.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace qvm_screen_share_selection_view_ctl_test {
namespace {

using Model = std::shared_ptr<QvMScreenShareModel>;
using platform::ui::IndexPath;

// Written without an alpha byte, so these compare equal only to colours whose top byte has been
// masked off, as frameColour does.
constexpr QRgb kSelected = 0x3574FF;
constexpr QRgb kUnselected = 0x28292A;

// What the root controller would hear.
class RecordingDelegate final : public QvMScreenShareSelectionViewCtlDelegate {
 public:
  // With false the delegate still records but says it does not respond, so a call that came anyway
  // would show up in chosen.
  explicit RecordingDelegate(bool answers = true) : answers_(answers) {}
  bool respondsToDidSelectSource() const override { return answers_; }
  void qvmScreenShareSeleCtlDidSelectSource(const Model& source) override { chosen.push_back(source); }
  // In call order. The entries are shared pointers, so comparing one with a list entry asks for
  // the same object, not for an equal one.
  std::vector<Model> chosen;

 private:
  bool answers_;
};

// 'D' a display, anything else a window; windows are named by their letter.
// Window 'c' comes with a type other than 0, which is still a window.
std::vector<Model> sourcesFor(const std::string& kinds) {
  std::vector<Model> list;
  // Ids are distinct within one list only: a second call starts at 100 again. The tests therefore
  // tell sources apart by pointer.
  uintptr_t id = 100;
  for (char kind : kinds) {
    auto model = std::make_shared<QvMScreenShareModel>();
    model->setSourceId(id++);
    // "DDabc" gives the types 1, 1, 0, 0, 2. Grouping has to ask for type 1, since asking for type
    // 0 would leave 'c' out of the windows.
    model->setType(kind == 'D' ? 1 : kind == 'c' ? 2 : 0);
    // The displays all get one name here, so finding "桌面1" and "桌面2" later proves that the picker
    // did the renaming.
    model->setSourceName(kind == 'D' ? "Built-in Display" : std::string("Window ") + kind);
    QImage thumb(300, 260, QImage::Format_RGB32);
    thumb.fill(QColor(40 + 30 * int(list.size()), 90, 160));
    model->setThumbImg(thumb);
    // Displays go without an icon; only window tiles are asked for a logo image below.
    if (kind != 'D') {
      QImage icon(44, 44, QImage::Format_ARGB32);
      icon.fill(Qt::green);
      model->setIconImg(icon);
    }
    list.push_back(model);
  }
  return list;
}

// The two kinds of tile are separate classes with separate accessors for the frame, so each cast
// is tried in turn. A null item or another class gives 0, which is neither of the two expected
// colours and so fails the check in highlighted().
QRgb frameColour(platform::ui::CollectionViewItem* item) {
  if (auto* desktop = dynamic_cast<QvIMCollectionFirstItem*>(item)) return desktop->firstMainView()->fillColor().rgb() & 0xFFFFFF;
  if (auto* window = dynamic_cast<QvIMScreenShareItemCell*>(item)) return window->mainView()->fillColor().rgb() & 0xFFFFFF;
  return 0;
}

// The sheet on a root controller in a 940 x 680 meeting window.
class ScreenSharePickerTest : public testing::Test {
 protected:
  // The window is shown before the sheet is presented because clickOn relies on childAt, which
  // finds visible children only. The members are already built when this body runs, so root_ and
  // delegate_ can be used.
  ScreenSharePickerTest() {
    window_.resize(940, 680);
    root_->view()->setParent(&window_);
    root_->view()->setGeometry(window_.rect());
    window_.show();
    presentNew(delegate_);
  }
  // The sheet is dismissed and released while root_ and window_ still exist, and settle() then
  // runs what was queued before those two go. A test that gave up picker_ itself arrives here with
  // a null pointer.
  ~ScreenSharePickerTest() override {
    root_->dismissViewController(picker_.get());
    picker_.reset();
    settle();
  }
  // Runs work put off to the main queue now. Tests call it before expecting a weak pointer to the
  // sheet to have expired, because queued work may still hold a reference.
  static void settle() {
    platform::dispatch::runMainQueueUntilIdle();
    menus_test::settle();
  }

  // The sheet as the root controller shows it, in place of an earlier one.
  void presentNew(const std::shared_ptr<QvMScreenShareSelectionViewCtlDelegate>& delegate) {
    // Null on the first call, which comes from the constructor. Later calls take the old sheet
    // away first, so that one sheet at a time is presented and clicks cannot land on an earlier
    // one.
    if (picker_) root_->dismissViewController(picker_.get());
    picker_ = QvMScreenShareSelectionViewCtl::create();
    picker_->setActionDelegate(delegate);
    root_->presentViewControllerAsSheet(picker_);
  }

  // A press and release at the view's centre, sent to whatever the window
  // shows there, as the pointer would.
  void clickOn(QWidget* view) {
    const QPoint inWindow = view->mapTo(&window_, view->rect().center());
    // childAt returns the deepest visible child, so a label or image on a tile may be the one to
    // get the click, and the tile has to react all the same. A view that is covered or scrolled
    // away does not get it.
    QWidget* target = window_.childAt(inWindow);
    // In a helper, ASSERT leaves only the helper: the calling test carries on and fails again at
    // its own checks.
    ASSERT_NE(target, nullptr);
    chrome_test::sendClick(target, target->mapFrom(&window_, inWindow), target->mapFrom(&window_, inWindow));
  }
  platform::ui::CollectionViewItem* tile(int64_t section, int64_t row) const {
    return picker_->collectionView()->itemAtIndexPath(IndexPath{section, row});
  }
  void clickTile(int64_t section, int64_t row) {
    ASSERT_NE(tile(section, row), nullptr);
    clickOn(tile(section, row)->view());
  }
  // The places whose tile is blue.
  std::vector<IndexPath> highlighted() const {
    // Goes section by section and row by row, so the result can be compared with a list in that
    // order. Tiles scrolled out of sight are visited too, and itemAtIndexPath must give an item
    // for those as well.
    std::vector<IndexPath> out;
    auto* grid = picker_->collectionView();
    for (int64_t s = 0; s < grid->numberOfSections(); ++s)
      for (int64_t i = 0; i < grid->numberOfItemsInSection(s); ++i) {
        const QRgb colour = frameColour(tile(s, i));
        EXPECT_TRUE(colour == kSelected || colour == kUnselected) << s << "/" << i;
        if (colour == kSelected) out.push_back(IndexPath{s, i});
      }
    return out;
  }

  // Declared first and so destroyed last, after the controllers whose views were placed in it.
  QWidget window_;
  std::shared_ptr<platform::ui::ViewController> root_ = std::make_shared<platform::ui::ViewController>();
  // Shared by the sheets of one test, so chosen goes on growing when a new sheet is presented with
  // it.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<QvMScreenShareSelectionViewCtl> picker_;
};

// Three orders of the same mix must end in the same two sections, with the list's order kept
// inside each group.
TEST_F(ScreenSharePickerTest, DesktopsComeFirstRenamedAndWindowsFollowInListOrder) {
  struct Case {
    const char* name;
    std::string kinds;
  };
  // Each string holds two displays and three windows, which is why the fixed counts below fit all
  // the cases.
  for (const Case& c : {Case{"displays first", "DDabc"}, Case{"interleaved", "aDbDc"}, Case{"displays last", "abcDD"}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a sheet of its own, because setSources adds to the groups. On a shared sheet
    // the second case would find four desktops instead of two.
    presentNew(delegate_);
    const std::vector<Model> list = sourcesFor(c.kinds);
    picker_->setSources(list);

    std::vector<Model> displays, windows;
    // Builds the expected groups with a stable split: "aDbDc" puts list entries 1 and 3 in
    // displays and 0, 2 and 4 in windows.
    for (const Model& m : list) (m->type() == 1 ? displays : windows).push_back(m);
    EXPECT_EQ(picker_->sources(), list);
    ASSERT_EQ(picker_->firstArray(), displays);
    ASSERT_EQ(picker_->secondArray(), windows);
    auto* grid = picker_->collectionView();
    // These three are ASSERTs because the tile lookups below need the sections and rows to exist.
    ASSERT_EQ(grid->numberOfSections(), 2);
    ASSERT_EQ(grid->numberOfItemsInSection(0), 2);
    ASSERT_EQ(grid->numberOfItemsInSection(1), 3);
    const char* desktopNames[] = {"桌面1", "桌面2"};
    for (int64_t row = 0; row < 2; ++row) {
      auto* desktop = dynamic_cast<QvIMCollectionFirstItem*>(tile(0, row));
      ASSERT_NE(desktop, nullptr);
      EXPECT_EQ(desktop->firstModel(), displays[row]);
      EXPECT_EQ(displays[row]->sourceName(), desktopNames[row]) << "the model itself carries the new name";
      EXPECT_EQ(desktop->firstMainText()->text(), QString::fromUtf8(desktopNames[row]));
      EXPECT_FALSE(desktop->firstMainImg()->image().isNull());
    }
    for (int64_t row = 0; row < 3; ++row) {
      auto* window = dynamic_cast<QvIMScreenShareItemCell*>(tile(1, row));
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->secondModel(), windows[row]);
      EXPECT_EQ(window->mainText()->text(), QString::fromStdString(windows[row]->sourceName()));
      EXPECT_FALSE(window->mainImg()->image().isNull());
      EXPECT_FALSE(window->logoImg()->image().isNull());
    }
    // Nothing has been clicked yet: the first desktop is selected by setSources alone.
    EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{0, 0}}));
    // Both kinds of tile: a rounded, clipped frame with a grey edge; the name in light white.
    for (const auto& [frame, name] :
         {std::pair<platform::ui::Box*, NSLabel*>{dynamic_cast<QvIMCollectionFirstItem*>(tile(0, 1))->firstMainView(),
                                                  dynamic_cast<QvIMCollectionFirstItem*>(tile(0, 1))->firstMainText()},
          std::pair<platform::ui::Box*, NSLabel*>{dynamic_cast<QvIMScreenShareItemCell*>(tile(1, 0))->mainView(),
                                                  dynamic_cast<QvIMScreenShareItemCell*>(tile(1, 0))->mainText()}}) {
      EXPECT_EQ(frame->cornerRadius(), 4);
      EXPECT_TRUE(frame->clipsToBounds());
      EXPECT_EQ(frame->borderWidth(), 1);
      EXPECT_EQ(frame->borderColor(), QColor(0x3A, 0x3A, 0x3C));
      EXPECT_EQ(name->textColor(), QColor::fromRgbF(1, 1, 1, 0.88f));
    }
    // The windows start a row of their own below the desktops, three a row.
    const QRectF firstWindow = grid->frameForItemAtIndexPath({1, 0});
    // Two desktops leave a place free in a row that takes three tiles, yet the first window must
    // start lower. Windows 0 and 2 sharing a top, with window 2 ending inside the sheet's width,
    // shows three to a row.
    EXPECT_GT(firstWindow.top(), grid->frameForItemAtIndexPath({0, 0}).bottom());
    EXPECT_EQ(grid->frameForItemAtIndexPath({1, 2}).top(), firstWindow.top());
    EXPECT_LE(grid->frameForItemAtIndexPath({1, 2}).right(), QvMScreenShareSelectionViewCtl::kWidth);
  }
}

TEST_F(ScreenSharePickerTest, AClickOnTheSecondWindowMovesTheHighlightAndConfirmHandsItOver) {
  // The displays are entries 1 and 4, the windows 0, 2 and 3. Tile 1/1 is therefore list[2],
  // "Window b", and tile 0/1 is list[4].
  const std::vector<Model> list = sourcesFor("aDbcD");
  picker_->setSources(list);
  clickTile(1, 1);
  EXPECT_EQ(picker_->lastSection(), 1);
  EXPECT_EQ(picker_->lastRow(), 1);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{1, 1}}));
  EXPECT_TRUE(delegate_->chosen.empty()) << "a click only selects";

  clickOn(picker_->sureBtn());
  ASSERT_EQ(delegate_->chosen.size(), 1u);
  EXPECT_EQ(delegate_->chosen[0], list[2]);
  EXPECT_EQ(delegate_->chosen[0]->sourceName(), "Window b");
  EXPECT_EQ(root_->presentedViewControllers().size(), 1u) << "closing is the root controller's";

  // Back to a desktop: the highlight follows again.
  clickTile(0, 1);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{0, 1}}));
  // The sheet is still open after the first confirm, so a second one has to report the new
  // selection and not repeat the old.
  clickOn(picker_->sureBtn());
  ASSERT_EQ(delegate_->chosen.size(), 2u);
  EXPECT_EQ(delegate_->chosen[1], list[4]);

  // A second list is added to the groups and starts the selection again,
  // so the tile chosen before can be chosen anew.
  const std::vector<Model> more = sourcesFor("Dd");
  // The groups become three desktops and four windows. Numbering goes on from the desktops already
  // there, hence "桌面3" for the first entry of the new list.
  picker_->setSources(more);
  EXPECT_EQ(picker_->firstArray().size(), 3u);
  EXPECT_EQ(more[0]->sourceName(), "桌面3");
  EXPECT_EQ(picker_->secondArray().back(), more[1]);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{0, 0}}));
  // The place that was selected before the reload. Had the old selection survived in the grid,
  // this click might count as no change and leave the highlight on 0/0.
  clickTile(0, 1);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{0, 1}}));
  clickOn(picker_->sureBtn());
  ASSERT_EQ(delegate_->chosen.size(), 3u);
  // Tile 0/1 still belongs to the first list, as the new desktop was placed behind the old ones.
  EXPECT_EQ(delegate_->chosen[2], list[4]);
}

TEST_F(ScreenSharePickerTest, AListLongerThanTheSheetScrollsAndATileBelowTheFoldCanBeChosen) {
  // One desktop and twelve windows: the last window is row 11 of section 1 and entry 12 of the
  // list. At three a row the windows fill four rows below the desktop's.
  const std::vector<Model> list = sourcesFor("Dabcdefghijkl");
  picker_->setSources(list);
  auto* grid = picker_->collectionView();
  QWidget* scroll = picker_->collectionScrollView();
  const IndexPath last{1, 11};
  // A precondition of the test: if the last tile were in sight from the start, the scrolling below
  // would prove nothing.
  ASSERT_GT(grid->frameForItemAtIndexPath(last).bottom(), scroll->height()) << "out of sight at first";

  // The wheel turned down over the grid: the pointer's wheel lands on the
  // grid, which leaves it to the scroll view around it.
  const QPointF mid = scroll->rect().center();
  for (QWidget* target : {static_cast<QWidget*>(grid), scroll}) {
    // One notch on the grid is enough to see that it declines the event. The twenty on the scroll
    // view are there to reach the last row, which the ASSERT after the loop confirms.
    for (int notch = 0; notch < (target == grid ? 1 : 20); ++notch) {
      const QPointF local = target->mapFrom(scroll, mid.toPoint());
      // An angle delta of 120 is one notch of an ordinary mouse wheel, and a negative y scrolls
      // towards the end.
      QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // A QEvent is accepted when built. Clearing the flag first means that finding it set
      // afterwards can only come from the delivery.
      wheel.setAccepted(false);
      QCoreApplication::sendEvent(target, &wheel);
      if (target == grid) EXPECT_FALSE(wheel.isAccepted()) << "the grid passes the wheel on";
    }
  }
  // The tile's geometry is relative to the grid, and the grid shifts as it scrolls. Adding the
  // grid's position gives a rectangle that can be compared with the scroll view's own.
  const QRect shown = tile(1, 11)->view()->geometry().translated(grid->pos());
  ASSERT_TRUE(scroll->rect().contains(shown)) << "scrolled into sight";

  clickTile(1, 11);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{last}));
  EXPECT_EQ(tile(1, 11)->view()->geometry().translated(grid->pos()), shown) << "the choice keeps the scroll";
  clickOn(picker_->sureBtn());
  ASSERT_EQ(delegate_->chosen.size(), 1u);
  EXPECT_EQ(delegate_->chosen[0], list[12]);
}

// The root controller's way: it closes the sheet from inside the choice, and
// holds it only weakly.
class ClosingDelegate final : public QvMScreenShareSelectionViewCtlDelegate {
 public:
  bool respondsToDidSelectSource() const override { return true; }
  void qvmScreenShareSeleCtlDidSelectSource(const Model& source) override {
    chosen.push_back(source);
    // The local shared pointer keeps the sheet alive until dismissController returns, while the
    // sheet's own confirm action is still running further up the stack.
    if (auto sheet = sheet_.lock()) sheet->dismissController();
  }
  // Weak, because the test expects the sheet to be freed while this delegate is still alive; a
  // strong pointer here would prevent that.
  std::weak_ptr<QvMScreenShareSelectionViewCtl> sheet_;
  std::vector<Model> chosen;
};

TEST_F(ScreenSharePickerTest, ADelegateThatClosesTheSheetOnTheChoiceLetsItGo) {
  auto closing = std::make_shared<ClosingDelegate>();
  presentNew(closing);
  const std::vector<Model> list = sourcesFor("DaD");
  picker_->setSources(list);
  closing->sheet_ = picker_;
  std::weak_ptr<QvMScreenShareSelectionViewCtl> weak = picker_;
  // Fetched now because picker_ is given up before the click. Presenting the sheet has to keep it
  // alive until the button is pressed.
  QWidget* sure = picker_->sureBtn();
  clickTile(1, 0);
  picker_.reset();
  clickOn(sure);
  ASSERT_EQ(closing->chosen.size(), 1u);
  // In "DaD" the only window is entry 1, which is tile 1/0.
  EXPECT_EQ(closing->chosen[0], list[1]);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  settle();
  EXPECT_TRUE(weak.expired());
}

TEST_F(ScreenSharePickerTest, ConfirmWithoutTouchingTheGridReachesOnlyADelegateThatAnswers) {
  struct Case {
    const char* name;
    bool hasDelegate;
    bool answers;
    size_t calls;
  };
  // In the first row a delegate is created but not attached, so its empty list only confirms that
  // confirming without one passes quietly. The second row tells a delegate that declines from one
  // that is absent.
  for (const Case& c : {Case{"no delegate", false, false, 0}, Case{"delegate without the method", true, false, 0},
                        Case{"delegate with the method", true, true, 1}}) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>(c.answers);
    presentNew(c.hasDelegate ? delegate : nullptr);
    // The window comes first in the list, so the default selection 0/0 must give entry 1, the
    // first desktop, and not entry 0.
    const std::vector<Model> list = sourcesFor("bDD");
    picker_->setSources(list);
    clickOn(picker_->sureBtn());
    ASSERT_EQ(delegate->chosen.size(), c.calls);
    if (c.calls) EXPECT_EQ(delegate->chosen[0], list[1]) << "the first desktop";
  }
}

TEST_F(ScreenSharePickerTest, TheCloseImageClosesTheSheetWithoutAWordToTheDelegate) {
  // Has to exist before the sheet is let go, as the line counted at the end appears when the sheet
  // is destroyed.
  const menus_test::ConsoleLines console;
  picker_->setSources(sourcesFor("DDabc"));
  // A selection is made first, so that closing has something it could wrongly report.
  clickTile(1, 2);
  std::weak_ptr<QvMScreenShareSelectionViewCtl> weak = picker_;
  QWidget* close = picker_->closeBtn();
  picker_.reset();  // the root controller keeps it weakly
  clickOn(close);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  EXPECT_TRUE(delegate_->chosen.empty());
  settle();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(menus_test::ConsoleLines::lines().count(QStringLiteral("-[QvMScreenShareSelectionViewCtl dealloc]")), 1);
  // The point is the middle of where the sheet was: it covered x from 130 to 810 and y from 0 to
  // 480. Finding the root view there shows that nothing of the sheet is left on top.
  EXPECT_EQ(window_.childAt(470, 240), root_->view()) << "the window takes clicks again";
}

// With no display the default selection 0/0 points into an empty group. Confirm must notice that
// the row does not exist, tell nobody and leave the sheet open; a click on a window then makes the
// selection valid.
TEST_F(ScreenSharePickerTest, WithoutDisplaysNothingIsHighlightedAndConfirmWaitsForAClick) {
  const std::vector<Model> list = sourcesFor("abc");
  picker_->setSources(list);
  EXPECT_EQ(picker_->lastSection(), 0);
  EXPECT_EQ(picker_->lastRow(), 0);
  EXPECT_TRUE(picker_->firstArray().empty());
  EXPECT_TRUE(highlighted().empty());
  clickOn(picker_->sureBtn());
  EXPECT_TRUE(delegate_->chosen.empty());
  EXPECT_EQ(root_->presentedViewControllers().size(), 1u);

  clickTile(1, 2);
  EXPECT_EQ(highlighted(), (std::vector<IndexPath>{{1, 2}}));
  clickOn(picker_->sureBtn());
  ASSERT_EQ(delegate_->chosen.size(), 1u);
  EXPECT_EQ(delegate_->chosen[0], list[2]);
}

TEST_F(ScreenSharePickerTest, SheetShowsEmptyGroupsUntilTheSourcesArriveAndKeepsItsMeasures) {
  using platform::ui::appKitFrame;
  constexpr int kW = QvMScreenShareSelectionViewCtl::kWidth;
  constexpr int kH = QvMScreenShareSelectionViewCtl::kHeight;
  QWidget* sheet = picker_->view();
  EXPECT_EQ(picker_->preferredContentSize(), QSizeF(kW, kH));
  EXPECT_EQ(sheet->size(), QSize(kW, kH));
  // (940 - 680) / 2 puts the left edge at 130.
  EXPECT_EQ(sheet->mapTo(&window_, QPoint(0, 0)), QPoint((940 - kW) / 2, 0)) << "dropped from the top, centred";
  EXPECT_EQ(picker_->collectionView()->numberOfSections(), 0);

  EXPECT_EQ(picker_->titleLbl()->text(), QStringLiteral("选择共享内容"));
  EXPECT_EQ(picker_->shareTipLbl()->text(), QStringLiteral("如您需要共享PPT，请选择【桌面】发起共享 "));
  EXPECT_EQ(picker_->sureBtn()->titleText(), QStringLiteral("确认共享"));
  EXPECT_FALSE(picker_->shareTipLbl()->isTruncated()) << "the hint shows whole";
  for (NSLabel* label : {picker_->titleLbl(), picker_->shareTipLbl()}) {
    EXPECT_EQ(label->geometry().center(), label->parentWidget()->rect().center()) << label->text().toStdString();
  }

  // Colours and fonts of the sheet's parts.
  const QColor white88 = QColor::fromRgbF(1, 1, 1, 0.88f);
  const QColor yellow(0xFF, 0xC2, 0x29);
  QColor tipBar = yellow;
  tipBar.setAlphaF(0.12f);
  // The sheet's parts belong to four classes that are asked for their fill separately. A view of
  // none of them gives an invalid QColor, which equals none of the expected colours.
  auto layer = [](QWidget* view) {
    if (auto* plain = dynamic_cast<qvim_chrome::LayerView*>(view)) return plain->layerBackground();
    if (auto* image = dynamic_cast<qvim_chrome::LayerImage*>(view)) return image->layerBackground();
    if (auto* button = dynamic_cast<qvim_chrome::LayerButton*>(view)) return button->layerBackground();
    if (auto* box = dynamic_cast<platform::ui::Box*>(view)) return box->fillColor();
    return QColor();
  };
  struct Paint {
    const char* what;
    QColor actual;
    QColor expected;
  };
  const platform::ui::AttributedString& sure = picker_->sureBtn()->attributedTitle();
  // Guards the runs[0] reads below and also shows that the title has one style throughout.
  ASSERT_EQ(sure.runs.size(), 1u);
  // QColor's == compares alpha as well, so a colour with the right shade but the wrong opacity
  // fails.
  for (const Paint& p : {
           Paint{"sheet", layer(sheet), QColor(0x28, 0x29, 0x2A)},
           Paint{"title bar", layer(picker_->titleHolder()), QColor(0x28, 0x29, 0x2A)},
           Paint{"hint bar", layer(picker_->shareTipHolder()), tipBar},
           Paint{"close image", layer(picker_->closeBtn()), QColor(Qt::transparent)},
           Paint{"confirm button", layer(picker_->sureBtn()), QColor(0x35, 0x74, 0xFF)},
           Paint{"title", picker_->titleLbl()->textColor(), white88},
           Paint{"hint", picker_->shareTipLbl()->textColor(), yellow},
           Paint{"confirm title", sure.runs[0].color, QColor::fromRgbF(1, 1, 1, 0.86f)},
       }) {
    EXPECT_EQ(p.actual, p.expected) << p.what;
  }
  struct Type {
    const char* what;
    QFont actual;
    int pixels;
    QFont::Weight weight;
  };
  for (const Type& t : {Type{"title", picker_->titleLbl()->font(), 16, QFont::Medium},
                        Type{"hint", picker_->shareTipLbl()->font(), 12, QFont::Normal},
                        Type{"confirm title", sure.runs[0].font, 14, QFont::Normal}}) {
    // pixelSize() is -1 for a font sized in points, so this also requires the size to have been
    // set in pixels.
    EXPECT_EQ(t.actual.pixelSize(), t.pixels) << t.what;
    EXPECT_EQ(t.actual.weight(), t.weight) << t.what;
  }

  // The line: full width, its bottom edge 76 above the sheet's bottom.
  const QRectF line = appKitFrame(picker_->bottomSeperator());
  EXPECT_EQ(line.width(), kW);
  EXPECT_EQ(line.y(), 76);
  // Drawn, a faint light line on the dark sheet.
  const QImage drawn = sheet->grab().toImage();
  // Counted from the top, the line's lower edge is at 480 - 76 = 404. Being 0.5 high, it falls
  // within pixel row 403, and row 402 above it is bare sheet to compare with.
  const int lineRow = kH - 76 - 1;
  const int onLine = qRed(drawn.pixel(kW / 2, lineRow));
  const int above = qRed(drawn.pixel(kW / 2, lineRow - 1));
  // 0x28 is the red part of the sheet's fill. The line must be lighter, but by less than 16 steps.
  EXPECT_EQ(above, 0x28);
  EXPECT_GT(onLine, above);
  EXPECT_LT(onLine, above + 16);
  // The close image: 44 x 44, 4 inside the title bar's trailing edge, on its middle.
  QWidget* bar = picker_->titleHolder();
  const QRect close = picker_->closeBtn()->geometry();
  EXPECT_EQ(close.size(), QSize(44, 44));
  // Uses x + width because QRect::right() is one less than that. The + 1 after bottom() in the
  // checks below has the same cause.
  EXPECT_EQ(bar->width() - (close.x() + close.width()), 4);
  EXPECT_EQ(close.center().y(), bar->rect().center().y());
  // Title bar, hint bar, grid and button area stack without gaps or overlap.
  const QRect grid = picker_->collectionScrollView()->geometry();
  EXPECT_EQ(picker_->shareTipHolder()->geometry().top(), bar->geometry().bottom() + 1);
  EXPECT_EQ(grid.top(), picker_->shareTipHolder()->geometry().bottom() + 1);
  EXPECT_EQ(grid.bottom() + 1, kH - 76);
  // The button may lie anywhere in rows 404 to 479, the strip under the line.
  EXPECT_GE(picker_->sureBtn()->geometry().top(), kH - 76);
  EXPECT_LE(picker_->sureBtn()->geometry().bottom(), kH - 1);
}

}  // namespace
}  // namespace qvm_screen_share_selection_view_ctl_test
