/*
 * A web page that follows only the addresses its policy allows, counts and logs those it refuses,
 * and opens no further windows.
 */
#include "app/ui/dialogs/qvim_feedback_page.h"

#include "app/core/wdsdk_flow_log_manager.h"

QvIMFeedbackPage::QvIMFeedbackPage(QvIMFeedbackUrlPolicy policy, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), policy_(std::move(policy)) {}

bool QvIMFeedbackPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (policy_.allows(url)) return true;
  // Counts refusals in subframes as well as in the main frame.
  ++refused_;
  // Only the origin: the rest of a foreign address is none of the log's business.
  WdSDKFlowLogManager::sharedInstance().insertWarnLog(
      "[mac-rtc][mac-ui] 问题反馈页 拦截跳转：" + url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                              QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                                     .toString()
                                                     .toStdString() +
      (isMainFrame ? "" : " (frame)"));
  return false;
}

// Null makes Qt WebEngine drop the request, so a link asking for a new window or tab opens
// nothing.
QWebEnginePage* QvIMFeedbackPage::createWindow(WebWindowType) { return nullptr; }
