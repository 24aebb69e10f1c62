#include "platform/ui/running_applications.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Seconds since 1970 of the machine's boot.
long long bootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  long long value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

std::string launchDateOf(pid_t pid) {
  // Field 22 of stat, after the command name in parentheses (which may hold spaces).
  const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const long ticks = sysconf(_SC_CLK_TCK);
    const long long started = bootTime() + std::strtoll(field.c_str(), nullptr, 10) / (ticks > 0 ? ticks : 100);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(started);
    return QLocale::system().toString(date, QLocale::LongFormat).toStdString();
  }
  return {};
}

std::optional<RunningApplication> describe(pid_t pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || exe.empty()) return std::nullopt;
  RunningApplication app;
  app.processIdentifier = pid;
  app.executablePath = exe.string();
  app.bundleIdentifier = exe.filename().string();
  app.bundlePath = exe.parent_path().string();
  app.localizedName = firstLine("/proc/" + std::to_string(pid) + "/comm");
  app.launchDate = launchDateOf(pid);
  app.active = pid == getpid() && qApp != nullptr && QApplication::activeWindow() != nullptr;
  return app;
}

}  // namespace

std::vector<RunningApplication> runningApplications() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  std::sort(pids.begin(), pids.end());
  std::vector<RunningApplication> apps;
  for (pid_t pid : pids) {
    // A process that ended meanwhile, or another user's, is left out.
    if (auto app = describe(pid)) apps.push_back(std::move(*app));
  }
  return apps;
}

RunningApplication currentApplication() {
  if (auto app = describe(getpid())) return *app;
  RunningApplication self;
  self.processIdentifier = getpid();
  return self;
}

}  // namespace platform::ui
