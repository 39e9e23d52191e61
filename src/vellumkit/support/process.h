// Starting outside programs from an argument vector (never through a shell).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumkit::support {

// Full path of `command` found on PATH, like `which`.
std::optional<std::string> find_on_path(const std::string& command);

// Starts `argv` detached in its own session, output discarded; the child is
// reaped in the background. False when it could not be started. With `cwd`,
// the child starts in that folder.
bool spawn_detached(const std::vector<std::string>& argv, const std::string& cwd = "");

// Initialises `attr` so that the child starts with default signal handling and
// nothing blocked, whatever this process does with its own signals; `flags`
// (POSIX_SPAWN_*) are added to those this needs. Destroy it after the spawn.
void init_spawn_attributes(posix_spawnattr_t& attr, short flags);

// A child process talking over one socket: the child's standard input and
// output are its end; `fd` is ours (close-on-exec, read and write).
struct ChildChannel {
  pid_t pid = -1;
  int fd = -1;
};

// Starts `argv` (argv[0] a path) with a fresh socket pair as its standard input
// and output; its standard error is ours and no other descriptor of ours
// reaches it. Throws std::system_error when it cannot be started.
ChildChannel spawn_with_channel(const std::vector<std::string>& argv);

}  // namespace vellumkit::support
