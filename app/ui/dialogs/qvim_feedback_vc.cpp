/*
 * Builds the feedback sheet and, when the view loads, sends its address one of three ways: refused
 * by the origin policy, shown in an embedded web view, or handed to the browser. The progress
 * indicator starts before that choice and stops on a successful load or a browser handover, so a
 * refused or failed address leaves it turning. If the render process dies before the first
 * successful load, the sheet switches from the web view to the browser.
 */
#include "app/ui/dialogs/qvim_feedback_vc.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/qvim_feedback_page.h"
#include "app/ui/dialogs/qvim_feedback_request_interceptor.h"
#include "app/ui/dialogs/qvim_feedback_url_policy.h"
#include "app/ui/dialogs/qvim_feedback_web_engine.h"
#include "app/ui/dialogs/qvim_progress_indicator.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"

#include <QPainter>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

using platform::ui::AttributedString;
using platform::ui::systemFont;

namespace {

const char kTitle[] = "问题反馈";
const char kOkTitle[] = "知道了";
const char kCloseImage[] = "qvim_alert_close";

// The close image of the resources, or a drawn cross while none is installed.
QPixmap closeImage() {
  QPixmap image = platform::ui::imageNamed(QString::fromLatin1(kCloseImage));
  if (!image.isNull()) return image;
  image = QPixmap(QvIMFeedbackVc::kCloseSize, QvIMFeedbackVc::kCloseSize);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QvIMColor::_black066(), 1.5, Qt::SolidLine, Qt::RoundCap));
  // The cross is centred in the 44-pixel square and its arms reach 6 pixels each way, so it spans
  // 16 to 28 on both axes.
  const double half = QvIMFeedbackVc::kCloseGlyph / 2.0;
  const QPointF c(QvIMFeedbackVc::kCloseSize / 2.0, QvIMFeedbackVc::kCloseSize / 2.0);
  painter.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
  painter.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
  return image;
}

}  // namespace

// The constructor is protected, so std::make_shared cannot call it; the shared pointer takes over
// a plain new instead.
std::shared_ptr<QvIMFeedbackVc> QvIMFeedbackVc::create() { return std::shared_ptr<QvIMFeedbackVc>(new QvIMFeedbackVc); }

QvIMFeedbackVc::~QvIMFeedbackVc() {
  // The page (a child of the view) must go before the profile it runs in.
  delete webView_.data();
  // The profile has no parent, so it must be deleted here; its interceptor is a child and goes
  // with it. Without a web view both pointers are null and the deletes do nothing.
  delete profile_.data();
}

QWidget* QvIMFeedbackVc::loadView() {
  auto* root = new platform::ui::Box;
  root->setFillColor(Qt::white);
  root->resize(kWidth, kHeight);
  return root;
}

void QvIMFeedbackVc::viewDidLoad() {
  QWidget* root = view();
  buildViews(root);
  loading_->show();
  loading_->startAnimation();

  const QUrl url(urlStr_);
  const QvIMFeedbackUrlPolicy policy = QvIMFeedbackUrlPolicy::fromConfiguration();
  // Checked before a route is chosen, so a foreign address reaches neither the web view nor the
  // browser.
  if (!policy.allows(url)) {
    // Nothing loads: the sheet stays as a failed load leaves it.
    WdSDKFlowLogManager::sharedInstance().insertWarnLog(
        "[mac-rtc][mac-ui] 问题反馈页 地址不在服务域名内，不加载：" +
        url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString());
    return;
  }
  if (QvIMFeedbackWebEngine::canStart()) {
    loadInWebView(url);
  } else {
    openInBrowser(url, "网页引擎不可用");
  }
}

void QvIMFeedbackVc::buildViews(QWidget* root) {
  titleArea_ = new platform::ui::Box(root);
  titleLbl_ = new NSLabel(titleArea_);
  titleLbl_->setAttributedStringValue(
      AttributedString(QString::fromUtf8(kTitle), systemFont(kTitleFontSize, QFont::Medium), QvIMColor::_black086(),
                       Qt::AlignHCenter));
  titleLbl_->setTextAlignment(Qt::AlignHCenter);
  closeBtn_ = new platform::ui::Button(titleArea_);
  closeBtn_->setImage(closeImage());
  closeBtn_->setAction([this] { closeAction(); });
  seperator_ = new platform::ui::Box(titleArea_);
  QColor line(Qt::black);
  line.setAlphaF(kSeparatorAlpha);
  seperator_->setFillColor(line);

  btnHolder_ = new platform::ui::Box(root);
  btnHolder_->setCornerRadius(kHolderRadius);
  btnHolder_->setClipsToBounds(true);
  btnHolder_->setFillColor(QvIMColor::_1e64ff());
  okBtn_ = new platform::ui::Button(btnHolder_);
  okBtn_->setAttributedTitle(
      AttributedString(QString::fromUtf8(kOkTitle), systemFont(kOkFontSize, QFont::Medium), Qt::white));
  okBtn_->setAction([this] { closeAction(); });

  loading_ = new QvIMProgressIndicator(root);

  // The guard turns the callback into a no-op once the root widget is gone, since layout()
  // dereferences view().
  QPointer<QWidget> guard(root);
  platform::ui::followSuperview(titleArea_, root, [this, guard] {
    if (guard) layout();
  });
  layout();
}

void QvIMFeedbackVc::layout() {
  QWidget* root = view();
  const int width = root->width();
  titleArea_->setGeometry(0, 0, width, kTitleAreaHeight);
  titleLbl_->setGeometry((width - kTitleWidth) / 2, (kTitleAreaHeight - kTitleHeight) / 2, kTitleWidth, kTitleHeight);
  closeBtn_->setGeometry(width - kCloseTrailing - kCloseSize, (kTitleAreaHeight - kCloseSize) / 2, kCloseSize,
                         kCloseSize);
  seperator_->setGeometry(0, kTitleAreaHeight - kSeparatorHeight, width, kSeparatorHeight);
  seperator_->raise();

  // Measured up from the bottom edge: at height 488 the holder starts at 488 - 16 - 32 = 440,
  // which leaves the page area 440 - 12 - 48 = 380 pixels.
  const int holderTop = root->height() - kHolderBottom - kHolderHeight;
  btnHolder_->setGeometry((width - kHolderWidth) / 2, holderTop, kHolderWidth, kHolderHeight);
  okBtn_->setGeometry(0, 0, kHolderWidth, kHolderHeight);

  const QRect pageArea(0, kTitleAreaHeight, width, holderTop - kWebViewGap - kTitleAreaHeight);
  // Null on the first pass, which buildViews() makes; loadInWebView() calls layout() again once
  // the web view exists.
  if (webView_) webView_->setGeometry(pageArea);
  loading_->setGeometry(pageArea.center().x() - kLoadingSize / 2, pageArea.center().y() - kLoadingSize / 2,
                        kLoadingSize, kLoadingSize);
  // The web view is created after the indicator and would otherwise cover it, because later
  // siblings stack on top.
  loading_->raise();
}

void QvIMFeedbackVc::loadInWebView(const QUrl& url) {
  const QvIMFeedbackUrlPolicy policy = QvIMFeedbackUrlPolicy::fromConfiguration();
  // Off the record: the page keeps no cookies or cache on disk.
  profile_ = new QWebEngineProfile;
  // The interceptor also sees subresource requests, which do not pass through the page's
  // acceptNavigationRequest(). It must be in place before load() issues the first request.
  profile_->setUrlRequestInterceptor(new QvIMFeedbackRequestInterceptor(policy, profile_));
  webView_ = new QWebEngineView(view());
  page_ = new QvIMFeedbackPage(policy, profile_, webView_);
  webView_->setPage(page_);
  webView_->setContextMenuPolicy(Qt::NoContextMenu);
  // A failed load shows nothing: no engine error page over the blank view.
  page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  // The view is the context object, so the connection ends with it, and the destructor deletes the
  // view while this object is still alive. A result of false is ignored, which keeps the indicator
  // turning.
  QObject::connect(page_, &QWebEnginePage::loadFinished, webView_, [this](bool ok) {
    if (ok) webViewDidFinishNavigation();
  });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, webView_,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     onRenderProcessTerminated(status != QWebEnginePage::NormalTerminationStatus);
                   });
  layout();
  webView_->show();
  webView_->load(url);
}

void QvIMFeedbackVc::webViewDidFinishNavigation() {
  finishedOnce_ = true;
  loading_->stopAnimation();
  loading_->hide();
}

void QvIMFeedbackVc::onRenderProcessTerminated(bool abnormal) {
  // A page that never showed because the engine died is the engine's failure,
  // not the page's: from now on the browser takes the page.
  if (!abnormal || finishedOnce_) return;
  // From here canStart() returns false, so sheets opened later go straight to the browser instead
  // of trying the engine again.
  QvIMFeedbackWebEngine::markFailed();
  if (webView_) webView_->hide();
  openInBrowser(QUrl(urlStr_), "网页引擎异常退出");
}

void QvIMFeedbackVc::openInBrowser(const QUrl& url, const char* reason) {
  const bool opened = QvIMFeedbackWebEngine::openInBrowser(url);
  // Recorded even when the opening failed; the outcome appears only in the log line.
  openedInBrowser_ = url;
  // The browser gets the whole address, while the log gets it without query, fragment and user
  // info.
  WdSDKFlowLogManager::sharedInstance().nslogAndInsertWarnLog(
      std::string("[mac-rtc][mac-ui] 问题反馈页 ") + reason + "，用浏览器打开：" +
      url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().toStdString() +
      (opened ? "" : " 失败"));
  loading_->stopAnimation();
  loading_->hide();
}

QvIMFeedbackPage* QvIMFeedbackVc::page() const { return page_.data(); }

void QvIMFeedbackVc::closeAction() { dismissController(); }
