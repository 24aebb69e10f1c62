#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// A reference server of tools/servers/ running as a child process on a free
// loopback port, for integration tests. Control calls are blocking HTTP
// exchanges on loopback, so tests may make them from the main thread.
class ReferenceServer {
 public:
  static constexpr int kStartTimeoutMs = 30000;
  static constexpr int kStopTimeoutMs = 5000;

  // Starts /usr/bin/python3 <repo>/tools/servers/<script> on a free loopback port; waits until it listens.
  // Throws std::runtime_error (with the server's stderr) when it does not come up. Another
  // interpreter (a copy of Debian's, placed where the server's process must seem to run from)
  // may be given.
  static std::unique_ptr<ReferenceServer> start(const std::string& script,
                                                const std::vector<std::string>& extraArgs = {},
                                                const std::string& interpreter = {});
  ~ReferenceServer();  // stops it
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  // Every request so far: [{"method","path","query":{...},"headers":{...},"body": text,"json": parsed-or-null,"files":[...]}]
  nlohmann::json requests();
  void script(const nlohmann::json& rule);  // scripted behaviour, see tools/servers/README.md
  void reset();                             // clears the record and the scripts

  // What the server wrote to stderr so far (check failures are logged there).
  std::string stderrText() const;

  // Any control action, e.g. call("POST", "ws/push", {{"message", ...}}); a null body sends none.
  nlohmann::json call(const std::string& method, const std::string& action, const nlohmann::json& body = nullptr);
  pid_t pid() const;
  // SIGKILL and reap, as a crash of the process the server plays; the destructor then does nothing more.
  void kill();

 private:
  ReferenceServer(pid_t pid, int stdinPipe, int port, std::filesystem::path workDir);
  nlohmann::json control(const std::string& method, const std::string& action, const std::string& body = {});
  void stop();

  pid_t pid_;
  int stdinPipe_;  // the server exits when this closes, even if the test process dies
  int port_;
  std::filesystem::path workDir_;
};

}  // namespace testsupport
