// The display capture's grab step at 1920 x 1080 on an Xvfb of its own,
// beside ffmpeg's x11grab of the same display run unthrottled to null: the
// grab alone (the display image through the window server layer) against
// raw x11grab, and grab plus the '420f' conversion of the screen input
// against x11grab with -pix_fmt nv12. Alternating in one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/mervo_bench_table.h"
#include "platform/screen/backend.h"
#include "platform/screen/window_server.h"
#include "platform/video/screen_input/screen_capture_session.h"
#include "tests/support/xvfb_display.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kShortRun = 30;
constexpr int kLongRun = 230;
constexpr int kOurFrames = 200;

constexpr char kGrab[] = "screen grab 1920x1080 (fps)";
constexpr char kGrabConvert[] = "screen grab+420f 1920x1080 (fps)";

const bool figuresDefined = [] {
  mervo_bench::FigureTable::instance().define(60, kGrab, "x11grab raw", ">= 0.9");
  mervo_bench::FigureTable::instance().define(61, kGrabConvert, "x11grab nv12", "");
  return true;
}();

testsupport::XvfbDisplay& Display() {
  static testsupport::XvfbDisplay display("1920x1080x24");
  return display;
}

double SecondsOf(const std::string& command) {
  const auto start = SteadyClock::now();
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

// Frames per second of x11grab once started: two runs of different length,
// so start-up and tear-down drop out.
double X11grabFps(const std::string& display, const char* pixelFormat) {
  auto command = [&](int frames) {
    return "ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 1000 -video_size 1920x1080 -i " +
           display + " -frames:v " + std::to_string(frames) + (pixelFormat ? std::string(" -pix_fmt ") + pixelFormat : "") +
           " -f null - </dev/null";
  };
  const double shortRun = SecondsOf(command(kShortRun));
  const double longRun = SecondsOf(command(kLongRun));
  if (shortRun < 0 || longRun <= shortRun) return -1;
  return (kLongRun - kShortRun) / (longRun - shortRun);
}

template <typename Step>
double OurFps(Step step) {
  step();  // warm: shared memory segment, pools
  const auto start = SteadyClock::now();
  for (int i = 0; i < kOurFrames; ++i) step();
  return kOurFrames / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void BM_ScreenGrabBesideX11grab(benchmark::State& state) {
  testsupport::XvfbDisplay& display = Display();
  if (!display.available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  platform::screen::ScopedBackend backend(platform::screen::createSystemScreenBackend());
  const auto id = platform::screen::CGMainDisplayID();
  auto input = platform::video::CaptureScreenInput::create(id);
  auto session = platform::video::ScreenCaptureSession::create();
  if (!input || !session->canAddInput(input)) {
    state.SkipWithError("no display");
    return;
  }
  session->addInput(input);
  mervo_bench::PinnedScope pinned(mervo_bench::kLoopCpu);
  size_t sink = 0;
  for (auto _ : state) {
    // ffmpeg's side made its 1920x1080 frames when it succeeded; ours must
    // make one at every step too.
    int64_t images = 0, buffers = 0;
    const double rawRef = X11grabFps(display.display(), nullptr);
    const double grab = OurFps([&] {
      auto image = platform::screen::CGDisplayCreateImage(id);
      sink += image ? image->width() : 0;
      images += image && image->width() == 1920 && image->height() == 1080 ? 1 : 0;
    });
    const double nv12Ref = X11grabFps(display.display(), "nv12");
    const double grabConvert = OurFps([&] {
      auto buffer = session->grabFrame();
      sink += buffer ? buffer->width() : 0;
      buffers += buffer && buffer->width() == 1920 && buffer->height() == 1080 ? 1 : 0;
    });
    if (rawRef <= 0 || nv12Ref <= 0) {
      mervo_bench::DifferentWork(state, kGrab, "ffmpeg x11grab failed");
      return;
    }
    const double steps = kOurFrames + 1;
    if (!mervo_bench::SameWork(state, kGrab, {{"1920x1080 images", double(images), steps}}) ||
        !mervo_bench::SameWork(state, kGrabConvert, {{"1920x1080 buffers", double(buffers), steps}})) {
      return;
    }
    state.counters["x11grab_raw_fps"] = rawRef;
    state.counters["grab_fps"] = grab;
    state.counters["x11grab_nv12_fps"] = nv12Ref;
    state.counters["grab_420f_fps"] = grabConvert;
    state.counters["ratio"] = grab / rawRef;
    std::fprintf(stdout, "\nscreen 1920x1080: x11grab raw %.1f fps, grab %.1f fps (ratio %.3f); x11grab nv12 %.1f fps, "
                 "grab+420f %.1f fps (ratio %.3f)\n",
                 rawRef, grab, grab / rawRef, nv12Ref, grabConvert, grabConvert / nv12Ref);
    mervo_bench::FigureTable& table = mervo_bench::FigureTable::instance();
    table.addOurs(kGrab, grab);
    table.addReference(kGrab, rawRef);
    table.addOurs(kGrabConvert, grabConvert);
    table.addReference(kGrabConvert, nv12Ref);
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ScreenGrabBesideX11grab)->Iterations(1)->Repetitions(mervo_bench::kRepetitions);

}  // namespace
