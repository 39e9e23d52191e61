// Ctrl+C and termination requests, turned into one action on a thread of its
// own. Libraries loaded with the program (the web view's JavaScript engine)
// start threads before main() can block these signals, so a handler catches
// them on whatever thread they land and wakes the waiting thread.
#pragma once

#include <functional>

namespace vellumkit::shell {

// Runs `action` once, on a dedicated thread, at the first SIGINT or SIGTERM.
// Call once per process (this or on_each_stop).
void when_stopped(std::function<void()> action);

// Runs `action` on a dedicated thread at every SIGINT or SIGTERM, one at a time.
void on_each_stop(std::function<void()> action);

}  // namespace vellumkit::shell
