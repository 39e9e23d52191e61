/*
 * Carries SIGINT and SIGTERM out of signal context: the handler only writes a byte to a pipe, and
 * a detached thread reading that pipe runs the action, free of the limits on handler code.
 */
#include "vellumkit/shell/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vellumkit::shell {

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(g_stop_pipe[1], &byte, 1);
}

}  // namespace

void on_each_stop(std::function<void()> action) {
  // The pipe must exist before the handlers are installed, since they write to it.
  if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction handler {};
  handler.sa_handler = on_stop_signal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  sigaction(SIGINT, &handler, nullptr);
  sigaction(SIGTERM, &handler, nullptr);
  std::thread([action = std::move(action)] {
    // This thread takes the signals too, in case every other one blocks them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
      char byte = 0;
      const auto got = read(g_stop_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      // Signals arriving meanwhile leave their bytes in the pipe and are served afterwards.
      action();
    }
  }).detach();
}

void when_stopped(std::function<void()> action) {
  on_each_stop([action = std::move(action), done = false]() mutable {
    if (done) return;
    // No lock needed: one thread makes these calls.
    done = true;
    action();
  });
}

}  // namespace vellumkit::shell
