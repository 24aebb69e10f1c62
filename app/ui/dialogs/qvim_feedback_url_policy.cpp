/*
 * Reduces a base address to a lower-cased scheme, host and explicit port, then compares other URLs
 * with those three values. A base that fails a check yields the default policy, whose empty scheme
 * makes allows() refuse everything.
 */
#include "app/ui/dialogs/qvim_feedback_url_policy.h"

#include "app/core/qv_meeting_sdk_config.h"

#include <QHostAddress>

namespace {

// Accepts the name localhost or a literal loopback IP. No DNS lookup is made, so another name that
// resolves to a loopback address does not count.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

QvIMFeedbackUrlPolicy QvIMFeedbackUrlPolicy::fromBaseUrl(const QString& baseUrl) {
  const QUrl url(baseUrl, QUrl::StrictMode);
  QvIMFeedbackUrlPolicy policy;
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return policy;
  const QString scheme = url.scheme().toLower();
  const bool secure = scheme == QLatin1String(kSecureScheme);
  const bool loopbackPlain = scheme == QLatin1String(kLoopbackScheme) && isLoopbackHost(url.host());
  if (!secure && !loopbackPlain) return policy;
  policy.scheme_ = scheme;
  policy.host_ = url.host().toLower();
  // Storing the default port makes an https base without a port equal to a URL that writes out
  // 443.
  policy.port_ = url.port(secure ? 443 : 80);
  return policy;
}

QvIMFeedbackUrlPolicy QvIMFeedbackUrlPolicy::fromConfiguration() {
  return fromBaseUrl(QString::fromStdString(QvMeetingSdkConfig::shared().baseUrl()));
}

bool QvIMFeedbackUrlPolicy::allows(const QUrl& url) const {
  if (!allowsAnything() || !url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != scheme_) return false;
  const int defaultPort = scheme == QLatin1String(kSecureScheme) ? 443 : 80;
  return url.host().toLower() == host_ && url.port(defaultPort) == port_;
}

QString QvIMFeedbackUrlPolicy::origin() const {
  if (!allowsAnything()) return {};
  return QStringLiteral("%1://%2:%3").arg(scheme_, host_).arg(port_);
}
