#pragma once

#include "platform/ui/view_controller.h"

#include <QPointer>
#include <QString>
#include <QUrl>

class NSLabel;
class QvIMFeedbackPage;
class QvIMProgressIndicator;
class QWebEngineProfile;
class QWebEngineView;
namespace platform::ui {
class Box;
class Button;
}

// The sheet with the service's problem-feedback web page: a title bar with a
// close button, the page, and "知道了". Only the configured service origin
// loads in it. Where the web engine cannot run, the page opens in the user's
// browser instead and the sheet keeps only its frame.
class QvIMFeedbackVc : public platform::ui::ViewController {
 public:
  static constexpr int kWidth = 440;
  static constexpr int kHeight = 488;
  static constexpr int kTitleAreaHeight = 48;
  static constexpr int kTitleWidth = 200;
  static constexpr int kTitleHeight = 30;
  static constexpr double kTitleFontSize = 16;
  static constexpr int kCloseSize = 44;
  static constexpr int kCloseTrailing = 4;
  static constexpr int kCloseGlyph = 12;
  static constexpr int kSeparatorHeight = 1;  // the thinnest line a widget can draw
  static constexpr double kSeparatorAlpha = 0.08;
  static constexpr int kHolderWidth = 120;
  static constexpr int kHolderHeight = 32;
  static constexpr int kHolderBottom = 16;
  static constexpr int kWebViewGap = 12;
  static constexpr double kHolderRadius = 4;
  static constexpr double kOkFontSize = 14;
  static constexpr int kLoadingSize = 32;

  static std::shared_ptr<QvIMFeedbackVc> create();
  ~QvIMFeedbackVc() override;

  QString urlStr() const { return urlStr_; }
  void setUrlStr(const QString& url) { urlStr_ = url; }

  // Closes the sheet; the close button and "知道了" both end here.
  void closeAction();
  // The page finished loading: the indicator stops and hides.
  void webViewDidFinishNavigation();

  platform::ui::Box* titleArea() const { return titleArea_; }
  // None when the page went to the browser.
  QWebEngineView* webView() const { return webView_; }
  QvIMFeedbackPage* page() const;
  platform::ui::Box* btnHolder() const { return btnHolder_; }
  QvIMProgressIndicator* loading() const { return loading_; }
  NSLabel* titleLbl() const { return titleLbl_; }
  platform::ui::Button* closeBtn() const { return closeBtn_; }
  platform::ui::Box* seperator() const { return seperator_; }
  platform::ui::Button* okBtn() const { return okBtn_; }
  // The address handed to the browser, when the engine could not run.
  QUrl openedInBrowser() const { return openedInBrowser_; }

 protected:
  QvIMFeedbackVc() = default;
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void buildViews(QWidget* root);
  void layout();
  void loadInWebView(const QUrl& url);
  void openInBrowser(const QUrl& url, const char* reason);
  void onRenderProcessTerminated(bool abnormal);

  QString urlStr_;
  bool finishedOnce_ = false;
  QUrl openedInBrowser_;
  QPointer<QWebEngineProfile> profile_;
  QPointer<QvIMFeedbackPage> page_;
  QPointer<QWebEngineView> webView_;
  platform::ui::Box* titleArea_ = nullptr;
  platform::ui::Box* btnHolder_ = nullptr;
  QvIMProgressIndicator* loading_ = nullptr;
  NSLabel* titleLbl_ = nullptr;
  platform::ui::Button* closeBtn_ = nullptr;
  platform::ui::Box* seperator_ = nullptr;
  platform::ui::Button* okBtn_ = nullptr;
};
