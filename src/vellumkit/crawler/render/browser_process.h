// One browser process: started from an argument vector with its DevTools pipe
// on descriptors 3 (it reads) and 4 (it writes), in a process group of its own,
// with a fresh profile folder. stop() kills the whole group, reaps the browser
// and removes the profile; the destructor does the same.
//
// The browser ends by itself when our end of the pipe closes, so a crash of
// this process does not leave it running either. Its crash reporter leaves the
// process group; it is known by the profile folder on its command line, where
// the browser is told to keep everything it writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellumkit::crawler::render {

// Live (not zombie) processes of a browser: those of its process group and
// those whose command line names its profile folder.
std::vector<pid_t> live_browser_processes(pid_t group, const std::filesystem::path& profile);

class BrowserProcess {
 public:
  // Starts `executable` with `args` followed by "--remote-debugging-pipe" and
  // "--user-data-dir={profile}". Throws RenderError (launch) when it cannot.
  BrowserProcess(const std::filesystem::path& executable, const std::vector<std::string>& args);
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  int channel() const { return fd_; }  // our end of the pipe, read and write
  pid_t pid() const { return pid_; }   // also the id of its process group
  const std::filesystem::path& profile() const { return profile_; }

  // Waits up to `seconds` for the browser to exit by itself (it stays
  // unreaped, so its group id cannot be taken by another process meanwhile).
  bool wait_exit(double seconds);
  // The last line the browser wrote on its error stream ("" when none).
  std::string last_error_line() const;
  // Kills the process group and the processes naming the profile, reaps the
  // browser, closes the pipe and removes the profile folder. Idempotent.
  void stop();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::filesystem::path profile_;
};

}  // namespace vellumkit::crawler::render
