/*
 * Builds Qt mouse, enter and leave events and delivers them synchronously, so a test can check the
 * widget as soon as a call returns.
 */
#pragma once

// Mouse and hover events the window chrome's tables send to their widgets.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

namespace chrome_test {

inline void sendMouse(QWidget* target, QEvent::Type type, const QPointF& at) {
  // Qt's `buttons` is the state after the event: left is held after a press and no longer after a
  // release. A move carries no button at all, so it is a hover and not a drag.
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

inline void sendClick(QWidget* target, const QPointF& pressAt, const QPointF& releaseAt) {
  sendMouse(target, QEvent::MouseButtonPress, pressAt);
  sendMouse(target, QEvent::MouseButtonRelease, releaseAt);
}

inline void sendEnter(QWidget* target, const QPointF& at) {
  QEnterEvent event(at, at, target->mapToGlobal(at));
  QCoreApplication::sendEvent(target, &event);
}

inline void sendLeave(QWidget* target) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(target, &event);
}

}  // namespace chrome_test
