#pragma once

#include "platform/ui/view_controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform::ui {
class Box;
class Button;
class TextField;
}  // namespace platform::ui

// The host's question on switching the waiting room off while people wait
// in it: admit them all, remove them all, or keep the room on. It only
// reports the choice (once) and closes; the owner sends the command.
class QvIMWaitRoomCloseOptionVC : public platform::ui::ViewController {
 public:
  using Block = std::function<void()>;

  static constexpr int kRootWidth = 260;
  static constexpr int kRootHeight = 242;
  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kMsgGap = 12;
  static constexpr int kTextInset = 16;
  static constexpr int kMsgMaxLines = 2;
  static constexpr int kFirstAreaGap = 24;
  static constexpr int kAreaGap = 8;
  static constexpr int kAreaHeight = 32;
  static constexpr int kAreaInset = 12;
  static constexpr int kBottomInset = 27;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kFontSize = 14;

  static const QString& kTitleText();
  static const QString& kMsgText();
  static const QString& kEnterText();
  static const QString& kRemoveText();
  static const QString& kCancelText();

  static std::shared_ptr<QvIMWaitRoomCloseOptionVC> create();
  ~QvIMWaitRoomCloseOptionVC() override;

  // A sheet on `controller`, also while the screen is shared.
  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismiss();
  void onActEnter();
  void onActRemove();
  void onActCancel();

  const Block& allEnterBlock() const { return allEnterBlock_; }
  void setAllEnterBlock(Block block) { allEnterBlock_ = std::move(block); }
  const Block& allRemoveBlock() const { return allRemoveBlock_; }
  void setAllRemoveBlock(Block block) { allRemoveBlock_ = std::move(block); }
  const Block& cancelBlock() const { return cancelBlock_; }
  void setCancelBlock(Block block) { cancelBlock_ = std::move(block); }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::Box* leaveArea() const { return leaveArea_; }
  platform::ui::Box* endArea() const { return endArea_; }
  platform::ui::Box* cancelArea() const { return cancelArea_; }
  platform::ui::Button* leaveBtn() const { return leaveBtn_; }
  platform::ui::Button* endBtn() const { return endBtn_; }
  platform::ui::Button* cancelBtn() const { return cancelBtn_; }
  // The card's size, which follows the message's height.
  QSize cardSize() const;

 protected:
  QvIMWaitRoomCloseOptionVC() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void layoutCard();
  int msgHeight() const;
  // Runs the chosen handler and closes; a second choice while closing is
  // ignored so the owner hears exactly one answer.
  void choose(const char* logLine, const Block& block);

  Block allEnterBlock_;
  Block allRemoveBlock_;
  Block cancelBlock_;
  bool chosen_ = false;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
  platform::ui::Box* leaveArea_ = nullptr;
  platform::ui::Box* endArea_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Button* leaveBtn_ = nullptr;
  platform::ui::Button* endBtn_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
};
