#include "vellumkit/crawler/render/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "vellumkit/crawler/render/render_error.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/process.h"

extern char** environ;

namespace vellumkit::crawler::render {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorLog = "browser-stderr.log";

fs::path make_profile() {
  std::string pattern = (fs::temp_directory_path() / "vk-render-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw RenderError(Failure::launch, std::string("dossier de profil impossible à créer : ") +
                                           std::strerror(errno));
  }
  return pattern;
}

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The child's end of the pipe, moved to a number above 4: duplicating it onto 3
// and 4 must never be a no-op that would leave its close-on-exec flag set.
int child_end_above_4(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  ::close(fd);
  return moved;
}

// This process's environment, with the folders where the browser keeps its
// configuration (crash reports included) and cache moved into the profile.
std::vector<std::string> browser_environment(const fs::path& profile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("XDG_CONFIG_HOME=" + (profile / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (profile / "cache").string());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Field `index` (1-based, after the command name) of /proc/{pid}/stat.
std::string stat_field(const std::string& stat, int index) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 2;
  for (int field = 3; field < index && at != std::string::npos; ++field) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= stat.size()) return {};
  return stat.substr(at, stat.find(' ', at) - at);
}

}  // namespace

std::vector<pid_t> live_browser_processes(pid_t group, const fs::path& profile) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = support::read_file(entry.path() / "stat");
    if (!stat || stat_field(*stat, 3) == "Z") continue;
    const auto cmdline = support::read_file(entry.path() / "cmdline");
    const bool in_group = group > 0 && stat_field(*stat, 5) == std::to_string(group);
    const bool names_profile =
        !profile.empty() && cmdline && cmdline->find(profile.string()) != std::string::npos;
    if (in_group || names_profile) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

BrowserProcess::BrowserProcess(const fs::path& executable, const std::vector<std::string>& args)
    : profile_(make_profile()) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    stop();
    throw RenderError(Failure::launch,
                      std::string("canal impossible à ouvrir : ") + std::strerror(errno));
  }
  fd_ = pair[0];
  Fd child{child_end_above_4(pair[1])};

  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--remote-debugging-pipe");
  argv.push_back("--user-data-dir=" + profile_.string());
  std::vector<char*> cargv = pointers(argv);
  std::vector<std::string> env = browser_environment(profile_);
  std::vector<char*> cenv = pointers(env);
  const std::string log = (profile_ / kErrorLog).string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, child.fd, 3);
  posix_spawn_file_actions_adddup2(&actions, child.fd, 4);
  // Nothing else of ours (listening sockets, other pipes) reaches the browser.
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attr;
  support::init_spawn_attributes(attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, killed as a whole
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    stop();
    throw RenderError(Failure::launch,
                      "lancement impossible de " + executable.string() + " : " + std::strerror(rc));
  }
  pid_ = pid;
}

BrowserProcess::~BrowserProcess() {
  stop();
}

bool BrowserProcess::wait_exit(double seconds) {
  if (pid_ < 0) return true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string BrowserProcess::last_error_line() const {
  const auto text = support::read_file(profile_ / kErrorLog);
  if (!text) return {};
  std::string_view view(*text);
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
  const auto nl = view.rfind('\n');
  return std::string(nl == std::string_view::npos ? view : view.substr(nl + 1));
}

void BrowserProcess::stop() {
  if (pid_ > 0) {
    // The browser is not reaped yet, so its group id still names its group.
    ::kill(-pid_, SIGKILL);
    for (pid_t straggler : live_browser_processes(-1, profile_)) ::kill(straggler, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!profile_.empty()) {
    std::error_code ec;
    fs::remove_all(profile_, ec);
    profile_.clear();
  }
}

}  // namespace vellumkit::crawler::render
