// Measuring one benchmark step in a child process of its own, so that its
// peak resident memory is its own (freed memory of an earlier step would
// otherwise hide it): wall and CPU seconds, peak RSS, and a few counts the
// step reports back.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench_measure {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double proc_status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

inline void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Measure {
  double seconds = 0;  // wall clock
  double cpu = 0;      // user + system time of the step
  double peak_mb = 0;  // peak resident memory of the child that ran the step
  double live_mb = 0;  // heap bytes still in use by the step's result
  std::size_t counts[3] = {0, 0, 0};
};

// Runs fn(measure) in a child process and returns what it measured.
template <class Fn>
Measure in_child(Fn&& fn) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    reset_peak_rss();
    Measure m;
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    fn(m);
    m.seconds = seconds_since(t0);
    m.cpu = cpu_seconds() - cpu0;
    m.peak_mb = proc_status_mb("VmHWM");
    const ssize_t written = write(fds[1], &m, sizeof m);
    _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  Measure m;
  const ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof m) || status != 0) {
    std::fprintf(stderr, "bench: a measuring child failed\n");
    std::exit(1);
  }
  return m;
}

}  // namespace bench_measure
