#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// An in-process WebSocket peer on 127.0.0.1 that sends any text to the one
// client that connected: the stand-in for a local process on the host
// link's port, or a meeting service sending whatever it likes. Main thread.
class LoopbackTextPeer {
 public:
  static constexpr int kBoundMs = 20000;  // only against a hang

  explicit LoopbackTextPeer(const QStringList& subprotocols = {QStringLiteral("lan_communication")})
      : server_(std::make_unique<QWebSocketServer>(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode)) {
    server_->setSupportedSubprotocols(subprotocols);
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, server_.get(), [this] {
      while (QWebSocket* next = server_->nextPendingConnection()) {
        accepted_.emplace_back(next);
        client_ = next;
        QObject::connect(next, &QWebSocket::pong, next, [this] { ++pongs_; });
      }
    });
  }
  // Every accepted socket goes with the peer, even when no event loop runs
  // again to carry out a deferred delete.
  ~LoopbackTextPeer() {
    if (client_) client_->abort();
    for (const QPointer<QWebSocket>& socket : accepted_) delete socket.data();
  }
  LoopbackTextPeer(const LoopbackTextPeer&) = delete;
  LoopbackTextPeer& operator=(const LoopbackTextPeer&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->serverPort()); }

  bool waitForClient() {
    return runUntil([this] { return client_ && client_->state() == QAbstractSocket::ConnectedState; });
  }

  // One text frame; returns once the client has read it (its answer to a
  // ping sent after the frame has come back), so the client's handler has
  // been called for it. `extra` runs between rounds of events (a queue to drain).
  bool deliver(const QString& text, const std::function<void()>& extra = {}) {
    if (!client_) return false;
    const int before = pongs_;
    client_->sendTextMessage(text);
    client_->ping();
    return runUntil([this, before] { return pongs_ > before; }, extra);
  }

  QWebSocket* client() const { return client_; }

 private:
  static bool runUntil(const std::function<bool()>& done, const std::function<void()>& extra = {}) {
    QDeadlineTimer guard(kBoundMs);
    while (!done() && !guard.hasExpired()) {
      QCoreApplication::processEvents();
      if (extra) extra();
    }
    return done();
  }

  std::unique_ptr<QWebSocketServer> server_;
  QPointer<QWebSocket> client_;
  std::vector<QPointer<QWebSocket>> accepted_;
  int pongs_ = 0;
};

}  // namespace testsupport
