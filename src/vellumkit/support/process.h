// Starting outside programs from an argument vector (never through a shell).
#pragma once

#include <spawn.h>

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

}  // namespace vellumkit::support
