// The meeting window's side of the live subtitles: the offered languages,
// the floating subtitle window's controller and its callbacks, the subtitle
// settings menu of the foot menu and the share toolbar, and the incoming
// subtitle messages.
#include "app/ui/root/qv_meeting_root_view_ctl.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/core/wdsdk_safe_value.h"
#include "app/core/wdsdk_user_authentication.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/foundation/json_mapper.h"
#include "platform/ui/window.h"

#include <nlohmann/json.hpp>

namespace root_subtitle_control {

void subLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }

QvIMSubtitleManager& subtitles() { return QvIMSubtitleManager::shared(); }

// Looked up afresh on each call, so the answer follows the current room. The pointer may be null
// while no meeting info is held; callers check it before use.
std::shared_ptr<QvMeetingSocketModel_MeetingInfo> subtitleRoom() {
  return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
}

// Without room info the answer is false: the menu then shows the members' entry unmarked, and the
// attendee switch asks for "on".
bool attendeeSubtitlesAllowed() {
  const auto info = subtitleRoom();
  return info && info->attendeeSubtitlesStatus();
}

// A stored display name, or the default one when none is stored.
std::string storedOrDefault(const std::optional<std::string>& name) {
  return WdSDKCommonTool::isNULL(name) ? std::string(QvMeetingRootViewCtl::kSubtitleDefaultLanguage) : *name;
}

// The returned optional is engaged on both paths. Anything but an array gives an empty list, not
// nullopt, and the settings menu treats the two alike: neither adds a language.
template <class Model>
std::optional<std::vector<Model>> modelsOfArray(const nlohmann::json& array) {
  std::vector<Model> models;
  if (!array.is_array()) return models;
  for (const auto& element : array) models.push_back(platform::foundation::modelFromJson<Model>(element));
  return models;
}

// QString::arg puts the name in place of the format's lowest-numbered marker, which gives titles
// such as "发言语种: 中文".
QString fillTitle(const char* format, const std::string& name) {
  return QString::fromUtf8(format).arg(QString::fromStdString(name));
}

}  // namespace root_subtitle_control

namespace subctl = root_subtitle_control;

// --- Offered languages ---

void QvMeetingRootViewCtl::queryAvailableLanguage() {
  // The reply handler is a static member and holds no reference to this window, so a late reply
  // can still fill the shared subtitle manager. Without a request manager nothing is asked and the
  // lists stay as they are.
  if (reqMgr_) reqMgr_->getSubtitleSystemConfigWithReturnInfo(&QvMeetingRootViewCtl::applySubtitleSysConfig);
}

// Both language lists are replaced or neither is: the return code and the configuration's type are
// checked before the first setter runs. A refused request returns without a log line.
void QvMeetingRootViewCtl::applySubtitleSysConfig(const nlohmann::json& reply) {
  if (wdsdk_safe_StringFroKey(reply, "retcode") != "000000") return;
  // Reports the request only, before the configuration has been looked at, so the parse failure
  // below can follow it in the log.
  subctl::subLog("[mac-rtc][mac-mervo] 查询当前可用语种接口成功");
  const nlohmann::json biz = wdsdk_safe_DictionaryFroKey(reply, "biz");
  const auto config = qvimDicForKey(biz, "subtitlesSysConfig");
  if (!config) {
    subctl::subLog("[mac-rtc][mac-mervo] subtitlesSysConfig 不是字典，解析失败！");
    return;
  }
  // A list is replaced as a whole, not merged with the earlier one; an empty array therefore
  // clears the offered languages.
  subctl::subtitles().setSpeakLangArray(
      subctl::modelsOfArray<QvIMAISpeakLangModel>(wdsdk_safe_ArrayFroKey(*config, "lang")));
  subctl::subtitles().setTranslateLangArray(
      subctl::modelsOfArray<QvIMAITranslateLangModel>(wdsdk_safe_ArrayFroKey(*config, "translateLang")));
}

// --- The subtitle window's controller ---

bool QvMeetingRootViewCtl::hasSubtitleCtrl() const { return subtitleCtrl_ != nullptr; }

// May be called repeatedly: an existing controller keeps its window and callbacks. After
// hideSubtitleWindow has dropped it, the next call builds a new one and wires all four callbacks
// again.
void QvMeetingRootViewCtl::createSubtitleCtrl() {
  if (subtitleCtrl_) {
    subctl::subLog("[mac-rtc][mac-mervo] 字幕控制器已创建-return");
    return;
  }
  subtitleCtrl_ = std::make_shared<QvIMAISubtitleController>();
  // The meeting window owns the controller and the controller holds these callbacks. A strong
  // pointer in them would close a cycle and keep both alive; with a weak one a callback does
  // nothing once the window object is gone.
  const auto weak = weakSelf();
  subtitleCtrl_->setSpeakCallback([weak](const std::string& name) {
    if (const auto self = weak.lock()) self->subtitleSpeakChosen(name);
  });
  // The stored translation is read when the callback runs, not when it is set, so the comparison
  // in subtitleTranslateChosen uses the language in force at that moment.
  subtitleCtrl_->setTranslateCallback([weak](const std::string& name) {
    if (const auto self = weak.lock())
      self->subtitleTranslateChosen(name, subctl::storedOrDefault(subctl::subtitles().getSubtitleTransportLanguage()));
  });
  // The string handed over is ignored; the new state is worked out from the room's own status.
  subtitleCtrl_->setAttendeeCallback([weak](const std::string&) {
    if (const auto self = weak.lock()) self->subtitleAttendeeSwitchChosen();
  });
  // Only sends the command to switch subtitles off. The window and its controller are left
  // untouched here.
  subtitleCtrl_->setCloseCallback([weak] {
    const auto self = weak.lock();
    if (!self) return;
    subctl::subLog("[mac-rtc][mac-mervo] 字幕工具栏-点击 关闭字幕");
    if (self->socketCommandMgr_) self->socketCommandMgr_->switchSubtitles(false);
  });
}

// The name is not compared with the current language, so choosing the same one again sends it
// again. The by-user flag is set even when there is no command manager to send through.
void QvMeetingRootViewCtl::subtitleSpeakChosen(const std::string& name) {
  const std::string code = subctl::subtitles().getLangFromName(name);
  setSpeakByUser_ = true;
  if (socketCommandMgr_) socketCommandMgr_->setSubtitlesLanguage(code);
}

// The order of the tests matters. "No translation" comes before the comparison, so it goes out
// even when it is already current: "不翻译" over "不翻译" sends an empty code with the switch off, while
// "英文" over "英文" sends nothing.
void QvMeetingRootViewCtl::subtitleTranslateChosen(const std::string& name, const std::string& current) {
  if (!socketCommandMgr_) return;
  if (name == QvIMSubtitleManager::kNoTranslation) {
    socketCommandMgr_->setSubtitlesTranslateLanguage("", false);
    return;
  }
  if (name == current) return;
  // Translation names are looked up in the translation list: a language only
  // it offers would otherwise go out as "cn".
  socketCommandMgr_->setSubtitlesTranslateLanguage(subctl::subtitles().getTranslateLangFromName(name), true);
}

// Asks for the opposite of the room's status but does not change that status itself. Two calls
// before the status is updated therefore send the same value.
void QvMeetingRootViewCtl::subtitleAttendeeSwitchChosen() {
  if (socketCommandMgr_) socketCommandMgr_->switchAttendeeSubtitles(!subctl::attendeeSubtitlesAllowed());
}

// Leaving or being removed: the window goes and so does its controller.
void QvMeetingRootViewCtl::hideSubtitleWindow() {
  // Hiding comes first because it needs the controller that the reset lets go. With no controller
  // both steps do nothing, so a repeated call is harmless.
  if (subtitleCtrl_) subtitleCtrl_->hideSubtitleWindow();
  subtitleCtrl_.reset();
}

// Passes on one tick; the counting is done by the controller, which orders its window out after
// enough ticks without speech.
void QvMeetingRootViewCtl::subtitleTimeCountAction() {
  if (subtitleCtrl_) subtitleCtrl_->timeCountAction();
}

// A missing controller counts as hidden, so callers need not ask hasSubtitleCtrl first.
bool QvMeetingRootViewCtl::subtitleWindowIsHidden() const { return !subtitleCtrl_ || subtitleCtrl_->isWindowHide(); }

// The null check on the window matters: a detached subtitle window has a null parent, which would
// otherwise equal a null argument and pass as a child.
bool QvMeetingRootViewCtl::subtitleWindowIsChildOf(const std::shared_ptr<platform::ui::Window>& window) const {
  if (!subtitleCtrl_ || !window) return false;
  const auto subtitleWindow = subtitleCtrl_->subtitleWindow();
  return subtitleWindow && subtitleWindow->parentWindow() == window;
}

// --- The meeting window moves ---

// A subtitle window inside the meeting window is attached and moves with it;
// one outside stays where the user put it.
void QvMeetingRootViewCtl::windowMoveAction() {
  if (!subtitleCtrl_) return;
  // A hidden window must not reach the attaching step below, so the move ends here with a log
  // line.
  if (subtitleCtrl_->isWindowHide()) {
    subctl::subLog(kLogSubtitleWindowHidden);
    return;
  }
  const auto window = mainWindow();
  QvIMSubtitleManager& manager = subctl::subtitles();
  // The containment result is the attach flag: true makes the subtitle window a child of the
  // meeting window, false detaches it. Judging again on each move lets a window dragged outside
  // come loose.
  manager.switchSubtitleWindowToMainWindow(window, manager.judgeSubtitleContainInWindow(window));
}

// Detached first, so that it stays on screen while the meeting window is miniaturised.
void QvMeetingRootViewCtl::windowWillMiniaturizeAction() {
  const auto window = mainWindow();
  if (subtitleWindowIsChildOf(window)) subctl::subtitles().switchSubtitleWindowToMainWindow(window, false);
}

// --- The settings menu ---

QvIMPopMenuView* QvMeetingRootViewCtl::subtitleMenu() const {
  // The cast is unchecked. It holds as long as subtitleMenu_ is given nothing but a
  // QvIMPopMenuView, as showSubtitleConfigView does.
  return static_cast<QvIMPopMenuView*>(subtitleMenu_.data());
}

// Builds the whole menu from the state at opening. Titles, marks and most click blocks use these
// copies, so a choice is judged against what the user saw, and a change shows only in the next
// menu.
void QvMeetingRootViewCtl::showSubtitleConfigView(QWidget* anchor, bool isShare) {
  if (!anchor) return;
  QvIMSubtitleManager& manager = subctl::subtitles();
  const std::string speak = subctl::storedOrDefault(manager.getSubtitleSpeakLanguage());
  const std::string translate = subctl::storedOrDefault(manager.getSubtitleTransportLanguage());
  // The setting is stored as "hide" while the menu entry says "shown", hence the negation.
  const bool bilingualShown = !manager.getSubtitleHideDoubleLanguage();
  const bool membersAllowed = subctl::attendeeSubtitlesAllowed();
  const auto weak = weakSelf();

  // Sub-entries carry empty blocks: the parent entry's block receives the chosen sub-entry's
  // title. The mark compares display names, not codes.
  QvIMPopMenuModelList speakItems;
  if (const auto& list = manager.speakLangArray()) {
    for (const auto& language : *list)
      speakItems.push_back(QvIMPopMenuModel::create(QString::fromStdString(language.value), QString(),
                                                    language.value == speak, {}, QvIMPopMenuModel::ClickBlock()));
  }
  QvIMPopMenuModelList translateItems;
  // This entry is there whether or not the list has arrived, so the translation submenu is not
  // empty and its block needs no guard like the speaking one.
  translateItems.push_back(QvIMPopMenuModel::create(QString::fromUtf8(QvIMSubtitleManager::kNoTranslation), QString(),
                                                    translate == QvIMSubtitleManager::kNoTranslation, {},
                                                    QvIMPopMenuModel::ClickBlock()));
  if (const auto& list = manager.translateLangArray()) {
    for (const auto& language : *list)
      translateItems.push_back(QvIMPopMenuModel::create(QString::fromStdString(language.value), QString(),
                                                        language.value == translate, {},
                                                        QvIMPopMenuModel::ClickBlock()));
  }

  // An entry without sub-entries (the lists have not arrived) would hand its
  // own title to the block; it sends nothing then.
  QvIMPopMenuModel::ClickBlock onSpeak;
  if (!speakItems.empty()) {
    onSpeak = [weak](const QString& title) {
      if (const auto self = weak.lock()) self->subtitleSpeakChosen(title.toStdString());
    };
  }
  QvIMPopMenuModel::ClickBlock onTranslate = [weak, translate](const QString& title) {
    if (const auto self = weak.lock()) self->subtitleTranslateChosen(title.toStdString(), translate);
  };

  QvIMPopMenuModelList items;
  items.push_back(QvIMPopMenuModel::create(subctl::fillTitle(kSubtitleSpeakFormat, speak), QString(), false,
                                           std::move(speakItems), std::move(onSpeak)));
  items.push_back(QvIMPopMenuModel::create(subctl::fillTitle(kSubtitleTranslateFormat, translate), QString(), false,
                                           std::move(translateItems), std::move(onTranslate)));
  items.push_back(QvIMPopMenuModel::create(QString::fromUtf8(kSubtitleBilingual), QString(), bilingualShown, {},
                                           [weak, bilingualShown](const QString&) {
                                             // Passing the old "shown" value as the new "hide"
                                             // value is the toggle: shown (true) stores hide =
                                             // true, hidden (false) stores hide = false. It is
                                             // stored even when the window is gone; only the
                                             // refresh needs the controller.
                                             subctl::subtitles().setSubtitleHideDoubleLanguage(bilingualShown);
                                             const auto self = weak.lock();
                                             if (self && self->subtitleCtrl_) self->subtitleCtrl_->refreshWhenConfigChange();
                                           }));
  const auto me = meetingManager().myself();
  // The fourth entry is for the initiator; without a user model it is left out as well.
  if (me && me->isInitiator()) {
    items.push_back(QvIMPopMenuModel::create(QString::fromUtf8(kSubtitleMembersAllowed), QString(), membersAllowed, {},
                                             [weak, membersAllowed](const QString&) {
                                               const auto self = weak.lock();
                                               if (self && self->socketCommandMgr_)
                                                 self->socketCommandMgr_->switchAttendeeSubtitles(!membersAllowed);
                                             }));
  }

  auto* menu = new QvIMPopMenuView(std::move(items), anchor);
  // Built for one showing: gone once it closes.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  subtitleMenu_ = menu;
  // The size is needed before the menu is shown, since the position is worked out from it.
  const QSize size = menu->sizeHint();
  // Centres the menu on the anchor: an anchor 40 wide and a menu 200 wide give 20 - 100 = -80, so
  // the menu starts 80 left of the anchor.
  const double x = anchor->width() / 2.0 - size.width() / 2.0;
  // Above the foot menu's button; from the top of the share toolbar's downwards.
  const double y = isShare ? 0.0 : anchor->height() + size.height();
  // The point is the menu's top left corner in the anchor's coordinates, with y counted upwards
  // from its bottom edge. For an anchor 40 high and a menu 120 high, y = 160 leaves the menu's
  // bottom at 40, the anchor's top; y = 0 hangs it from the bottom edge.
  menu->popUpAtLocation(QPointF(x, y), anchor);
}

// --- Incoming subtitles ---

void QvMeetingRootViewCtl::dealWithSubtitleMessage(const nlohmann::json& message) {
  // Messages that come while there is no controller are dropped, not kept for a later one.
  if (!subtitleCtrl_) return;
  const nlohmann::json body = wdsdk_safe_DictionaryFroKey(message, "body");
  const nlohmann::json result = wdsdk_safe_DictionaryFroKey(body, "trans_result");
  // The id stands beside the result in the body, not within it, so the model built from the result
  // has to be given it separately.
  const std::string aid = wdsdk_safe_StringFroKey(body, "aid");
  const auto model = QvIMAISubtitleModel::createWithDic(result);
  // A result that gives no model, or one without original text, is dropped before it reaches the
  // window.
  if (!model || WdSDKCommonTool::isNULL(model->original())) return;
  model->setAid(aid);
  subtitleCtrl_->dealWithSubtitleModel(model);
}
