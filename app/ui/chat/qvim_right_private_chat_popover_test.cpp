/*
 * Checks the chooser against a fixture of participants, from the lists it builds to the geometry
 * it shows. The cases set up participants, then the local role and chat range, and only then
 * create a popover, because it reads them once in its constructor. Expectations go to the models,
 * the row views and the visibility of the helper views. Most tests run a table of cases and open a
 * new popover for each, so no search or header carries over.
 */
#include "app/ui/chat/qvim_right_private_chat_popover.h"

#include "app/ui/attendees/attendees_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace private_chat_popover_test {
namespace {

using attendees_test::kAttendee;
using attendees_test::kCoHost;
using attendees_test::kHost;

struct Person {
  const char* id;
  const char* name;
  uint64_t role;
};

// The popover under test hangs on an anchor in a real window, since position and size are checked
// on screen. Selected models collect in chosen_ until a test clears it.
class PrivateChatPopoverTest : public attendees_test::AttendeesFixture {
 public:
  void SetUp() override {
    AttendeesFixture::SetUp();
    window_.setGeometry(200, 100, 400, 400);
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(20, 20, 60, 20);
    window_.show();
  }
  void TearDown() override {
    // Closed and released while the window and the meeting data of the base fixture still exist.
    if (popover_) popover_->close();
    popover_.reset();
    AttendeesFixture::TearDown();
  }
  // Adds to the participants already there and uses one id as both user and account id. The sort
  // comes last, once roles and names are set.
  void people(std::initializer_list<Person> list) {
    for (const Person& p : list) {
      auto user = remote(p.id, p.role);
      user->setAccountId(p.id);
      user->setName(p.name);
    }
    manager().sortUsersSet();
  }
  // Role and range must be in place before create(); changing them later would not alter the
  // lists. The action is set before showing, so a click finds it.
  void open(uint64_t localRole, uint64_t range) {
    me(localRole);
    room("", range);
    popover_ = QvIMRightPrivateChatPopover::create();
    popover_->setDidSelectPrivateAttendeeAction([this](const std::shared_ptr<QvChatSendModel>& m) { chosen_.push_back(m); });
    popover_->showWithView(anchor_);
  }
  // "所有人" for the everyone row, else name + role text.
  static std::vector<std::string> labels(const QvChatSendModels& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m->accountId().empty() ? "所有人" : m->userName() + m->roleString());
    return out;
  }
  // Reads the titles from the row views and not from the models, so it covers what the cells made
  // of them.
  std::vector<std::string> shownNames() const {
    std::vector<std::string> out;
    for (auto* cell : popover_->rowViews()) out.push_back(cell->titleLabel()->text().toStdString());
    return out;
  }
  // setText() does not emit textEdited, so the handler is called by hand, as typing would do.
  void search(const QString& text) {
    popover_->searchTextField()->setText(text);
    popover_->controlTextDidChange();
  }

  QWidget window_;
  // Owned by window_ through Qt's parent link.
  QWidget* anchor_ = nullptr;
  std::shared_ptr<QvIMRightPrivateChatPopover> popover_;
  std::vector<std::shared_ptr<QvChatSendModel>> chosen_;
};

enum class Top { kSearch, kBlue, kOrange, kNone };

TEST_F(PrivateChatPopoverTest, ContentsAndHeightFollowTheLocalRoleAndTheChatRange) {
  // In the participant set's order: the hosts (a host met later first), then the rest.
  people({{"h1", "Hanna", kHost}, {"c1", "Carol", kCoHost}, {"a1", "Banana", kAttendee}, {"a2", "Planner", kAttendee}});
  // The sorted order is taken from the manager instead of being assumed. Inserting hosts at the
  // front mirrors what the chooser does with them.
  std::vector<std::string> hosts, rest;
  for (const auto& user : manager().userSet()) {
    if (user->isSelf()) continue;
    const std::string role = user->isInitiator() ? "(主持人)" : user->isCoinitiator() ? "(联席主持人)" : "";
    if (user->isInitiator()) hosts.insert(hosts.begin(), user->name() + role);
    else rest.push_back(user->name() + role);
  }
  // Two expected lists: every participant, and only hosts plus co-hosts for the ranges that leave
  // attendees out.
  std::vector<std::string> all = hosts, moderators = hosts;
  all.insert(all.end(), rest.begin(), rest.end());
  for (const auto& r : rest)
    if (r.find("(联席主持人)") != std::string::npos) moderators.push_back(r);
  auto withEveryone = [](std::vector<std::string> v) {
    v.insert(v.begin(), "所有人");
    return v;
  };

  struct Row {
    const char* name;
    uint64_t local;
    uint64_t range;
    std::vector<std::string> rows;
    Top top;
    double height;
  };
  // Height is 240 except under public only, where everyone, Hanna and Carol make three rows: 36 *
  // 3 + 44 = 152. The last two cases list nobody, yet keep the default height.
  const Row rows[] = {
      {"a host under any range", kHost, 4, withEveryone(all), Top::kSearch, 240},
      {"a co-host under private-with-hosts", kCoHost, 3, withEveryone(all), Top::kSearch, 240},
      {"an attendee under free chat", kAttendee, 1, withEveryone(all), Top::kSearch, 240},
      {"an attendee under no range set, as free chat", kAttendee, 0, withEveryone(all), Top::kSearch, 240},
      {"an attendee under public only", kAttendee, 2, withEveryone(moderators), Top::kBlue, 36 * 3 + 44},
      {"an attendee under private with hosts", kAttendee, 3, moderators, Top::kOrange, 240},
      {"an attendee of a muted meeting", kAttendee, 4, {}, Top::kNone, 240},
      {"an attendee under an unknown range", kAttendee, 9, {}, Top::kNone, 240},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.local, row.range);
    EXPECT_EQ(labels(popover_->originArray()), row.rows);
    EXPECT_EQ(popover_->currentHeight(), row.height);
    EXPECT_EQ(popover_->isShown(), !row.rows.empty());
    // The accessors create a missing view on demand, without a parent. Comparing parents therefore
    // tells the one built into the popover from one made by this very call.
    EXPECT_EQ(popover_->topSearchView()->parent() == popover_->contentView(), row.top == Top::kSearch);
    EXPECT_EQ(popover_->chatToAllView()->parent() == popover_->contentView(), row.top == Top::kBlue);
    EXPECT_EQ(popover_->chatToHostView()->parent() == popover_->contentView(), row.top == Top::kOrange);
    if (popover_->isShown()) {
      EXPECT_EQ(popover_->window()->size(), QSize(240, static_cast<int>(row.height)));
      EXPECT_EQ(popover_->window()->geometry().top(), anchor_->mapToGlobal(QPoint(0, anchor_->height())).y())
          << "below the bar";
      EXPECT_EQ(popover_->privateChatScroll()->geometry(), QRect(0, 44, 240, static_cast<int>(row.height) - 44));
      // Below the top area 240 leaves 196, room for five full rows and part of a sixth. The
      // longest list here has five rows, 180 high, so each of them has a view.
      EXPECT_EQ(popover_->rowViews().size(), std::min<size_t>(row.rows.size(), 6));
    }
    for (const auto& m : popover_->searchOriginArray()) EXPECT_FALSE(m->accountId().empty()) << "no everyone row in a search";
    popover_->close();
  }
}

TEST_F(PrivateChatPopoverTest, OfTwoHostsTheOneMetLaterStandsFirst) {
  // The two hosts are given with an attendee between them, so the result cannot come from their
  // being neighbours in the input.
  people({{"h1", "Hanna", kHost}, {"a1", "Banana", kAttendee}, {"h2", "Hugo", kHost}});
  std::vector<std::string> met;
  for (const auto& user : manager().userSet())
    if (user->isInitiator() && !user->isSelf()) met.push_back(user->name() + "(主持人)");
  // Guards the indexing of met below; it also makes sure both hosts were counted.
  ASSERT_EQ(met.size(), 2u);
  open(kHost, 1);
  const std::vector<std::string> expected = {"所有人", met[1], met[0], "Banana"};
  EXPECT_EQ(labels(popover_->originArray()), expected);
}

TEST_F(PrivateChatPopoverTest, PublicOnlyShrinksToItsRowsUpTo240) {
  struct Row {
    int moderators;
    double height;
  };
  // The everyone row adds one: 1 moderator gives 2 * 36 + 44 = 116, 4 give 224, 5 would give 260
  // and stop at 240, as do 7.
  for (const Row& row : {Row{1, 116}, Row{4, 224}, Row{5, 240}, Row{7, 240}}) {
    SCOPED_TRACE(row.moderators);
    // Starts each case with no participants from the one before, so that the row count is exactly
    // the moderators plus everyone.
    manager().resetUsersForRoomEntry();
    for (int i = 0; i < row.moderators; ++i) {
      const std::string id = "m" + std::to_string(i);
      auto user = remote(id, i == 0 ? kHost : kCoHost);
      user->setAccountId(id);
      user->setName("Mod" + std::to_string(i));
    }
    // An attendee whom this range leaves out; counting this one would make each list a row too
    // long.
    people({{"a1", "Banana", kAttendee}});
    open(kAttendee, 2);
    EXPECT_EQ(popover_->currentHeight(), row.height);
    EXPECT_EQ(popover_->originArray().size(), static_cast<size_t>(row.moderators + 1));
    popover_->close();
  }
}

TEST_F(PrivateChatPopoverTest, TheBannersTellTheRange) {
  people({{"h1", "Hanna", kHost}});
  struct Row {
    uint64_t range;
    const char* text;
    QColor background;
  };
  for (const Row& row : {Row{2, "仅允许 公开聊天", QColor(0xE8, 0xEF, 0xFF)}, Row{3, "仅允许 私聊主持人", QColor(0xFF, 0xF1, 0xE5)}}) {
    SCOPED_TRACE(row.range);
    open(kAttendee, row.range);
    // Returns the banner already made for this range, so its geometry is the one set when the
    // popover was built.
    QWidget* banner = row.range == 2 ? popover_->chatToAllView() : popover_->chatToHostView();
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 240, 36));
    EXPECT_EQ(static_cast<platform::ui::Box*>(banner)->fillColor(), row.background);
    auto* label = banner->findChild<NSLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    popover_->close();
  }
}

TEST_F(PrivateChatPopoverTest, TheSearchIsACaseSensitiveLikeWithWildcards) {
  // The names are picked for the cases: upper case against "an", a real dot against ".", and a
  // participant called "null" who would be found if that text were searched for.
  people({{"a1", "Banana", kAttendee}, {"a2", "Planner", kAttendee}, {"a3", "ANNEX", kAttendee},
          {"a4", "a.b", kAttendee}, {"a5", "null", kAttendee}});
  struct Row {
    const char* name;
    QString text;
    // Empty needs the next flags to be read: with empty set, nothing was found; without it, the
    // full list is expected.
    std::vector<std::string> shown;  // empty: the full list
    bool header;
    bool empty;
    bool clearButton;
  };
  const Row rows[] = {
      {"lower-case an: Banana and Planner, not ANNEX", "an", {"Banana", "Planner"}, true, false, true},
      {"a single asterisk: every participant", "*", {"Banana", "Planner", "ANNEX", "a.b", "null"}, true, false, true},
      {"? is one character", "B?n", {"Banana"}, true, false, true},
      {"a dot is only a dot", ".", {"a.b"}, true, false, true},
      {"regex characters are literal", "[a]", {}, false, true, true},
      {"a null text shows the full list", "null", {}, false, false, false},
      {"spaces only show the full list", "   ", {}, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(kHost, 1);
    const size_t full = popover_->originArray().size();
    search(row.text);
    // The two cases are told apart because a result list holds participants only, while the full
    // list begins with the everyone row.
    if (row.shown.empty() && !row.empty) {
      EXPECT_EQ(popover_->tableArray().size(), full);
      EXPECT_EQ(shownNames().front(), "所有人");
    } else {
      std::vector<std::string> names;
      for (const auto& m : popover_->tableArray()) names.push_back(m->userName());
      EXPECT_EQ(names, row.shown);
    }
    // headView() creates the header if there was no search result, so the comparison is then
    // between null and a new widget, and false.
    EXPECT_EQ(popover_->tableHeaderView() == popover_->headView(), row.header);
    // isVisibleTo() asks whether the view would show together with that ancestor, so the answer
    // depends on the view's own hidden flag and not on the window.
    EXPECT_EQ(popover_->emptyView()->isVisibleTo(popover_->contentView()), row.empty);
    EXPECT_EQ(popover_->searchDelBtn()->isVisibleTo(popover_->topSearchView()), row.clearButton);
    popover_->close();
  }
}

TEST_F(PrivateChatPopoverTest, SearchResultsShowTheirHeaderAndLayoutAndClearingRestoresTheList) {
  people({{"a1", "Banana", kAttendee}, {"a2", "Planner", kAttendee}});
  open(kHost, 1);
  // Sixty characters are cut to 50, and no name contains them, so the empty view appears without a
  // header.
  search(QString(60, QLatin1Char('x')));
  EXPECT_EQ(popover_->searchTextField()->text().size(), 50);
  EXPECT_TRUE(popover_->emptyView()->isVisibleTo(popover_->contentView()));
  EXPECT_EQ(popover_->emptyView()->findChild<NSLabel*>()->text(), QString::fromUtf8("未搜索到相关成员"));
  EXPECT_EQ(popover_->tableHeaderView(), nullptr) << "a search without result leaves the header as it was";

  // The same popover goes on from no result to two results: the header must come in and the empty
  // view must go.
  search("an");
  ASSERT_EQ(popover_->tableHeaderView(), popover_->headView());
  EXPECT_EQ(popover_->headView()->geometry(), QRect(0, 44, 240, 22));
  EXPECT_EQ(popover_->headView()->findChild<NSLabel*>()->text(), QString::fromUtf8("搜索结果"));
  EXPECT_FALSE(popover_->emptyView()->isVisibleTo(popover_->contentView()));
  for (auto* cell : popover_->rowViews()) {
    EXPECT_TRUE(cell->isSearchState());
    // No current recipient was set, so the check mark stays off and its place goes to the avatar
    // at 12; the title follows at 44.
    EXPECT_FALSE(cell->selectImgIcon()->isVisibleTo(cell));
    EXPECT_EQ(cell->userSureNameLabel()->x(), 12);
    EXPECT_EQ(cell->titleLabel()->x(), 44);
  }

  // Goes through the button's action, which has to reset text, header, button and rows by itself.
  popover_->searchDelBtn()->performClick();
  EXPECT_EQ(popover_->searchTextField()->text(), "");
  EXPECT_EQ(popover_->tableHeaderView(), nullptr);
  EXPECT_FALSE(popover_->searchDelBtn()->isVisibleTo(popover_->topSearchView()));
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"所有人", "Banana", "Planner"}));
  // The list moves back up from 66 to 44 once the header is gone.
  EXPECT_EQ(popover_->privateChatScroll()->geometry().top(), 44);
}

TEST_F(PrivateChatPopoverTest, TheCurrentRecipientIsCheckedAndAClickReportsItOnceAndCloses) {
  people({{"a1", "Banana", kAttendee}, {"c1", "Carol", kCoHost}});
  struct Row {
    const char* name;
    std::string current;
    std::string checked;
  };
  for (const Row& row : {Row{"everyone", "", "所有人"}, Row{"a participant", "a1", "Banana"}}) {
    SCOPED_TRACE(row.name);
    // Done step by step instead of with open(), because the current recipient has to be set
    // between creating and showing.
    me(kHost);
    room("", 1);
    popover_ = QvIMRightPrivateChatPopover::create();
    // A separate model object with just the account id, which shows that the check mark follows
    // the id and not the object.
    auto current = std::make_shared<QvChatSendModel>();
    current->setAccountId(row.current);
    popover_->setCurrentModel(current);
    popover_->setDidSelectPrivateAttendeeAction([this](const std::shared_ptr<QvChatSendModel>& m) { chosen_.push_back(m); });
    popover_->showWithView(anchor_);
    for (auto* cell : popover_->rowViews()) {
      const bool checked = cell->titleLabel()->text().toStdString() == row.checked;
      EXPECT_EQ(cell->isSelect(), checked) << cell->titleLabel()->text().toStdString();
      EXPECT_EQ(cell->selectImgIcon()->isVisibleTo(cell), checked);
    }
    popover_->close();
  }

  // Drops anything reported earlier, so that the count after the click stands for that click
  // alone.
  chosen_.clear();
  open(kHost, 1);
  const auto cells = popover_->rowViews();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0]->titleLabel()->x(), 36) << "the everyone row";
  EXPECT_FALSE(cells[0]->userSureNameLabel()->isVisibleTo(cells[0]));
  QvIMRightPrivateChatPopoverCell* carol = nullptr;
  QvIMRightPrivateChatPopoverCell* banana = nullptr;
  for (auto* cell : cells) {
    if (cell->titleLabel()->text() == "Carol") carol = cell;
    if (cell->titleLabel()->text() == "Banana") banana = cell;
  }
  // The order of the two depends on the participant sort, so they are found by title; both must be
  // there before they are used.
  ASSERT_TRUE(carol && banana);
  EXPECT_EQ(carol->roleLabel()->text(), QString::fromUtf8("(联席主持人)"));
  // QRect::right() is x + width - 1, hence the + 1 to get the edge at 228.
  EXPECT_EQ(carol->roleLabel()->geometry().right() + 1, 240 - 12);
  EXPECT_EQ(carol->titleLabel()->x(), 64);
  EXPECT_EQ(carol->userSureNameLabel()->geometry(), QRect(32, 6, 24, 24));
  EXPECT_FALSE(banana->roleLabel()->isVisibleTo(banana));
  // The button's click passes through the cell's action to the popover's, which reports the model
  // once and then closes.
  carol->clickBtn()->performClick();
  ASSERT_EQ(chosen_.size(), 1u);
  EXPECT_EQ(chosen_[0]->accountId(), "c1");
  EXPECT_FALSE(popover_->isShown());
}

TEST_F(PrivateChatPopoverTest, ARowWithoutItsParticipantShowsOnlyItsRoleMark) {
  QvIMRightPrivateChatPopoverCell cell;
  auto gone = std::make_shared<QvChatSendModel>();
  gone->setAccountId("left-already");
  gone->setUserName("Gone");
  gone->setRoleString("(主持人)");
  cell.setSendModel(gone);
  EXPECT_EQ(cell.titleLabel()->text(), "");
  EXPECT_EQ(cell.userSureNameLabel()->titleText(), "");
  // The avatar's colour is set only for a participant that was found, so the background is still
  // fully transparent.
  EXPECT_EQ(static_cast<qvim_chrome::LayerButton*>(cell.userSureNameLabel())->layerBackground().alpha(), 0);
  EXPECT_EQ(cell.roleLabel()->text(), QString::fromUtf8("(主持人)"));
  EXPECT_TRUE(cell.roleLabel()->isVisibleTo(&cell));
}

}  // namespace
}  // namespace private_chat_popover_test
