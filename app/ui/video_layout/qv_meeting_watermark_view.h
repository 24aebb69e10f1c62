#pragma once

#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

// One slanted mark of the watermark: its text turned 30 degrees
// counter-clockwise about the centre of its frame. The widget is larger than
// the frame so the turned text is never cut by it.
class QvMeetingWatermarkMarkView : public QWidget {
 public:
  static constexpr double kFontSize = 20;
  static constexpr double kFillAlpha = 0.2;
  static constexpr double kOutlineAlpha = 0.16;
  // Of the font size, as the outline of the filled glyphs.
  static constexpr double kOutlinePercent = 3;
  static constexpr int kTextTop = 10;
  static constexpr int kMaxLines = 2;
  static constexpr double kAngle = 30;

  QvMeetingWatermarkMarkView(const QString& text, QWidget* parent);

  // The mark's frame in its superview, as placed (not the turned extent).
  QRect frame() const { return frame_; }
  void setFrame(const QRect& frame);
  const QString& text() const { return text_; }
  // The lines the text is set in: at most two.
  QStringList lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QRect frame_;
};

// A faint slanted text watermark over a view: one mark in the centre
// (style 0) or staggered rows of marks sized by the main screen. The mouse
// goes through it to the views beneath.
class QvMeetingWatermarkView : public QWidget {
 public:
  static constexpr int kTag = 230410;
  static constexpr int kMaxNameCharacters = 12;
  static constexpr int kCentredWidth = 260;
  static constexpr int kCentredHeight = 58;
  static constexpr int kTileWidth = 260;
  static constexpr int kTileHeight = 68;
  static constexpr int kFirstX = 112;
  static constexpr int kFirstY = 57;
  static constexpr int kRowX = 16;
  static constexpr int kOddRowShift = 167;
  static constexpr int kColumnGap = 137;
  static constexpr int kRowGap = 192;
  static constexpr int kRowStep = 58 + kRowGap;
  using ScreenSizeProvider = std::function<QSizeF()>;

  // Covers `view` edge to edge and lays out its marks; `view` owns it.
  static QvMeetingWatermarkView* showWatermarkWithMsg(const QString& msg, const QString& submsg, unsigned style,
                                                      QWidget* view);
  QvMeetingWatermarkView(const QString& msg, const QString& submsg, unsigned style);

  static int tagForInstances() { return kTag; }
  // Removes, at once, the overlays that are direct subviews of `view`.
  static void dismissWatermarkOnView(QWidget* view);
  // Queued on the main queue: the overlays in the content view of every
  // window whose title contains `name`, or of every window.
  static void dismissWatermarkOnWindowNamed(const QString& name);
  static void dismissWatermarkOnAllWindows();

  // The main screen's size by default; tests stand in a screen of their own
  // (none restores the default).
  static void setScreenSizeProvider(ScreenSizeProvider provider);
  static QSizeF screenSize();

  void populateWatermark();
  void populateMarkMsg(const QString& text);
  QvMeetingWatermarkMarkView* createWaterMarkView(const QString& text);

  int tag() const { return kTag; }
  unsigned style() const { return style_; }
  const QString& msg() const { return msg_; }
  const QString& submsg() const { return submsg_; }
  std::vector<QvMeetingWatermarkMarkView*> marks() const;

 private:
  unsigned style_;
  QString msg_;
  QString submsg_;
};
