#pragma once

#include <QString>

#include <functional>

// A progress notice that is never shown: shared() gives no instance, so
// callers' texts go nowhere and their dismiss handlers never run.
class WaitSavingAlert {
 public:
  static WaitSavingAlert* shared() { return nullptr; }

  void showWithMsg(const QString& /*msg*/) {}
  void dismiss(bool /*animated*/) {}
  void showAndAutoDismissWithMsg(const QString& /*msg*/, const std::function<void()>& /*dismissBlock*/) {}
};
