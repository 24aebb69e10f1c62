#pragma once

#include <QString>
#include <QUrl>

// Which addresses the feedback page may load: the one origin (scheme, host,
// port) of the configured service address. That origin must be https; plain
// http is accepted only on a loopback host, where the local test service runs.
// A value type, safe to read from any thread.
class QvIMFeedbackUrlPolicy {
 public:
  static constexpr const char* kSecureScheme = "https";
  static constexpr const char* kLoopbackScheme = "http";

  // Allows nothing.
  QvIMFeedbackUrlPolicy() = default;
  // From the service's base address (`baseUrl` of the session configuration).
  static QvIMFeedbackUrlPolicy fromBaseUrl(const QString& baseUrl);
  // From `baseUrl` of the session configuration, read now.
  static QvIMFeedbackUrlPolicy fromConfiguration();

  bool allowsAnything() const { return !scheme_.isEmpty(); }
  bool allows(const QUrl& url) const;
  // "scheme://host:port", or empty when nothing is allowed.
  QString origin() const;

 private:
  QString scheme_;
  QString host_;
  int port_ = -1;
};
