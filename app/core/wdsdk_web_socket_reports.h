#pragma once

#include <QAbstractSocket>

#include <functional>
#include <string>

class QWebSocket;

// The WebSocket API's ready states, as the meeting socket and the host link
// report them.
inline constexpr int kWdSDKWebSocketConnecting = 0;
inline constexpr int kWdSDKWebSocketOpen = 1;
inline constexpr int kWdSDKWebSocketClosing = 2;
inline constexpr int kWdSDKWebSocketClosed = 3;

int wdsdk_webSocketReadyState(QAbstractSocket::SocketState state);

// What a client hears of one Qt socket. Each socket ends once: with failed
// when it never opened, with closed when it had.
struct WdSDKWebSocketReports {
  std::function<void(int readyState)> readyStateChanged;
  std::function<void()> opened;
  std::function<void(const std::string& error)> failed;
  std::function<void(int code, const std::string& reason)> closed;
  // An error on an open socket ends it as a close (code 1006, abnormal
  // closure, with the error's text as the reason) instead of as a failure.
  bool errorAfterOpenIsClose = false;
};

// Connects the socket's signals to the reports, on the socket's thread.
void wdsdk_connectWebSocketReports(QWebSocket* socket, WdSDKWebSocketReports reports);
