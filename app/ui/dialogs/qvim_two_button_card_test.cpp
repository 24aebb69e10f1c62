#include "app/ui/dialogs/qvim_two_button_card.h"

#include "platform/ui/box.h"
#include "platform/ui/button.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include <memory>
#include <vector>

namespace {

struct BodyCase {
  const char* name;
  bool withMessage;
  bool withMiddle;
};

class TwoButtonCardBodyTest : public testing::TestWithParam<BodyCase> {};

// The card's children in creation order: title, message, middle, the two
// areas; so what the dialog adds comes before the buttons in the focus chain.
TEST_P(TwoButtonCardBodyTest, MiddleStandsBetweenTheTextsAndTheButtons) {
  const BodyCase& row = GetParam();
  auto root = std::make_unique<QWidget>();
  QWidget* middle = nullptr;
  int layouts = 0;
  QvIMTwoButtonCard::Style style;
  style.withMessage = row.withMessage;
  if (row.withMiddle) style.addMiddle = [&](platform::ui::Box* card) { middle = new QCheckBox(card); };
  const QvIMTwoButtonCard card =
      QvIMTwoButtonCard::build(root.get(), style, nullptr, nullptr, [&] { ++layouts; });

  EXPECT_EQ(card.msgLbl != nullptr, row.withMessage);
  EXPECT_EQ(middle != nullptr, row.withMiddle);
  std::vector<QObject*> expected{card.titleLbl};
  if (row.withMessage) expected.push_back(card.msgLbl);
  if (row.withMiddle) expected.push_back(middle);
  expected.push_back(card.cancelArea);
  expected.push_back(card.confirmArea);
  std::vector<QObject*> views;
  for (QObject* child : card.contentView->children()) {
    if (child->isWidgetType()) views.push_back(child);
  }
  EXPECT_EQ(views, expected);

  root->show();
  const int before = layouts;
  root->resize(400, 300);
  EXPECT_GT(layouts, before);
}

INSTANTIATE_TEST_SUITE_P(Rows, TwoButtonCardBodyTest,
                         testing::Values(BodyCase{"MessageOnly", true, false},
                                         BodyCase{"MessageAndMiddle", true, true},
                                         BodyCase{"MiddleInsteadOfMessage", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
