/*
 * Finds programs and starts them through posix_spawn. Both spawn functions build a null-terminated
 * argument array, list the descriptor changes for the child and share init_spawn_attributes for
 * its signal state. They differ in what follows: a detached child is waited for by a background
 * thread, while a channel child is handed to the caller with its socket.
 */
#include "vellumkit/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace vellumkit::support {

std::optional<std::string> find_on_path(const std::string& command) {
  // A name with a slash is taken as a path and PATH is not searched.
  if (command.find('/') != std::string::npos) {
    return ::access(command.c_str(), X_OK) == 0 ? std::optional(command) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current folder.
    if (dir.empty()) dir.assign(1, '.');
    const std::string candidate = dir + "/" + command;
    struct stat st {};
    // Directories can pass the X_OK test too, so only regular files count.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// A blocked mask and ignored signals would otherwise survive exec into the child.
void init_spawn_attributes(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and default set take effect only with these two flags.
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

bool spawn_detached(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  init_spawn_attributes(attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Without a wait the finished child would stay a zombie; the thread spares the caller from
  // blocking.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

ChildChannel spawn_with_channel(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  // The child's end sits above 2 so that duplicating it onto 0 and 1 always
  // clears its close-on-exec flag.
  const int child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 3);
  // Saved now because the close that follows may overwrite errno.
  const int dup_error = child < 0 ? errno : 0;
  ::close(pair[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child, 0);
  posix_spawn_file_actions_adddup2(&actions, child, 1);
  // Must come after both dup2 steps, since it closes `child` itself, which is 3 or higher.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  init_spawn_attributes(attr, 0);
  pid_t pid = -1;
  // A failed duplication skips the spawn but takes the same cleanup and throw as a failed one.
  const int rc =
      child < 0 ? dup_error : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While we held this copy, reading our end would not report end of file after the child exits.
  if (child >= 0) ::close(child);
  if (rc != 0) {
    ::close(pair[0]);
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
  }
  // The caller now owns both: it has to close the descriptor and wait for the pid.
  return {pid, pair[0]};
}

}  // namespace vellumkit::support
