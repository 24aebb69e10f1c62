/*
 * Builds the confirmation shown before somebody is removed from a meeting or a waiting room, on
 * top of a check box alert that does the layout. removalForm() gives that base its sizes and the
 * confirm colour at construction, and textsForRemoval() picks the wording and fits the person's
 * name into it. createForRemoval() joins the two: it gets the texts and goes through create(),
 * which sets up the views and then passes texts and callback down to setTexts().
 */
#include "app/ui/attendees/qvim_delete_attendee_alert_ctrl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/ui/kit/qvim_color.h"

#include <QDebug>

namespace {

// Carries the constants of the header into the base's form. They add up from the top: title at 24,
// height 18, gap 8 puts the detail at 50; its height 32 and gap 13 put the check box at 95. The
// buttons count from the bottom: 180 - 16 - 32 = 132. Changing one height therefore moves what
// depends on it.
QvIMCheckboxAlertCtrl::Form removalForm() {
  using Ctrl = QvIMDeleteAttendeeAlertCtrl;
  QvIMCheckboxAlertCtrl::Form form;
  form.rootWidth = Ctrl::kRootWidth;
  form.rootHeight = Ctrl::kRootHeight;
  form.cardWidth = Ctrl::kCardWidth;
  form.cardHeight = Ctrl::kCardHeight;
  form.cardRadius = Ctrl::kCardRadius;
  form.areaRadius = Ctrl::kAreaRadius;
  form.textMaxWidth = Ctrl::kTextMaxWidth;
  form.titleTop = Ctrl::kTitleTop;
  form.titleHeight = Ctrl::kTitleHeight;
  form.contentGap = Ctrl::kContentGap;
  form.contentHeight = Ctrl::kContentHeight;
  // Long details stop at two lines; the card never grows.
  form.contentMaxLines = Ctrl::kContentMaxLines;
  form.checkboxLeft = Ctrl::kCheckboxLeft;
  form.checkboxSize = Ctrl::kCheckboxSize;
  form.checkboxGap = Ctrl::kCheckboxGap;
  form.labelGap = Ctrl::kLabelGap;
  form.sideInset = Ctrl::kSideInset;
  form.buttonHeight = Ctrl::kButtonHeight;
  form.bottomInset = Ctrl::kBottomInset;
  form.halfGap = Ctrl::kHalfGap;
  form.buttonInset = Ctrl::kButtonInset;
  form.checkedAtOpening = false;
  form.confirmFill = QvIMColor::_ff4754();
  return form;
}

}  // namespace

// The dots are not counted in the limit: a name of 30 letters with a limit of 24 comes back as 24
// letters plus "...", 27 units in all.
QString QvIMDeleteAttendeeAlertCtrl::shortenedName(const std::string& name, size_t units) {
  const QString whole = QString::fromStdString(name);
  // The length is taken from the QString because the limit is in UTF-16 units; the std::string's
  // size would count bytes, three for a common Chinese character. A name of exactly `units` stays
  // whole.
  if (static_cast<size_t>(whole.size()) <= units) return whole;
  return QString::fromStdString(WdSDKCommonTool::cutName(name, units, WdSDKCommonTool::NameUnit::kUtf16Units)) +
         QStringLiteral("...");
}

QvIMDeleteAttendeeAlertCtrl::Texts QvIMDeleteAttendeeAlertCtrl::textsForRemoval(Removal removal,
                                                                               const std::string& name) {
  const QString cancel = QStringLiteral("取消");
  switch (removal) {
    case Removal::kAttendeeFromList:
      // The name goes in with a single arg() call, so a "%1" typed inside a name is shown as it is
      // and not replaced again.
      return {QStringLiteral("移除参会人"),
              QStringLiteral("确定将\"%1\"移出会议？").arg(shortenedName(name, kAttendeeNameUnits)), cancel,
              QStringLiteral("确定移除")};
    case Removal::kAttendeeFromTile:
      return {QStringLiteral("移除参会人"),
              QStringLiteral("确定将\u201c%1\u201d移出会议？").arg(shortenedName(name, kAttendeeNameUnits)), cancel,
              QStringLiteral("确定移除")};
    case Removal::kWaitingPerson:
      return {QStringLiteral("移除"),
              QStringLiteral("确定将\"%1\"移出等候室？").arg(shortenedName(name, kWaitingNameUnits)), cancel,
              QStringLiteral("确定移除")};
    // Leaves the switch for the return below it, so the function has a result on every path. The
    // name plays no part in these texts.
    case Removal::kAllWaiting:
      break;
  }
  return {QStringLiteral("全部移除"), QStringLiteral("确定移除当前等候室全部成员？"), cancel,
          QStringLiteral("全部移除")};
}

std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> QvIMDeleteAttendeeAlertCtrl::create(const QString& title,
                                                                                 const QString& detailString,
                                                                                 const QString& cancelText,
                                                                                 const QString& confirmText,
                                                                                 ActionBlock action) {
  // The constructor is protected, which std::make_shared could not reach, so the object is created
  // with new inside this member. setupSubviews() runs once the object is complete, and before the
  // texts are set.
  std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> dialog(new QvIMDeleteAttendeeAlertCtrl);
  dialog->setupSubviews();
  dialog->updateWithTitle(title, detailString, QString::fromUtf8(kCheckboxText), cancelText, confirmText,
                          std::move(action));
  return dialog;
}

std::shared_ptr<QvIMDeleteAttendeeAlertCtrl> QvIMDeleteAttendeeAlertCtrl::createForRemoval(Removal removal,
                                                                                           const std::string& name,
                                                                                           ActionBlock action) {
  const Texts texts = textsForRemoval(removal, name);
  return create(texts.title, texts.detail, texts.cancel, texts.confirm, std::move(action));
}

QvIMDeleteAttendeeAlertCtrl::QvIMDeleteAttendeeAlertCtrl() : QvIMCheckboxAlertCtrl(removalForm()) {}

QvIMDeleteAttendeeAlertCtrl::~QvIMDeleteAttendeeAlertCtrl() {
  // Logs the end of the dialog's life, which shows in the log whether a closed dialog was really
  // released.
  qInfo().noquote() << QStringLiteral("-[QvIMDeleteAttendeeAlertCtrl dealloc]");
}

void QvIMDeleteAttendeeAlertCtrl::updateWithTitle(const QString& title, const QString& content, const QString& msg,
                                                  const QString& cancelText, const QString& confirmText,
                                                  ActionBlock action) {
  setTexts(title, content, msg, cancelText, confirmText, std::move(action));
}
