#pragma once

#include "platform/ui/box.h"
#include "platform/ui/scroll_view.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QTextDocument;
class QVariantAnimation;
class QvIMAISubtitleModel;
class QvIMCenterLogoView;

// How a subtitle line draws its text.
struct QvIMAISubtitleTextAttributes {
  QFont font;
  QColor color;
  double minimumLineHeight = 0;
};

// The text of one subtitle line: wraps at its width, not selectable, clear
// background. It is at least as high as its scroll view and grows with its
// text, so documentHeight() tells how far the line would have to scroll.
class QvIMAISubtitleTextView : public QWidget {
 public:
  explicit QvIMAISubtitleTextView(QWidget* parent = nullptr);
  ~QvIMAISubtitleTextView() override;

  void setTypingAttributes(const QvIMAISubtitleTextAttributes& attributes);
  const QvIMAISubtitleTextAttributes& typingAttributes() const { return attributes_; }
  void setString(const QString& text);
  QString string() const;
  // Height of the laid-out text at the current width.
  double textHeight() const;
  // As high as the text, and at least as high as the scroll view.
  void sizeToFit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  QvIMAISubtitleTextAttributes attributes_;
  QTextDocument* document_ = nullptr;
  bool fitting_ = false;
};

// The scroll view of a subtitle line: the user cannot scroll it (the wheel is
// ignored); the cells move it to show the end of the text.
class QvIMAnimationScrollview : public platform::ui::ScrollView {
 public:
  static constexpr int kScrollAnimationMs = 100;

  explicit QvIMAnimationScrollview(QWidget* parent = nullptr);
  ~QvIMAnimationScrollview() override;

  // A request for the offset already scrolled to does nothing.
  void scrollToPoint(const QPointF& point, bool animated);
  double lastHeight() const { return lastHeight_; }
  double currentHeight() const { return currentHeight_; }

 private:
  double lastHeight_ = 0;
  double currentHeight_ = 0;
  QVariantAnimation* animation_ = nullptr;
};

// A row of the live subtitle window: a letter avatar and two lines, main above
// sub, whose texts follow the subtitle preferences (translation, recognised
// speech or both). The lines keep showing the newest text and ask the speaker
// record to drop its older half once they grow too long. Main thread only.
class QvIMAISubtitleTableCell : public platform::ui::Box {
 public:
  static constexpr int kAvatarLeft = 15;
  static constexpr int kLineLeftGap = 10;
  static constexpr int kLineRightInset = 15;
  static constexpr int kMainLineTop = 4;
  static constexpr int kDefaultFontSize = 14;
  static constexpr double kMainTextAlpha = 0.86;
  static constexpr double kSubTextAlpha = 0.46;

  ~QvIMAISubtitleTableCell() override;

  // By the subtitle font size: L and the avatar letter's size.
  static int returnLineHeight();
  static double returnLogoSize();
  static int lineHeightForFontSize(int64_t fontSize);
  static double logoSizeForFontSize(int64_t fontSize);
  static QvIMAISubtitleTextAttributes returnSingleMainAttribute();
  static QvIMAISubtitleTextAttributes returnCoupleMainAttribute();
  static QvIMAISubtitleTextAttributes returnSubAttribute();

  // Display mode from the preferences.
  static bool isSmallLanguage();
  // Bilingual: translation above, recognised text below.
  static bool whetherShowSub();
  // Translation only.
  static bool mainTextShowTranslate();

  // Rebuilds the subviews for the current font size and mode and shows the
  // record; the record's texts are set without scrolling.
  void setModel(const std::shared_ptr<QvIMAISubtitleModel>& model);
  // After a fragment was merged into the record.
  virtual void refreshWhenModelUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) = 0;
  // After the record released a translation token.
  virtual void refreshTranslateTextWithModel(const std::shared_ptr<QvIMAISubtitleModel>& model) = 0;
  // The speaker's display name changed: the avatar takes the participant's letter.
  void refreshWhenNameChange();

  const std::shared_ptr<QvIMAISubtitleModel>& model() const { return model_; }
  QvIMCenterLogoView* logoView() const { return logoView_; }
  QvIMAnimationScrollview* mainScroll() const { return mainScroll_; }
  QvIMAISubtitleTextView* mainTextView() const { return mainTextView_; }
  QvIMAnimationScrollview* subScroll() const { return subScroll_; }
  QvIMAISubtitleTextView* subTextView() const { return subTextView_; }
  // The main line's height: L, or 2 L once a single cell's line has grown.
  double mainLineHeight() const { return mainLineHeight_; }

 protected:
  explicit QvIMAISubtitleTableCell(QWidget* parent);

  virtual int avatarTop() const = 0;
  virtual void didSetModel() {}
  virtual QvIMAISubtitleTextAttributes mainAttribute() const = 0;

  void resizeEvent(QResizeEvent* event) override;
  void layoutContent();
  // Sets a line's text and answers D > V; an empty text never scrolls.
  static bool setLineText(QvIMAnimationScrollview* scroll, QvIMAISubtitleTextView* text, const std::string& value);
  static double documentHeight(const QvIMAISubtitleTextView* text);
  static double visibleHeight(const QvIMAnimationScrollview* scroll);
  static void scrollToEnd(QvIMAnimationScrollview* scroll, const QvIMAISubtitleTextView* text);

  std::shared_ptr<QvIMAISubtitleModel> model_;
  QvIMCenterLogoView* logoView_ = nullptr;
  QvIMAnimationScrollview* mainScroll_ = nullptr;
  QvIMAISubtitleTextView* mainTextView_ = nullptr;
  QvIMAnimationScrollview* subScroll_ = nullptr;
  QvIMAISubtitleTextView* subTextView_ = nullptr;
  int lineHeight_ = 22;
  double mainLineHeight_ = 22;

 private:
  void buildSubviews();
  void removeSubviews();
  void showAvatar();
};

// The row while the window shows one speaker: its main line may grow to two
// lines once per rebuild.
class QvIMAISubtitleSingleTableCell : public QvIMAISubtitleTableCell {
 public:
  static constexpr int kAvatarTop = 5;
  // Text height, in line heights, past which the record is halved.
  static constexpr int kMainLinesKept = 10;
  static constexpr int kSubLinesKept = 6;

  explicit QvIMAISubtitleSingleTableCell(QWidget* parent = nullptr);
  ~QvIMAISubtitleSingleTableCell() override;

  void refreshWhenModelUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) override;
  void refreshTranslateTextWithModel(const std::shared_ptr<QvIMAISubtitleModel>& model) override;
  double lastSubHeight() const { return lastSubHeight_; }

 protected:
  int avatarTop() const override { return kAvatarTop; }
  void didSetModel() override;
  QvIMAISubtitleTextAttributes mainAttribute() const override { return returnSingleMainAttribute(); }

 private:
  // Grows a one-line main line (answers true) or scrolls it to its end.
  bool growOrScrollMainLine();

  double lastSubHeight_ = 0;
};

// The row while the window shows two speakers: both lines stay one line high.
class QvIMAISubtitleCoupleTableCell : public QvIMAISubtitleTableCell {
 public:
  static constexpr int kAvatarTopSpaced = 8;
  static constexpr int kAvatarTop = 5;
  // Text height, in line views, past which the record is halved.
  static constexpr int kLinesKept = 6;

  explicit QvIMAISubtitleCoupleTableCell(QWidget* parent = nullptr);
  ~QvIMAISubtitleCoupleTableCell() override;

  void refreshWhenModelUpdate(const std::shared_ptr<QvIMAISubtitleModel>& model) override;
  void refreshTranslateTextWithModel(const std::shared_ptr<QvIMAISubtitleModel>& model) override;

 protected:
  int avatarTop() const override;
  QvIMAISubtitleTextAttributes mainAttribute() const override { return returnCoupleMainAttribute(); }
};

// The subtitle table's row view: each subtitle cell spans the row's width.
class QvIMAISubtitleRowView : public QWidget {
 public:
  explicit QvIMAISubtitleRowView(QWidget* parent = nullptr);
  ~QvIMAISubtitleRowView() override;

  // Each subtitle cell child at x 0 and the row's full width, keeping y and height.
  void layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
};
