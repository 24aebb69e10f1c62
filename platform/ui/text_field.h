#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

namespace platform::ui {

// Styled text: runs of text, each with its font and colour, and one
// paragraph alignment (the part of attributed strings the client uses).
struct AttributedString {
  struct Run {
    QString text;
    QFont font;
    QColor color;
  };
  std::vector<Run> runs;
  Qt::Alignment alignment = Qt::AlignLeft;

  AttributedString() = default;
  AttributedString(const QString& text, const QFont& font, const QColor& color, Qt::Alignment align = Qt::AlignLeft)
      : runs{{text, font, color}}, alignment(align) {}

  QString string() const;
  bool empty() const { return string().isEmpty(); }
};

enum class LineBreakMode {
  kTruncateTail,    // one visual line per paragraph, "…" at the end when too long
  kCharWrapping,    // wraps at any character
  kWordWrapping,    // wraps at word boundaries, at any character for long words
};

// The platform's text field in its label configuration: no bezel, not
// editable, not selectable; draws its text in the frame from the top.
class TextField : public QWidget {
 public:
  explicit TextField(QWidget* parent = nullptr);

  void setStringValue(const QString& text);
  QString stringValue() const { return text_.string(); }
  void setAttributedStringValue(const AttributedString& text);
  const AttributedString& attributedStringValue() const { return text_; }

  void setFont(const QFont& font);
  QFont font() const { return font_; }
  void setTextColor(const QColor& color);
  QColor textColor() const { return color_; }
  void setAlignment(Qt::Alignment alignment);
  Qt::Alignment alignment() const { return text_.alignment; }
  void setLineBreakMode(LineBreakMode mode);
  LineBreakMode lineBreakMode() const { return mode_; }
  // 0: any number of lines.
  void setMaximumNumberOfLines(int lines);
  int maximumNumberOfLines() const { return maxLines_; }
  void setDrawsBackground(bool draws);
  bool drawsBackground() const { return drawsBackground_; }
  void setBackgroundColor(const QColor& color);
  // Lays the text out in the given width: whether the last shown line had to
  // be cut (ellipsis or a line limit).
  bool isTruncated() const;

  // The height the text needs in `width` with the field's line limit.
  double fittingHeight(double width) const;
  int lineCount(double width) const;

  // Height (line fragments with leading) of the text laid out in `width`;
  // `maxLines` 0 means unlimited. Widths of 0 or less mean unlimited width.
  static double textHeight(const AttributedString& text, double width, LineBreakMode mode, int maxLines = 0);
  // Width of the widest line of the text set without a width limit.
  static double textWidth(const AttributedString& text);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AttributedString styled() const;

  AttributedString text_;
  bool attributed_ = false;
  QFont font_;
  QColor color_ = Qt::black;
  LineBreakMode mode_ = LineBreakMode::kTruncateTail;
  int maxLines_ = 1;
  bool drawsBackground_ = false;
  QColor background_ = Qt::white;
};

}  // namespace platform::ui
