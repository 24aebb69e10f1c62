/*
 * Tests the feedback sheet at three levels: the origin policy as a table of base and address
 * pairs, the sheet with the engine switched off and a recording browser opener, and the real
 * engine against a local reference server. The fixture sets the shared configuration and clears
 * the engine's static overrides before and after a test, since both outlive it. The real-engine
 * tests are skipped where the engine cannot start.
 */
#include "app/ui/dialogs/qvim_feedback_vc.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_feedback_model.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/dialogs/qvim_feedback_page.h"
#include "app/ui/dialogs/qvim_feedback_url_policy.h"
#include "app/ui/dialogs/qvim_feedback_web_engine.h"
#include "app/ui/dialogs/qvim_progress_indicator.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <QWebEngineView>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

using testsupport::flowLogText;
using Page = std::shared_ptr<QvIMFeedbackVc>;

constexpr const char* kServiceBase = "https://meeting.example.com";
constexpr const char* kPageUrl = "https://meeting.example.com/meeting/problemFeedback.html";

// One row: the base address the policy is built from, the address to check and the expected
// answer. The name becomes part of the test name, so it must be unique and made of characters
// GoogleTest accepts there.
struct PolicyCase {
  const char* name;
  const char* base;
  const char* url;
  bool allowed;
};

class FeedbackUrlPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(FeedbackUrlPolicyTest, OnlyTheServiceOriginLoads) {
  const PolicyCase& row = GetParam();
  EXPECT_EQ(QvIMFeedbackUrlPolicy::fromBaseUrl(QString::fromUtf8(row.base)).allows(QUrl(QString::fromUtf8(row.url))),
            row.allowed);
}

// For OtherPort the base is stored with port 443 and the address gives 8443, so the port
// comparison fails. The two loopback names are different origins because hosts are compared as
// text. An empty or host-less base gives the default policy, which refuses even the real page
// address.
INSTANTIATE_TEST_SUITE_P(
    Rows, FeedbackUrlPolicyTest,
    testing::Values(
        PolicyCase{"SameOriginPage", kServiceBase, kPageUrl, true},
        PolicyCase{"SameOriginResourceWithQuery", kServiceBase, "https://meeting.example.com/static/a.js?v=1", true},
        PolicyCase{"HostIsCaseInsensitive", kServiceBase, "https://MEETING.example.com/x", true},
        PolicyCase{"DefaultPortWrittenOut", kServiceBase, "https://meeting.example.com:443/x", true},
        PolicyCase{"BaseWithPathKeepsItsOrigin", "https://meeting.example.com/gateway/", "https://meeting.example.com/x",
                   true},
        PolicyCase{"OtherHost", kServiceBase, "https://cdn.example.com/x.png", false},
        PolicyCase{"SubdomainIsAnotherHost", kServiceBase, "https://a.meeting.example.com/x", false},
        PolicyCase{"PlainHttpToTheSameHost", kServiceBase, "http://meeting.example.com/x", false},
        PolicyCase{"OtherPort", kServiceBase, "https://meeting.example.com:8443/x", false},
        PolicyCase{"OtherScheme", kServiceBase, "file:///etc/passwd", false},
        PolicyCase{"PlainHttpServiceIsRefused", "http://meeting.example.com", "http://meeting.example.com/x", false},
        PolicyCase{"LoopbackHttpServiceIsAllowed", "http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
        PolicyCase{"LoopbackOtherNameIsAnotherOrigin", "http://127.0.0.1:8080", "http://localhost:8080/x", false},
        PolicyCase{"LoopbackOtherPort", "http://127.0.0.1:8080", "http://127.0.0.1:8081/x", false},
        PolicyCase{"NoServiceAddress", "", kPageUrl, false},
        PolicyCase{"ServiceAddressWithoutHost", "https://", kPageUrl, false}),
    [](const auto& info) { return std::string(info.param.name); });

class FeedbackPageTest : public MeetingDialogTest {
 protected:
  FeedbackPageTest() {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvIMFeedbackWebEngine::resetForTesting();
    // Must be set before a sheet is presented: viewDidLoad() builds its policy from this value,
    // and an empty one would refuse the page.
    QvMeetingSdkConfig::shared().setBaseUrl(kServiceBase);
  }
  ~FeedbackPageTest() override {
    // The opener a test installs captures the fixture, so it has to be dropped before the fixture
    // is destroyed.
    QvIMFeedbackWebEngine::resetForTesting();
    QvMeetingSdkConfig::shared().setBaseUrl("");
  }

  // The web engine is off; the browser records what it was asked to open.
  void forceBrowser() {
    // The probe replaces the built-in check, so canStart() returns false whatever the machine
    // offers.
    QvIMFeedbackWebEngine::setProbe([] { return false; });
    QvIMFeedbackWebEngine::setOpenUrl([this](const QUrl& url) {
      browserOpened_.push_back(url);
      return true;
    });
  }

  // What the owner does: address, size, sheet of the root controller.
  Page present(const QString& url) {
    Page page = QvIMFeedbackVc::create();
    page->setUrlStr(url);
    page->setPreferredContentSize(QSizeF(QvIMFeedbackVc::kWidth, QvIMFeedbackVc::kHeight));
    // Presenting runs viewDidLoad(), which picks the route at once, so tests can read the outcome
    // as soon as this helper returns.
    root_->presentViewControllerAsSheet(page);
    return page;
  }

  std::vector<QUrl> browserOpened_;
};

// The expected sizes are written out instead of taken from the class constants, so a changed
// constant shows up as a failure here.
TEST_F(FeedbackPageTest, TitleBarPageAreaAndButton) {
  forceBrowser();
  Page page = present(QString::fromUtf8(kPageUrl));
  QWidget* root = page->view();
  EXPECT_EQ(root->size(), QSize(440, 488));
  const QRect titleArea = page->titleArea()->geometry();
  EXPECT_EQ(titleArea.topLeft(), QPoint(0, 0));
  EXPECT_EQ(titleArea.width(), 440);
  EXPECT_FALSE(page->titleArea()->fillColor().isValid());

  EXPECT_EQ(page->titleLbl()->text(), QStringLiteral("问题反馈"));
  EXPECT_EQ(page->titleLbl()->size(), QSize(200, 30));
  EXPECT_EQ(page->titleLbl()->geometry().center(), page->titleArea()->rect().center());

  const QRect close = page->closeBtn()->geometry();
  EXPECT_EQ(close.size(), QSize(44, 44));
  // QRect::right() is left + width - 1, so one is added to get the true edge: the button spans 392
  // to 436, and 440 - 436 leaves 4.
  EXPECT_EQ(titleArea.width() - (close.right() + 1), 4);
  EXPECT_EQ(close.center().y(), page->titleArea()->rect().center().y());
  EXPECT_FALSE(page->closeBtn()->image().isNull());

  const QRect line = page->seperator()->geometry();
  EXPECT_EQ(line.bottom(), titleArea.height() - 1);
  EXPECT_EQ(line.width(), 440);
  EXPECT_NEAR(page->seperator()->fillColor().alphaF(), 0.08, 0.005);
  EXPECT_EQ(page->seperator()->fillColor().rgb() & 0xffffff, 0u);

  EXPECT_EQ(page->btnHolder()->cornerRadius(), 4);
  EXPECT_TRUE(page->btnHolder()->clipsToBounds());
  EXPECT_EQ(page->okBtn()->geometry(), page->btnHolder()->rect());
  EXPECT_EQ(page->btnHolder()->fillColor(), QvIMColor::_1e64ff());
  const auto& ok = page->okBtn()->attributedTitle();
  EXPECT_EQ(ok.string(), QStringLiteral("知道了"));
  EXPECT_EQ(ok.runs[0].font.pixelSize(), 14);
  EXPECT_EQ(ok.runs[0].font.weight(), QFont::Medium);
  EXPECT_EQ(ok.runs[0].color, QColor(Qt::white));
  EXPECT_GT(page->btnHolder()->y(), titleArea.bottom());
  page->closeAction();
}

TEST_F(FeedbackPageTest, WithoutTheWebEngineThePageOpensInTheBrowserAndTheLogSaysSo) {
  forceBrowser();
  Page page = present(QString::fromUtf8(kPageUrl));
  ASSERT_EQ(browserOpened_.size(), 1u);
  EXPECT_EQ(browserOpened_[0], QUrl(QString::fromUtf8(kPageUrl)));
  EXPECT_EQ(page->openedInBrowser(), QUrl(QString::fromUtf8(kPageUrl)));
  EXPECT_EQ(page->webView(), nullptr);
  EXPECT_FALSE(page->loading()->isAnimating());
  EXPECT_TRUE(page->loading()->isHidden());
  EXPECT_NE(flowLogText().find("用浏览器打开：https://meeting.example.com/meeting/problemFeedback.html"),
            std::string::npos);
  page->closeAction();
}

// With the browser forced, an address that slipped past the policy would be recorded. The empty
// list shows that viewDidLoad() returned before choosing a route.
TEST_F(FeedbackPageTest, AnAddressOutsideTheServiceLoadsNowhere) {
  forceBrowser();
  Page page = present(QStringLiteral("https://elsewhere.example.org/meeting/problemFeedback.html"));
  EXPECT_TRUE(browserOpened_.empty());
  EXPECT_EQ(page->webView(), nullptr);
  // The indicator was started before the policy check and nothing stops it on this path, so the
  // sheet looks as it does after a failed load.
  EXPECT_TRUE(page->loading()->isAnimating());
  EXPECT_TRUE(page->loading()->isVisible());
  page->closeAction();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

struct CloseCase {
  const char* name;
  bool okButton;
};

// FeedbackPageTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FeedbackPageCloseTest : public FeedbackPageTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(FeedbackPageCloseTest, EitherButtonOnlyClosesTheSheet) {
  forceBrowser();
  // Outlives the inner block, whose end drops the test's own reference. It can expire only if the
  // presenting controller and the button callbacks hold no reference either.
  std::weak_ptr<QvIMFeedbackVc> weak;
  {
    Page page = present(QString::fromUtf8(kPageUrl));
    weak = page;
    ASSERT_EQ(root_->presentedViewControllers().size(), 1u);
    (GetParam().okButton ? page->okBtn() : page->closeBtn())->performClick();
  }
  settle();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(browserOpened_.size(), 1u);  // the one opening, nothing more
}

INSTANTIATE_TEST_SUITE_P(Rows, FeedbackPageCloseTest,
                         testing::Values(CloseCase{"CloseButton", false}, CloseCase{"OkButton", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real web engine against the reference service's page. Skipped (not
// failed) where the engine cannot run; the browser path above still holds.
class FeedbackWebEngineTest : public FeedbackPageTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The engine's own code frees objects under the wrong type, which AddressSanitizer
    // stops on; its path is covered by the plain build.
    GTEST_SKIP() << "the web engine does not run under AddressSanitizer";
#endif
    // The base fixture has cleared the probe, so this asks the built-in check. GTEST_SKIP()
    // returns from SetUp() and the test body does not run, so server_ may stay null.
    if (!QvIMFeedbackWebEngine::canStart()) GTEST_SKIP() << "the web engine cannot run here";
    server_ = testsupport::ReferenceServer::start("meeting_service.py");
    QvMeetingSdkConfig::shared().setBaseUrl(server_->baseUrl());
    // If the engine dies during a test, the sheet falls back to this opener, which records the
    // address instead of starting a real browser.
    QvIMFeedbackWebEngine::setOpenUrl([this](const QUrl& url) {
      browserOpened_.push_back(url);
      return true;
    });
  }

  // Waits (bounded) for the page's next finished load; its result.
  static std::optional<bool> nextLoad(QWebEnginePage* page, const std::function<void()>& start) {
    std::optional<bool> result;
    // Connected before start() runs, so a quick result is not missed. The lambda writes to a local
    // variable, so it must be disconnected before returning, even when the wait ran out and the
    // result is empty.
    QMetaObject::Connection c = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { result = ok; });
    if (start) start();
    testsupport::waitUntil([&] { return result.has_value(); });
    QObject::disconnect(c);
    return result;
  }

  // Lists the paths of recorded requests whose Host header begins with the given text. One server
  // answers under two loopback names, so this header is what tells them apart. The match is by
  // prefix, so "localhost" covers it with a port too; a request without the header counts as
  // having an empty host.
  std::vector<std::string> requestedPaths(const std::string& host) {
    std::vector<std::string> paths;
    for (const auto& r : server_->requests()) {
      const auto& headers = r.value("headers", nlohmann::json::object());
      std::string h;
      for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key() == "Host" || it.key() == "host") h = it.value().is_string() ? it.value().get<std::string>() : "";
      }
      if (h.rfind(host, 0) == 0) paths.push_back(r.value("path", ""));
    }
    return paths;
  }

  std::unique_ptr<testsupport::ReferenceServer> server_;
};

TEST_F(FeedbackWebEngineTest, ThePageLoadsInTheSheetAndForeignRequestsNeverLeave) {
  auto model = std::make_shared<QvIMFeedbackModel>();
  Page page = QvIMFeedbackVc::create();
  page->setUrlStr(QString::fromStdString(model->feedbackH5Addr()));
  page->setPreferredContentSize(QSizeF(QvIMFeedbackVc::kWidth, QvIMFeedbackVc::kHeight));
  root_->presentViewControllerAsSheet(page);
  ASSERT_NE(page->webView(), nullptr);
  // Presenting only starts the load; its result arrives through the event loop, so the indicator
  // must still be turning here.
  EXPECT_TRUE(page->loading()->isAnimating());
  // The wait ends either with a finished load or with a dead render process that sent the page to
  // the browser. Both stop the indicator, so openedInBrowser() is what tells them apart on the
  // next line.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !page->loading()->isAnimating() || !page->openedInBrowser().isEmpty(); }));
  if (!page->openedInBrowser().isEmpty()) GTEST_SKIP() << "the web engine stopped at run time";
  EXPECT_TRUE(page->loading()->isHidden());
  EXPECT_TRUE(page->webView()->isVisible());
  EXPECT_EQ(page->webView()->title(), QStringLiteral("问题反馈"));
  EXPECT_TRUE(browserOpened_.empty());

  const std::string own = "127.0.0.1:" + std::to_string(server_->port());
  const std::vector<std::string> ownPaths = requestedPaths(own);
  // Finding the page and its stylesheet proves that requests are being recorded, which gives the
  // empty localhost list below its meaning.
  EXPECT_NE(std::find(ownPaths.begin(), ownPaths.end(), "/meeting/problemFeedback.html"), ownPaths.end());
  EXPECT_NE(std::find(ownPaths.begin(), ownPaths.end(), "/meeting/problemFeedback.css"), ownPaths.end());
  // The page's image on the other loopback name was blocked before it left.
  EXPECT_TRUE(requestedPaths("localhost").empty());

  // Following the page's link away is refused, and so is a typed address.
  page->page()->runJavaScript(QStringLiteral("document.getElementById('away').click();"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return page->page()->refusedNavigations() >= 1; }));
  // The same server and port under the other loopback name, so the address differs from the
  // allowed origin in its host alone.
  const QUrl away(QStringLiteral("http://localhost:%1/meeting/feedbackAway.html").arg(server_->port()));
  page->page()->load(away);
  ASSERT_TRUE(testsupport::waitUntil([&] { return page->page()->refusedNavigations() >= 2; }));
  const QUrl again(QString::fromStdString(model->feedbackH5Addr()));
  // After two refusals the page must still be able to load an allowed address.
  EXPECT_EQ(nextLoad(page->page(), [&] { page->page()->load(again); }), std::optional<bool>(true));
  EXPECT_TRUE(requestedPaths("localhost").empty());
  EXPECT_EQ(page->webView()->url(), again);
  page->closeAction();
}

TEST_F(FeedbackWebEngineTest, AFailedLoadLeavesTheIndicatorTurningAndTheSheetClosable) {
  // A loopback port held bound but never listening refuses every connection,
  // and no other process can take it while the test runs (a freed port can).
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is zero from the value initialisation, which asks the system to pick a free one;
  // getsockname() then reads back its choice.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  server_.reset();
  // The policy now allows the dead port's origin, so the failure comes from the refused connection
  // and not from the address check.
  QvMeetingSdkConfig::shared().setBaseUrl(base);
  Page page = QvIMFeedbackVc::create();
  page->setUrlStr(QString::fromStdString(base + QvIMFeedbackModel::kFeedbackPagePath));
  page->setPreferredContentSize(QSizeF(QvIMFeedbackVc::kWidth, QvIMFeedbackVc::kHeight));
  std::optional<bool> result;
  // The view loads in viewDidLoad; watch its page from the first event on.
  root_->presentViewControllerAsSheet(page);
  ASSERT_NE(page->page(), nullptr);
  QObject::connect(page->page(), &QWebEnginePage::loadFinished, [&](bool ok) { result = ok; });
  ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  // The sheet's loadFinished handler reacts to success only, so a failed load neither stops nor
  // hides the indicator.
  EXPECT_TRUE(page->loading()->isAnimating());
  EXPECT_TRUE(page->loading()->isVisible());
  page->okBtn()->performClick();
  EXPECT_TRUE(root_->presentedViewControllers().empty());
  ::close(holder);
}

}  // namespace
