/*
 * Creates certificates with the openssl command-line tool and runs its test server as a child
 * process, fed through a pipe and observed through an output file. A TlsServer takes its
 * certificate paths from TestPki and writes its output into the same directory, so the TestPki
 * must be ready first and outlive it. Call waitReady before connecting; waitReceived then polls
 * the same file for bytes the client sent.
 */
#pragma once

// Test-only helpers for TLS tests: a throw-away CA and `openssl s_server`
// processes on free loopback ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace mervo::net::tls_test {

namespace fs = std::filesystem;

// 500 pauses of 10 ms bound a wait at about 5 seconds plus the time spent reading.
inline constexpr int kMaxWaitRounds = 500;
inline constexpr auto kWaitRoundPause = std::chrono::milliseconds(10);

// A file that does not exist yet reads as empty, so polling may begin before the server has
// created it.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Bounded: gives up after kMaxWaitRounds pauses; the caller asserts on the
// outcome, never on how long it took.
inline bool waitForFileText(const fs::path& path, const std::string& text) {
  for (int round = 0; round < kMaxWaitRounds; ++round) {
    // The whole file is read again each round, so text that arrived in several pieces is still
    // found.
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kWaitRoundPause);
  }
  return false;
}


// The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname reads it
// back, and the close lets the server listen on it.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool runOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A test CA and a server certificate for localhost and 127.0.0.1, made once.
class TestPki {
 public:
  static const TestPki& instance() {
    // Built on the first call and destroyed at process exit, which removes the directory with its
    // keys and server outputs.
    static const TestPki pki;
    return pki;
  }
  ~TestPki() { fs::remove_all(dir); }
  bool ok() const { return ok_; }
  fs::path dir;
  fs::path caFile, certFile, keyFile;

 private:
  TestPki() {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/tls_test.XXXXXX";
    dir = ::mkdtemp(pattern);
    caFile = dir / "ca.pem";
    certFile = dir / "server.pem";
    keyFile = dir / "server.key";
    const fs::path caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    // The order matters: signing needs the CA pair from the first command and the request from the
    // second. A failure skips the rest and leaves ok_ false.
    ok_ = runOpenssl("req -x509" + ec + "-keyout " + caKey.string() + " -out " + caFile.string() +
                     " -days 2 -subj /CN=Corandel-Test-CA -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign") &&
          runOpenssl("req" + ec + "-keyout " + keyFile.string() + " -out " + csr.string() + " -subj /CN=localhost") &&
          runOpenssl("x509 -req -in " + csr.string() + " -CA " + caFile.string() + " -CAkey " + caKey.string() +
                     " -CAcreateserial -days 2 -out " + certFile.string() + " -extfile " + ext.string());
  }
  bool ok_ = false;
};

// One `openssl s_server` on a free loopback port. Its standard output (which
// also carries every byte it receives) goes to a file; its standard input is
// what it sends to the client.
class TlsServer {
 public:
  TlsServer(const TestPki& pki, const std::vector<std::string>& extraArguments) {
    port_ = freeLoopbackPort();
    output_ = pki.dir / ("server-" + std::to_string(port_) + ".out");
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                          "-cert", pki.certFile.string(), "-key", pki.keyFile.string(),
                                          // A second context makes the server report the SNI it got.
                                          "-servername", "localhost", "-cert2", pki.certFile.string(), "-key2",
                                          pki.keyFile.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of arguments, so that vector must stay unchanged until
    // the spawn; the list must end with a null pointer.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int stdinPipe[2];
    // On failure pid_ and stdin_ stay -1, so waitReady reports false and the destructor has
    // nothing to release.
    if (::pipe(stdinPipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
    // If the child kept the write end, it would never see the end of its own input.
    posix_spawn_file_actions_addclose(&actions, stdinPipe[1]);
    // Truncating drops output of an earlier server on the same port, whose "ACCEPT" would
    // otherwise satisfy waitReady too soon.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(stdinPipe[0]);
    stdin_ = stdinPipe[1];
  }
  ~TlsServer() {
    // SIGKILL also ends a server still stopped by pause(); waitpid then reaps it so no zombie
    // remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // The pid check avoids sitting out the full wait for a server that never started.
  bool waitReady() const { return pid_ > 0 && waitForFileText(output_, "ACCEPT"); }
  bool waitReceived(const std::string& text) const { return waitForFileText(output_, text); }
  std::string output() const { return readFile(output_); }
  // The negation counts as a use of the result, which a plain void cast does not for some
  // compilers.
  void send(const std::string& text) const { (void)!::write(stdin_, text.data(), text.size()); }
  // A stopped server keeps its sockets open but reads nothing, so a client's large send eventually
  // fills the kernel buffers.
  void pause() const { ::kill(pid_, SIGSTOP); }
  void resume() const { ::kill(pid_, SIGCONT); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  fs::path output_;
};


inline std::string patternPayload(size_t size) {
  std::string payload(size, '\0');
  // Each row of 26 is shifted by one letter: index 1 gives 'h' and index 27 gives 'i', so a lost
  // or repeated piece shows up.
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  // Needs a size of at least 1. The letters never include these marks, so finding '>' means the
  // last byte arrived.
  payload.front() = '<';
  payload.back() = '>';
  return payload;
}

}  // namespace mervo::net::tls_test
