#pragma once

#include <QWidget>

// A holder whose every subview fills it exactly, now and after resizes.
class QvIMShowView : public QWidget {
 public:
  explicit QvIMShowView(QWidget* parent = nullptr) : QWidget(parent) {}

  void addSubview(QWidget* view);
};
