#pragma once

#include <QWidget>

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
