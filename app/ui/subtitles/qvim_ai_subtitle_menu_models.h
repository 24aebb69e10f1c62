#pragma once

#include "app/ui/kit/qvim_pop_menu_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <string>

class QWidget;
class QvIMPopMenuView;

// The more and language menus of the live subtitle window's header, built
// anew on every click from the stored preferences and the room's state. The
// font size and the bilingual flag are stored here and the window told; the
// other choices go to the handlers the root controller set (an unset one is
// skipped).
class QvIMAISubtitleMenus {
 public:
  using NameCallback = std::function<void(const std::string& name)>;

  static constexpr const char* kFontSizeTitle = "字号大小: %@";
  static constexpr const char* kAttendeeTitle = "允许成员开启字幕";
  static constexpr const char* kSpeakTitle = "发言语种: %@";
  static constexpr const char* kTranslateTitle = "翻译显示: %@";
  static constexpr const char* kBilingualTitle = "同时显示双语";
  static constexpr const char* kDefaultFontSizeText = "14";
  static constexpr long kFontSizes[] = {14, 18, 24, 32, 40};
  // Between the menu's bottom edge and the header's top edge.
  static constexpr double kMenuGap = 2;

  struct MoreHandlers {
    // A new size was stored.
    std::function<void(long size)> fontSizeChanged;
    NameCallback attendeeCallback;
  };
  struct LanguageHandlers {
    // The translation and bilingual choices run this first.
    std::function<void()> clearMouseIn;
    NameCallback speakCallback;
    NameCallback translateCallback;
    // The flag was stored.
    std::function<void()> bilingualChanged;
  };

  // The font-size entry, and for the host the attendee-subtitles entry.
  static QvIMPopMenuModelList moreMenuModels(MoreHandlers handlers);
  // The speaking, translation and bilingual entries.
  static QvIMPopMenuModelList languageMenuModels(LanguageHandlers handlers);

  // Top-left corner of a menu in the header's bottom-left coordinates:
  // centred over the button, opening above the header.
  static QPointF menuLocation(const QRectF& buttonFrame, double headerHeight, const QSizeF& menuSize);
  // Pops the menu up at that place over `header`; `button` is a subview of it.
  static void popUp(QvIMPopMenuView* menu, QWidget* button, QWidget* header);
};
