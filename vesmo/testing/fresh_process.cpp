/*
 * Starts the running executable again with a filter for one test, gathers its standard output
 * through a pipe, then collects its exit status. Failures to set up, start or wait are reported in
 * error.
 */
#include "vesmo/testing/fresh_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vesmo {
namespace test {

FreshProcessRun RunTestInFreshProcess(const std::string& test_name) {
  FreshProcessRun run;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    run.error = "cannot read /proc/self/exe";
    return run;
  }
  // readlink() writes no terminator; the size passed above keeps a byte free for it.
  self[n] = '\0';
  int out[2];
  if (pipe(out) != 0) {
    run.error = "no pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string filter = "--gtest_filter=" + test_name;
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {self, filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or read() would never see the end of the output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    run.error = "cannot start " + std::string(self);
    return run;
  }
  char buffer[1024];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof(buffer))) > 0) run.output.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    run.error = "lost the child process";
    return run;
  }
  // A child ended by a signal leaves exited false and exit_status at -1.
  run.exited = WIFEXITED(status);
  if (run.exited) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace test
}  // namespace vesmo
