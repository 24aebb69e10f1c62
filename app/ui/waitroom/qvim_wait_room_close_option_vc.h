#pragma once

#include "app/ui/dialogs/qvim_stacked_option_sheet.h"

#include <QString>

#include <memory>

// The host's question on switching the waiting room off while people wait
// in it: admit them all, remove them all, or keep the room on. It only
// reports the choice (once) and closes; the owner sends the command.
class QvIMWaitRoomCloseOptionVC : public QvIMStackedOptionSheet {
 public:
  static constexpr int kRootWidth = 260;
  static constexpr int kRootHeight = 242;
  static constexpr int kMsgGap = 12;
  static constexpr int kMsgMaxLines = 2;
  static constexpr double kFontSize = 14;

  static const QString& kTitleText();
  static const QString& kMsgText();
  static const QString& kEnterText();
  static const QString& kRemoveText();
  static const QString& kCancelText();

  static std::shared_ptr<QvIMWaitRoomCloseOptionVC> create();
  ~QvIMWaitRoomCloseOptionVC() override;

  void onActEnter();
  void onActRemove();

  const Block& allEnterBlock() const { return allEnterBlock_; }
  void setAllEnterBlock(Block block) { allEnterBlock_ = std::move(block); }
  const Block& allRemoveBlock() const { return allRemoveBlock_; }
  void setAllRemoveBlock(Block block) { allRemoveBlock_ = std::move(block); }

 protected:
  QvIMWaitRoomCloseOptionVC() : QvIMStackedOptionSheet(QSize(kRootWidth, kRootHeight)) {}

 private:
  void setupSubviews();

  Block allEnterBlock_;
  Block allRemoveBlock_;
};
