/*
 * Starts a private Xvfb, points DISPLAY at it, optionally runs openbox there, and drives that
 * display with command-line tools. The constructor forks the server, reads its display number from
 * a pipe, waits until the local socket accepts a connection, and only then sets DISPLAY, which
 * openbox inherits. A failure on the way stops the started processes and surfaces as an exception
 * carrying the program's log. The tool methods pass the display explicitly instead of relying on
 * DISPLAY, so several fixtures can coexist. Since each fixture saves the DISPLAY it found, nested
 * ones must be destroyed in reverse order of creation.
 */
#include "tests/support/xvfb_display.h"

#include "tests/support/program.h"
#include "tests/support/x11_test_window.h"

#include <QImage>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// PATH wins; the fixed path still finds the server when a test has replaced PATH, as the
// failing-manager test does.
std::string findXvfb() {
  const std::string found = findOnPath("Xvfb");
  if (!found.empty()) return found;
  return access("/usr/bin/Xvfb", X_OK) == 0 ? "/usr/bin/Xvfb" : std::string();
}

// Tries the local socket that X servers listen on, so display 42 means /tmp/.X11-unix/X42. The
// server is started without TCP, which leaves the local socket as the way in.
bool acceptsConnections(int number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/.X11-unix/X%d", number);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// The manager's check window on the root, itself naming itself, as the
// window-manager hints ask.
bool windowManagerAnnounced(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even on failure, and that object still has to be released with
  // xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
  bool up = false;
  if (atom != nullptr) {
    // Reads one 32-bit window id from the property. A missing property, another format or a failed
    // request, such as one for a window that no longer exists, gives XCB_NONE.
    auto checkOf = [&](xcb_window_t window) -> xcb_window_t {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      xcb_window_t found = XCB_NONE;
      if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::memcpy(&found, xcb_get_property_value(reply), 4);
      }
      free(reply);
      return found;
    };
    const xcb_window_t check = checkOf(root);
    // Both reads must agree: the root names a window, and that window names itself. An id left on
    // the root by a manager that has gone fails the second read.
    up = check != XCB_NONE && checkOf(check) == check;
    free(atom);
  }
  xcb_disconnect(c);
  return up;
}

}  // namespace

bool windowManagerManages(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char name[] = "_NET_CLIENT_LIST";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
  bool managed = false;
  if (atom != nullptr) {
    const xcb_window_t probe = xcb_generate_id(c);
    // Override-redirect is not set, so mapping this 10x10 window goes through the window manager
    // instead of around it.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, probe);
    // Requests are only buffered until flushed.
    xcb_flush(c);
    // 40 rounds of 25 ms give one probe about a second to appear before the caller has to try with
    // a new one.
    constexpr int kProbeRounds = 40;
    for (int round = 0; round < kProbeRounds && !managed; ++round) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
      // The list is an array of 32-bit ids and its length is in bytes, hence the division by 4. A
      // missing list counts as not managed yet.
      if (reply != nullptr && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) managed = managed || ids[i] == probe;
      }
      free(reply);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(XvfbDisplay::kReadyPauseMs));
    }
    xcb_destroy_window(c, probe);
    // The reply arrives only after the server has handled the requests before it, so the probe is
    // destroyed by the time this function returns.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    free(atom);
  }
  xcb_disconnect(c);
  return managed;
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 400 rounds of 25 ms allow about 10 seconds for a clean exit. The waitpid that sees the end
  // also reaps the child, so the pid must not be used afterwards.
  for (int i = 0; i < XvfbDisplay::kReadyRounds; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(XvfbDisplay::kReadyPauseMs));
  }
  kill(pid, SIGKILL);
  // Blocking is fine here, since SIGKILL cannot be caught or ignored.
  waitpid(pid, nullptr, 0);
}

// Collects characters until a newline, possibly over several reads. Only a complete line counts:
// "42\n" gives "42", while "7" followed by the server's end gives an empty string, as the number
// could have been cut short.
std::string readDisplayNumber(int readyFd, pid_t server) {
  std::string number;
  for (int round = 0; round < XvfbDisplay::kReadyRounds; ++round) {
    pollfd p{readyFd, POLLIN, 0};
    // The poll timeout doubles as the pause between rounds. The server's end is checked only when
    // nothing is waiting in the pipe, so a number written just before it ended is still read.
    if (poll(&p, 1, XvfbDisplay::kReadyPauseMs) <= 0) {
      // Left unreaped, so stopChild still finds it at once.
      siginfo_t info{};
      if (waitid(P_PID, server, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == server) break;
      continue;
    }
    char buffer[16];
    const ssize_t n = read(readyFd, buffer, sizeof(buffer));
    // End of file: no process holds the write end any more, so no newline can follow.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') return number;
      number.push_back(buffer[i]);
    }
  }
  return {};
}

bool XvfbDisplay::installed() { return !findXvfb().empty(); }

bool XvfbDisplay::installed(WindowManager manager) {
  if (!installed()) return false;
  return manager == WindowManager::None || programOnPath("openbox");
}

XvfbDisplay::XvfbDisplay(const std::string& screen, WindowManager manager) {
  const std::string xvfb = findXvfb();
  // Leaves pid_ at -1, so available() is false and the destructor leaves DISPLAY alone.
  if (!installed(manager)) return;
  int ready[2];
  // Close-on-exec keeps both ends out of other programs this process starts; the server's child
  // lifts it for the write end alone.
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("Xvfb: no pipe");
  char logTemplate[] = "/tmp/corandel-xvfb-XXXXXX";
  const int logFd = mkstemp(logTemplate);
  const std::string logPath = logTemplate;
  const std::string fdText = std::to_string(ready[1]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Xvfb: fork failed");
  if (pid == 0) {
    // The write end must survive exec: it is how the server names its display.
    fcntl(ready[1], F_SETFD, 0);
    // A test that crashes takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (logFd >= 0) {
      dup2(logFd, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
    }
    // -noreset matters because the readiness checks connect and disconnect: without it the server
    // would reset itself when its last client leaves.
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-ac", "-noreset", "-screen", "0",
          screen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or the read would never see end of file after the
  // server dies.
  close(ready[1]);
  if (logFd >= 0) close(logFd);

  const std::string number = readDisplayNumber(ready[0], pid);
  close(ready[0]);
  bool up = !number.empty();
  if (up) {
    // Having a number is not enough; the server counts as up once a connection succeeds.
    up = false;
    for (int round = 0; round < kReadyRounds && !up; ++round) {
      up = acceptsConnections(std::atoi(number.c_str()));
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
    }
  }
  // DISPLAY has not been touched yet, so there is nothing to restore. The log is read before it is
  // removed.
  if (!up) {
    std::ifstream in(logPath);
    std::stringstream log;
    log << in.rdbuf();
    std::filesystem::remove(logPath);
    stopChild(pid);
    throw std::runtime_error("Xvfb did not come up: " + log.str());
  }
  // The running server keeps writing through its open descriptors; only the name goes away.
  std::filesystem::remove(logPath);
  pid_ = pid;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    savedDisplay_ = old;
  }
  // Must come before openbox starts, which finds its server through the inherited DISPLAY.
  setenv("DISPLAY", display_.c_str(), 1);
  if (manager == WindowManager::Openbox) {
    try {
      startOpenbox();
    } catch (...) {
      // No destructor runs after a throwing constructor.
      stopChild(pid_);
      pid_ = -1;
      if (hadDisplay_) setenv("DISPLAY", savedDisplay_.c_str(), 1);
      else unsetenv("DISPLAY");
      throw;
    }
  }
}

void XvfbDisplay::startOpenbox() {
  char dirTemplate[] = "/tmp/corandel-openbox-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("openbox: no config folder");
  managerDir_ = dirTemplate;
  const std::string config = managerDir_ + "/rc.xml";
  {
    // Two desktops, so tests can switch; new windows get focus; positions
    // the client asks for are kept; the frame's corners resize and its title
    // bar moves, as a hand drags them.
    std::ofstream out(config);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "  <focus><focusNew>yes</focusNew></focus>\n"
           "  <placement><policy>Smart</policy></placement>\n"
           "  <desktops><number>2</number><firstdesk>1</firstdesk></desktops>\n"
           "  <mouse><dragThreshold>1</dragThreshold>\n"
           "    <context name=\"Titlebar\"><mousebind button=\"Left\" action=\"Drag\"><action name=\"Move\"/></mousebind></context>\n"
           "    <context name=\"BRCorner\"><mousebind button=\"Left\" action=\"Drag\"><action name=\"Resize\"/></mousebind></context>\n"
           "  </mouse>\n"
           "</openbox_config>\n";
  }
  const std::string log = managerDir_ + "/openbox.log";
  const std::string openbox = findOnPath("openbox");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("openbox: fork failed");
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Its own config and cache under the fixture's folder, never the user's.
    setenv("XDG_CONFIG_HOME", managerDir_.c_str(), 1);
    setenv("XDG_CACHE_HOME", managerDir_.c_str(), 1);
    execl(openbox.c_str(), "openbox", "--sm-disable", "--config-file", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  managerPid_ = pid;
  for (int round = 0; round < kReadyRounds; ++round) {
    // The announcement is checked first, so no probe is mapped before a manager is there to handle
    // it. A round can last over a second, because the probe has its own wait.
    if (windowManagerAnnounced(display_) && windowManagerManages(display_)) return;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      // This waitpid has already reaped the process, so the pid is forgotten and the cleanup below
      // does not signal it.
      managerPid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
  }
  // The log lies inside the folder removed below, so it is read first.
  const std::string text = readFileBytes(log);
  if (managerPid_ > 0) stopChild(managerPid_);
  managerPid_ = -1;
  std::filesystem::remove_all(managerDir_);
  throw std::runtime_error("openbox did not come up: " + text);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  // The manager stops before its server, so it ends by its own SIGTERM rather than by losing its
  // connection, and its folder goes once it no longer writes there.
  if (managerPid_ > 0) stopChild(managerPid_);
  if (!managerDir_.empty()) std::filesystem::remove_all(managerDir_);
  stopChild(pid_);
  if (hadDisplay_) setenv("DISPLAY", savedDisplay_.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace testsupport

namespace testsupport {
namespace {

std::string hexId(uint32_t window) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", window);
  return text;
}

// The code starts at -1, so a run that reports no exit code counts as a failure.
bool ran(const std::vector<std::string>& arguments) {
  int code = -1;
  programOutput(arguments, &code);
  return code == 0;
}

// A tool run against one display, whatever DISPLAY says: with several
// displays in one test, DISPLAY names only the latest.
std::vector<std::string> on(const std::string& display, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display});
  return arguments;
}

}  // namespace

bool XvfbDisplay::toolsInstalled() {
  return programOnPath("xdotool") && programOnPath("wmctrl") && programOnPath("xwd") && programOnPath("xwininfo");
}

uint32_t XvfbDisplay::findWindow(const std::string& title) const {
  int code = -1;
  // xdotool takes a pattern; anchored and with the text's own characters only.
  std::string pattern = "^";
  // Escapes pattern characters: the title "a.b" becomes ^a\.b$ and does not match "axb".
  for (char c : title) {
    if (std::strchr(".^$*+?()[]{}|\\", c)) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('$');
  const std::string out = programOutput(on(display_, {"xdotool", "search", "--onlyvisible", "--name", pattern}), &code);
  if (code != 0) return 0;
  // The output has one decimal id per line; strtoul stops at the first line's end, which picks the
  // first match.
  return static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
}

// xwininfo, not xdotool: Debian's xdotool 3.20160805 counts the manager's
// frame offset twice for a reparented window.
std::optional<XvfbDisplay::Geometry> XvfbDisplay::geometry(uint32_t window) const {
  int code = -1;
  const std::string out = programOutput(on(display_, {"xwininfo", "-id", hexId(window)}), &code);
  if (code != 0) return std::nullopt;
  Geometry g;
  int found = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Strips the indentation: "  Width: 200" gives the key "Width" and the value 200. A line with
    // a colon has a character other than a space, so the search cannot fail here.
    const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "Absolute upper-left X") g.x = value, ++found;
    else if (key == "Absolute upper-left Y") g.y = value, ++found;
    else if (key == "Width") g.width = value, ++found;
    else if (key == "Height") g.height = value, ++found;
  }
  // A partial answer is refused rather than returned with zeros in the fields that were not found.
  if (found != 4) return std::nullopt;
  return g;
}

bool XvfbDisplay::click(int x, int y) const {
  return ran(on(display_, {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
}

// One xdotool run for the whole drag, so no process start stretches the
// pauses between the moves.
bool XvfbDisplay::drag(int fromX, int fromY, int toX, int toY, int steps) const {
  std::vector<std::string> command{"xdotool", "mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1"};
  // Multiplying before dividing keeps rounding from adding up: from 10 to 35 in 10 steps, the
  // first move goes to 12 and the last exactly to 35. With steps of 0 or less the loop is skipped,
  // so nothing divides by zero and the button is released where it was pressed.
  for (int i = 1; i <= steps; ++i) {
    command.insert(command.end(), {"sleep", "0.02", "mousemove", std::to_string(fromX + (toX - fromX) * i / steps),
                                   std::to_string(fromY + (toY - fromY) * i / steps)});
  }
  command.insert(command.end(), {"sleep", "0.02", "mouseup", "1"});
  if (ran(on(display_, command))) return true;
  // No button stays down for later checks.
  ran(on(display_, {"xdotool", "mouseup", "1"}));
  return false;
}

bool XvfbDisplay::key(const std::string& keys) const { return ran(on(display_, {"xdotool", "key", keys})); }

// -i makes wmctrl take the argument as a window id instead of a title. True means the request was
// sent, not that the window has closed.
bool XvfbDisplay::requestClose(uint32_t window) const { return ran(on(display_, {"wmctrl", "-i", "-c", hexId(window)})); }

bool XvfbDisplay::screenshot(const std::string& pngPath, uint32_t window) const {
  XwdImage grabbed;
  // xwd gets its display as an argument here, for the same reason the other tools get it through
  // env.
  std::vector<std::string> which{"-display", display_};
  if (window == 0) which.push_back("-root");
  else which.insert(which.end(), {"-id", hexId(window)});
  if (!grabWithXwd(which, grabbed)) {
    return false;
  }
  QImage image(static_cast<int>(grabbed.width), static_cast<int>(grabbed.height), QImage::Format_RGB32);
  for (uint32_t y = 0; y < grabbed.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(y)));
    // Format_RGB32 expects 0xFFRRGGBB, so the top byte is set: 0x112233 is stored as 0xFF112233.
    for (uint32_t x = 0; x < grabbed.width; ++x) row[x] = 0xFF000000u | grabbed.at(x, y);
  }
  return image.save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace testsupport
