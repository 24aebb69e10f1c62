/*
 * A tab-like button that shows a title with a count, a selected or plain text style and a small
 * red mark. A transparent-to-layout click button covers the whole area and forwards clicks to the
 * callback given at construction. Text and font both affect the label's width, so changing either
 * ends in layoutContent, which also places the mark. A click does not change the selection; the
 * owner does that through setIsSelect.
 */
#include "app/ui/attendees/qvim_wait_room_switch_button.h"

#include <cmath>

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"

QvIMWaitRoomSwitchButton::QvIMWaitRoomSwitchButton(const QString& title, std::function<void()> switchCallBack,
                                                   QWidget* parent)
    : platform::ui::Box(parent), mainTitle_(title) {
  detailLab_ = new NSLabel(this);
  detailLab_->setDrawsBackground(false);
  detailLab_->setFont(platform::ui::systemFont(12, QFont::Normal));
  detailLab_->setTextColor(QvIMColor::_black066());
  detailLab_->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

  markPoint_ = new platform::ui::Box(this);
  markPoint_->setFillColor(WdSDKCommonTool::colorFromString("FF4754"));
  markPoint_->setCornerRadius(kMarkSize / 2.0);
  markPoint_->setClipsToBounds(true);
  markPoint_->hide();

  // Over everything, so a click anywhere in the tab counts.
  clickButton_ = new platform::ui::Button(this);
  clickButton_->setAction([this] { buttonClickAction(); });
  clickButton_->raise();

  clickBlock_ = std::move(switchCallBack);
  // No label text has been set at this point; the title first appears when setCurrentCount is
  // called.
  layoutContent();
}

void QvIMWaitRoomSwitchButton::setCurrentCount(int64_t count) {
  currentCount_ = count;
  // A count equal to kCountCap is still written as a number; the replacement text starts one above
  // it.
  const QString countText = count > kCountCap ? QString::fromLatin1(kCountOverCap) : QString::number(count);
  // Passing both strings in one arg call fills them in a single pass, so a title that itself
  // contains %1 or %2 is left as it is.
  detailLab_->setText(QStringLiteral("%1(%2)").arg(mainTitle_, countText));
  layoutContent();
}

void QvIMWaitRoomSwitchButton::setIsSelect(bool select) {
  if (select == isSelect_) return;
  isSelect_ = select;
  if (select) {
    detailLab_->setFont(platform::ui::systemFont(14, QFont::Medium));
    detailLab_->setTextColor(Qt::black);
  } else {
    // Repeats the style set in the constructor; change both together.
    detailLab_->setFont(platform::ui::systemFont(12, QFont::Normal));
    detailLab_->setTextColor(QvIMColor::_black066());
  }
  // The selected font is larger and heavier, so the label must be measured again and the mark
  // moved.
  layoutContent();
}

void QvIMWaitRoomSwitchButton::setShowRed(bool show) {
  if (show == showRed_) return;
  showRed_ = show;
  // No layout is needed, because layoutContent positions the mark even while it is hidden.
  markPoint_->setVisible(show);
}

void QvIMWaitRoomSwitchButton::buttonClickAction() {
  if (clickBlock_) clickBlock_();
}

void QvIMWaitRoomSwitchButton::resizeEvent(QResizeEvent* event) {
  platform::ui::Box::resizeEvent(event);
  layoutContent();
}

// The label is as wide as its text, centred; the mark sits just right of it.
void QvIMWaitRoomSwitchButton::layoutContent() {
  // Rounds up and adds 4 spare pixels: a text 41.2 wide gives 42 + 4 = 46. In a tab 100 wide the
  // label then starts at (100 - 46) / 2 = 27, and the mark follows kMarkGap after 73.
  const int textWidth =
      static_cast<int>(std::ceil(platform::ui::textWidth(detailLab_->text(), detailLab_->font()))) + 4;
  const int labelWidth = std::min(textWidth, std::max(0, width()));
  const int labelLeft = (width() - labelWidth) / 2;
  detailLab_->setGeometry(labelLeft, kLabelTop, labelWidth, kLabelHeight);
  markPoint_->setGeometry(labelLeft + labelWidth + kMarkGap, kMarkTop, kMarkSize, kMarkSize);
  clickButton_->setGeometry(0, 0, width(), height());
}
