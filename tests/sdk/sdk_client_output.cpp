/*
 * Prints JSON objects as single lines and keeps the callbacks a script waits on. Writer and log
 * each lock their own mutex, so several threads may call them at once. record() appends and wakes
 * the waiters; waitFor() marks its match taken, so one call satisfies one wait.
 */
#include "tests/sdk/sdk_client_output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace sdkclient {

std::string currentThreadName() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) return std::string();
  return name;
}

void LineWriter::write(nlohmann::json line) {
  line["thread"] = currentThreadName();
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write goes on where it stopped, still under the lock; an error other than EINTR
    // drops the rest of the line.
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void CallbackLog::record(const std::string& name, std::string args) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{name, std::move(args)});
  }
  changed_.notify_all();
}

bool CallbackLog::waitFor(const std::string& name, const std::string& contains, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Kept across wake-ups: entries are only appended and never untaken, so those passed need no
  // second look.
  size_t scanned = 0;
  Entry* found = nullptr;
  changed_.wait_for(lock, bound, [&] {
    for (; scanned < entries_.size(); ++scanned) {
      Entry& entry = entries_[scanned];
      if (!entry.taken && entry.name == name && entry.args.find(contains) != std::string::npos) {
        found = &entry;
        return true;
      }
    }
    return false;
  });
  if (found == nullptr) return false;
  found->taken = true;
  return true;
}

}  // namespace sdkclient
