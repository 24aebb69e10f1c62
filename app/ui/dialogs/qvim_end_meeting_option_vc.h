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

// The host's exit prompt: leave the meeting, end it for everyone, or cancel.
// It only reports the choice (once) and closes; the owner leaves or ends.
class QvIMEndMeetingOptionVC : public platform::ui::ViewController {
 public:
  using Block = std::function<void()>;

  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kCardWidth = 260;
  static constexpr double kCardRadius = 8;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kHintGap = 8;
  static constexpr int kTextInset = 16;
  static constexpr int kMenuPathGap = 12;
  static constexpr int kMenuPathHeight = 16;
  static constexpr int kFirstAreaGap = 24;
  static constexpr int kAreaGap = 8;
  static constexpr int kAreaHeight = 32;
  static constexpr int kAreaInset = 12;
  static constexpr int kBottomInset = 27;
  static constexpr double kAreaRadius = 4;
  static constexpr int kButtonInset = 8;
  static constexpr double kLargeFontSize = 14;
  static constexpr double kSmallFontSize = 12;

  // The texts of the sheet; fixed whatever titleStr/msgStr hold.
  static const QString& kTitleText();
  static const QString& kHintText();
  static const QString& kMenuPathText();
  static const QString& kLeaveText();
  static const QString& kEndText();
  static const QString& kCancelText();

  static std::shared_ptr<QvIMEndMeetingOptionVC> create();
  ~QvIMEndMeetingOptionVC() override;

  void presentOnVc(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismiss();
  void onActLeave();
  void onActEnd();
  void onActCancel();

  const Block& leaveBlock() const { return leaveBlock_; }
  void setLeaveBlock(Block block) { leaveBlock_ = std::move(block); }
  const Block& endBlock() const { return endBlock_; }
  void setEndBlock(Block block) { endBlock_ = std::move(block); }
  const Block& cancelBlock() const { return cancelBlock_; }
  void setCancelBlock(Block block) { cancelBlock_ = std::move(block); }
  const QString& titleStr() const { return titleStr_; }
  void setTitleStr(const QString& text) { titleStr_ = text; }
  const QString& msgStr() const { return msgStr_; }
  void setMsgStr(const QString& text) { msgStr_ = text; }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::TextField* msgLbl() const { return msgLbl_; }
  platform::ui::TextField* submsgLbl() const { return submsgLbl_; }
  platform::ui::Box* leaveArea() const { return leaveArea_; }
  platform::ui::Box* endArea() const { return endArea_; }
  platform::ui::Box* cancelArea() const { return cancelArea_; }
  platform::ui::Button* leaveBtn() const { return leaveBtn_; }
  platform::ui::Button* endBtn() const { return endBtn_; }
  platform::ui::Button* cancelBtn() const { return cancelBtn_; }
  // The card's size, which follows the hint's height.
  QSize cardSize() const;

 protected:
  QvIMEndMeetingOptionVC() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void layoutCard();
  // Runs the chosen handler and closes; a second choice while closing is
  // ignored so the owner hears exactly one answer.
  void choose(const char* logLine, Block block);

  Block leaveBlock_;
  Block endBlock_;
  Block cancelBlock_;
  QString titleStr_;
  QString msgStr_;
  bool chosen_ = false;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* msgLbl_ = nullptr;
  platform::ui::TextField* submsgLbl_ = nullptr;
  platform::ui::Box* leaveArea_ = nullptr;
  platform::ui::Box* endArea_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Button* leaveBtn_ = nullptr;
  platform::ui::Button* endBtn_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
};
