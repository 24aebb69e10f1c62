#pragma once

#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/text_field.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <vector>

class NSLabel;
class QvIMSubtitleDataModel;

// A multi-line text field whose text may carry background colours on some of
// its characters (the search hits). Laid out as the entry heights measure it.
class QvIMSubtitleHighlightTextField : public platform::ui::TextField {
 public:
  struct Highlight {
    int location = 0;  // UTF-16 code units
    int length = 0;
    QColor color;
  };

  explicit QvIMSubtitleHighlightTextField(QWidget* parent = nullptr);

  void setHighlights(std::vector<Highlight> highlights);
  const std::vector<Highlight>& highlights() const { return highlights_; }
  // The text colour and the background at one UTF-16 position; an invalid
  // colour where the text has none.
  QColor colorAt(int position) const;
  QColor backgroundAt(int position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Highlight> highlights_;
};

// One transcript entry in the transcript list: the speaker's avatar, name and
// the time the segment began, the recognised text with the search hits and
// the in-progress text set apart, and the translation below. Its fixed parts
// are the ones the entry heights assume (44 points, 52 with a translation).
// Main thread only.
class QvIMSubtitleDetailCell : public QWidget {
 public:
  static constexpr const char* kIdentifier = "QvIMSubtitleDetailCell";
  static constexpr int kInset = 16;
  static constexpr int kAvatarTop = 4;
  static constexpr int kAvatarSize = 24;
  static constexpr int kGap = 8;
  static constexpr int kNameHeight = 16;
  static constexpr int kNameMaxWidth = 244;
  static constexpr int kTimeHeight = 12;
  static constexpr int kTextTop = 4;
  static constexpr int kTranslationGap = 8;
  static constexpr int kBottom = 12;
  static constexpr double kNameFontSize = 12;
  static constexpr double kTimeFontSize = 10;
  static constexpr double kAvatarFontSize = 12;
  static constexpr double kLabelAlpha = 0.46;
  static constexpr const char* kHitColor = "FFC229";
  static constexpr const char* kCurrentHitColor = "FA5151";
  static constexpr const char* kInProgressColor = "E18200";

  explicit QvIMSubtitleDetailCell(QWidget* parent = nullptr);
  ~QvIMSubtitleDetailCell() override;

  // Shows the entry, held weakly; a reused cell keeps nothing of the last one.
  void setDataModel(const std::shared_ptr<QvIMSubtitleDataModel>& model);
  std::shared_ptr<QvIMSubtitleDataModel> dataModel() const { return dataModel_.lock(); }

  qvim_chrome::LayerButton* logoBtn() const { return logoBtn_; }
  NSLabel* nameLab() const { return nameLab_; }
  NSLabel* timeLab() const { return timeLab_; }
  QvIMSubtitleHighlightTextField* originText() const { return originText_; }
  platform::ui::TextField* translateText() const { return translateText_; }
  // The gap between the recognised text and the translation: 8, or 0 without one.
  int translateGap() const { return translateGap_; }
  int originHeight() const { return originHeight_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupView();
  void setupUI();
  void setupLayout();

  std::weak_ptr<QvIMSubtitleDataModel> dataModel_;
  qvim_chrome::LayerButton* logoBtn_ = nullptr;
  NSLabel* nameLab_ = nullptr;
  NSLabel* timeLab_ = nullptr;
  QvIMSubtitleHighlightTextField* originText_ = nullptr;
  platform::ui::TextField* translateText_ = nullptr;
  int originHeight_ = 0;
  int translateGap_ = 0;
};
