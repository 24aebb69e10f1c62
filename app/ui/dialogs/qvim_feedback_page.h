#pragma once

#include "app/ui/dialogs/qvim_feedback_url_policy.h"

#include <QWebEnginePage>

// The feedback page's web page: navigates only inside the allowed origin and
// opens no other windows. Nothing is injected into the page and nothing is
// received from it.
class QvIMFeedbackPage final : public QWebEnginePage {
 public:
  QvIMFeedbackPage(QvIMFeedbackUrlPolicy policy, QWebEngineProfile* profile, QObject* parent = nullptr);

  const QvIMFeedbackUrlPolicy& policy() const { return policy_; }
  int refusedNavigations() const { return refused_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  const QvIMFeedbackUrlPolicy policy_;
  int refused_ = 0;
};
