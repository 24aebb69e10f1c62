// A test process that dies of a signal writes the stack of the thread that
// died before it goes, so a crash seen once on a loaded CI machine leaves
// more than "Subprocess aborted" behind. Sanitizer builds keep their own
// reports; a handler a test installed itself is left alone.
#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

void say(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void onFatalSignal(int signal) {
  char thread[17] = {};
  ::prctl(PR_GET_NAME, thread, 0, 0, 0);
  say("\n*** fatal signal ");
  say(signal == SIGABRT ? "SIGABRT" : signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS"
      : signal == SIGFPE ? "SIGFPE" : "SIGILL");
  say(" on thread \"");
  say(thread);
  say("\", its stack:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  // The handler was reset on entry: the default action ends the process
  // with the same signal, as the test's runner expects.
  ::raise(signal);
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

struct InstallCrashReport {
  InstallCrashReport() {
    if (sanitized()) return;
    // The first call loads the unwinder, which must not happen inside the
    // handler of a broken heap.
    void* frame;
    ::backtrace(&frame, 1);
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = onFatalSignal;
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
  }
};

const InstallCrashReport installCrashReport;

}  // namespace
