#pragma once

#include "platform/ui/box.h"

#include <QString>

#include <cstdint>
#include <functional>

class NSLabel;
namespace platform::ui {
class Button;
}

// One tab of the attendee page's tab bar ("会议中", "等候室"): the title with
// a count, a selected look and a red unread mark. Main thread.
class QvIMWaitRoomSwitchButton : public platform::ui::Box {
 public:
  static constexpr int kLabelTop = 2;
  static constexpr int kLabelHeight = 20;
  static constexpr int kMarkSize = 8;
  static constexpr int kMarkTop = 2;
  static constexpr int kMarkGap = 2;
  static constexpr int64_t kCountCap = 999;
  static constexpr const char* kCountOverCap = "999+";

  QvIMWaitRoomSwitchButton(const QString& title, std::function<void()> switchCallBack, QWidget* parent = nullptr);

  const QString& mainTitle() const { return mainTitle_; }
  int64_t currentCount() const { return currentCount_; }
  // "%@(%@)" with the title and the count, "999+" above 999.
  void setCurrentCount(int64_t count);
  bool isSelect() const { return isSelect_; }
  // Acts only on a change: selected medium 14 black, else regular 12 grey.
  void setIsSelect(bool select);
  bool showRed() const { return showRed_; }
  void setShowRed(bool show);

  void setClickBlock(std::function<void()> block) { clickBlock_ = std::move(block); }
  const std::function<void()>& clickBlock() const { return clickBlock_; }
  void buttonClickAction();

  NSLabel* detailLab() const { return detailLab_; }
  platform::ui::Box* markPoint() const { return markPoint_; }
  platform::ui::Button* clickButton() const { return clickButton_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutContent();

  QString mainTitle_;
  int64_t currentCount_ = 0;
  bool isSelect_ = false;
  bool showRed_ = false;
  std::function<void()> clickBlock_;
  NSLabel* detailLab_ = nullptr;
  platform::ui::Box* markPoint_ = nullptr;
  platform::ui::Button* clickButton_ = nullptr;
};
