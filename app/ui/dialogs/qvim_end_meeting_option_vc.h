#pragma once

#include "app/ui/dialogs/qvim_stacked_option_sheet.h"

#include <QString>

#include <memory>

// The host's exit prompt: leave the meeting, end it for everyone, or cancel.
// It only reports the choice (once) and closes; the owner leaves or ends.
class QvIMEndMeetingOptionVC : public QvIMStackedOptionSheet {
 public:
  static constexpr int kRootWidth = 300;
  static constexpr int kRootHeight = 268;
  static constexpr int kHintGap = 8;
  static constexpr int kMenuPathGap = 12;
  static constexpr int kMenuPathHeight = 16;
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

  void onActLeave();
  void onActEnd();

  const Block& leaveBlock() const { return leaveBlock_; }
  void setLeaveBlock(Block block) { leaveBlock_ = std::move(block); }
  const Block& endBlock() const { return endBlock_; }
  void setEndBlock(Block block) { endBlock_ = std::move(block); }
  const QString& titleStr() const { return titleStr_; }
  void setTitleStr(const QString& text) { titleStr_ = text; }
  const QString& msgStr() const { return msgStr_; }
  void setMsgStr(const QString& text) { msgStr_ = text; }

  platform::ui::TextField* submsgLbl() const { return label(2); }

 protected:
  QvIMEndMeetingOptionVC() : QvIMStackedOptionSheet(QSize(kRootWidth, kRootHeight)) {}

 private:
  void setupSubviews();

  Block leaveBlock_;
  Block endBlock_;
  QString titleStr_;
  QString msgStr_;
};
