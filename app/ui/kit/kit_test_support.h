#pragma once

#include "app/ui/kit/qvim_meeting_extend_toast.h"

#include <QWidget>

#include <string>
#include <vector>

// The direct child views of one class (the views carry no meta-object of
// their own, so findChildren cannot tell them apart).
template <class T>
std::vector<T*> childViewsOf(const QWidget& view) {
  std::vector<T*> found;
  for (QObject* child : view.children()) {
    if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
  }
  return found;
}

// The texts of the toasts shown anywhere in `window`, in creation order.
inline std::vector<std::string> toastTexts(const QWidget& window) {
  std::vector<std::string> texts;
  for (QWidget* view : window.findChildren<QWidget*>())
    if (auto* toast = dynamic_cast<QvIMMeetingExtendToast*>(view)) texts.push_back(toast->detailString().toStdString());
  return texts;
}

inline int toastsSaying(const QWidget& window, const std::string& text) {
  int found = 0;
  for (const std::string& shown : toastTexts(window)) found += shown == text;
  return found;
}
