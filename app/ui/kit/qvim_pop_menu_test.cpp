/*
 * Checks how a menu is built from entry models and which callbacks a chosen row runs. Helpers
 * write a menu out as strings and find a row by its title, so that expectations read as plain
 * text. Rows are chosen through performAction without opening the menu, and the callbacks append
 * to a log that is compared in order. The click cases build the same menu each time and vary the
 * row.
 */
#include "app/ui/kit/qvim_pop_menu_view.h"

#include <gtest/gtest.h>

#include <QAction>

#include <string>
#include <vector>

namespace {

// What the entries' callbacks received, in order.
struct Calls {
  // Title calls are logged as "who:title" and index calls as "who#index", so one list shows both
  // the kind and the order.
  std::vector<std::string> log;
  QvIMPopMenuModel::ClickBlock titles(const char* who) {
    // The lambda captures this, so the Calls object has to outlive the callbacks made from it. The
    // pointer who is kept as it is, which suits string literals.
    return [this, who](const QString& title) { log.push_back(std::string(who) + ":" + title.toStdString()); };
  }
  QvIMPopMenuModel::ClickIndexBlock indices(const char* who) {
    return [this, who](long index) { log.push_back(std::string(who) + "#" + std::to_string(index)); };
  }
};

// Gives one string per row: "---" for a separator, otherwise the title with " [on]" for a mark and
// " >" for a submenu. Submenu rows are not included; they need a call of their own.
QStringList layoutOf(const QMenu& menu) {
  QStringList rows;
  for (QAction* item : menu.actions()) {
    if (item->isSeparator()) {
      rows << "---";
    } else {
      rows << platform::ui::Menu::titleOf(item) + (platform::ui::Menu::isOn(item) ? " [on]" : "") + (item->menu() ? " >" : "");
    }
  }
  return rows;
}

// Returns the first match, so titles have to be unique within a menu, or null when there is none.
QAction* itemTitled(const QMenu& menu, const QString& title) {
  for (QAction* item : menu.actions()) {
    if (platform::ui::Menu::titleOf(item) == title) return item;
  }
  return nullptr;
}

TEST(QvIMPopMenuView, BuildsItemsInOrderWithMarksSeparatorsAndSubmenus) {
  Calls calls;
  const QvIMPopMenuModelList languages{
      QvIMPopMenuModel::create("中文", "", true, {}, calls.titles("zh")),
      QvIMPopMenuModel::create("English", "", false, {}, calls.titles("en")),
  };
  QvIMPopMenuView menu({
      QvIMPopMenuModel::create("同时显示双语", "detail is not shown", true, {}, calls.titles("a")),
      QvIMPopMenuModel::create("字幕语言", "", false, languages, calls.titles("b")),
      QvIMPopMenuModel::create("允许成员开启字幕", "", false, {}, calls.titles("c")),
      QvIMPopMenuModel::create("其他", "", false, {}, calls.titles("d")),
  });

  EXPECT_EQ(layoutOf(menu), QStringList({"---", "同时显示双语 [on]", "字幕语言 >", "---", "允许成员开启字幕", "其他"}))
      << "the bilingual entry opens the menu with a separator even in first place";
  EXPECT_EQ(layoutOf(*itemTitled(menu, "字幕语言")->menu()), QStringList({"中文 [on]", "English"}))
      << "submenu rows carry marks but no separators";
  EXPECT_EQ(menu.minimumWidth(), QvIMPopMenuView::kMinimumWidth);
  EXPECT_EQ(menu.font().pixelSize(), 13);

  // The array counts models and not rows: two separators stand before this item, so the sixth row
  // belongs to model 3.
  EXPECT_EQ(menu.representedObject(itemTitled(menu, "其他")), menu.menuArray()[3]);
  EXPECT_EQ(menu.representedObject(itemTitled(*itemTitled(menu, "字幕语言")->menu(), "中文")), nullptr)
      << "submenu items carry no model";
}

TEST(QvIMPopMenuView, EmptyModelListGivesAnEmptyMenuOfMinimumWidth) {
  QvIMPopMenuView menu({});
  EXPECT_TRUE(menu.actions().isEmpty());
  EXPECT_EQ(menu.minimumWidth(), QvIMPopMenuView::kMinimumWidth);
}

// One row to choose and the exact log it must produce; an empty list means that no callback may
// run.
struct ClickCase {
  const char* name;
  const char* row;       // top-level title
  const char* subRow;    // submenu title to choose, or null for the row itself
  std::vector<std::string> expected;
};

class QvIMPopMenuClickTest : public testing::TestWithParam<ClickCase> {};

TEST_P(QvIMPopMenuClickTest, ChoosingARowRunsTheRightCallbacks) {
  Calls calls;
  // Carries both callbacks to pin down their order. Its index 7 differs from its position 2, which
  // shows that the number comes from the model.
  auto both = QvIMPopMenuModel::create("both", "", false, {}, calls.titles("both"));
  both->setClickIndexBlock(calls.indices("both"));
  both->setIndex(7);
  // Has callbacks of its own so that a wrong call would show up as "child" in the log; the
  // expected entry names the parent.
  auto sub = QvIMPopMenuModel::create("sub-own", "", false, {}, calls.titles("child"));
  sub->setClickIndexBlock(calls.indices("child"));
  QvIMPopMenuView menu({
      QvIMPopMenuModel::create("plain", "", false, {}, calls.titles("plain")),
      QvIMPopMenuModel::create("indexed", "", false, {}, calls.indices("indexed")),
      both,
      QvIMPopMenuModel::create("parent", "", false, {sub}, calls.titles("parent")),
      QvIMPopMenuModel::create("R&D", "", false, {}, calls.titles("rd")),
  });
  QAction* row = itemTitled(menu, GetParam().row);
  ASSERT_NE(row, nullptr);
  QAction* chosen = GetParam().subRow ? itemTitled(*row->menu(), GetParam().subRow) : row;
  ASSERT_NE(chosen, nullptr);

  platform::ui::Menu::performAction(chosen);

  EXPECT_EQ(calls.log, GetParam().expected);
  EXPECT_EQ(platform::ui::Menu::isOn(chosen), chosen->isChecked()) << "choosing never flips the mark";
}

// The first field becomes the test's name, and GoogleTest requires such names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, QvIMPopMenuClickTest,
    testing::Values(ClickCase{"TitleCallbackGetsTheTitle", "plain", nullptr, {"plain:plain"}},
                    ClickCase{"IndexNeverSetReportsZero", "indexed", nullptr, {"indexed#0"}},
                    ClickCase{"BothCallbacksTitleFirst", "both", nullptr, {"both:both", "both#7"}},
                    ClickCase{"RowWithSubmenuRunsNothing", "parent", nullptr, {}},
                    ClickCase{"SubmenuRowRunsParentWithItsTitle", "parent", "sub-own", {"parent:sub-own"}},
                    ClickCase{"AmpersandInATitleIsReportedAsGiven", "R&D", nullptr, {"rd:R&D"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QvIMPopMenuView, LaterModelChangesDoNotShowInABuiltMenu) {
  // The callback type is spelled out because a bare {} would fit both create() overloads.
  auto model = QvIMPopMenuModel::create("静音", "", false, {}, QvIMPopMenuModel::ClickBlock{});
  QvIMPopMenuView menu({model});
  model->setMark(true);
  EXPECT_FALSE(platform::ui::Menu::isOn(itemTitled(menu, "静音")));
  // The temporary menu lives until the end of the full expression, so its item is still valid when
  // isOn() reads it.
  EXPECT_TRUE(platform::ui::Menu::isOn(itemTitled(QvIMPopMenuView({model}), "静音")));
}

TEST(QvIMPopMenuView, CallbackMayDropTheMenu) {
  std::vector<std::string> log;
  // The callback captures this variable by reference and deletes whichever menu it holds at the
  // click. The empty menu only gives it a first value and is replaced before anything is chosen.
  auto* menu = new QvIMPopMenuView({});
  auto model = QvIMPopMenuModel::create("x", "", false, {}, [&](const QString&) {
    delete menu;
    // Logged after the delete, so the entry shows that the callback and its captures outlive the
    // menu.
    log.push_back("title");
  });
  // Set separately because create() takes one kind of callback. Its log entry proves that the
  // second callback still runs once the first has deleted the menu.
  model->setClickIndexBlock([&](long) { log.push_back("index"); });
  delete menu;
  menu = new QvIMPopMenuView({model});
  platform::ui::Menu::performAction(itemTitled(*menu, "x"));
  // No delete is needed here: the callback has already freed the menu.
  EXPECT_EQ(log, (std::vector<std::string>{"title", "index"}));
}

}  // namespace
