/*
 * Turns the signals of one QWebSocket into the callbacks of a WdSDKWebSocketReports. The four
 * handlers share one small record that remembers whether the socket opened and whether its end was
 * reported. Error and disconnect can both follow from one broken link, so whichever arrives first
 * reports the end and the other returns early.
 */
#include "app/core/wdsdk_web_socket_reports.h"

#include <QWebSocket>

#include <memory>

// Qt's lookup and connecting states, like bound and listening, fall to the default and count as
// connecting (0).
int wdsdk_webSocketReadyState(QAbstractSocket::SocketState state) {
  switch (state) {
    case QAbstractSocket::ConnectedState:
      return kWdSDKWebSocketOpen;
    case QAbstractSocket::ClosingState:
      return kWdSDKWebSocketClosing;
    case QAbstractSocket::UnconnectedState:
      return kWdSDKWebSocketClosed;
    default:
      return kWdSDKWebSocketConnecting;
  }
}

namespace {

struct SocketReports {
  WdSDKWebSocketReports reports;
  bool opened = false;
  bool ended = false;  // failure or close reported
};

}  // namespace

void wdsdk_connectWebSocketReports(QWebSocket* socket, WdSDKWebSocketReports reports) {
  // Each handler holds a copy of this pointer, so the record lives until the last connection is
  // dropped. The socket is also the context object: its destruction ends the connections, which
  // keeps the raw pointer captured below valid.
  auto state = std::make_shared<SocketReports>();
  state->reports = std::move(reports);
  QObject::connect(socket, &QWebSocket::stateChanged, socket, [state](QAbstractSocket::SocketState s) {
    if (state->reports.readyStateChanged) state->reports.readyStateChanged(wdsdk_webSocketReadyState(s));
  });
  QObject::connect(socket, &QWebSocket::connected, socket, [state] {
    state->opened = true;
    if (state->reports.opened) state->reports.opened();
  });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                   [state, socket](QAbstractSocket::SocketError) {
                     if (state->ended) return;
                     // Set before the callback runs, so a disconnect raised during or after it
                     // finds the end already reported.
                     state->ended = true;
                     const WdSDKWebSocketReports& r = state->reports;
                     // With the flag off, an error reports failed even after an open.
                     if (state->opened && r.errorAfterOpenIsClose) {
                       // No close frame came: the peer's code is unknown, the link ended abnormally.
                       if (r.closed) r.closed(QWebSocketProtocol::CloseCodeAbnormalDisconnection, socket->errorString().toStdString());
                     } else if (r.failed) {
                       r.failed(socket->errorString().toStdString());
                     }
                   });
  // Qt reports a refused or failed connect as a disconnect before the error:
  // without an open it is a failed attempt, not a close.
  QObject::connect(socket, &QWebSocket::disconnected, socket, [state, socket] {
    if (state->ended) return;
    state->ended = true;
    const WdSDKWebSocketReports& r = state->reports;
    if (state->opened) {
      if (r.closed) r.closed(socket->closeCode(), socket->closeReason().toStdString());
    } else if (r.failed) {
      r.failed(socket->errorString().toStdString());
    }
  });
}
