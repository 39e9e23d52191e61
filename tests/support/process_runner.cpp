/*
 * Spawns a child process and drains its standard output and error through two pipes, each with its
 * own thread so that the child cannot stall on a full one. The threads append under mutex_, which
 * out() and err() also take, so output can be read while the child runs. The exit status is polled
 * with waitpid and kept in status_, because a child can be reaped only once.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/wait_for.h"

extern char** environ;

namespace vktest {

ProcessRunner::ProcessRunner(std::vector<std::string> argv,
                             std::map<std::string, std::string> env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    if (eq) merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // Both arrays point into env_strings and argv, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
  // and 2 do not carry the flag and survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // An empty mask lets signals reach the child even if the calling thread has them blocked.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held these write ends, the pump threads would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  out_thread_ = std::thread([this, fd = out_pipe[0]] { pump(fd, out_); });
  err_thread_ = std::thread([this, fd = err_pipe[0]] { pump(fd, err_); });
}

ProcessRunner::~ProcessRunner() {
  // A zero timeout still polls once, which reaps a child that has already ended. Otherwise it is
  // killed and then reaped. The threads are joined last because they write to members of this
  // object.
  if (!wait(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

std::optional<int> ProcessRunner::finish(std::chrono::milliseconds timeout) {
  const auto status = wait(timeout);
  // After a timeout the threads keep reading, so finish() can be called again.
  if (status) {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }
  return status;
}

void ProcessRunner::pump(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // Locked only after read() returns, so that a silent child does not block out() and err().
    std::lock_guard lock(mutex_);
    into.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::optional<int> ProcessRunner::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  wait_for(
      [this] {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        // A normal exit gives its own code; death by a signal gives 128 plus its number, so
        // SIGKILL (9) reads as 137.
        if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_.has_value();
      },
      timeout);
  return status_;
}

void ProcessRunner::signal(int sig) {
  ::kill(pid_, sig);
}

std::string ProcessRunner::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ProcessRunner::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool ProcessRunner::wait_for_output(const std::string& text,
                                    std::chrono::milliseconds timeout) const {
  return wait_for([&] { return out().find(text) != std::string::npos; }, timeout);
}

}  // namespace vktest
