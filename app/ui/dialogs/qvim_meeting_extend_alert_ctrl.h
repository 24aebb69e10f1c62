#pragma once

#include "app/ui/dialogs/qvim_extend_item.h"
#include "app/ui/dialogs/qvim_parent_view_controller.h"

#include <QColor>
#include <QString>

#include <functional>
#include <memory>

namespace platform::ui {
class Box;
class Button;
class TextField;
}  // namespace platform::ui

// Asks the host whether, and by how long, to extend the meeting. Hands the
// chosen seconds (0 for cancel) to its owner; confirming leaves it open, as
// the owner closes it once the service has answered.
class QvIMMeetingExtendAlertCtrl : public QvIMParentViewController {
 public:
  using SubmitAction = std::function<void(long seconds)>;

  static constexpr int kRootWidth = 260;
  static constexpr int kRootHeight = 162;
  static constexpr double kCardRadius = 4;
  static constexpr int kTitleTop = 24;
  static constexpr int kTitleHeight = 18;
  static constexpr int kContentGap = 12;
  static constexpr int kContentHeight = 36;
  static constexpr int kContentMaxLines = 2;
  static constexpr int kSideInset = 16;
  static constexpr int kListGap = 16;
  static constexpr int kRowHeight = 40;
  static constexpr double kListRadius = 8;
  static constexpr int kBarHeight = 32;
  static constexpr int kBarBottomInset = 16;
  static constexpr int kButtonWidth = 108;
  static constexpr int kHalfGap = 6;
  static constexpr double kButtonRadius = 4;
  static constexpr double kFontSize = 14;
  static constexpr double kTitleAlpha = 0.86;
  static constexpr double kListAlpha = 0.08;
  static constexpr double kCancelBorderAlpha = 0.16;
  // Handed back by confirm when there is no list to choose from.
  static constexpr long kDefaultSeconds = 900;

  static std::shared_ptr<QvIMMeetingExtendAlertCtrl> createWithDatasource(
      const QvIMExtendItem::List& datasource, const QSizeF& displaySize, const QString& title, const QString& content,
      const QString& time, const QString& mark, const QString& sureText, const QColor& sureColor,
      SubmitAction action);
  ~QvIMMeetingExtendAlertCtrl() override;

  // The controller is not used: the dialog places itself.
  void showAlertOnVC(const std::shared_ptr<platform::ui::ViewController>& controller);
  void dismissSelf();
  // Replaces choices, size and message of the open dialog; the first
  // choice is selected again.
  void refreshWithDataSource(const QvIMExtendItem::List& datasource, const QSizeF& displaySize,
                             const QString& content);
  // The base's form: a QvIMExtendItem::List and a QString in the variants.
  void refreshWithDataSource(const QVariant& dataSource, const QSizeF& displaySize, const QVariant& content) override;
  void sureAction();
  void cancelAction();

  const QvIMExtendItem::List& datasource() const { return datasource_; }
  const QString& titleStr() const { return titleStr_; }
  const QString& contentStr() const { return contentStr_; }
  const QString& sureStr() const { return sureStr_; }
  const QColor& sureColor() const { return sureColor_; }
  const QString& timeStr() const { return timeStr_; }
  const QString& markStr() const { return markStr_; }
  void setSubmitAction(SubmitAction action) { submitAction_ = std::move(action); }
  std::shared_ptr<QvIMExtendItem> selectItem() const { return selectItem_; }

  platform::ui::Box* contentView() const { return contentView_; }
  platform::ui::TextField* titleLbl() const { return titleLbl_; }
  platform::ui::TextField* contentLab() const { return contentLab_; }
  // The list of choices; none without choices.
  platform::ui::Box* listView() const { return listView_; }
  QWidget* submitView() const { return submitView_; }
  platform::ui::Box* cancelArea() const { return cancelArea_; }
  platform::ui::Box* sureArea() const { return sureArea_; }
  platform::ui::Button* cancelBtn() const { return cancelBtn_; }
  platform::ui::Button* sureBtn() const { return sureBtn_; }

 protected:
  QvIMMeetingExtendAlertCtrl() = default;
  QWidget* loadView() override;

 private:
  void setupSubviews();
  void updateWithDatasource();
  void makeSubmitView();
  void layoutCard();
  void select(const std::shared_ptr<QvIMExtendItem>& item);

  QvIMExtendItem::List datasource_;
  QString titleStr_;
  QString contentStr_;
  QString sureStr_;
  QColor sureColor_;
  QString timeStr_;
  QString markStr_;
  SubmitAction submitAction_;
  std::shared_ptr<QvIMExtendItem> selectItem_;
  platform::ui::Box* contentView_ = nullptr;
  platform::ui::TextField* titleLbl_ = nullptr;
  platform::ui::TextField* contentLab_ = nullptr;
  platform::ui::Box* listView_ = nullptr;
  QWidget* submitView_ = nullptr;
  platform::ui::Box* cancelArea_ = nullptr;
  platform::ui::Box* sureArea_ = nullptr;
  platform::ui::Button* cancelBtn_ = nullptr;
  platform::ui::Button* sureBtn_ = nullptr;
};
