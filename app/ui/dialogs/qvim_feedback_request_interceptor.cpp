/*
 * Checks request URLs against the policy: an allowed one passes through untouched, a refused one
 * is cancelled and added to the count.
 */
#include "app/ui/dialogs/qvim_feedback_request_interceptor.h"

QvIMFeedbackRequestInterceptor::QvIMFeedbackRequestInterceptor(QvIMFeedbackUrlPolicy policy, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), policy_(std::move(policy)) {}

void QvIMFeedbackRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (policy_.allows(info.requestUrl())) return;
  info.block(true);
  blocked_.fetch_add(1);
}
