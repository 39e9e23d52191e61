// Runs a program (the installed application in end-to-end tests) with its own
// environment, collecting its standard output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vktest {

class ProcessRunner {
 public:
  // `env` entries replace or add to this process's environment.
  ProcessRunner(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~ProcessRunner();  // kills the process if it still runs

  // Exit status once the process ended, waiting up to `timeout`; nothing if it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit, then for the end of its output (both pipes closed),
  // so that out() and err() hold everything it wrote. For programs that
  // start no children of their own (which could keep the pipes open).
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void signal(int sig);
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // Waits until standard output contains `text`.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void pump(int fd, std::string& into);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

}  // namespace vktest
