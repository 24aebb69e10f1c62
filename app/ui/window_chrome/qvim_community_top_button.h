#pragma once

#include "app/ui/window_chrome/qvim_chrome_views.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class NSLabel;
namespace platform::ui {
class TrackingArea;
}

// One tab of the right-hand panel's bar: the menu button with the tab's
// icon, the title, the unread badge (only the chat tab shows one), the
// divider at its left edge and the selected look. Only the title selects
// the tab and only the menu button opens its menu. Main thread only.
class QvIMCommunityTopButton : public QWidget {
 public:
  static constexpr int kLineWidth = 1;
  static constexpr int kLineHeight = 20;
  static constexpr double kLineAlpha = 0.12;
  static constexpr int kSetButtonLeft = 6;
  static constexpr int kSetButtonSize = 16;
  static constexpr double kSetButtonRadius = 2;
  // Only this corner of the menu button reacts to the pointer.
  static constexpr int kHoverZone = 12;
  static constexpr double kHoverAlpha = 0.08;
  static constexpr int kBadgeGap = 36;
  static constexpr int kBadgeWidth = 30;
  static constexpr int kBadgeHeight = 20;
  static constexpr double kBadgeRadius = 10;
  static constexpr int kTitleGap = 4;
  static constexpr int kTitleRight = 12;
  static constexpr int kTitleHeight = 16;
  static constexpr double kFontSize = 12;
  static constexpr double kTitleAlpha = 0.86;
  static constexpr int64_t kMaxBadgeCount = 99;
  static constexpr const char* kSetImage = "qvim_right_tab";
  static constexpr const char* kSelectedColor = "1E64FF";
  static constexpr const char* kBadgeTitle = "聊天";
  static constexpr const char* kBadgeOverflow = "99+";

  explicit QvIMCommunityTopButton(bool showLine, QWidget* parent = nullptr);
  ~QvIMCommunityTopButton() override;

  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  int64_t type() const { return type_; }
  void setType(int64_t type) { type_ = type; }
  bool isSelect() const { return isSelect_; }
  void setIsSelect(bool select);
  bool showLine() const { return showLine_; }
  void setShowLine(bool show);
  int64_t noReadNum() const { return noReadNum_; }
  void setNoReadNum(int64_t count);

  void setTapAction(std::function<void()> action) { tapAction_ = std::move(action); }
  const std::function<void()>& tapAction() const { return tapAction_; }
  void setShowPopViewAction(std::function<void(QWidget*)> action) { showPopViewAction_ = std::move(action); }
  const std::function<void(QWidget*)>& showPopViewAction() const { return showPopViewAction_; }

  // The menu button's action.
  void clickSetAction(QWidget* sender);
  // The title's click gesture; only the ended state selects.
  void onClick(int state);
  void mouseEntered();
  void mouseExited();

  QWidget* lineView() const { return lineView_; }
  qvim_chrome::LayerButton* setBtn() const { return setBtn_; }
  // Made on first use.
  qvim_chrome::LayerButton* noReadLabel();
  NSLabel* titleLab() const { return titleLab_; }
  platform::ui::TrackingArea* setBtnArea() const { return setBtnArea_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupUI();
  void layoutSubviews();
  void styleTitle();

  QString title_;
  int64_t type_ = 0;
  bool isSelect_ = false;
  bool showLine_ = false;
  int64_t noReadNum_ = 0;
  std::function<void()> tapAction_;
  std::function<void(QWidget*)> showPopViewAction_;

  qvim_chrome::LayerView* lineView_ = nullptr;
  qvim_chrome::LayerButton* setBtn_ = nullptr;
  qvim_chrome::LayerButton* noReadLabel_ = nullptr;
  NSLabel* titleLab_ = nullptr;
  platform::ui::TrackingArea* setBtnArea_ = nullptr;
};
