// Renders of the floating live-subtitle window: one and two speakers at the
// smallest and the largest font, bilingual and in one language, hovered with
// its header, and the menus of its header buttons.
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "tools/ui_snapshots/snapshot_stage.h"
#include "tools/ui_snapshots/snapshots.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace subwin_snapshots {
namespace {

// The window is translucent: shown over the meeting's dark backdrop, with
// a margin, as it floats over the video.
class Backdrop final : public QWidget {
 public:
  static constexpr int kMargin = 20;
  // Adds the margin on both sides: a picture of 300 by 80 gives a backdrop of 340 by 120.
  explicit Backdrop(const QPixmap& picture) : picture_(picture) {
    resize(picture.width() + 2 * kMargin, picture.height() + 2 * kMargin);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#3a4a5a"));
    painter.drawPixmap(kMargin, kMargin, picture_);
  }

 private:
  QPixmap picture_;
};

// Qt events go first, so main queue work that they trigger still runs in the same call.
void idle() {
  QCoreApplication::processEvents();
  platform::dispatch::runMainQueueUntilIdle();
}

// The aid links a subtitle to its participant: the group adds a user under it, and windowWith sets
// the same aid on the model.
struct Speaker {
  const char* aid;
  const char* name;
  const char* recognised;
  const char* translated;
};

const Speaker kSpeakers[] = {
    {"snapshot-sub-1", "林晓", "今天我们先过一下第三季度的预算安排", "Let us first go through the budget for the third quarter"},
    {"snapshot-sub-2", "Tom Baker", "the numbers for march look fine to me", "三月份的数字我看没有问题"},
};

// Shows a window and feeds it one recognised text per speaker. The count indexes kSpeakers, so it
// must not exceed two. With zero no model is fed in, which is how the empty tip is rendered. The
// caller owns the controller and must hide it.
std::shared_ptr<QvIMAISubtitleController> windowWith(size_t speakers) {
  auto ctl = std::make_shared<QvIMAISubtitleController>();
  ctl->showSubtitleWindow();
  for (size_t i = 0; i < speakers; ++i) {
    auto model = QvIMAISubtitleModel::createWithDic({{"original", kSpeakers[i].recognised}, {"type", "0"}});
    model->setAid(kSpeakers[i].aid);
    ctl->dealWithSubtitleModel(model);
  }
  // The translation as it stands once the pacing has released it all.
  for (size_t i = 0; i < ctl->allArray().size(); ++i) ctl->allArray()[i]->setSureStringT(kSpeakers[i].translated);
  // The translations were written straight into the models, so the controller has to be told to
  // take them up.
  ctl->refreshWhenConfigChange();
  idle();
  return ctl;
}

}  // namespace
}  // namespace subwin_snapshots

CORANDEL_SNAPSHOT_GROUP(chromeSubtitleWindow) {
  namespace ss = subwin_snapshots;
  auto& shots = context.shots;
  auto& manager = QvMeetingManager::shared();
  auto& subtitles = QvIMSubtitleManager::shared();
  const snapshots::MeetingStage stage;
  for (const auto& speaker : ss::kSpeakers) {
    // The JSON library builds and escapes the user data here.
    manager.addUser(speaker.aid, nlohmann::json{{"userName", speaker.name}}.dump());
  }
  ss::idle();
  // The subtitle settings live in a shared manager, so the old values are read before the first
  // change and written back at the end.
  const auto fontBefore = subtitles.getSubtitleFontSize();
  const auto doubleBefore = subtitles.getSubtitleHideDoubleLanguage();
  const auto transportBefore = subtitles.getSubtitleTransportLanguage();
  // The same text as the value of toEnglish below, so the current language is one of those on
  // offer.
  subtitles.setSubtitleTransportLanguage("英语");
  // The host's menus, with the languages the service offers.
  const auto roleBefore = manager.myself()->role();
  manager.myself()->setRole(QvMUserModel::kRoleHost);
  const auto speakBefore = subtitles.speakLangArray();
  const auto translateBefore = subtitles.translateLangArray();
  QvIMAISpeakLangModel chinese;
  chinese.key = "cn";
  chinese.value = "中文";
  QvIMAISpeakLangModel english;
  english.key = "en";
  english.value = "英语";
  subtitles.setSpeakLangArray(std::vector<QvIMAISpeakLangModel>{chinese, english});
  QvIMAITranslateLangModel toChinese;
  toChinese.key = "cn";
  toChinese.value = "中文";
  QvIMAITranslateLangModel toEnglish;
  toEnglish.key = "en";
  toEnglish.value = "英语";
  subtitles.setTranslateLangArray(std::vector<QvIMAITranslateLangModel>{toChinese, toEnglish});

  // One row for each window. A hovered row also produces the two menu pictures.
  struct Render {
    const char* name;
    long font;
    bool hideDouble;
    size_t speakers;
    bool hovered;
  };
  for (const Render& render : {
           Render{"subwin_one_speaker_14_bilingual", 14, false, 1, false},
           Render{"subwin_two_speakers_14_bilingual", 14, false, 2, false},
           Render{"subwin_one_speaker_40_bilingual", 40, false, 1, false},
           Render{"subwin_two_speakers_40_bilingual", 40, false, 2, false},
           Render{"subwin_one_speaker_14_one_language", 14, true, 1, false},
           Render{"subwin_two_speakers_40_one_language", 40, true, 2, false},
           Render{"subwin_one_speaker_14_hovered", 14, false, 1, true},
           Render{"subwin_empty_tip_14", 14, false, 0, false},
       }) {
    // Both settings are in place before the controller is created, so the window is built with
    // this row's font and language mode.
    subtitles.setSubtitleFontSize(render.font);
    subtitles.setSubtitleHideDoubleLanguage(render.hideDouble);
    auto ctl = ss::windowWith(render.speakers);
    if (render.hovered) {
      // Called directly, because the stage has parked the pointer off screen.
      ctl->mouseEntered();
      ss::idle();
    }
    // The backdrop paints a copy of the view, so the subtitle window itself stays as it is for the
    // menus below.
    ss::Backdrop shot(ctl->view()->grab());
    shot.show();
    shots.save(&shot, render.name);
    // The PNG includes the margin, so the window's own size goes to the log.
    std::printf("  %s: window %.0f x %.0f\n", render.name, ctl->subtitleWindow()->frame().width(),
                ctl->subtitleWindow()->frame().height());

    if (render.hovered) {
      // Both header menus, opened from their buttons above the window.
      struct MenuShot {
        const char* name;
        bool more;
      };
      for (const MenuShot menu : {MenuShot{"subwin_more_menu", true}, MenuShot{"subwin_language_menu", false}}) {
        if (menu.more)
          ctl->moreSetAction(ctl->moreBtn());
        else
          ctl->languageSetAction(ctl->languageBtn());
        ss::idle();
        // Showing the picture closes the pop-up, which then deletes itself.
        QPointer<QWidget> open = menu.more ? static_cast<QWidget*>(ctl->morePopMenu()) : ctl->languagePopMenu();
        // Without a menu the loop goes on to the next one. This is logged but not counted as a
        // failed write.
        if (!open) {
          std::printf("  %s: no menu to render\n", menu.name);
          continue;
        }
        // The picture must be taken before the backdrop is shown, as the pop-up may be gone after
        // that.
        ss::Backdrop menuShot(open->grab());
        menuShot.show();
        shots.save(&menuShot, menu.name);
        // Tested again because the pop-up may have deleted itself since the grab, which turns the
        // QPointer null.
        if (open) open->close();
        ss::idle();
      }
    }
    // The window is hidden and this reference dropped before the queue is drained, so what the
    // closing leaves queued runs before the next row changes the settings.
    ctl->hideSubtitleWindow();
    ctl.reset();
    ss::idle();
  }

  manager.myself()->setRole(roleBefore);
  subtitles.setSpeakLangArray(speakBefore);
  subtitles.setTranslateLangArray(translateBefore);
  subtitles.setSubtitleFontSize(fontBefore);
  subtitles.setSubtitleHideDoubleLanguage(doubleBefore);
  // An empty value means there was no transport language to put back. The key is then removed, so
  // the one set above does not stay behind in the user defaults.
  if (transportBefore)
    subtitles.setSubtitleTransportLanguage(*transportBefore);
  else
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
  // The stage is destroyed after this, when the function returns, and only then restores the
  // account id and the pointer.
  for (const auto& speaker : ss::kSpeakers) manager.removeUser(speaker.aid);
  ss::idle();
}
