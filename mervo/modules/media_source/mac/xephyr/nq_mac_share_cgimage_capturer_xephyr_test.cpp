// A window shared by the window image capturer across the two Xinerama heads
// of an Xephyr nested in an Xvfb, with openbox managing it: which head's part
// is taken, checked against xwd grabs of the same area, and a drag with
// xdotool across the edge.

#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/screen/window_server.h"
#include "platform/screen/x11/x11_screen_backend.h"
#include "tests/support/program.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;
using testsupport::findOnPath;
using testsupport::programOutput;
using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;
using C = NqMacShareCGImageCapturer;

constexpr int kRounds = 400;
constexpr int kPauseMs = 25;

// Polls an outside program's state; false when it never holds.
bool eventually(const std::function<bool()>& done) {
  for (int round = 0; round < kRounds; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  }
  return false;
}

// Forks `arguments` with stdin from /dev/null and output to `log`; the child
// dies with the test.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& log, int keepFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (null >= 0) dup2(null, STDIN_FILENO);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// Xephyr with the heads 1920 x 1080 at 0,0 and 1280 x 1024 at 1920,0 inside
// an Xvfb of the test's own, openbox on it; DISPLAY names the Xephyr while
// the object lives.
class XephyrHeads {
 public:
  static bool installed() {
    return XvfbDisplay::installed() && !findOnPath("Xephyr").empty() && testsupport::programOnPath("openbox") &&
           testsupport::programOnPath("wmctrl");
  }

  XephyrHeads() : host_("3200x1080x24") {
    if (!host_.available()) throw std::runtime_error("the host Xvfb did not come up");
    char dirTemplate[] = "/tmp/corandel-xephyr-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("Xephyr: no folder");
    dir_ = dirTemplate;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("Xephyr: no pipe");
    xephyr_ = spawn({findOnPath("Xephyr"), "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-ac",
                     "-noreset", "-screen", "1920x1080+0+0", "-screen", "1280x1024+1920+0", "+xinerama"},
                    dir_ + "/xephyr.log", ready[1]);
    close(ready[1]);
    const std::string number = testsupport::readDisplayNumber(ready[0], xephyr_);
    close(ready[0]);
    if (number.empty()) fail("Xephyr did not come up: " + testsupport::readFileBytes(dir_ + "/xephyr.log"));
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    // New windows get focus and keep the positions they ask for.
    const std::string config = dir_ + "/rc.xml";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                             "  <focus><focusNew>yes</focusNew></focus>\n"
                             "  <desktops><number>1</number></desktops>\n"
                             "</openbox_config>\n";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    openbox_ = spawn({findOnPath("openbox"), "--sm-disable", "--config-file", config}, dir_ + "/openbox.log");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    if (!eventually([] {
          int code = -1;
          return programOutput({"wmctrl", "-m"}, &code).find("Openbox") != std::string::npos && code == 0;
        }) ||
        !eventually([this] { return testsupport::windowManagerManages(display_); })) {
      fail("openbox did not come up: " + testsupport::readFileBytes(dir_ + "/openbox.log"));
    }
  }

  ~XephyrHeads() { stop(); }
  XephyrHeads(const XephyrHeads&) = delete;
  XephyrHeads& operator=(const XephyrHeads&) = delete;

  const std::string& display() const { return display_; }

 private:
  [[noreturn]] void fail(const std::string& why) {
    stop();
    throw std::runtime_error(why);
  }
  void stop() {
    testsupport::stopChild(openbox_);
    testsupport::stopChild(xephyr_);
    openbox_ = xephyr_ = -1;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
    // Back to the host; the host puts the old value back when it goes.
    if (!host_.display().empty()) setenv("DISPLAY", host_.display().c_str(), 1);
  }

  XvfbDisplay host_;
  std::string dir_;
  std::string display_;
  pid_t xephyr_ = -1;
  pid_t openbox_ = -1;
};

ps::CGDirectDisplayID displayIdOf(const ps::NSScreen& screen) {
  return screen.deviceDescription().at(ps::kNSScreenNumber).get<ps::CGDirectDisplayID>();
}

// The window's bounds as the window server lists them; null when it does
// not.
ps::CGRect boundsOf(ps::CGWindowID window) {
  const nlohmann::json list = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListOptionIncludingWindow, window);
  ps::CGRect bounds = ps::CGRectNull;
  if (list.is_array() && !list.empty()) {
    ps::CGRectMakeWithDictionaryRepresentation(list[0][ps::kCGWindowBounds], &bounds);
  }
  return bounds;
}

// An xwd grab of the root over `rect` (global points, one pixel each), as
// the grab utilities' NV12.
pv::PixelBufferRef rootGrabAsNv12(const ps::CGRect& rect) {
  testsupport::XwdImage root;
  if (!testsupport::grabWithXwd({"-root"}, root)) return nullptr;
  const auto x0 = static_cast<uint32_t>(rect.origin.x), y0 = static_cast<uint32_t>(rect.origin.y);
  const auto w = static_cast<uint32_t>(rect.size.width), h = static_cast<uint32_t>(rect.size.height);
  std::vector<uint8_t> bgra(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = root.at(x0 + x, y0 + y);
      uint8_t* out = &bgra[(size_t{y} * w + x) * 4];
      out[0] = p & 0xFF;
      out[1] = (p >> 8) & 0xFF;
      out[2] = (p >> 16) & 0xFF;
      out[3] = 0xFF;
    }
  }
  return NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(
      ps::CGImageCreate(w, h, size_t{w} * 4, ps::kScreenImageBitmapInfo, std::move(bgra)));
}

// Both planes equal, row by row.
::testing::AssertionResult samePixels(const pv::PixelBufferRef& a, const pv::PixelBufferRef& b) {
  if (!a || !b) return ::testing::AssertionFailure() << "a buffer is missing";
  if (a->width() != b->width() || a->height() != b->height()) {
    return ::testing::AssertionFailure() << a->width() << "x" << a->height() << " vs " << b->width() << "x"
                                         << b->height();
  }
  a->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  b->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  size_t differing = 0;
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* pa = static_cast<const uint8_t*>(a->baseAddressOfPlane(plane));
    const auto* pb = static_cast<const uint8_t*>(b->baseAddressOfPlane(plane));
    const size_t rowBytes = plane == 0 ? a->width() : a->widthOfPlane(1) * 2;
    for (size_t row = 0; row < a->heightOfPlane(plane); ++row) {
      differing += std::memcmp(pa + row * a->bytesPerRowOfPlane(plane), pb + row * b->bytesPerRowOfPlane(plane),
                               rowBytes) != 0;
    }
  }
  a->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  b->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  if (differing != 0) return ::testing::AssertionFailure() << differing << " rows differ";
  return ::testing::AssertionSuccess();
}

class NqMacShareCGImageCapturerXephyrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XephyrHeads::installed() || X11TestWindow::programPath().empty() ||
        !testsupport::programOnPath("xdotool") || !testsupport::programOnPath("xwd")) {
      GTEST_SKIP() << "Xvfb, Xephyr, openbox, wmctrl, xdotool, xwd or corandel_x11_test_window is missing";
    }
    heads_ = std::make_unique<XephyrHeads>();
    backend_ = ps::x11::createX11ScreenBackend(heads_->display());
    ASSERT_TRUE(backend_ != nullptr);
    scoped_ = std::make_unique<ps::ScopedBackend>(backend_);
    screens_ = ps::NSScreen::screens();
    ASSERT_EQ(screens_.size(), 2u);

    C::AdapterCalls calls;
    calls.enableCaptureMouse = [] { return false; };
    calls.screenCaptureCallback = [](int64_t, int32_t) {};
    calls.shareOutputImageBuffer = [this](const pv::PixelBufferRef& buffer, uint64_t) {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(buffer);
    };
    calls.hidenShareBorder = [] {};
    calls.showWindowShareBorderUpdateRect = [](const ps::CGRect&) {};
    capturer_ = C::create(std::move(calls));
  }

  void TearDown() override {
    capturer_.reset();
    scoped_.reset();
    backend_.reset();
    heads_.reset();
  }

  // A test window whose client area asks for `geometry`, on screen and
  // listed with bounds.
  std::unique_ptr<X11TestWindow> openWindow(const std::string& geometry, const std::string& seed) {
    auto window = std::make_unique<X11TestWindow>(
        std::vector<std::string>{"--title", "Pattern " + seed, "--geometry", geometry, "--seed", seed});
    const ps::CGWindowID id = window->window();
    EXPECT_TRUE(eventually([&] { return !ps::CGRectIsNull(boundsOf(id)); }));
    return window;
  }

  // One tick on the capture queue; the frames it handed over.
  std::vector<pv::PixelBufferRef> tick() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.clear();
    }
    capturer_->taskQueue()->sync([this] { capturer_->captureWindowImageFrame(); });
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  // The six skipped ticks of a straddling window, then the one that picks
  // its head.
  pv::PixelBufferRef tickPastTheStart() {
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(tick().empty()) << "tick " << i + 1;
    }
    const std::vector<pv::PixelBufferRef> frames = tick();
    return frames.size() == 1 ? frames[0] : nullptr;
  }

  ps::CGRect partOn(size_t head, const ps::CGRect& bounds) const {
    const ps::CGRect primary = screens_[0].frame();
    return ps::CGRectIntersection(bounds, ps::flipRect(screens_[head].frame(), primary));
  }

  std::unique_ptr<XephyrHeads> heads_;
  std::shared_ptr<ps::ScreenBackend> backend_;
  std::unique_ptr<ps::ScopedBackend> scoped_;
  std::vector<ps::NSScreen> screens_;
  std::shared_ptr<C> capturer_;
  std::mutex mutex_;
  std::vector<pv::PixelBufferRef> frames_;
};

TEST_F(NqMacShareCGImageCapturerXephyrTest, TwoXineramaHeadsAreTwoScreens) {
  EXPECT_EQ(screens_[0].frame(), ps::CGRectMake(0, 0, 1920, 1080));
  // The shorter head's bottom edge lies 56 points above the primary's.
  EXPECT_EQ(screens_[1].frame(), ps::CGRectMake(1920, 56, 1280, 1024));
  EXPECT_NE(displayIdOf(screens_[0]), displayIdOf(screens_[1]));
}

struct StraddleRow {
  const char* name;
  // Another window over the part on the primary head: there the window's
  // own pixels no longer show.
  bool coverPrimaryPart;
  size_t head;
  friend void PrintTo(const StraddleRow& row, std::ostream* os) { *os << row.name; }
};

class StraddleXephyrTest : public NqMacShareCGImageCapturerXephyrTest,
                           public ::testing::WithParamInterface<StraddleRow> {};

TEST_P(StraddleXephyrTest, SixZeroTicksThenTheHeadWhereItsPixelsShow) {
  const StraddleRow& row = GetParam();
  auto window = openWindow("600x400+1620+200", "5");
  const ps::CGWindowID id = window->window();
  const ps::CGRect bounds = boundsOf(id);
  ASSERT_LT(bounds.origin.x, 1920);
  ASSERT_GT(bounds.origin.x + bounds.size.width, 1920);
  std::unique_ptr<X11TestWindow> cover;
  if (row.coverPrimaryPart) {
    // openbox keeps the frame where the geometry asks: the client lies
    // inside it by the same offset as the first window's.
    const int frameX = 1620 - static_cast<int>(bounds.origin.x);
    const int frameY = 200 - static_cast<int>(bounds.origin.y);
    const ps::CGRect part = partOn(0, bounds);
    // One point narrower: its frame's right border stays on the primary.
    cover = openWindow(std::to_string(static_cast<int>(part.size.width) - 1) + "x" +
                           std::to_string(static_cast<int>(part.size.height)) + "+" +
                           std::to_string(static_cast<int>(part.origin.x) + frameX) + "+" +
                           std::to_string(static_cast<int>(part.origin.y) + frameY),
                       "11");
    const ps::CGRect coverBounds = boundsOf(cover->window());
    ASSERT_EQ(coverBounds.origin, part.origin) << "openbox placed the cover elsewhere";
  }
  capturer_->selectCaptureWindowWithId(id);
  capturer_->clearConfig();

  const pv::PixelBufferRef frame = tickPastTheStart();
  ASSERT_TRUE(frame != nullptr);
  EXPECT_EQ(capturer_->screenNumber(), displayIdOf(screens_[row.head]));
  const ps::CGRect part = partOn(row.head, bounds);
  EXPECT_TRUE(samePixels(frame, rootGrabAsNv12(part)));

  // The next ticks keep that head without comparing again.
  const std::vector<pv::PixelBufferRef> next = tick();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->width(), frame->width());
  EXPECT_EQ(capturer_->blurred_detect_times(), row.coverPrimaryPart ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, StraddleXephyrTest,
                         ::testing::Values(StraddleRow{"ShownOnBothTakesThePrimary", false, 0},
                                           StraddleRow{"HiddenOnThePrimaryTakesTheSecond", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareCGImageCapturerXephyrTest, DragAcrossTheEdgeFollowsThePointerHead) {
  auto window = openWindow("600x400+1620+200", "7");
  const ps::CGWindowID id = window->window();
  const ps::CGRect start = boundsOf(id);
  capturer_->selectCaptureWindowWithId(id);
  capturer_->clearConfig();
  ASSERT_TRUE(tickPastTheStart() != nullptr);
  ASSERT_EQ(capturer_->screenNumber(), displayIdOf(screens_[0]));

  // Grab the title bar, a little above the client area.
  const int grabX = static_cast<int>(start.origin.x) + 40;
  const int grabY = static_cast<int>(start.origin.y) - 8;
  programOutput({"xdotool", "mousemove", std::to_string(grabX), std::to_string(grabY)});
  programOutput({"xdotool", "mousedown", "1"});
  // openbox starts the move on a first motion past its threshold and moves
  // the window from the next one on.
  constexpr int kNudge = 12;
  programOutput({"xdotool", "mousemove", std::to_string(grabX + kNudge), std::to_string(grabY)});
  tick();
  EXPECT_EQ(capturer_->screenNumber(), displayIdOf(screens_[0]));

  struct Step {
    int dx;
    size_t head;
  };
  // Right onto the second head (the window still straddles), back onto the
  // primary, then right again.
  const std::vector<Step> steps{{260, 1}, {-200, 0}, {200, 1}};
  ps::CGRect before = boundsOf(id);
  int pointerX = grabX + kNudge;
  for (const Step& step : steps) {
    pointerX += step.dx;
    programOutput({"xdotool", "mousemove", std::to_string(pointerX), std::to_string(grabY)});
    ASSERT_TRUE(eventually([&] { return boundsOf(id).origin.x != before.origin.x; }))
        << "openbox did not move the window to " << pointerX;
    const ps::CGRect now = boundsOf(id);
    ASSERT_LT(now.origin.x, 1920);
    ASSERT_GT(now.origin.x + now.size.width, 1920);
    const std::vector<pv::PixelBufferRef> frames = tick();
    EXPECT_EQ(capturer_->screenNumber(), displayIdOf(screens_[step.head])) << "pointer at " << pointerX;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(samePixels(frames[0], rootGrabAsNv12(partOn(step.head, now)))) << "pointer at " << pointerX;
    before = now;
  }
  programOutput({"xdotool", "mouseup", "1"});
  // No compare was needed while dragging.
  EXPECT_EQ(capturer_->blurred_detect_times(), 1);
}

}  // namespace
}  // namespace mervo
