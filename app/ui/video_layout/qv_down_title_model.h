#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

// One row of a tile's command menu: its text, a separator line below it,
// the command it stands for, and an optional title colour.
class QvDownTitleModel {
 public:
  // Command types; the root controller decides what each one does.
  static constexpr uint64_t kMicrophoneOn = 0;
  static constexpr uint64_t kMicrophoneOff = 1;
  static constexpr uint64_t kCameraOn = 2;
  static constexpr uint64_t kCameraOff = 3;
  static constexpr uint64_t kChat = 4;
  static constexpr uint64_t kRename = 5;
  static constexpr uint64_t kMakeHost = 6;
  static constexpr uint64_t kMakeCoHost = 8;
  static constexpr uint64_t kCancelCoHost = 9;
  static constexpr uint64_t kPinVideo = 10;
  static constexpr uint64_t kReplacePin = 11;
  static constexpr uint64_t kCancelPin = 12;
  static constexpr uint64_t kSetFocusVideo = 13;
  static constexpr uint64_t kReplaceFocusVideo = 14;
  static constexpr uint64_t kCancelFocusVideo = 15;
  static constexpr uint64_t kRemove = 16;

  QvDownTitleModel(const QString& title, bool showLine, uint64_t type);
  QvDownTitleModel(const QString& title, bool showLine, uint64_t type, const QColor& titleColor);

  const QString& title() const { return title_; }
  void setTitle(const QString& title) { title_ = title; }
  bool showLine() const { return showLine_; }
  void setShowLine(bool showLine) { showLine_ = showLine; }
  uint64_t type() const { return type_; }
  void setType(uint64_t type) { type_ = type; }
  // Invalid: none (the row draws black).
  const QColor& titleColor() const { return titleColor_; }
  void setTitleColor(const QColor& color) { titleColor_ = color; }

 private:
  QString title_;
  bool showLine_ = false;
  uint64_t type_ = 0;
  QColor titleColor_;
};
