// Renders of the sheets, alerts, toasts and overlays of the UI kit.
#include "app/ui/dialogs/qvim_common_alert_view.h"
#include "app/ui/dialogs/qvim_focus_view_alert_ctrl.h"
#include "app/ui/dialogs/qvim_parent_view_controller.h"
#include "app/ui/dialogs/qvim_sheet_style_vc.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/kit/qvim_audio_wrong_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/kit/qvim_loading_view.h"
#include "app/ui/kit/qvim_meeting_extend_toast.h"
#include "app/ui/kit/qvim_toast_view.h"
#include "app/ui/kit/qvm_toast_view.h"
#include "platform/ui/box.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"
#include "tools/ui_snapshots/snapshots.h"

namespace {

using snapshots::kWindowHeight;
using snapshots::kWindowWidth;

// Presents the kit's sheets, alerts, toasts and overlays one after another, most of them over the
// one meeting window the group is given, and saves a picture of each. Because that window is
// reused, a sheet or an alert is dismissed before the next block starts, or it would show up in
// later pictures. Some blocks save the whole window, some the card alone and some both.
// EmbeddedCard is a bare dialog on the sheet base with nothing but a white card, made so that the
// base's own presenting can be pictured.
class EmbeddedCard final : public QvIMParentViewController {
 public:
  static std::shared_ptr<EmbeddedCard> create() {
    // The constructor is private and make_shared could not reach it, so the object is made with
    // new.
    std::shared_ptr<EmbeddedCard> dialog(new EmbeddedCard);
    dialog->layoutParentSubview();
    auto* card = new platform::ui::Box(dialog->view());
    card->setFillColor(Qt::white);
    card->setCornerRadius(8);
    QWidget* root = dialog->view();
    platform::ui::followSuperview(card, root, [root, card] {
      // Centres the card with whole-number division: in an 800 x 600 view it lands at (270, 200).
      // The callback holds plain pointers, so it depends on the view being alive; the card is a
      // child of that view.
      card->setGeometry((root->width() - 260) / 2, (root->height() - 200) / 2, 260, 200);
    });
    // Must agree with the card's 260 x 200 in the callback above.
    dialog->setDisplaySize(QSizeF(260, 200));
    return dialog;
  }

 private:
  EmbeddedCard() = default;
};

}  // namespace

CORANDEL_SNAPSHOT_GROUP(baseDialogsAndToasts) {
  auto& shots = context.shots;
  const auto& meeting = context.meeting;
  const auto& root = context.root;
  // Sheets over the meeting window.
  {
    auto sheet = QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QStringLiteral("确定要离开会议吗？"),
                                          QStringLiteral("取消"), QStringLiteral("离开会议"), nullptr);
    sheet->presentOnVc(root);
    // Two pictures of one sheet: first the whole window with the sheet over it, then the sheet's
    // view by itself.
    shots.save(meeting->window(), "sheet_two_buttons");
    shots.save(sheet->view(), "sheet_two_buttons_card");
    sheet->dismiss();
  }
  {
    auto sheet = QvIMSheetStyleVC::create(
        QStringLiteral("会议即将结束"),
        QStringLiteral("本场会议将在5分钟后结束，如需继续请联系主持人延长会议时间，会议结束后所有参会人将被移出会议。"),
        QStringLiteral("取消"), QStringLiteral("我知道了"), nullptr);
    // Button visibility and colour are set before presenting, so the sheet comes up in its final
    // form. The cancel title is still passed, although its button is hidden.
    sheet->setHideCancelBtn(true);
    sheet->setConfirmBtnBg(QvIMColor::_1e64ff());
    sheet->presentOnVc(root);
    shots.save(sheet->view(), "sheet_single_button_long_message");
    sheet->dismiss();
  }
  {
    // The title text itself says what to look for: at most two lines, with the rest replaced by an
    // ellipsis and not cut off.
    auto sheet = QvIMSheetStyleVC::create(
        QStringLiteral("这是一个非常非常长的标题，用来检查标题最多只显示两行，多出来的部分应当以省略号结束而不是被截断"),
        QStringLiteral("锁定后，新成员将无法加入会议"), QStringLiteral("取消"), QStringLiteral("锁定"), nullptr);
    sheet->presentOnVc(root);
    shots.save(sheet->view(), "sheet_long_title");
    sheet->dismiss();
  }
  // Own window while sharing.
  {
    // The flag is shared state, set before the sheet is created so that it is built and presented
    // as if the local user were sharing.
    QvMeetingScreenShareState::setAmiScreenSharing(true);
    auto sheet = QvIMSheetStyleVC::create(QStringLiteral("离开会议"), QStringLiteral("确定要离开会议吗？"),
                                          QStringLiteral("取消"), QStringLiteral("离开会议"), nullptr);
    sheet->presentOnVc(root);
    // In this case the sheet has a window of its own, so the picture is taken from presentWindow()
    // and not from the meeting window.
    shots.save(sheet->presentWindow()->widget(), "sheet_own_window");
    sheet->dismiss();
    // Cleared only after the dismissal, so the sheet opens and closes under the same state. Left
    // on, it would carry over to the alerts and dialogs that follow.
    QvMeetingScreenShareState::setAmiScreenSharing(false);
  }
  // Focus alerts.
  {
    // The empty message gives the title-only form of the alert; the next block has a message long
    // enough to wrap.
    auto alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("网络异常"), QString(), QStringLiteral("离开会议"),
                                                QStringLiteral("重连"), false);
    alert->presentOnVc(root);
    shots.save(meeting->window(), "focus_alert_no_message");
    shots.save(alert->view(), "focus_alert_no_message_card");
    alert->dismiss();
  }
  {
    auto alert = QvIMFocusViewAlertCtrl::create(
        QStringLiteral("进入会议失败"),
        QStringLiteral("服务异常，请稍后重试。如果问题持续存在，请检查网络设置或联系管理员获取帮助。"),
        QStringLiteral("离开会议"), QStringLiteral("重新入会"), false);
    alert->presentOnVc(root);
    shots.save(alert->view(), "focus_alert_message");
    alert->dismiss();
  }
  {
    // The last argument is what differs from the two alerts above: true here, false there. Both
    // button titles are passed either way.
    auto alert = QvIMFocusViewAlertCtrl::create(QStringLiteral("服务异常，请稍后重试"), QString(),
                                                QStringLiteral("离开会议"), QStringLiteral("重试"), true);
    alert->presentOnVc(root);
    shots.save(alert->view(), "focus_alert_one_button");
    alert->dismiss();
  }
  {
    // This alert is a plain widget on the stack without a parent, so it is shown and hidden by
    // hand and not presented on a controller.
    QvIMCommonAlertView alert(QStringLiteral("确定为所有人设置焦点视频？"),
                              QStringLiteral("设置后，所有参会人将看到该画面"), QStringLiteral("取消"),
                              QStringLiteral("设置"), nullptr);
    alert.show();
    shots.save(&alert, "common_alert");
    alert.hide();
  }
  // Embedded dialog of the sheet base.
  {
    auto dialog = EmbeddedCard::create();
    // No host is passed here, unlike with the sheets above; the picture is still taken of the
    // meeting window, over which the dialog should appear.
    dialog->presentSelfAsSheet();
    shots.save(meeting->window(), "parent_dialog_embedded");
    dialog->dismissSheet();
  }
  // Toasts.
  {
    QWidget* window = meeting->window();
    // The three status toasts share one window, so each is dismissed before the next is shown and
    // every picture holds a single one of them.
    auto* progress = new QvIMToastView(QvIMToastView::kTypeProgress, QStringLiteral("网络异常，正在连接..."));
    progress->showToastInView(window);
    shots.save(window, "toast_status_progress");
    progress->dismissToast();
    auto* text = new QvIMToastView(QvIMToastView::kTypeText, QStringLiteral("主持人已将你静音"));
    text->showToastInView(window);
    shots.save(window, "toast_status_text");
    text->dismissToast();
    auto* warning = new QvIMToastView(QvIMToastView::kTypeWarning, QStringLiteral("服务异常，正在连接..."));
    warning->showToastInView(window);
    shots.save(window, "toast_status_warning");
    warning->dismissToast();
    // The static call creates and shows the toast in one step and returns it, and that pointer is
    // then used to take it out of the window.
    QvMToastView* simple = QvMToastView::show(QStringLiteral("当前网络不可用，请检查网络设置"), window);
    shots.save(window, "toast_simple");
    platform::ui::removeFromSuperview(simple);
    // Several messages go in with one call, so the picture shows them as a list; the failure toast
    // after it takes a single text.
    QvIMMeetingExtendToast::showSuccessMessageArr(
        {QStringLiteral("会议已延长30分钟"), QStringLiteral("已开启会议录制"), QStringLiteral("已锁定会议")}, window);
    shots.save(window, "toast_result_list");
    QvIMMeetingExtendToast::showFailureMessage(QStringLiteral("延长会议失败，请稍后重试"), window);
    shots.save(window, "toast_result_failure");
  }
  // Loading cover and audio warning.
  {
    // The loading cover gets a window of its own, as large as the meeting window's constants say,
    // so it does not lie over the meeting window used below.
    QWidget window;
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    auto* loading = new QvIMLoadingView;
    loading->setParent(&window);
    // Pinned to the edges so that the cover fills the whole window without a size of its own.
    platform::ui::pinToEdges(loading, &window);
    loading->show();
    shots.save(&window, "loading_view");
    auto* audio = new QvIMAudioWrongView;
    audio->setParent(meeting->window());
    platform::ui::setAppKitFrame(audio, QRectF(4, 58, 240, 44));
    audio->show();
    // The warning was put into the meeting window and not into the local one above, so the picture
    // is taken there.
    shots.save(meeting->window(), "audio_wrong_view");
  }
}
