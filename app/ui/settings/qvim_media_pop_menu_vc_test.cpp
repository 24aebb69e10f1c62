/*
 * Exercises the check-mark menu by opening it in a popover from an anchor view, sending pointer
 * events to its cells, and comparing geometry, check state and ownership with fixed numbers. A
 * fixture builds sections whose callbacks append to a list, capturing the row, the menu and the
 * drawn check at the moment of the call. That snapshot matters because closing the menu empties
 * its sections, so state read afterwards through a section is gone. Tests therefore read rows
 * inside the callback or from copies taken before the click. Those that loop over a table of cases
 * close one menu before opening the next.
 */
#include "app/ui/settings/qvim_media_pop_menu_vc.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_tag_view.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_view.h"
#include "platform/ui/stack_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvim_media_pop_menu_test {
namespace {

using menus_test::MenuFixture;

// One callback as it arrived. The last two fields are copied at call time, since the row can
// change later. The two pointers are strong, so a stored Call keeps its row and menu alive until
// the list is cleared.
struct Call {
  int64_t index;
  std::shared_ptr<QvIMMediaRowItem> row;
  std::shared_ptr<QvIMMediaPopMenuVC> menu;
  bool rowCheckedThen;
  QString checkImageThen;
};

// A row with both a check box and a device id. The id is what lets the row highlight under the
// pointer and be matched by updateSelectedDevice().
std::shared_ptr<QvIMMediaRowItem> deviceRow(const QString& name, const QString& pid, bool checked) {
  auto row = QvIMMediaRowItem::create(name, true, checked);
  row->setDevicePid(pid);
  return row;
}

// Reads the rows' own flags, which can differ from what is drawn until a redraw. After the menu
// closes the section has no rows, so the result is empty.
std::vector<bool> checksOf(const QvIMMediaSectionItem& section) {
  std::vector<bool> out;
  for (const auto& row : section.rowArray()) out.push_back(row->checked());
  return out;
}

// Reads what the cells draw rather than the flags: "choose" for a drawn check, an empty name for
// none. Comparing it with checksOf() tells a changed flag from a completed redraw.
std::vector<QString> shownChecksOf(const QvIMMediaSectionItem& section) {
  std::vector<QString> out;
  for (const auto& row : section.rowArray()) out.push_back(row->cell()->checkboxImageName());
  return out;
}

// Holds the sections of the latest microphoneMenu() call, so a test can reach rows and cells
// without going through the menu. Another call replaces all three pointers.
class MediaPopMenuTest : public MenuFixture {
 public:
  // The microphone menu as its builder makes it: two microphones (the
  // first current, the second failed), two speakers (the second current),
  // then the two settings rows.
  QvIMMediaSectionItems microphoneMenu() {
    mics = QvIMMediaSectionItem::create(
        QStringLiteral("选择麦克风"),
        {deviceRow(QStringLiteral("USB 麦克风"), QStringLiteral("mic-usb"), true),
         deviceRow(QStringLiteral("耳机麦克风"), QStringLiteral("mic-headset"), false)},
        recorder());
    // The setter stores a flag and draws nothing, so it is set here, before any menu shows the
    // row.
    mics->rowArray()[1]->setShowTag(true);
    speakers = QvIMMediaSectionItem::create(
        QStringLiteral("选择扬声器"),
        {deviceRow(QStringLiteral("USB 扬声器"), QStringLiteral("spk-usb"), false),
         deviceRow(QStringLiteral("内置扬声器"), QStringLiteral("spk-builtin"), true)},
        recorder());
    // These rows have no check box and no device id, which makes them action rows: a click on one
    // moves no check. The null title leaves the section untitled.
    actions = QvIMMediaSectionItem::create(QString(),
                                           {QvIMMediaRowItem::create(QStringLiteral("测试麦克风扬声器"), false, false),
                                            QvIMMediaRowItem::create(QStringLiteral("音频设置"), false, false)},
                                           recorder());
    return {mics, speakers, actions};
  }
  // The lambda captures the fixture, so the fixture must outlive any section that carries it.
  QvIMMediaSectionItem::Action recorder() {
    return [this](int64_t index, const std::shared_ptr<QvIMMediaRowItem>& row,
                  const std::shared_ptr<QvIMMediaPopMenuVC>& menu) {
      calls.push_back(Call{index, row, menu, row->checked(), row->cell()->checkboxImageName()});
      // The menu argument may be empty, so it is tested before use. A true entry shows that the
      // callback ran before the menu closed.
      openDuringCallback.push_back(menu && menu->isShown());
    };
  }
  // The height of 999 is a decoy: the menu must replace it with one computed from the rows. The
  // returned pointer is not the sole owner, as the open popover holds the menu too.
  std::shared_ptr<QvIMMediaPopMenuVC> shown(const QvIMMediaSectionItems& sections, double width) {
    auto menu = std::make_shared<QvIMMediaPopMenuVC>(sections, QSizeF(width, 999));
    menu->displayFromSourceView(anchor_);
    return menu;
  }
  // Both points lie inside the cell, at the middle of its 36-point height.
  void clickRow(const std::shared_ptr<QvIMMediaRowItem>& row) { click(row->cell(), QPoint(20, 18), QPoint(22, 18)); }

  std::shared_ptr<QvIMMediaSectionItem> mics, speakers, actions;
  std::vector<Call> calls;
  std::vector<bool> openDuringCallback;
};

// Builds one section per entry: {2, 1} gives a section of two rows and a section of one. The rows
// are unchecked and the sections have no callback, so these suit layout tests, not clicks.
QvIMMediaSectionItems sectionsOf(const std::vector<int>& rowCounts, bool titled) {
  QvIMMediaSectionItems out;
  for (size_t s = 0; s < rowCounts.size(); ++s) {
    QvIMMediaRowItems rows;
    for (int i = 0; i < rowCounts[s]; ++i) rows.push_back(QvIMMediaRowItem::create(QStringLiteral("行 %1").arg(i), true, false));
    out.push_back(QvIMMediaSectionItem::create(titled ? QStringLiteral("分组 %1").arg(s) : QString(), rows, nullptr));
  }
  return out;
}

// The height is 36 per row, 36 per section but one, and 16 for the margins. Three sections of two
// rows give 6 * 36 + 2 * 36 + 16 = 304, titled or not. With no sections the title count must stop
// at zero: the result is 16, not 16 - 36.
TEST_F(MediaPopMenuTest, HeightCountsEveryRowAndATitleForAllSectionsButOneWhateverTheTitles) {
  struct Row {
    const char* name;
    std::vector<int> rows;
    bool titled;
    double width;
    double height;
  };
  for (const Row& row : {Row{"ThreeTitledSectionsOfTwo", {2, 2, 2}, true, 216, 304},
                         Row{"ThreeUntitledSectionsOfTwo", {2, 2, 2}, false, 216, 304},
                         Row{"CameraMenuShape", {2, 1}, true, 248, 36 * 3 + 36 + 16},
                         Row{"OneSection", {3}, true, 248, 36 * 3 + 16},
                         Row{"EmptyDatasource", {}, true, 216, 16}}) {
    SCOPED_TRACE(row.name);
    const QvIMMediaSectionItems sections = sectionsOf(row.rows, row.titled);
    EXPECT_EQ(QvIMMediaPopMenuVC::contentHeight(sections), row.height);
    auto menu = shown(sections, row.width);
    // The menu refers to its popover weakly, so this local pointer keeps it valid for the checks
    // below.
    auto popover = menu->popover();
    ASSERT_TRUE(popover && popover->isShown());
    const QSizeF size(row.width, row.height);
    EXPECT_EQ(menu->displaySize(), size) << "the given height is not used";
    EXPECT_EQ(menu->preferredContentSize(), size);
    EXPECT_EQ(popover->contentSize(), size);
    EXPECT_EQ(popover->window()->size(), size.toSize());
    EXPECT_TRUE(popover->shouldHideAnchor());
    EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
    EXPECT_EQ(popover->appearance(), platform::ui::Popover::Appearance::kVibrantLight);
    EXPECT_EQ(popover->placedSide(), platform::ui::ScreenSide::kAbove) << "on the max-Y edge";
    // An unchecked cast: it relies on the menu's root view being a Box.
    auto* panel = static_cast<platform::ui::Box*>(menu->view());
    EXPECT_EQ(panel->fillColor(), QColor(Qt::white));
    EXPECT_EQ(panel->cornerRadius(), 4);
    EXPECT_TRUE(panel->clipsToBounds());
    // The stack gets the panel less 8 points at the top and bottom, so 304 leaves 288. In the
    // empty case its height is 0.
    EXPECT_EQ(menu->stack()->geometry(), QRect(0, 8, int(row.width), int(row.height) - 16));
    EXPECT_EQ(menu->sectionViews().size(), row.rows.size());
    menu->dismissSelf();
    settle();
  }
}

// The section heights are 36 + 72, 36 + 72 and 72, which add up to 288, the stack's height. They
// fit exactly because the height formula leaves out one title and exactly one section here has
// none.
TEST_F(MediaPopMenuTest, SectionsStackTheirTitleAndRowsOfThirtySix) {
  auto menu = shown(microphoneMenu(), 216);
  const std::vector<QWidget*> views = menu->sectionViews();
  ASSERT_EQ(views.size(), 3u);
  struct Expect {
    std::shared_ptr<QvIMMediaSectionItem> section;
    QString title;  // empty: none
    int top;        // of the first row
  };
  const std::vector<Expect> expected = {Expect{mics, QStringLiteral("选择麦克风"), 36},
                                        Expect{speakers, QStringLiteral("选择扬声器"), 36}, Expect{actions, QString(), 0}};
  // Running top of the next container: 0, 108, 216, and 288 after the last one.
  int y = 0;
  for (size_t s = 0; s < expected.size(); ++s) {
    const Expect& e = expected[s];
    SCOPED_TRACE(s);
    QWidget* container = views[s];
    const int height = e.top + 36 * int(e.section->rowArray().size());
    EXPECT_EQ(container->geometry(), QRect(0, y, 216, height)) << "the content fits the stack exactly";
    y += height;
    std::vector<NSLabel*> labels;
    // children() lists direct children, so the title labels inside the cells are not picked up and
    // a titled section yields exactly one label.
    for (QObject* child : container->children()) {
      if (auto* label = dynamic_cast<NSLabel*>(child)) labels.push_back(label);
    }
    if (e.title.isEmpty()) {
      EXPECT_TRUE(labels.empty());
    } else {
      ASSERT_EQ(labels.size(), 1u);
      EXPECT_EQ(labels[0]->text(), e.title);
      EXPECT_EQ(labels[0]->geometry(), QRect(16, 10, 216 - 32, 16));
      EXPECT_EQ(labels[0]->textColor(), QvIMColor::_3574ff());
      EXPECT_EQ(labels[0]->font().pixelSize(), 12);
    }
    for (size_t i = 0; i < e.section->rowArray().size(); ++i) {
      QvIMMediaPopMenuCell* cell = e.section->rowArray()[i]->cell();
      EXPECT_EQ(cell->parentWidget(), container);
      EXPECT_EQ(cell->geometry(), QRect(0, e.top + 36 * int(i), 216, 36)) << i;
      // isVisibleTo() asks whether the cell would show if the panel did, so the result does not
      // depend on the window being on screen.
      EXPECT_TRUE(cell->isVisibleTo(menu->view()));
    }
  }
  EXPECT_EQ(y, 304 - 16);
  // An index of 0 has two meanings: the first row is checked, as for the microphones, or no row is
  // checked, as for the action rows.
  EXPECT_EQ(mics->selectIdx(), 0);
  EXPECT_EQ(speakers->selectIdx(), 1) << "the checked row";
  EXPECT_EQ(actions->selectIdx(), 0);
}

// The line marks the border to the next section, so the last section has none. The menu works out
// the flag itself; the rows are built without it.
TEST_F(MediaPopMenuTest, SeparatorsLieUnderTheLastRowOfEverySectionButTheLast) {
  auto menu = shown(microphoneMenu(), 216);
  const std::vector<std::vector<bool>> expected = {{false, true}, {false, true}, {false, false}};
  const std::vector<std::shared_ptr<QvIMMediaSectionItem>> sections = {mics, speakers, actions};
  for (size_t s = 0; s < sections.size(); ++s) {
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(i));
      const auto& row = sections[s]->rowArray()[i];
      EXPECT_EQ(row->showLine(), expected[s][i]);
      platform::ui::Box* line = row->cell()->line();
      EXPECT_EQ(line->isVisibleTo(row->cell()), expected[s][i]);
      // The frame is the same whether the line is shown or hidden. The nominal height of 0.5 takes
      // up one whole unit here, the last one of the 36-point row, with 8 points free on both
      // sides.
      EXPECT_EQ(line->geometry(), QRect(8, 35, 216 - 16, 1));
      EXPECT_EQ(line->fillColor(), QvIMColor::_black008());
    }
  }
  // A row that was last before a refresh moved is not left with its line.
  auto moved = mics->rowArray()[1];
  // The same row objects go into a new section in reverse order. The moved row still has its flag
  // set from the first layout, so a refresh has to clear flags as well as set them.
  auto lone = QvIMMediaSectionItem::create(QStringLiteral("选择麦克风"), {moved, mics->rowArray()[0]}, nullptr);
  menu->updateWithDatasource({lone}, QSizeF(216, 0));
  EXPECT_FALSE(moved->cell()->line()->isVisibleTo(moved->cell()));
  EXPECT_FALSE(lone->rowArray()[1]->showLine()) << "one section: it is the last";
}

// From the right edge: 216 - 16 - 16 = 184 for the check box and 184 - 12 = 172 for the tag's
// right edge. A shown tag starts at 172 - 36 = 136, leaving the title 136 - 4 - 16 = 116. A hidden
// tag shrinks to zero width at 172, leaving 152. An action row ignores both columns and its title
// gets 216 - 32 = 184.
TEST_F(MediaPopMenuTest, RowsDrawTitleTagAndCheckInTheirColumns) {
  struct Row {
    const char* name;
    bool checkbox;
    bool checked;
    bool tag;
    QRect title;
    QRect tagFrame;
  };
  // 216 wide: the check box at 184, the tag 12 points left of it, the title 4 points left of the tag.
  for (const Row& row : {Row{"CheckedDevice", true, true, false, QRect(16, 10, 172 - 4 - 16, 16), QRect(172, 9, 0, 18)},
                         Row{"UncheckedFailedDevice", true, false, true, QRect(16, 10, 136 - 4 - 16, 16),
                             QRect(136, 9, 36, 18)},
                         Row{"CheckedFailedDevice", true, true, true, QRect(16, 10, 136 - 4 - 16, 16), QRect(136, 9, 36, 18)},
                         Row{"ActionRowStretches", false, false, false, QRect(16, 10, 216 - 32, 16), QRect(172, 9, 0, 18)}}) {
    SCOPED_TRACE(row.name);
    auto item = QvIMMediaRowItem::create(QStringLiteral("MacBook 麦克风"), row.checkbox, row.checked);
    item->setShowTag(row.tag);
    auto menu = shown({QvIMMediaSectionItem::create(QString(), {item}, nullptr)}, 216);
    QvIMMediaPopMenuCell* cell = item->cell();
    EXPECT_EQ(cell->title()->text(), QStringLiteral("MacBook 麦克风"));
    EXPECT_EQ(cell->title()->font().pixelSize(), 12);
    // rgb() carries an opaque alpha in its top byte, so the mask keeps the colour alone and the
    // alpha is checked separately. The tolerance there absorbs rounding: 0.66 in eight bits is 168
    // / 255, about 0.659.
    EXPECT_EQ(cell->title()->textColor().rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(cell->title()->textColor().alphaF(), 0.66, 0.005);
    EXPECT_EQ(cell->title()->geometry(), row.title);
    EXPECT_EQ(cell->checkbox()->isVisibleTo(cell), row.checkbox);
    // The frame holds even when the check box is hidden, as in the action row.
    EXPECT_EQ(cell->checkbox()->geometry(), QRect(216 - 32, 10, 16, 16));
    EXPECT_EQ(cell->checkboxImageName(), row.checked ? QStringLiteral("choose") : QString());
    EXPECT_EQ(cell->tagView()->isVisibleTo(cell), row.tag);
    EXPECT_EQ(cell->tagView()->geometry(), row.tagFrame);
    EXPECT_EQ(cell->tagView()->tagstr().string(), QStringLiteral("异常"));
    EXPECT_EQ(cell->tagView()->tagstr().runs[0].color, QvIMColor::_ffc229());
    EXPECT_EQ(cell->tagView()->tagstr().runs[0].font.pixelSize(), 12);
    EXPECT_EQ(cell->selectionBg()->geometry(), QRect(8, 1, 200, 34));
    EXPECT_EQ(cell->selectionBg()->cornerRadius(), 4);
    menu->dismissSelf();
    settle();
  }
}

// The highlight depends on whether an id is present, not on its text, so an empty id still counts.
// The tracking zone starts 8 points above the cell's bottom. In a 36-point cell, y = 14 from the
// top is 22 from the bottom and inside; y = 31 is 5 from the bottom and outside.
TEST_F(MediaPopMenuTest, OnlyRowsWithADeviceIdHighlightUnderThePointer) {
  struct Row {
    const char* name;
    std::optional<QString> pid;
    QPointF at;
    bool entered;
    bool highlightShown;
  };
  for (const Row& row : {Row{"DeviceRow", QStringLiteral("mic-usb"), QPointF(40, 14), true, true},
                         Row{"DeviceRowWithAnEmptyId", QString(""), QPointF(40, 14), true, true},
                         Row{"ActionRowOnlyChangesThePointer", std::nullopt, QPointF(40, 14), true, false},
                         Row{"BelowTheTrackingZone", QStringLiteral("mic-usb"), QPointF(40, 31), false, true}}) {
    SCOPED_TRACE(row.name);
    auto item = QvIMMediaRowItem::create(QStringLiteral("设备"), row.pid.has_value(), false);
    item->setDevicePid(row.pid);
    auto menu = shown({QvIMMediaSectionItem::create(QString(), {item}, nullptr)}, 216);
    QvIMMediaPopMenuCell* cell = item->cell();
    EXPECT_EQ(cell->selectionBg()->isVisibleTo(cell), row.highlightShown);
    chrome_test::sendEnter(cell, row.at);
    if (row.entered) {
      // This holds for the action row too: its highlight box takes the hover colour, but the box
      // is hidden, so the pointer shape is the visible change.
      EXPECT_EQ(cell->selectionBg()->fillColor().rgb() & 0xFFFFFF, 0u);
      EXPECT_NEAR(cell->selectionBg()->fillColor().alphaF(), 0.08, 0.005);
      EXPECT_EQ(platform::ui::cursorOf(cell), platform::ui::Cursor::kPointingHand);
    } else {
      EXPECT_EQ(cell->selectionBg()->fillColor().alpha(), 0);
    }
    // Sent in the untracked case as well, so leaving without having entered must also end with a
    // clear highlight and the arrow pointer.
    chrome_test::sendLeave(cell);
    EXPECT_EQ(cell->selectionBg()->fillColor().alpha(), 0);
    EXPECT_EQ(platform::ui::cursorOf(cell), platform::ui::Cursor::kArrow);
    menu->dismissSelf();
    settle();
  }
}

// The order under test is check, callback, close. Callers can then read the new choice from the
// section inside the callback, while its rows still exist.
TEST_F(MediaPopMenuTest, AClickMovesTheCheckWithinItsSectionThenCallsBackThenCloses) {
  struct Row {
    const char* name;
    int section;
    int row;
    std::vector<bool> mics, speakers;
  };
  for (const Row& row : {Row{"OtherMicrophone", 0, 1, {false, true}, {false, true}},
                         Row{"OtherSpeaker", 1, 0, {true, false}, {true, false}},
                         Row{"ActionRowLeavesEveryCheck", 2, 1, {true, false}, {false, true}}}) {
    SCOPED_TRACE(row.name);
    // The list outlives each pass. Clearing it keeps the count at one per case and drops the
    // strong references to the previous menu and row.
    calls.clear();
    openDuringCallback.clear();
    auto menu = shown(microphoneMenu(), 216);
    const std::vector<std::shared_ptr<QvIMMediaSectionItem>> sections = {mics, speakers, actions};
    const auto clicked = sections[size_t(row.section)]->rowArray()[size_t(row.row)];
    // Copies of the row lists, because the click closes the menu and that empties the sections.
    // The copies keep the rows alive for the checks below.
    const QvIMMediaRowItems micRows = mics->rowArray();
    const QvIMMediaRowItems speakerRows = speakers->rowArray();
    clickRow(clicked);
    std::vector<bool> micChecks, speakerChecks;
    for (const auto& r : micRows) micChecks.push_back(r->checked());
    for (const auto& r : speakerRows) speakerChecks.push_back(r->checked());
    EXPECT_EQ(micChecks, row.mics);
    EXPECT_EQ(speakerChecks, row.speakers);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, row.row);
    EXPECT_EQ(calls[0].row, clicked);
    EXPECT_EQ(calls[0].menu, menu);
    EXPECT_EQ(openDuringCallback, std::vector<bool>{true});
    // For a device row this expects a check, for an action row none, since showCheckbox()
    // separates the two here.
    EXPECT_EQ(calls[0].rowCheckedThen, clicked->showCheckbox()) << "the check moved before the callback";
    EXPECT_EQ(calls[0].checkImageThen, clicked->showCheckbox() ? QStringLiteral("choose") : QString());
    EXPECT_FALSE(menu->isShown());
    // Closing emptied the sections; the checks were read from their rows.
    EXPECT_TRUE(mics->rowArray().empty());
    menu.reset();
    settle();
  }
}

TEST_F(MediaPopMenuTest, TheCallbackSeesBothRowsRedrawnAndOtherSectionsUntouched) {
  auto menu = std::make_shared<QvIMMediaPopMenuVC>(microphoneMenu(), QSizeF(216, 0));
  std::vector<bool> micChecks, speakerChecks;
  std::vector<QString> micShown;
  for (const auto& section : {mics, speakers}) {
    // Replaces the recorder before the menu is shown. The checks have to be read in here: after
    // the click returns the sections are empty and both helpers would give empty lists.
    section->setSectionAction([&](int64_t, const std::shared_ptr<QvIMMediaRowItem>&,
                                  const std::shared_ptr<QvIMMediaPopMenuVC>&) {
      micChecks = checksOf(*mics);
      speakerChecks = checksOf(*speakers);
      micShown = shownChecksOf(*mics);
    });
  }
  menu->displayFromSourceView(anchor_);
  clickRow(mics->rowArray()[1]);
  EXPECT_EQ(micChecks, (std::vector<bool>{false, true}));
  EXPECT_EQ(micShown, (std::vector<QString>{QString(), QStringLiteral("choose")})) << "both rows redrawn";
  EXPECT_EQ(speakerChecks, (std::vector<bool>{false, true})) << "other sections keep theirs";
}

// Row 0 was checked when the menu loaded, so clicking it is no change of choice. Its flag is
// cleared first, yet the click neither sets it again nor redraws, so the flag is not what tells
// the menu which row is current.
TEST_F(MediaPopMenuTest, TheCheckedRowCallsBackAndClosesWithoutRedrawing) {
  auto menu = shown(microphoneMenu(), 216);
  const auto current = mics->rowArray()[0];
  // Changed behind the menu's back: a redraw would show it.
  current->setChecked(false);
  mics->rowArray()[1]->setChecked(true);
  clickRow(current);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_FALSE(calls[0].rowCheckedThen);
  EXPECT_EQ(calls[0].checkImageThen, QStringLiteral("choose")) << "still drawn as before";
  EXPECT_FALSE(menu->isShown());
}

TEST_F(MediaPopMenuTest, ARefreshKeepsTheWidthRecomputesTheHeightAndWiresTheNewRows) {
  auto menu = shown(microphoneMenu(), 216);
  auto oldMic = mics->rowArray()[0];
  auto fresh = QvIMMediaSectionItem::create(
      QStringLiteral("选择麦克风"),
      {deviceRow(QStringLiteral("USB 麦克风"), QStringLiteral("mic-usb"), false),
       deviceRow(QStringLiteral("耳机麦克风"), QStringLiteral("mic-headset"), false),
       deviceRow(QStringLiteral("新麦克风"), QStringLiteral("mic-new"), true)},
      recorder());
  // The height of 40 is ignored: five rows, one title and the margins give 180 + 36 + 16 = 232.
  // The `actions` section was already in the menu and is passed in again, so a refresh must not
  // empty the sections it receives.
  menu->updateWithDatasource({fresh, actions}, QSizeF(216, 40));
  const auto first = fresh->rowArray()[0];
  const QSizeF size(216, 36 * 5 + 36 + 16);
  EXPECT_EQ(menu->displaySize(), size);
  EXPECT_EQ(menu->popover()->contentSize(), size);
  EXPECT_EQ(menu->popover()->window()->size(), size.toSize());
  EXPECT_EQ(menu->stack()->geometry(), QRect(0, 8, 216, int(size.height()) - 16));
  EXPECT_EQ(fresh->selectIdx(), 2);
  EXPECT_FALSE(oldMic->cell()->isVisible()) << "the old rows left the menu";
  EXPECT_TRUE(menu->isShown());
  clickRow(first);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].row, first);
  EXPECT_EQ(calls[0].index, 0);
  // The new section had its third row checked, so the click moved the check from index 2 to index
  // 0 before calling back.
  EXPECT_TRUE(calls[0].rowCheckedThen);
  EXPECT_FALSE(menu->isShown());
}

// Both updates select sections by type, then set each row's check by comparing its value. They
// redraw the rows but leave selectIdx() as it was.
TEST_F(MediaPopMenuTest, UpdatesCheckExactlyTheMatchingRowsOfTheirSectionsAndKeepTheSelection) {
  auto res = QvIMMediaSectionItem::create(QStringLiteral("分辨率"), {}, nullptr);
  QvIMMediaRowItems resRows;
  for (int64_t kind : {1, 2, 3}) {
    auto row = QvIMMediaRowItem::create(QStringLiteral("%1").arg(kind), true, kind == 2);
    row->setRes(kind);
    resRows.push_back(row);
  }
  res->setRowArray(resRows);
  res->setSectionType(QvIMMediaSectionItem::kResolutionSectionType);
  auto cams = QvIMMediaSectionItem::create(
      QStringLiteral("选择摄像头"),
      {deviceRow(QStringLiteral("A"), QStringLiteral("cam-a"), true), deviceRow(QStringLiteral("B"), QStringLiteral("cam-b"), false),
       QvIMMediaRowItem::create(QStringLiteral("视频设置"), false, false)},
      nullptr);
  cams->setSectionType(3);
  auto menu = shown({res, cams}, 248);

  menu->updateSelectedRes(3);
  EXPECT_EQ(checksOf(*res), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(shownChecksOf(*res), (std::vector<QString>{QString(), QString(), QStringLiteral("choose")}));
  EXPECT_EQ(checksOf(*cams), (std::vector<bool>{true, false, false})) << "not a resolution section";
  // Still the index of the row checked at load, though the check now sits at index 2.
  EXPECT_EQ(res->selectIdx(), 1);

  struct Row {
    const char* name;
    QString pid;
    uint64_t type;
    std::vector<bool> cams;
  };
  // The cases share one menu and build on each other, so their order matters: the first expects
  // the check still on cam-a, the second moves it to cam-b and the third clears it.
  for (const Row& row : {Row{"OtherTypeChangesNothing", QStringLiteral("cam-b"), 2, {true, false, false}},
                         Row{"MatchingId", QStringLiteral("cam-b"), 3, {false, true, false}},
                         Row{"UnknownIdClearsTheCheck", QStringLiteral("cam-x"), 3, {false, false, false}}}) {
    SCOPED_TRACE(row.name);
    menu->updateSelectedDevice(row.pid, row.type);
    EXPECT_EQ(checksOf(*cams), row.cams);
    EXPECT_EQ(cams->selectIdx(), 0);
  }
  EXPECT_EQ(checksOf(*res), (std::vector<bool>{false, false, true}));
}

// While open, the popover is what keeps the menu alive, and the menu keeps its sections and rows.
// Closing must break that chain, or the weak pointers below would not expire.
TEST_F(MediaPopMenuTest, ClosingLetsGoOfTheRowsSectionsAndTheMenu) {
  menus_test::ConsoleLines console;
  testsupport::FlowLogSince log;
  std::weak_ptr<QvIMMediaPopMenuVC> weakMenu;
  std::weak_ptr<QvIMMediaRowItem> weakRow;
  {
    auto menu = std::make_shared<QvIMMediaPopMenuVC>(microphoneMenu(), QSizeF(216, 0));
    weakMenu = menu;
    weakRow = mics->rowArray()[0];
    menu->displayFromSourceView(anchor_);
  }
  // The fixture's own references would keep the sections alive and spoil the release counts.
  mics.reset();
  speakers.reset();
  actions.reset();
  ASSERT_FALSE(weakMenu.expired()) << "the open popover holds the menu";
  // The temporary from lock() lasts until the end of this statement, so the menu cannot be
  // destroyed in the middle of its own dismissSelf(). Nothing here holds it afterwards.
  weakMenu.lock()->dismissSelf();
  settle();
  EXPECT_TRUE(weakMenu.expired());
  EXPECT_TRUE(weakRow.expired());
  EXPECT_TRUE(console.lines().contains(QStringLiteral("media pop did close")));
  EXPECT_TRUE(console.lines().contains(QStringLiteral("media pop dealloc")));
  // Six rows from three sections of two, and three sections: each object is released once.
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-release] QvIMMediaRowItem"), 6u);
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-release] QvIMMediaSectionItem"), 3u);
}

TEST_F(MediaPopMenuTest, ASectionTheCallerKeepsIsEmptiedOnCloseAndAnEmptySectionStaysAsItIs) {
  auto kept = QvIMMediaSectionItem::create(QStringLiteral("选择摄像头"),
                                           {deviceRow(QStringLiteral("A"), QStringLiteral("cam-a"), true)}, nullptr);
  auto empty = QvIMMediaSectionItem::create(QString(), {}, nullptr);
  auto menu = shown({kept, empty}, 248);
  menu->dismissSelf();
  // Checked without settling first, so the sections are emptied before dismissSelf() returns. The
  // caller's section object survives, but needs new rows before it can be shown again.
  EXPECT_TRUE(kept->rowArray().empty());
  EXPECT_TRUE(empty->rowArray().empty());
  EXPECT_TRUE(menu->datasource().empty());
  // Nothing shows now: a refresh only rebuilds, a dismissal does nothing.
  menu->updateWithDatasource({}, QSizeF(248, 0));
  // The refresh still computes a size when closed: no rows and no titles leave the two 8-point
  // margins.
  EXPECT_EQ(menu->displaySize(), QSizeF(248, 16));
  menu->dismissSelf();
  EXPECT_FALSE(menu->isShown());
}

}  // namespace
}  // namespace qvim_media_pop_menu_test
