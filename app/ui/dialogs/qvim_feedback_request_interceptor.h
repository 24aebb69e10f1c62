#pragma once

#include "app/ui/dialogs/qvim_feedback_url_policy.h"

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

// Blocks every request of the feedback page (documents, frames, scripts,
// images, fetches) that leaves the allowed origin. Runs on the web engine's
// I/O thread; the policy is fixed at construction.
class QvIMFeedbackRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit QvIMFeedbackRequestInterceptor(QvIMFeedbackUrlPolicy policy, QObject* parent = nullptr);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  int blockedCount() const { return blocked_.load(); }

 private:
  const QvIMFeedbackUrlPolicy policy_;
  std::atomic<int> blocked_{0};
};
