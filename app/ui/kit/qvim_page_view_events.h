#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// What a right-hand-panel page observes of its root view (appearing,
// disappearing, frame changes) and of its list: rows are made at the list's
// width, so a list that widens (laid out late, when first shown) makes them
// anew. A child of the root view; the page detaches it before it goes.
class QvIMPageViewEvents final : public QObject {
 public:
  struct Hooks {
    std::function<void()> appear;
    std::function<void()> disappear;
    std::function<void()> frameChanged;
    std::function<void()> listWidened;
  };

  QvIMPageViewEvents(QWidget* view, Hooks hooks);
  void watchList(QWidget* list);
  // Stops watching and drops the hooks.
  void detach();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> list_;
  Hooks hooks_;
};
