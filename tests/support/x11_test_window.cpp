/*
 * Runs the test window program as a child process, and turns what xwd and xprop report about
 * windows into plain pixel arrays. The constructor returns only after the child has printed its
 * window id, so a constructed object has a usable id. From then on pid_ tells whether there is
 * still a child to reap: waitForExit sets it to -1 once that is done, and the destructor then
 * leaves the process alone. The grabbing and parsing functions do not depend on the class and work
 * on other windows too.
 */
#include "tests/support/x11_test_window.h"

#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// The cast to uint8_t comes first because char may be signed: 0xFF would otherwise widen to
// 0xFFFFFFFF and overwrite the higher bytes. The caller makes sure that four bytes are there.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// The number of zero bits below the mask: 0x00FF00 gives 8. An empty mask gives 0 and does not
// loop forever.
int maskShift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// Also empty when the file exists but cannot be executed.
std::string X11TestWindow::programPath() {
#ifdef CORANDEL_X11_TEST_WINDOW
  return access(CORANDEL_X11_TEST_WINDOW, X_OK) == 0 ? CORANDEL_X11_TEST_WINDOW : std::string();
#else
  return std::string();
#endif
}

X11TestWindow::X11TestWindow(const std::vector<std::string>& arguments) {
  const std::string program = programPath();
  if (program.empty()) throw std::runtime_error("the X11 test window was not built");
  int out[2];
  // Both ends close on exec, but the copy that dup2 makes on stdout does not, so the program holds
  // just that one.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("X11 test window: no pipe");
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of `all`, which must not change before the exec. Building
  // them before the fork leaves the child with system calls only.
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("X11 test window: fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails. Unlike exit, it runs no exit handlers and flushes no buffers
    // copied from the test process.
    _exit(127);
  }
  // With this write end still open, a child that dies early would never show up as end of file in
  // the read below.
  close(out[1]);
  pid_ = pid;
  std::string line;
  bool done = false;
  // A silent child is given up after 400 rounds of 25 ms, about 10 seconds. The line may arrive in
  // pieces, so it is collected until its newline.
  for (int round = 0; round < kReadyRounds && !done; ++round) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, kReadyPauseMs) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      if (buffer[i] == '\n') done = true;
      else line.push_back(buffer[i]);
    }
  }
  close(out[0]);
  // Base 16 accepts the 0x prefix, and text that is no number gives 0, which counts as a failure
  // below.
  if (done) window_ = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16));
  if (window_ == 0) {
    // The destructor does not run for a constructor that throws, so the child is ended and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the X11 test window did not come up");
  }
}

bool X11TestWindow::waitForExit() {
  if (pid_ <= 0) return true;
  for (int round = 0; round < kReadyRounds; ++round) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Once reaped, the number may belong to another process, which the destructor must not
      // signal.
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
  }
  return false;
}

X11TestWindow::~X11TestWindow() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// All checks come before the first write to `image`, so a refused file leaves it as it was. The
// fields are 32-bit big-endian numbers, whatever the byte order of the pixels.
bool parseXwd(const std::string& bytes, XwdImage& image) {
  constexpr size_t kHeaderFields = 25;
  if (bytes.size() < kHeaderFields * 4) return false;
  auto field = [&](size_t i) { return bigEndian32(bytes, i * 4); };
  const uint32_t headerSize = field(0);
  const uint32_t version = field(1);
  const uint32_t format = field(2);
  const uint32_t depth = field(3);
  const uint32_t width = field(4);
  const uint32_t height = field(5);
  const uint32_t byteOrder = field(7);
  const uint32_t bitsPerPixel = field(11);
  const uint32_t bytesPerLine = field(12);
  const uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16);
  const uint32_t colours = field(19);
  // The screen with windows of other visuals on it comes from xwd's
  // multi-visual path as packed 24-bit pixels.
  if (version != 7 || format != 2 || depth != 24 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
      headerSize < kHeaderFields * 4) {
    return false;
  }
  const uint32_t bytesPerPixel = bitsPerPixel / 8;
  // The pixels follow the header and 12 bytes per colour entry: a header of 107 bytes and 256
  // entries put them at 3179. The sums are 64 bits wide so that large header values cannot wrap
  // past the size check.
  const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * 12;
  if (uint64_t{bytesPerLine} < uint64_t{width} * bytesPerPixel ||
      start + uint64_t{bytesPerLine} * height > bytes.size()) {
    return false;
  }
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(start + uint64_t{y} * bytesPerLine + uint64_t{x} * bytesPerPixel);
      uint32_t pixel = 0;
      for (uint32_t i = 0; i < bytesPerPixel; ++i) {
        const uint32_t b = static_cast<uint8_t>(bytes[at + i]);
        // Byte order 0 puts the lowest byte first: 64 50 3C becomes 0x3C5064, and with the other
        // order 0x64503C.
        pixel |= byteOrder == 0 ? b << (8 * i) : b << (8 * (bytesPerPixel - 1 - i));
      }
      const uint32_t r = (pixel & redMask) >> maskShift(redMask);
      const uint32_t g = (pixel & greenMask) >> maskShift(greenMask);
      const uint32_t b = (pixel & blueMask) >> maskShift(blueMask);
      image.pixels[static_cast<size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  return true;
}

XpropIcon largestXpropIcon(uint32_t window) {
  const std::string text = programOutput({"xprop", "-notype", "-id", std::to_string(window), "-f", "_NET_WM_ICON",
                                          "32c", " = $0+\n", "_NET_WM_ICON"});
  std::vector<uint32_t> items;
  // Without an equals sign there is no value to read, and the result keeps width 0.
  const size_t equals = text.find('=');
  if (equals != std::string::npos) {
    std::istringstream values(text.substr(equals + 1));
    for (std::string item; std::getline(values, item, ',');) items.push_back(static_cast<uint32_t>(std::stoul(item)));
  }
  XpropIcon best;
  size_t bestAt = 0;
  // The list holds width, height and then the pixels, image after image. With 16x16 and 32x32 the
  // second starts at 258 and its pixels at 260. An image cut short ends the walk.
  for (size_t at = 0; at + 2 <= items.size();) {
    const uint32_t w = items[at], h = items[at + 1];
    const size_t pixels = size_t{w} * h;
    if (pixels > items.size() - at - 2) break;
    // Of two images with equally many pixels the first one stays.
    if (pixels > size_t{best.width} * best.height) best.width = w, best.height = h, bestAt = at + 2;
    at += 2 + pixels;
  }
  best.argb.assign(items.begin() + static_cast<std::ptrdiff_t>(bestAt),
                   items.begin() + static_cast<std::ptrdiff_t>(bestAt + size_t{best.width} * best.height));
  return best;
}

bool grabWithXwd(const std::vector<std::string>& arguments, XwdImage& image) {
  char dirTemplate[] = "/tmp/corandel-xwd-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return false;
  const std::filesystem::path dir = dirTemplate;
  std::vector<std::string> all{"xwd", "-silent"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back("-out");
  all.push_back((dir / "grab.xwd").string());
  const bool ran = runProgram(all, dir / "xwd.log") == 0;
  const bool ok = ran && parseXwd(readFileBytes(dir / "grab.xwd"), image);
  // The folder goes whether or not the grab worked; the image is already in memory.
  std::filesystem::remove_all(dir);
  return ok;
}

}  // namespace testsupport
